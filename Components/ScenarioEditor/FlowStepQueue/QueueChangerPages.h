// The change-ACD-queue action's page: it picks the queue from the distributor's queues, shows
// its distribution algorithm and edits the list of session properties; with what the page
// keeps of the distributor's algorithms and queues.
#pragma once
#include "Components/Acd/Algorithms/AcdAlgorithmInfo.h"
#include "Components/Acd/QueueEngine/QueueEngine.h"
#include "Components/ScenarioEditor/FlowStepQueue/MessagePanel.h"
#include "Components/ScenarioEditor/FlowStepQueue/QueueChanger.h"
#include "Components/ScenarioEditor/FlowStepQueue/QueuePages.h"

#include <QDialog>

#include <memory>
#include <utility>
#include <vector>

class QCheckBox;
class QComboBox;
class QPushButton;
class QTreeWidget;

namespace KELvo::Queue {

// An algorithm as the page offers it: from an algorithm information object of the
// algorithms' category, or from a queue's own algorithm when the category has none of it.
struct CAlgorithmRecord {
    bool HasSettings = false;
    Platform::ComPtr<Acd::IACDAlgorithmInfo> Info;
    Bstr DefaultSettings;
    Bstr AlgorithmID;
    Bstr DisplayName;
    Bstr Description;
};
using CAlgorithmList = std::vector<std::shared_ptr<CAlgorithmRecord>>;

// The distributor's default algorithm, the one a queue gets when nothing else is chosen.
inline constexpr const char16_t* kDefaultAlgorithmId = u"{8A88FEA7-B8EC-4525-8280-08E996438C79}";

// One record per class of the algorithms' category that can be created and read.
CAlgorithmList ReadAlgorithmInfos();
// The record of id (exact comparison), null when the list has none.
std::shared_ptr<CAlgorithmRecord> FindAlgorithm(const CAlgorithmList& list, const Bstr& id);

struct CAlgorithmChoice {
    Bstr Settings;
    std::shared_ptr<CAlgorithmRecord> Record;
};

// A queue of the distributor as the page keeps it.
class CQueueInfo {
public:
    virtual ~CQueueInfo() = default;
    virtual bool IsModified() const { return Modified; }
    virtual bool IsNew() const { return !Queue; }

    Platform::ComPtr<Acd::IACDQueue> Queue;
    CAlgorithmChoice Algorithm;
    Bstr DisplayName;
    Bstr QueueID;
    bool Personal = false;
    bool Modified = false;
};

// The page's stand-in for a stored queue identifier that names no queue any more.
class CDeletedQueueInfo final : public CQueueInfo {
public:
    bool IsModified() const override { return false; }
    bool IsNew() const override { return false; }
};

// The session properties: an archive of named values (name, value text) in list order.
using CSessionProperties = std::vector<std::pair<QString, QString>>;
// Reads rows up to the first value that does not convert to text.
CSessionProperties ReadSessionProperties(const Bstr& archive);
Bstr WriteSessionProperties(const CSessionProperties& rows);
// A name a VB Script program can use: a letter, then letters, digits and underscores.
bool IsScriptName(const QString& name);

// The name and value of one session property. OK only while the name is a script name that
// no other row of the list has, in any letter case.
class CDialogEditProperty : public QDialog {
    Q_OBJECT
public:
    CDialogEditProperty(const QString& name, const QString& value, QStringList otherNames, QWidget* parent);
    QLineEdit* NameEdit() const { return name_; }
    QLineEdit* ValueEdit() const { return value_; }
    QPushButton* OkButton() const { return ok_; }

private:
    void Update();
    QLineEdit* name_;
    QLineEdit* value_;
    QPushButton* ok_;
    QStringList others_;
};

class CACDGeneralPage : public CSimpleGeneralPage, public CDataAAACD {
    Q_OBJECT
public:
    static constexpr int kDialogId = 249;
    // Opens an administrator session of the distributor; raises when it cannot.
    explicit CACDGeneralPage(CStateInterface* state);

    QComboBox* QueueBox() const { return queueBox_; }
    QCheckBox* PersonalBox() const { return personal_; }
    QLineEdit* AlgorithmEdit() const { return algorithm_; }
    QTreeWidget* PropertiesList() const { return properties_; }
    QPushButton* AddButton() const { return add_; }
    QPushButton* EditButton() const { return edit_; }
    QPushButton* RemoveButton() const { return remove_; }
    QPushButton* QueuesButton() const { return queuesButton_; }
    const std::vector<std::shared_ptr<CQueueInfo>>& Queues() const { return queues_; }
    const CQueueInfo* CurrentQueue() const { return current_.get(); }

    bool ValidatePage() override;

protected:
    void InitPage() override;
    void FieldsToControls() override;
    void ControlsToFields() override;

private:
    void ReadQueues();
    void FillQueueBox(bool withPersonal);
    void Refresh();
    void EditRow(int row);
    void OnQueues();
    QStringList NamesBut(int row) const;

    QComboBox* queueBox_;
    QCheckBox* personal_;
    QLineEdit* algorithm_;
    QTreeWidget* properties_;
    QPushButton* add_;
    QPushButton* edit_;
    QPushButton* remove_;
    QPushButton* queuesButton_;
    CAlgorithmList algorithms_;
    std::vector<std::shared_ptr<CQueueInfo>> queues_;
    std::shared_ptr<CQueueInfo> deleted_;
    std::shared_ptr<CQueueInfo> current_;
    Platform::ComPtr<Acd::IACDAdministratorSession> admin_;
    CMsgPanel panel_;
};

} // namespace KELvo::Queue
