// The queue administration of the change-ACD-queue page: the list of the distributor's queues
// with Add, Modify and Delete, and the dialog of one queue (its name and its distribution
// algorithm with the algorithm's own settings editor). What these dialogs change reaches the
// distributor at once, whatever becomes of the page.
#pragma once
#include "Components/ScenarioEditor/FlowStepQueue/QueueChangerPages.h"

#include <set>

class QComboBox;
class QPushButton;
class QTreeWidget;

namespace KELvo::Queue {

using CQueueList = std::vector<std::shared_ptr<CQueueInfo>>;

// A user who can be made an agent of queues: the queues it is in, and those it is to join or
// leave when the queue dialog commits it.
struct CAgentInfo {
    Bstr DisplayName;
    Bstr LoginName;
    Acd::ACDAgentType AgentType = Acd::ACDAgentType_Agent;
    Platform::ComPtr<Acd::IACDAgent> Agent;
    std::set<CQueueInfo*> Queues;
    std::set<CQueueInfo*> Join;
    std::set<CQueueInfo*> Leave;
    bool IsModified() const { return !Join.empty() || !Leave.empty(); }
};

// The users of the users enumerator that may be agents of a queue: a user the distributor
// knows as a supervisor, service or knowledge-worker agent is left out. Raises the first
// failure.
std::vector<CAgentInfo> ReadAgentCandidates(Acd::IACDAdministratorSession* admin);
// Joins and leaves the queues the agent is to; raises the first failure, what was done stays.
void CommitAgent(CAgentInfo& agent, Acd::IACDAdministratorSession* admin);

// Creates the queue in the distributor when it is new, else writes what changed; raises the
// first failure. What was done before it stays done.
void CommitQueue(CQueueInfo& queue, Acd::IACDAdministratorSession* admin);

class CACDQueueModifyDialog : public QDialog {
    Q_OBJECT
public:
    CACDQueueModifyDialog(CQueueInfo& queue, const CQueueList& queues, const CAlgorithmList& algorithms,
                          Acd::IACDAdministratorSession* admin, QWidget* parent);

    QLineEdit* NameEdit() const { return name_; }
    QComboBox* AlgorithmBox() const { return algorithm_; }
    QPushButton* PropertiesButton() const { return properties_; }
    QPushButton* OkButton() const { return ok_; }
    QTreeWidget* AgentsList() const { return agents_; }

private:
    void UpdateButtons();
    void OnAlgorithm(int index);
    void OnProperties();
    void OnOk();

    CQueueInfo& queue_;
    const CQueueList& queues_;
    const CAlgorithmList& algorithms_;
    Acd::IACDAdministratorSession* admin_;
    CAlgorithmChoice choice_;
    QLineEdit* name_;
    QComboBox* algorithm_;
    QPushButton* properties_;
    QPushButton* ok_;
    QTreeWidget* agents_;
    std::vector<CAgentInfo> candidates_;
    CMsgPanel panel_;
};

class CQueuesDialog : public QDialog {
    Q_OBJECT
public:
    CQueuesDialog(CQueueList& queues, CAlgorithmList& algorithms, Acd::IACDAdministratorSession* admin,
                  QWidget* parent);

    QTreeWidget* List() const { return list_; }
    QPushButton* AddButton() const { return add_; }
    QPushButton* ModifyButton() const { return modify_; }
    QPushButton* DeleteButton() const { return delete_; }

private:
    void AddRow(const std::shared_ptr<CQueueInfo>& queue);
    void UpdateButtons();
    void OnAdd();
    void OnModify();
    void OnDelete();

    CQueueList& queues_;
    CAlgorithmList& algorithms_;
    Acd::IACDAdministratorSession* admin_;
    QTreeWidget* list_;
    QPushButton* add_;
    QPushButton* modify_;
    QPushButton* delete_;
    CMsgPanel panel_;
};

} // namespace KELvo::Queue
