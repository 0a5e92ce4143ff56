// The menu's prompts page: the greeting and the reminder, each an ordered list of prompts of
// the repository, and the prompt played for an invalid key. The page edits copies; the menu
// takes them on Apply, which also moves a menu of the older layout (bare items with a service
// of their own) to one-text prompt identifiers.
#pragma once
#include "Components/PromptVault/Browser/PromptVaultBrowser.h"
#include "Components/ScenarioEditor/FlowStep/BasePropPage.h"
#include "Components/ScenarioEditor/FlowStep/PromptIdentifier.h"
#include "Components/Common/StateArchive/StateValues.h"

#include <QTreeWidget>

class QAction;
class QToolBar;

namespace KELvo::FlowStep {

class CPromptList;

// A list of prompts named by identifier texts, shown by their display names. The control keeps
// its own copy of the texts in its row order; SaveToBound writes them to the bound list.
class CListViewPrompt : public QTreeWidget {
    Q_OBJECT
public:
    explicit CListViewPrompt(QWidget* parent);

    void SetBrowser(IPromptVaultBrowser* browser) { browser_ = browser; }
    // Binds the list of texts the control edits and fills the control from it.
    void Bind(AA::SerializedVector<AA::CSerializedString>* bound);
    void Fill();
    void SaveToBound() const;
    const std::vector<Bstr>& Texts() const { return texts_; }
    const Bstr& CurrentService() const { return service_; }

    // The focused row when it is selected, else -1.
    int FocusedSelected() const;
    void SelectOnly(int row);

    enum class Command { New, Browse, Delete, Up, Down, Play };
    // Runs a command; whether it did its work. Every command but Play that did its work
    // counts as a change.
    bool Perform(Command command);

signals:
    // A command changed (or re-chose) the list.
    void Changed();

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    bool New();
    bool Browse();
    bool Delete();
    bool Move(int direction);
    bool Play();
    // Splits a text; a text with a backslash also makes its service the current one, one
    // without gives no item.
    PromptId Split(const Bstr& text);
    Bstr DisplayName(const PromptId& id) const;

    std::vector<Bstr> texts_;
    AA::SerializedVector<AA::CSerializedString>* bound_ = nullptr;
    IPromptVaultBrowser* browser_ = nullptr;
    Bstr service_{u""};
};

class CMenuPromptsPage : public CBasePropPage {
    Q_OBJECT
public:
    static constexpr int kDialogId = 248;
    explicit CMenuPromptsPage(CStateInterface* state);

    // The copies the menu's LoadPage fills and its SavePage takes.
    AA::SerializedVector<AA::CSerializedString> greeting;
    AA::SerializedVector<AA::CSerializedString> reminder;

    CListViewPrompt* GreetingList() const { return greetingList_; }
    CListViewPrompt* ReminderList() const { return reminderList_; }
    // The other prompts: one line, the invalid-key prompt.
    CPromptList* Others() const { return others_; }
    QToolBar* GreetingToolbar() const { return greetingBar_; }
    QToolBar* ReminderToolbar() const { return reminderBar_; }

    bool ValidatePage() override;

protected:
    void InitPage() override;
    void FieldsToControls() override;
    void ControlsToFields() override;

private:
    QToolBar* MakeToolbar(CListViewPrompt* list);
    void UpdateToolbar(QToolBar* bar, CListViewPrompt* list);

    CListViewPrompt* greetingList_;
    CListViewPrompt* reminderList_;
    QToolBar* greetingBar_;
    QToolBar* reminderBar_;
    CPromptList* others_;
};

} // namespace KELvo::FlowStep
