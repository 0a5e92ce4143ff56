/*
 * Builds the common base of the state property pages and two general pages on top of it. A page
 * keeps its data in plain fields: loading runs from the state to the fields and then to the
 * controls, applying runs the other way. The controls are found again by their object names, so
 * the code that makes them and the code that reads them must use the same numbers. The page's
 * pointer to its state is null once the page is detached, and calls through it are guarded by that
 * test. The free functions at the end are the state's half of the exchange, copying between its
 * user texts and the page's fields.
 */
#include "Components/ScenarioEditor/FlowStep/BasePropPage.h"

#include "Components/Common/Module/ModuleStrings.h"
#include "Components/Common/Module/HelpTopics.h"
#include "Components/Mmc/ConsoleUi/HelpPrompter.h"
#include "Components/ScenarioEditor/FlowStep/FlowStepStrings.h"
#include "Platform/EventLog/MessageTable.h"
#include "Platform/Ui/Prompter.h"

#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>

namespace KELvo::FlowStep {

namespace {

// The longest user name or description an edit takes.
constexpr int kTextLimit = 1024;

QPlainTextEdit* MakeDescriptionEdit(QWidget* parent)
{
    auto* edit = new QPlainTextEdit(parent);
    edit->setObjectName(QStringLiteral("217"));
    // Tab moves on to the next control instead of being typed into the text.
    edit->setTabChangesFocus(true);
    return edit;
}

// A plain-text edit has no length limit of its own: cut what goes past it.
void LimitPlainText(QPlainTextEdit* edit, int limit)
{
    // Pasting 1030 characters leaves the first 1024. The blocker keeps setPlainText from raising
    // textChanged again inside this handler; the emission already under way still reaches the
    // page's own connection, so the page is marked modified all the same. The cursor goes to the
    // end because setPlainText puts it at the start.
    QObject::connect(edit, &QPlainTextEdit::textChanged, edit, [edit, limit] {
        const QString text = edit->toPlainText();
        if (text.size() <= limit) return;
        QSignalBlocker block(edit);
        edit->setPlainText(text.left(limit));
        edit->moveCursor(QTextCursor::End);
    });
}

} // namespace

// The characters are copied within the expression, so the result does not depend on how long the
// loaded string lives.
QString UiText(unsigned id) { return QString::fromStdU16String(std::u16string(LoadModuleString(id).View())); }
QString ToQString(const Bstr& s) { return QString::fromStdU16String(std::u16string(s.View())); }
Bstr ToBstr(const QString& s) { return Bstr(s.toStdU16String()); }

// columns must be at least 2, because the name spans columns - 1 cells beside the icon: two cells
// on the transition page (3 columns), one on the action page (2). Rows from 3 on are free for the
// caller.
void AddNameAndDescription(CBasePropPage* page, QGridLayout* grid, const QImage& icon, int columns)
{
    auto* picture = new QLabel(page);
    picture->setObjectName(QStringLiteral("244"));
    picture->setPixmap(QPixmap::fromImage(icon));
    auto* name = new QLineEdit(page);
    name->setObjectName(QStringLiteral("201"));
    name->setMaxLength(kTextLimit);
    auto* descriptionLabel = new QLabel(UiText(IDS_LABEL_DESCRIPTION), page);
    auto* descriptionEdit = MakeDescriptionEdit(page);
    LimitPlainText(descriptionEdit, kTextLimit);
    descriptionLabel->setBuddy(descriptionEdit);
    grid->addWidget(picture, 0, 0);
    grid->addWidget(name, 0, 1, 1, columns - 1);
    grid->addWidget(descriptionLabel, 1, 0, 1, columns);
    grid->addWidget(descriptionEdit, 2, 0, 1, columns);
    QWidget::setTabOrder(name, descriptionEdit);
    page->MarkModifiedOnEdit(name);
    page->MarkModifiedOnEdit(descriptionEdit);
}

// Works only on a page that AddNameAndDescription has filled, since the results of findChild are
// used without a test. The "loading" property is raised around setPlainText because a plain-text
// edit signals textChanged for program changes too, and MarkModifiedOnEdit reads the property to
// ignore them. The name needs no such flag: its textEdited signal comes from the user only.
void TextsToControls(QWidget* page, const Bstr& name, const Bstr& description)
{
    page->findChild<QLineEdit*>(QStringLiteral("201"))->setText(ToQString(name));
    auto* descriptionEdit = page->findChild<QPlainTextEdit*>(QStringLiteral("217"));
    descriptionEdit->setProperty("loading", true);
    descriptionEdit->setPlainText(ToQString(description));
    descriptionEdit->setProperty("loading", false);
}

void ControlsToTexts(QWidget* page, Bstr& name, Bstr& description)
{
    name = ToBstr(page->findChild<QLineEdit*>(QStringLiteral("201"))->text());
    description = ToBstr(page->findChild<QPlainTextEdit*>(QStringLiteral("217"))->toPlainText());
}

// Each page is initialised before the sheet gets it, so it arrives filled and unmodified. Anything
// other than S_OK counts as a refusal, other success codes included. An empty list gives S_OK.
HRESULT AddPages(Platform::Ui::IPropertySheetCallback* callback, const std::vector<CBasePropPage*>& pages)
{
    HRESULT hr = Platform::S_OK;
    for (CBasePropPage* page : pages) {
        if (hr != Platform::S_OK) {
            delete page;
            continue;
        }
        page->Initialise();
        hr = callback->AddPage(page);
    }
    return hr;
}

QString MessageCaption() { return UiText(IDS_MESSAGE_CAPTION); }

void ShowHelpTopic(QWidget* owner, const QString& topic, int dialogId, int controlId, const QString& referenceFile)
{
    ConsoleUi::CHelpPrompter help(owner, UiText(IDS_HELP_CANT_OPEN));
    KELvo::ShowHelpTopic(help, HelpFolder() + u"/" + topic.toStdU16String(), referenceFile.toStdU16String(), dialogId,
                         controlId);
}

void ShowPageMessage(QWidget* owner, const QString& text)
{
    Platform::Ui::Prompter().ShowMessage(owner, text, MessageCaption(), Platform::Ui::MessageIcon::Exclamation);
}

CBasePropPage::CBasePropPage(CStateInterface* state, std::int32_t real, std::int32_t flag, int dialogId,
                             QString helpTopic)
    : state_(state), real_(real), flag_(flag), dialogId_(dialogId), helpTopic_(std::move(helpTopic))
{
}

// After StateGone or Detach the pointer is null, so a page that outlives its state does not call
// into it here.
CBasePropPage::~CBasePropPage()
{
    if (state_) state_->UnregisterPage(this);
}

// Registration comes first so that the state knows the page when InitPage loads from it. The
// modified flag is cleared last, so nothing InitPage does to the controls counts as a user change.
void CBasePropPage::Initialise()
{
    if (state_) state_->RegisterPage(this);
    InitPage();
    SetModified(false);
}

void CBasePropPage::LoadFromState()
{
    if (state_) state_->LoadPage(this, real_, flag_);
}

void CBasePropPage::SaveToState()
{
    if (state_) state_->SavePage(this, real_, flag_);
}

// The checks, when they run here, come before the modified test, so an untouched page can still
// hold the sheet back. After that the order matters: ControlsToFields fills the fields that
// SaveToState hands over, and ApplyPage works on what was saved. The flag is cleared only once the
// state has accepted.
bool CBasePropPage::OnApply()
{
    if (validateOnApply_) {
        if (!ValidatePage()) return false;
        if (state_ && !state_->ValidatePage(this, real_, flag_)) return false;
    }
    if (!IsModified()) return true;
    ControlsToFields();
    SaveToState();
    // A state that refuses keeps the page modified; the sheet goes on, unless the page checks
    // at Apply, where it stays on the page.
    if (!state_) return true;
    if (!state_->ApplyPage(this, real_, flag_)) return !validateOnApply_;
    SetModified(false);
    return true;
}

// The page's own check runs first, and the state is asked only if it passes. Without a state the
// page's answer is enough.
bool CBasePropPage::OnKillActive()
{
    if (validateOnApply_) return true;
    if (!ValidatePage()) return false;
    return !state_ || state_->ValidatePage(this, real_, flag_);
}

void CBasePropPage::OnHelp(QWidget* control)
{
    // Controls carry their dialog ids as object names; a missing control or a name that is no
    // number gives 0.
    const int controlId = control ? control->objectName().toInt() : 0;
    if (helpReference_.isEmpty())
        ShowHelpTopic(this, helpTopic_, dialogId_, controlId);
    else
        ShowHelpTopic(this, helpTopic_, dialogId_, controlId, helpReference_);
}

// A message with wParam 1 concerns only the page whose transition it names: with real_ 2, the pair
// (1, 2) closes the sheet and (1, 3) does nothing. wParam 0 reloads the page from the state, which
// drops edits not yet applied and leaves it unmodified.
void CBasePropPage::StateMessage(std::int32_t wParam, std::int32_t lParam)
{
    if (wParam == 1 && lParam == real_) {
        // The page's transition was switched off: the page goes with its sheet.
        if (state_) state_->UnregisterPage(this);
        Detach();
    } else if (wParam == 0) {
        LoadFromState();
        FieldsToControls();
        SetModified(false);
    }
}

void CBasePropPage::StateGone()
{
    state_ = nullptr;
    Detach();
}

// The pointer is cleared before the sheet closes, so whatever the closing triggers in this page,
// up to its destructor, no longer reaches the state.
void CBasePropPage::Detach()
{
    state_ = nullptr;
    if (Platform::Ui::CPropertySheet* sheet = Sheet()) sheet->CloseAsCancelled();
}

// "Creates an entry\nNew" gives "New". Only the first 256 characters are searched, so a line break
// beyond them is not found and the tip is then the start of the string.
QString CBasePropPage::ToolTipOf(const QString& commandString)
{
    const QString s = commandString.left(256);
    const int lineBreak = s.indexOf(QLatin1Char('\n'));
    return (lineBreak < 0 ? s : s.mid(lineBreak + 1)).left(80);
}

// Objects that are neither a line edit nor a plain-text edit are ignored.
void CBasePropPage::MarkModifiedOnEdit(QObject* edit)
{
    if (auto* line = qobject_cast<QLineEdit*>(edit))
        connect(line, &QLineEdit::textEdited, this, [this] { SetModified(true); });
    else if (auto* text = qobject_cast<QPlainTextEdit*>(edit))
        connect(text, &QPlainTextEdit::textChanged, this, [this, text] {
            // Filled by the page itself, not by the user: no change.
            if (!text->property("loading").toBool()) SetModified(true);
        });
}

// ---- the transition page

CSimpleTransitionGeneralPage::CSimpleTransitionGeneralPage(CStateInterface* state, std::int32_t real,
                                                           std::int32_t flag, const QImage& icon, int dialogId)
    : CBasePropPage(state, real, flag, dialogId, QStringLiteral("Processing_scenario_actions.htm"))
{
    setWindowTitle(UiText(IDS_PAGE_GENERAL));
    auto* grid = new QGridLayout(this);
    AddNameAndDescription(this, grid, icon, 3);
    auto* nextLabel = new QLabel(UiText(IDS_LABEL_NEXT_ACTION), this);
    auto* next = new QLineEdit(this);
    next->setObjectName(QStringLiteral("208"));
    next->setReadOnly(true);
    nextLabel->setBuddy(next);
    auto* change = new QPushButton(UiText(IDS_BUTTON_CHANGE), this);
    change->setObjectName(QStringLiteral("209"));
    grid->addWidget(nextLabel, 3, 0, 1, 3);
    grid->addWidget(next, 4, 0, 1, 2);
    grid->addWidget(change, 4, 2);
    // The next-action box spans the icon's column; the name's column takes the spare width so
    // the icon's column stays as narrow as the icon.
    grid->setColumnStretch(1, 1);
    // The edit named 217 was made by AddNameAndDescription, so this has to follow that call.
    setTabOrder(findChild<QPlainTextEdit*>(QStringLiteral("217")), next);
    setTabOrder(next, change);
    connect(change, &QPushButton::clicked, this, [this] { OnChange(); });
}

void CSimpleTransitionGeneralPage::InitPage()
{
    FieldsToControls();
    LoadFromState();
    FieldsToControls();
}

void CSimpleTransitionGeneralPage::FieldsToControls()
{
    TextsToControls(this, displayName, description);
    findChild<QLineEdit*>(QStringLiteral("208"))->setText(ToQString(nextStateName));
}

void CSimpleTransitionGeneralPage::ControlsToFields() { ControlsToTexts(this, displayName, description); }

// The choice goes only into the page's fields; the state gets it at Apply through
// SaveSimpleTransitionPage. Any result but S_OK leaves the page as it was. The modified flag is
// set by hand because the next-action box is read-only and filled by program, so it never reports
// a user edit.
void CSimpleTransitionGeneralPage::OnChange()
{
    if (!State()) return;
    Bstr name, type;
    std::int32_t id = 0;
    if (State()->SelectState(Real(), &name, &type, &id) != Platform::S_OK) return;
    target.stateName = name;
    target.stateType = type;
    target.stateId = id;
    nextStateName = name;
    findChild<QLineEdit*>(QStringLiteral("208"))->setText(ToQString(name));
    SetModified(true);
}

// ---- the action's general page

CActionGeneralPage::CActionGeneralPage(CStateInterface* state, std::int32_t flag, int dialogId, QString helpTopic,
                                       const QImage& icon)
    : CBasePropPage(state, -1, flag, dialogId, std::move(helpTopic))
{
    setWindowTitle(UiText(IDS_PAGE_GENERAL));
    AddNameAndDescription(this, new QGridLayout(this), icon, 2);
}

void CActionGeneralPage::InitPage()
{
    LoadFromState();
    FieldsToControls();
}

void CActionGeneralPage::FieldsToControls() { TextsToControls(this, displayName, description); }

void CActionGeneralPage::ControlsToFields() { ControlsToTexts(this, displayName, description); }

// ---- the common load and save steps

void LoadActionGeneralPage(CFlowStepCore& state, CActionGeneralPage& page)
{
    state.LoadTransitionUserText(-1);
    const CTransitionUserText& text = state.UserText(-1);
    page.displayName = text.displayName;
    page.description = text.description;
}

void SaveActionGeneralPage(CFlowStepCore& state, CActionGeneralPage& page)
{
    CTransitionUserText& text = state.UserText(-1);
    text.displayName = page.displayName;
    text.description = page.description;
}

// ShownTransition turns the page's real into the index that the calls below take, so Real() must
// not be passed to them directly. The next-state name is emptied first, so a lookup that writes
// nothing leaves the box blank instead of showing an earlier name.
void LoadSimpleTransitionPage(CFlowStepCore& state, CSimpleTransitionGeneralPage& page)
{
    const std::int32_t shown = state.ShownTransition(page.Real());
    state.LoadTransitionUserText(shown);
    const CTransitionUserText& text = state.UserText(shown);
    page.displayName = text.displayName;
    page.description = text.description;
    page.target = state.Target(shown);
    page.nextStateName = Bstr();
    state.GetNextStateDisplayName(shown, &page.nextStateName);
}

// nextStateName is not written back: it is only the display form of the target, and loading looks
// it up again.
void SaveSimpleTransitionPage(CFlowStepCore& state, CSimpleTransitionGeneralPage& page)
{
    const std::int32_t shown = state.ShownTransition(page.Real());
    CTransitionUserText& text = state.UserText(shown);
    text.displayName = page.displayName;
    text.description = page.description;
    state.Target(shown) = page.target;
}

} // namespace KELvo::FlowStep
