// The agent sheet's General and "Member of" pages over the sheet's CAgentPageData.
#pragma once
#include "Components/Mmc/QueueConsole/QueueConsolePages.h"

// The members are pointers, so these declarations are enough and users of the header need not
// include the widget headers.
class QCheckBox;
class QDateEdit;
class QRadioButton;

namespace KELvo::QueueConsole {

class CPageAgentGeneral final : public CQueueConsolePage {
    Q_OBJECT
public:
    explicit CPageAgentGeneral(std::shared_ptr<CAgentPageData> data);

protected:
    void SetupControls() override;
    void LoadPage() override;
    void StorePage() override;
    // Saves the whole shared data object, including what the sheet's other pages have stored in
    // it.
    bool Commit() override { return data_->Save(); }

private:
    void ApplyEnableRules();

    std::shared_ptr<CAgentPageData> data_;
    // The widgets belong to their Qt parents, so the page does not delete them itself.
    QLineEdit *name_, *login_, *incoming_, *outgoing_, *timeout_, *percent_;
    QCheckBox *dateShown_, *timeoutOn_, *adjust_;
    QDateEdit* hireDate_;
    QRadioButton *agent_, *worker_;
    QWidget *timeoutCell_, *percentCell_;
};

class CPageAgentQueues final : public CKeyListPage {
    Q_OBJECT
public:
    explicit CPageAgentQueues(std::shared_ptr<CAgentPageData> data);

protected:
    void LoadPage() override;
    void SetActivePage() override { UpdateButtons(); }
    void StorePage() override;
    bool Commit() override { return data_->Save(); }
    // Rows are built from the working keys, so a change to the list shows before it is stored.
    std::vector<ListRow> Rows() const override { return AgentQueueRows(data_->model, working_); }
    bool AddEnabled() const override { return AgentQueuesAddEnabled(data_->model, working_, data_->type); }
    void PrepareDialog(CSelectionDialog& dialog) const override;

private:
    // The same object as on the General page, kept alive by shared ownership.
    std::shared_ptr<CAgentPageData> data_;
};

} // namespace KELvo::QueueConsole
