// The queue sheet's General, Members and Integration pages over the sheet's CQueuePageData.
#pragma once
#include "Components/Mmc/QueueConsole/AlgorithmCatalogue.h"
#include "Components/Mmc/QueueConsole/QueueConsolePages.h"

#include <optional>

class QCheckBox;
class QComboBox;

namespace KELvo::QueueConsole {

// Choices made here stay in the controls and in choices_ until StorePage moves them to data_.
class CPageQueueGeneral final : public CQueueConsolePage {
    Q_OBJECT
public:
    CPageQueueGeneral(std::shared_ptr<CQueuePageData> data, CAlgorithmCatalogue& catalogue);
    // The record of the algorithm chosen in 1021, or null.
    CAlgorithmChoices::Record* ChosenAlgorithm();
    // 1033: the chosen algorithm's own settings dialog.
    void EditAlgorithmSettings();

protected:
    void LoadPage() override;
    void StorePage() override;
    // The sheet's pages save through the same object, so StorePage has to fill it first.
    bool Commit() override { return data_->Save(); }

private:
    void ApplyEnableRules();
    void AgentLimitEdited();
    Acd::IACDAlgorithmInfo* ChosenInfo();

    std::shared_ptr<CQueuePageData> data_;
    CAlgorithmCatalogue& catalogue_;
    // Empty until LoadPage has found the queue; ChosenAlgorithm checks for that.
    std::optional<CAlgorithmChoices> choices_;
    // The Qt parent widgets own the controls; these pointers only refer to them.
    QLineEdit *name_, *type_, *limit_, *timeout_, *wrapup_, *suggested_;
    QComboBox *state_, *algorithm_;
    QPushButton* properties_;
    QCheckBox *restrict_, *timeoutOn_, *changeState_, *wrapupOn_;
    QWidget *limitCell_, *timeoutCell_, *wrapupCell_, *suggestedCell_;
    // True while AgentLimitEdited rewrites the limit, so that the nested textChanged is ignored.
    bool stripping_ = false;
};

// The rows and the add button are derived from working_, so they follow edits that StorePage has
// not yet copied to data_.
class CPageQueueParticipants final : public CKeyListPage {
    Q_OBJECT
public:
    explicit CPageQueueParticipants(std::shared_ptr<CQueuePageData> data);

protected:
    void LoadPage() override;
    void StorePage() override;
    bool Commit() override { return data_->Save(); }
    std::vector<ListRow> Rows() const override { return QueueMemberRows(data_->model, working_); }
    bool AddEnabled() const override { return QueueMembersAddEnabled(data_->model, working_); }
    void PrepareDialog(CSelectionDialog& dialog) const override;

private:
    std::shared_ptr<CQueuePageData> data_;
};

// Three text fields with no rules between them; their values pass unchanged between the edits and
// data_.
class CPageQueueIntegration final : public CQueueConsolePage {
    Q_OBJECT
public:
    explicit CPageQueueIntegration(std::shared_ptr<CQueuePageData> data);

protected:
    void LoadPage() override;
    void StorePage() override;
    bool Commit() override { return data_->Save(); }

private:
    std::shared_ptr<CQueuePageData> data_;
    QLineEdit *queuePage_, *callPage_, *outgoing_;
};

} // namespace KELvo::QueueConsole
