// The pages of the actions that run a document or a script (ReturnValueState.h): the action
// page with the file's path, Browse and Edit (and, for scripts, the argument text), and the
// page of a return-value transition; with the helpers both modules' pages share.
#pragma once
#include "Components/ScenarioEditor/FlowStep/AttemptPages.h"
#include "Components/ScenarioEditor/FlowStep/BasePropPage.h"
#include "Components/ScenarioEditor/FlowStep/ReturnValueState.h"
#include "Components/ScenarioEditor/FlowStep/StatePages.h"

#include <QLineEdit>

namespace KELvo::FlowStep {

// CheckScriptPath for a page: on failure the message (the suite's caption, warning icon) and
// the focus on edit; whether the path passed.
bool CheckScriptPathOnPage(QWidget* page, QLineEdit* edit, ScriptPathCheck check);
// Lets the user choose the file for edit (filter in the console's form), starting from the
// path it holds; a start the chooser cannot take (not absolute, too long, or in a folder that
// is not there) is dropped and the chooser starts without one. The chosen path goes to edit;
// true when one was chosen.
bool OnBrowseScriptFile(QWidget* page, QLineEdit* edit, const QString& filter);
// Opens the file of edit with the desktop's handler once the path passed its check. A file
// that cannot be opened, and one that may be run (an execute bit), give the "cannot edit"
// message: the handler of such a file could run it.
void OnEditScriptFile(QWidget* page, QLineEdit* edit, ScriptPathCheck check);
// The display name after its return value became digits: the first group of a quotation
// mark, digits and a quotation mark that does not open the name (or follow a skipped mark)
// is replaced by the quoted digits; a name without such a group stays.
QString ReturnValueInDisplayName(const QString& name, const QString& digits);
// The number check of an edit before its page is applied: no number, or one outside low to
// high, shows its message with the focus on the edit; whether it passed.
bool ValidateNumberField(QWidget* page, QLineEdit* edit, int low, int high);

// The action page: name, description, the file (249) with Edit (210) and Browse (209), and
// for scripts the arguments (251).
class CScriptFileGeneralPage : public CActionGeneralPage {
    Q_OBJECT
public:
    struct Fields {
        int dialogId;
        unsigned fileLabel;
        unsigned browseButton;
        bool arguments;
        ScriptPathCheck check;
        unsigned filter;  // the string of the chooser's filter, in the console's form
    };
    CScriptFileGeneralPage(CStateInterface* state, const QImage& icon, Fields fields);

    Bstr path;
    Bstr arguments;

    QLineEdit* PathEdit() const { return pathEdit_; }
    ScriptPathCheck Check() const { return fields_.check; }

protected:
    void FieldsToControls() override;
    void ControlsToFields() override;

private:
    Fields fields_;
    QLineEdit* pathEdit_;
    QLineEdit* argumentsEdit_ = nullptr;
};

// The page of a return-value transition: the value (251, digits only, at most five, spin
// buttons within 0 to 65535) above the next action; a typed value follows into a display name
// that quotes the old one.
class CReturnValueGeneralPage : public CSimpleTransitionGeneralPage {
    Q_OBJECT
public:
    CReturnValueGeneralPage(CStateInterface* state, std::int32_t real, const QImage& icon, int dialogId);

    std::int32_t value = 0;

    QLineEdit* ValueEdit() const { return spin_->Edit(); }
    bool ValidatePage() override;

protected:
    void InitPage() override;
    void FieldsToControls() override;
    void ControlsToFields() override;

private:
    void UpdateReturnValueInDisplayName();

    CSpinEdit* spin_;
    bool initialised_ = false;
};

// The views of one return-value state class (State: its path and, for scripts, arguments
// are reached through PathOf and ArgumentsOf): the pictures, its pages and what they exchange.
struct ReturnValueViews {
    QImage icon16;
    QImage icon32;
    CScriptFileGeneralPage::Fields general;
    int returnDialogId;
    QString (*topicOf)(int dialogId);
    QString helpReference;
};

template <class State>
class CReturnValuePages final : public CStatePages<State> {
public:
    explicit CReturnValuePages(ReturnValueViews views) : views_(std::move(views))
    {
        this->SetBitmaps(views_.icon16, views_.icon32);
    }

    HRESULT Pages(State& state, IPropertySheetCallback* callback, std::int32_t shown) const override
    {
        const std::int32_t real = state.RealTransition(shown);
        if (!callback) return Platform::E_POINTER;
        CBasePropPage* page = nullptr;
        if (real < 0)
            page = new CScriptFileGeneralPage(&state, views_.icon32, views_.general);
        else if (real < 2)
            page = new CSimpleTransitionGeneralPage(&state, real, 0, views_.icon32);
        else
            page = new CReturnValueGeneralPage(&state, real, views_.icon32, views_.returnDialogId);
        page->SetHelpTopic(views_.topicOf(page->DialogId()));
        page->SetHelpReference(views_.helpReference);
        // The checks run when the sheet is applied, before anything is stored.
        page->SetValidateOnApply(true);
        page->Initialise();
        return callback->AddPage(page);
    }

    void Load(State& state, CPageInterface* page, std::int32_t real, std::int32_t) const override
    {
        if (real < 0) {
            auto* general = dynamic_cast<CScriptFileGeneralPage*>(page);
            if (!general) return;
            LoadActionGeneralPage(state, *general);
            general->path = state.PathOf();
            general->arguments = state.ArgumentsOf();
            return;
        }
        auto* transition = dynamic_cast<CSimpleTransitionGeneralPage*>(page);
        if (!transition) return;
        LoadSimpleTransitionPage(state, *transition);
        if (auto* returnPage = dynamic_cast<CReturnValueGeneralPage*>(page); returnPage && InList(state, real))
            returnPage->value = static_cast<std::int32_t>(state.returnValues[static_cast<std::size_t>(real - 2)]);
    }

    void Save(State& state, CPageInterface* page, std::int32_t real, std::int32_t) const override
    {
        if (real < 0) {
            auto* general = dynamic_cast<CScriptFileGeneralPage*>(page);
            if (!general) return;
            SaveActionGeneralPage(state, *general);
            state.SetPath(general->path, general->arguments);
            return;
        }
        auto* transition = dynamic_cast<CSimpleTransitionGeneralPage*>(page);
        if (!transition) return;
        SaveSimpleTransitionPage(state, *transition);
        if (auto* returnPage = dynamic_cast<CReturnValueGeneralPage*>(page); returnPage && InList(state, real))
            state.returnValues[static_cast<std::size_t>(real - 2)] = static_cast<std::uint32_t>(returnPage->value);
    }

    bool Validate(State& state, CPageInterface* page, std::int32_t real, std::int32_t) const override
    {
        if (real < 0) {
            auto* general = dynamic_cast<CScriptFileGeneralPage*>(page);
            return !general || CheckScriptPathOnPage(general, general->PathEdit(), general->Check());
        }
        auto* returnPage = dynamic_cast<CReturnValueGeneralPage*>(page);
        if (!returnPage || real < 2) return true;
        bool ok = false;
        const int value = returnPage->ValueEdit()->text().toInt(&ok);
        if (ok && state.ReturnValueFree(real, static_cast<std::uint32_t>(value))) return true;
        ShowPageMessage(returnPage, UiText(IDS_RV_VALUE_USED));
        returnPage->ValueEdit()->setFocus();
        return false;
    }

private:
    static bool InList(const State& state, std::int32_t real)
    {
        return real >= 2 && static_cast<std::size_t>(real - 2) < state.returnValues.size();
    }

    ReturnValueViews views_;
};

} // namespace KELvo::FlowStep
