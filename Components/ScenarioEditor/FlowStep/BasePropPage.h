// The base of every state page: it talks to its state through CStateInterface only, keeps
// the modified flag with the sheet, applies through the state (Apply always lets the sheet
// go on, a refused apply just leaves the page modified), asks the page and the state before
// the page is left, closes its sheet when the state or the page's transition goes, and opens
// the page's help topic.
//
// A page is made, then Initialise()d (register with the state, the class's own set-up,
// unmodified); it unregisters when destroyed with its sheet. Controls keep their dialog ids
// as object names.
#pragma once
#include "Components/ScenarioEditor/FlowStep/StateFramework.h"
#include "Platform/Ui/PropertySheet.h"
#include "Platform/Ui/SheetCallback.h"

#include <QString>

#include <vector>

class QGridLayout;

namespace KELvo::FlowStep {

// A string of the module's table in its language.
QString UiText(unsigned id);
QString ToQString(const Bstr& s);
Bstr ToBstr(const QString& s);

// What every general page starts with, on rows 0 to 2 of its grid: the icon (244), the name
// edit (201) and the "&Description:" edit (217), both limited to 1024 characters and marking
// the page modified when the user changes them.
class CBasePropPage;
void AddNameAndDescription(CBasePropPage* page, QGridLayout* grid, const QImage& icon, int columns);
void TextsToControls(QWidget* page, const Bstr& name, const Bstr& description);
void ControlsToTexts(QWidget* page, Bstr& name, Bstr& description);

// Opens a help topic beside the module for a window of this library: the trace box first when
// TraceHelp is set (dialog and control ids), the box naming the path when it cannot be shown.
// referenceFile: the help reference the trace box names.
void ShowHelpTopic(QWidget* owner, const QString& topic, int dialogId, int controlId,
                   const QString& referenceFile = QStringLiteral("..\\..\\..\\Help\\Reference\\FlowStepHelp.h"));

// Initialises the pages in order and hands each to the sheet until the sheet refuses one; the
// pages after a refusal are deleted unshown. The refusal, or S_OK, is returned.
HRESULT AddPages(Platform::Ui::IPropertySheetCallback* callback, const std::vector<CBasePropPage*>& pages);

// The caption of every message a state page shows.
QString MessageCaption();
// Shows a page message (exclamation icon, the suite's caption) over owner.
void ShowPageMessage(QWidget* owner, const QString& text);

class CBasePropPage : public Platform::Ui::CPropertyPage, public CPageInterface {
    Q_OBJECT
public:
    // helpTopic: the page's topic file ("Answer.htm"); dialogId: the page's dialog template id.
    CBasePropPage(CStateInterface* state, std::int32_t real, std::int32_t flag, int dialogId, QString helpTopic);
    ~CBasePropPage() override;

    void Initialise();

    CStateInterface* State() const { return state_; }
    std::int32_t Real() const { return real_; }
    std::int32_t Flag() const { return flag_; }
    int DialogId() const { return dialogId_; }

    // The page's own check before it is left.
    virtual bool ValidatePage() { return true; }
    // Where the checks run. Off (the default): before the page is left, and Apply saves
    // what it has. On: a page may always be left; Apply checks the page, then the state,
    // and stays on the page when either refuses, before anything is saved.
    void SetValidateOnApply(bool on) { validateOnApply_ = on; }
    bool ValidatesOnApply() const { return validateOnApply_; }
    // The help reference named when help is traced.
    void SetHelpReference(QString referenceFile) { helpReference_ = std::move(referenceFile); }
    // The topic the page opens: each module that uses these pages chooses its own by dialog.
    void SetHelpTopic(QString topic) { helpTopic_ = std::move(topic); }
    void LoadFromState();
    void SaveToState();

    // The sheet's questions.
    bool OnApply() override;
    bool OnKillActive() override;
    void OnHelp(QWidget* control) override;

    // The state's messages.
    void StateMessage(std::int32_t wParam, std::int32_t lParam) override;
    void StateGone() override;

    // A tip for a toolbar command string: the part after the first line break (the whole
    // string when it has none), at most 80 characters.
    static QString ToolTipOf(const QString& commandString);

protected:
    // The class's set-up after registration (limits, icon, fields to controls, load).
    virtual void InitPage() {}
    // Fields to controls, and controls to fields (the save direction of the data exchange).
    virtual void FieldsToControls() {}
    virtual void ControlsToFields() {}
public:
    // Connects a line or text edit's user changes to the modified flag.
    void MarkModifiedOnEdit(QObject* edit);

private:
    void Detach();

    CStateInterface* state_;
    std::int32_t real_;
    std::int32_t flag_;
    int dialogId_;
    QString helpTopic_;
    QString helpReference_;
    bool validateOnApply_ = false;
};

// The page of a plain transition: its name, description and the action it leads to, with
// "&Change ..." to choose another.
class CSimpleTransitionGeneralPage : public CBasePropPage {
    Q_OBJECT
public:
    static constexpr int kDialogId = 150;
    CSimpleTransitionGeneralPage(CStateInterface* state, std::int32_t real, std::int32_t flag, const QImage& icon)
        : CSimpleTransitionGeneralPage(state, real, flag, icon, kDialogId)
    {
    }

    // What LoadPage and SavePage move between the page and the state.
    Bstr displayName;
    Bstr description;
    Bstr nextStateName;
    CTransitionTarget target;

protected:
    // For the transition pages that add to this one.
    CSimpleTransitionGeneralPage(CStateInterface* state, std::int32_t real, std::int32_t flag, const QImage& icon,
                                 int dialogId);
    void InitPage() override;
    void FieldsToControls() override;
    void ControlsToFields() override;

private:
    void OnChange();
};

// The general page of an action without settings of its own: its name and description.
class CActionGeneralPage : public CBasePropPage {
    Q_OBJECT
public:
    CActionGeneralPage(CStateInterface* state, std::int32_t flag, int dialogId, QString helpTopic, const QImage& icon);

    Bstr displayName;
    Bstr description;

protected:
    void InitPage() override;
    void FieldsToControls() override;
    void ControlsToFields() override;
};

// The common LoadPage and SavePage steps of the two pages above, for states to call.
void LoadActionGeneralPage(CFlowStepCore& state, CActionGeneralPage& page);
void SaveActionGeneralPage(CFlowStepCore& state, CActionGeneralPage& page);
void LoadSimpleTransitionPage(CFlowStepCore& state, CSimpleTransitionGeneralPage& page);
void SaveSimpleTransitionPage(CFlowStepCore& state, CSimpleTransitionGeneralPage& page);

} // namespace KELvo::FlowStep
