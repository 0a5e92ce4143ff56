/*
 * Builds the General and transition pages of the record, mark-for-recording and PIN actions and
 * carries values between each state and its pages. InstallFlowStep2Pages registers one CExtraPages
 * object per state class; its Pages creates the page for a shown transition, and its Load and Save
 * pick the LoadAction or SaveAction overload for the action page. Values go from the state to the
 * page's public fields by LoadAction and from the fields to the widgets by FieldsToControls;
 * ControlsToFields and SaveAction take them back. The PIN page also depends on its toolkit
 * connection: without one, its user list is never written back to the state.
 */
#include "Components/ScenarioEditor/FlowStep2/ExtraPages.h"

#include "Components/ScenarioEditor/FlowStep/FlowStepStrings.h"
#include "Components/ScenarioEditor/FlowStep/PromptIdentifier.h"
#include "Components/ScenarioEditor/FlowStep/StatePages.h"
#include "Components/ScenarioEditor/FlowStep2/ExtraStates.h"
#include "Components/ScenarioEditor/FlowStep2/FlowStep2Strings.h"
#include "Platform/Com/ClassRegistry.h"
#include "Platform/Ui/Prompter.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

// Stays outside the namespace because Q_INIT_RESOURCE declares a global function and cannot be
// used inside one.
static void InitFlowStep2Images() { Q_INIT_RESOURCE(FlowStep2Images); }

namespace KELvo::FlowStep2 {

using FlowStep::CActionGeneralPage;
using FlowStep::CBasePropPage;
using FlowStep::CPageInterface;
using FlowStep::CPromptEntry;
using FlowStep::CSimpleTransitionGeneralPage;
using FlowStep::IPropertySheetCallback;
using FlowStep::UiText;

namespace {

// Picture("record", 32) loads :/flowstep2/res/record32.png; a name and size without a matching
// resource give a null image, not an error.
QImage Picture(const char* name, int size)
{
    return QImage(QStringLiteral(":/flowstep2/res/%1%2.png").arg(QLatin1String(name)).arg(size));
}

// A prompt reference split: before the first backslash the service, after it the item; a
// text without one is no prompt.
CPromptEntry PromptRow(unsigned caption, const Bstr& reference)
{
    CPromptEntry row;
    row.captionId = caption;
    const std::u16string_view text = reference.View();
    // Only the first backslash divides: in a reference such as main\menu\hello the service is main
    // and the item is menu\hello.
    const std::size_t slash = text.find(u'\\');
    row.service = Bstr(u"");
    row.item = Bstr(u"");
    if (slash != std::u16string_view::npos) {
        row.service = Bstr(text.substr(0, slash));
        row.item = Bstr(text.substr(slash + 1));
    }
    return row;
}

// These declarations must stand before CExtraPages. Its Load and Save call the overloads with
// types that depend on the template, and a lookup by argument type alone does not look into this
// unnamed namespace, so the definitions further down would not be found.
void LoadAction(CAARecord& state, CRecordGeneralPage& page);
void SaveAction(CAARecord& state, CRecordGeneralPage& page);
void LoadAction(CMarkForRecord& state, CMarkForRecordGeneralPage& page);
void SaveAction(CMarkForRecord& state, CMarkForRecordGeneralPage& page);
void LoadAction(CAAAuthPIN& state, CAuthPINGeneralPage& page);
void SaveAction(CAAAuthPIN& state, CAuthPINGeneralPage& page);

// The views of one class: its pictures, the action page makePage gives, and a transition page
// with the action's icon for every transition up to lastTransition.
template <class State, class Page>
class CExtraPages final : public FlowStep::CStatePages<State> {
public:
    // Keeps the bare pointer to the picture's name for later calls of Pages, so the name must
    // outlive this object; the installer passes string literals. lastTransition is the highest
    // valid index, not a count: 1 means the transitions 0 and 1.
    CExtraPages(const char* picture, std::int32_t lastTransition) : picture_(picture), last_(lastTransition)
    {
        this->SetBitmaps(Picture(picture, 16), Picture(picture, 32));
    }

    HRESULT Pages(State& state, IPropertySheetCallback* callback, std::int32_t shown) const override
    {
        // The caller gives the transition's shown position, while every later choice here works on
        // the real index; a negative one stands for the action itself. With last_ at 2 a real
        // index of 3 is refused before any page is created.
        const std::int32_t real = state.RealTransition(shown);
        if (real > last_) return Platform::E_UNEXPECTED;
        if (!callback) return Platform::E_POINTER;
        CBasePropPage* page = nullptr;
        if (real < 0)
            page = new Page(&state);
        else
            page = new CSimpleTransitionGeneralPage(&state, real, 0, Picture(picture_, 32));
        // Help topic, help reference and validation are all set before Initialise, and the sheet
        // gets the page only after that.
        page->SetHelpTopic(HelpTopicOf(page->DialogId()));
        page->SetHelpReference(QStringLiteral("..\\..\\..\\Help\\Reference\\FlowStep2Help"));
        page->SetValidateOnApply(true);
        page->Initialise();
        return callback->AddPage(page);
    }

    void Load(State& state, CPageInterface* page, std::int32_t real, std::int32_t) const override
    {
        // A real index of 0 or more belongs to the framework's transition page, a negative one to
        // Page. A page of another class fails the cast and is left as it is.
        if (real >= 0) {
            if (auto* transition = dynamic_cast<CSimpleTransitionGeneralPage*>(page))
                FlowStep::LoadSimpleTransitionPage(state, *transition);
            return;
        }
        if (auto* general = dynamic_cast<Page*>(page)) LoadAction(state, *general);
    }

    void Save(State& state, CPageInterface* page, std::int32_t real, std::int32_t) const override
    {
        // Mirrors Load: the same index test and casts, so that a page is saved by the counterpart
        // of the function that loaded it.
        if (real >= 0) {
            if (auto* transition = dynamic_cast<CSimpleTransitionGeneralPage*>(page))
                FlowStep::SaveSimpleTransitionPage(state, *transition);
            return;
        }
        if (auto* general = dynamic_cast<Page*>(page)) SaveAction(state, *general);
    }

private:
    const char* picture_;
    std::int32_t last_;
};

void LoadAction(CAARecord& state, CRecordGeneralPage& page)
{
    // Index -1 addresses the action's own texts. They are loaded first because the next two lines
    // read them from UserText.
    state.LoadTransitionUserText(-1);
    page.displayName = state.UserText(-1).displayName;
    page.description = state.UserText(-1).description;
    page.stopKeys = state.StopKeys;
    page.length = static_cast<std::uint32_t>(state.Length);
    page.confirm = state.Confirm;
    page.saveDisc = state.SaveDisc;
    page.userPrompt = state.UserPrompt;
    // The order of the rows is a contract with SaveAction, which reads the greeting from row 0 and
    // the recorded prompt from row 1 and does not look at the captions.
    page.Prompts()->lines = {PromptRow(IDS_S2_GREETING, state.Greeting), PromptRow(IDS_S2_RECORDED_PROMPT, state.Recording)};
}

void SaveAction(CAARecord& state, CRecordGeneralPage& page)
{
    state.UserText(-1).displayName = page.displayName;
    state.UserText(-1).description = page.description;
    state.StopKeys = page.stopKeys;
    state.Length = static_cast<std::int32_t>(page.length);
    state.Confirm = page.confirm;
    state.SaveDisc = page.saveDisc;
    state.UserPrompt = page.userPrompt;
    const auto& rows = page.Prompts()->lines;
    // With any other number of rows the positions would mean nothing, so both prompts of the state
    // then stay unchanged.
    if (rows.size() == 2) {
        state.Greeting = FlowStep::JoinPromptId(rows[0].service, rows[0].item);
        state.Recording = FlowStep::JoinPromptId(rows[1].service, rows[1].item);
    }
}

void LoadAction(CMarkForRecord& state, CMarkForRecordGeneralPage& page)
{
    FlowStep::LoadActionGeneralPage(state, page);
    page.recordInternal = state.RecordInternal;
    page.recordExternal = state.RecordExternal;
}

// The two boxes are this action's own; the shared helper stores what all action pages have in
// common, as its counterpart loads it.
void SaveAction(CMarkForRecord& state, CMarkForRecordGeneralPage& page)
{
    state.RecordInternal = page.recordInternal;
    state.RecordExternal = page.recordExternal;
    FlowStep::SaveActionGeneralPage(state, page);
}

void LoadAction(CAAAuthPIN& state, CAuthPINGeneralPage& page)
{
    FlowStep::LoadActionGeneralPage(state, page);
    // Gives the page the stored identifiers even when the toolkit is missing; InitPage needs them
    // in place before it fills the list.
    page.users = state.Users;
    page.attempts = static_cast<std::uint32_t>(state.Attempts);
}

void SaveAction(CAAAuthPIN& state, CAuthPINGeneralPage& page)
{
    // The attempts do not depend on the toolkit, so they are stored even when the users are not.
    state.Attempts = static_cast<std::int32_t>(page.attempts);
    // Without the toolkit the page never showed the users: they stay as they are.
    if (page.HasToolkit()) state.Users = page.users;
    FlowStep::SaveActionGeneralPage(state, page);
}

} // namespace

void InstallFlowStep2Pages()
{
    // Must come first: the constructors of the views below already read their pictures from these
    // resources.
    InitFlowStep2Images();
    // The type is the key under which the views are found. The last argument has to agree with the
    // state's GetHardDisplayName: the record action names transitions 0 and 1, mark for recording
    // only 0, and PIN authentication 0 to 2.
    FlowStep::InstallStateViews(typeid(CAARecord), std::make_unique<CExtraPages<CAARecord, CRecordGeneralPage>>("record", 1));
    FlowStep::InstallStateViews(typeid(CMarkForRecord),
                                std::make_unique<CExtraPages<CMarkForRecord, CMarkForRecordGeneralPage>>("markforrecord", 0));
    FlowStep::InstallStateViews(typeid(CAAAuthPIN), std::make_unique<CExtraPages<CAAAuthPIN, CAuthPINGeneralPage>>("authpin", 2));
}

// Pages asks for the topic by the dialog id of the page it has just created; an id not listed gets
// the general topic on scenario actions.
QString HelpTopicOf(int dialogId)
{
    switch (dialogId) {
    case CMarkForRecordGeneralPage::kDialogId: return QStringLiteral("Mass_recording_control.htm");
    case CRecordGeneralPage::kDialogId:
    case CSimpleTransitionGeneralPage::kDialogId: return QStringLiteral("Record.htm");
    case CAAAuthPIN::kGeneralDialogId: return QStringLiteral("Authentication.htm");
    default: return QStringLiteral("Processing_scenario_actions.htm");
    }
}

QString AcceptStopKeys(const QString& accepted, const QString& typed)
{
    // Lets deletions through without a look at the characters, and leaves texts at least as long
    // as accepted and different from it.
    if (typed == accepted || typed.size() < accepted.size()) return typed;
    // Finds the first place where the texts part. With 12 accepted, typing 123 stops at index 2,
    // and 3 is new, so it is taken; 121 also stops at 2, but 1 is already there, so 12 comes back.
    // The index stays inside typed: either a character differs earlier, or typed is longer and
    // goes on after accepted.
    qsizetype at = 0;
    while (at < accepted.size() && accepted[at] == typed[at]) ++at;
    return accepted.contains(typed[at]) ? accepted : typed;
}

// ---- the record page

CRecordGeneralPage::CRecordGeneralPage(CStateInterface* state)
    : CBasePropPage(state, -1, 0, kDialogId, QStringLiteral("Record.htm"))
{
    setWindowTitle(UiText(IDS_PAGE_GENERAL));
    auto* grid = new QGridLayout(this);
    FlowStep::AddNameAndDescription(this, grid, Picture("record", 32), 2);
    auto* label = new QLabel(UiText(IDS_S2_LABEL_SOUND_FILES), this);
    prompts_ = new FlowStep::CPromptList(this);
    prompts_->setObjectName(QStringLiteral("240"));
    prompts_->List()->setObjectName(QStringLiteral("203"));
    prompts_->shareService = true;
    prompts_->allowServiceChoice = true;
    label->setBuddy(prompts_->List());
    // The height is fixed at the header, three lines of text and 8 pixels, so the list does not
    // grow with the page. With a header of 20 and a line of 16 pixels that makes 76.
    prompts_->List()->setFixedHeight(prompts_->List()->header()->sizeHint().height() +
                                     prompts_->List()->fontMetrics().height() * 3 + 8);
    grid->addWidget(label, 3, 0, 1, 2);
    grid->addWidget(prompts_, 4, 0, 1, 2);

    auto* lengthRow = new QHBoxLayout;
    auto* lengthLabel = new QLabel(UiText(IDS_S2_LABEL_LENGTH), this);
    length_ = new FlowStep::CSpinEdit(this, QStringLiteral("211"), 10, 3600);
    lengthLabel->setBuddy(length_->Edit());
    lengthRow->addWidget(lengthLabel);
    lengthRow->addWidget(length_);
    lengthRow->addWidget(new QLabel(UiText(IDS_S2_SECONDS), this));
    lengthRow->addStretch();
    grid->addLayout(lengthRow, 5, 0, 1, 2);

    auto* keysRow = new QHBoxLayout;
    auto* keysLabel = new QLabel(UiText(IDS_S2_LABEL_STOP_KEYS), this);
    stopKeys_ = new QLineEdit(this);
    stopKeys_->setObjectName(QStringLiteral("204"));
    stopKeys_->setMaxLength(20);
    keysLabel->setBuddy(stopKeys_);
    keysRow->addWidget(keysLabel);
    keysRow->addWidget(stopKeys_);
    grid->addLayout(keysRow, 6, 0, 1, 2);

    confirm_ = new QCheckBox(UiText(IDS_S2_CONFIRM), this);
    confirm_->setObjectName(QStringLiteral("205"));
    save_ = new QCheckBox(UiText(IDS_S2_SAVE_ON_DISCONNECT), this);
    save_->setObjectName(QStringLiteral("206"));
    user_ = new QCheckBox(UiText(IDS_S2_USER_PROMPT), this);
    user_->setObjectName(QStringLiteral("207"));
    grid->addWidget(confirm_, 7, 0, 1, 2);
    grid->addWidget(save_, 8, 0, 1, 2);
    grid->addWidget(user_, 9, 0, 1, 2);
    grid->setRowStretch(10, 1);

    connect(prompts_, &FlowStep::CPromptList::Changed, this, [this] { SetModified(true); });
    connect(length_, &FlowStep::CSpinEdit::Changed, this, [this] { SetModified(true); });
    // textEdited comes only from the user's own edits. The setText calls in FieldsToControls and
    // OnStopKeysChanged therefore do not run the handler again.
    connect(stopKeys_, &QLineEdit::textEdited, this, [this] { OnStopKeysChanged(); });
    for (QCheckBox* box : {confirm_, save_, user_})
        connect(box, &QCheckBox::clicked, this, [this] {
            // Saving on disconnect can be chosen only while confirmation is on. Disabling the box
            // keeps its check mark, so the value survives switching confirmation off and on again.
            save_->setEnabled(confirm_->isChecked());
            SetModified(true);
        });
}

// The order matters: LoadFromState brings the state's values into the fields and the prompt lines,
// FieldsToControls shows the fields, and Reload then shows the lines, which FieldsToControls does
// not touch.
void CRecordGeneralPage::InitPage()
{
    prompts_->CreateBrowser(this);
    LoadFromState();
    FieldsToControls();
    prompts_->Reload();
}

void CRecordGeneralPage::FieldsToControls()
{
    FlowStep::TextsToControls(this, displayName, description);
    // Sets the text that the next edit is compared with. Without it the first key typed would be
    // judged against an older text.
    acceptedKeys_ = FlowStep::ToQString(stopKeys);
    stopKeys_->setText(acceptedKeys_);
    length_->Edit()->setText(QString::number(length));
    confirm_->setChecked(confirm);
    save_->setChecked(saveDisc);
    user_->setChecked(userPrompt);
    // The boxes' handler runs on clicks only and not on setChecked, so the dependence of the save
    // box on confirmation has to be set here too.
    save_->setEnabled(confirm);
}

// The prompts are missing here on purpose: they live in the prompt list's lines, where SaveAction
// reads them. A length that is no number, such as an empty edit, becomes 0.
void CRecordGeneralPage::ControlsToFields()
{
    FlowStep::ControlsToTexts(this, displayName, description);
    stopKeys = FlowStep::ToBstr(stopKeys_->text());
    // As typed: the spin buttons bound only their own steps.
    length = length_->Edit()->text().toUInt();
    confirm = confirm_->isChecked();
    saveDisc = save_->isChecked();
    userPrompt = user_->isChecked();
}

void CRecordGeneralPage::OnStopKeysChanged()
{
    const QString typed = stopKeys_->text();
    if (typed == acceptedKeys_) return;
    const QString kept = AcceptStopKeys(acceptedKeys_, typed);
    // A refused key puts the accepted text back and leaves the page unmodified. setText moves the
    // caret to the end, so its position is read before and set again one place to the left, where
    // it stood before the key.
    if (kept != typed) {
        const int caret = stopKeys_->cursorPosition();
        stopKeys_->setText(kept);
        stopKeys_->setCursorPosition(std::min<int>(caret - 1, static_cast<int>(kept.size())));
        return;
    }
    acceptedKeys_ = typed;
    SetModified(true);
}

void CRecordGeneralPage::StateMessage(std::int32_t wParam, std::int32_t lParam)
{
    // The base class handles each message first; the prompt rows are read again only for a wParam
    // of 0.
    CBasePropPage::StateMessage(wParam, lParam);
    if (wParam == 0) prompts_->Reload();
}

bool CRecordGeneralPage::ValidatePage()
{
    // Stops at the first row without an item, puts the focus on the list and selects that row, so
    // the user sees which prompt the message is about. Rows after it are reported on a later try.
    for (std::size_t i = 0; i < prompts_->lines.size(); ++i) {
        if (!prompts_->lines[i].item.Empty()) continue;
        prompts_->List()->setFocus();
        prompts_->Select(static_cast<int>(i));
        FlowStep::ShowPageMessage(this, UiText(IDS_S2_PROMPT_MISSING));
        return false;
    }
    return true;
}

// ---- the PIN page

CAuthPINGeneralPage::CAuthPINGeneralPage(CStateInterface* state)
    : CActionGeneralPage(state, 0, kDialogId, QStringLiteral("Authentication.htm"), Picture("authpin", 32))
{
    // Relies on the base constructor having installed a grid layout; the cast does not check it.
    // The rows added here start at 3, below the shared controls.
    auto* grid = static_cast<QGridLayout*>(layout());
    auto* label = new QLabel(UiText(IDS_S2_LABEL_USERS), this);
    list_ = new CUserBrowser::CUserList(this);
    list_->setObjectName(QStringLiteral("203"));
    label->setBuddy(list_);
    add_ = new QPushButton(UiText(IDS_S2_BUTTON_ADD), this);
    add_->setObjectName(QStringLiteral("206"));
    remove_ = new QPushButton(UiText(IDS_S2_BUTTON_REMOVE), this);
    remove_->setObjectName(QStringLiteral("207"));
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(add_);
    buttons->addWidget(remove_);
    auto* attemptsRow = new QHBoxLayout;
    auto* attemptsLabel = new QLabel(UiText(IDS_S2_LABEL_ATTEMPTS), this);
    attempts_ = new FlowStep::CSpinEdit(this, QStringLiteral("213"), 10, 100);
    attemptsLabel->setBuddy(attempts_->Edit());
    attemptsRow->addWidget(attemptsLabel);
    attemptsRow->addWidget(attempts_);
    attemptsRow->addStretch();
    // The input time-out stays hidden: no setting of the action is behind it.
    auto* timeout = new FlowStep::CSpinEdit(this, QStringLiteral("211"), 10, 3600);
    timeout->hide();
    grid->addWidget(label, 3, 0, 1, 2);
    grid->addWidget(list_, 4, 0, 1, 2);
    grid->addLayout(buttons, 5, 0, 1, 2);
    grid->addLayout(attemptsRow, 6, 0, 1, 2);
    connect(attempts_, &FlowStep::CSpinEdit::Changed, this, [this] { SetModified(true); });
    connect(list_, &QTreeWidget::itemSelectionChanged, this,
            [this] { remove_->setEnabled(!list_->selectedItems().isEmpty()); });
    // Modified only when a user really came in: a cancelled picker, or one where every chosen user
    // was already listed, leaves the page as it was.
    connect(add_, &QPushButton::clicked, this, [this] {
        if (AddUsers()) SetModified(true);
    });
    connect(remove_, &QPushButton::clicked, this, [this] {
        list_->RemoveSelected();
        // Removing rows changes the selection, so the button is set again from what is selected
        // now.
        remove_->setEnabled(!list_->selectedItems().isEmpty());
        SetModified(true);
    });
}

// Each step runs only while hr is still good. The toolkit object is released on return, while the
// connection stays with the page for the list and the picker.
void CAuthPINGeneralPage::InitPage()
{
    Platform::ComPtr<ISettingsKit> kit;
    Platform::HRESULT hr = Platform::CoCreateInstance(CLSID_SettingsKit, nullptr, Platform::CLSCTX_ALL, IID_ISettingsKit,
                                                      kit.PutVoid());
    if (Platform::SUCCEEDED(hr)) hr = kit->get_Connection(CM_MODE_READWRITE, nullptr, connection_.Put());
    list_->Bind(connection_.Get(), kColumns);
    // Has to come before FillFromGuids, which works on the users that this call brings from the
    // state.
    LoadFromState();
    if (Platform::SUCCEEDED(hr) && connection_) hr = list_->FillFromGuids(users);
    // A failed fill counts as having no toolkit, even with a live connection. Dropping the
    // connection makes HasToolkit false, so neither ControlsToFields nor SaveAction touches the
    // users; otherwise a list filled only in part would replace the stored one.
    if (Platform::FAILED(hr) || !connection_) {
        connection_ = nullptr;
        list_->clear();
        FlowStep::ShowPageMessage(this, UiText(IDS_S2_TOOLKIT_UNAVAILABLE));
    }
    add_->setEnabled(connection_ != nullptr);
    // Nothing is selected in a list just filled; the selection handler enables the button later.
    remove_->setEnabled(false);
    FieldsToControls();
}

void CAuthPINGeneralPage::FieldsToControls()
{
    CActionGeneralPage::FieldsToControls();
    attempts_->Edit()->setText(QString::number(attempts));
}

void CAuthPINGeneralPage::ControlsToFields()
{
    CActionGeneralPage::ControlsToFields();
    attempts = attempts_->Edit()->text().toUInt();
    // Leaves before users is cleared, so the identifiers loaded from the state remain when the
    // list is empty for want of a toolkit.
    if (!connection_) return;
    // The stored users first in their order, then those added here: sorting changes nothing.
    users.clear();
    for (const CUserBrowser::Record& record : list_->Records()) users.push_back(record.guid);
}

bool CAuthPINGeneralPage::AddUsers()
{
    if (!connection_) return false;
    CUserBrowser::CUserListDlg dialog(connection_.Get(), kColumns, this);
    // A picker that cannot be set up is never shown; the page keeps its connection and its users.
    if (Platform::FAILED(dialog.Initialise())) {
        FlowStep::ShowPageMessage(this, UiText(IDS_S2_TOOLKIT_UNAVAILABLE));
        return false;
    }
    if (Platform::Ui::Prompter().RunDialog(dialog) != QDialog::Accepted) return false;
    // One user who cannot be added does not stop the rest. If three are chosen, one is already
    // listed and one fails, the third still makes the result true.
    bool added = false;
    for (const CUserBrowser::Record& record : dialog.Chosen()) {
        // Keeps each identifier in the list once, however often the user is picked.
        if (list_->HasGuid(record.guid)) continue;
        Platform::HRESULT hr = Platform::S_OK;
        if (list_->Add(record.user.Get(), &hr) >= 0) added = true;
    }
    return added;
}

// ---- the mark-for-recording page

CMarkForRecordGeneralPage::CMarkForRecordGeneralPage(CStateInterface* state)
    : CActionGeneralPage(state, 0, kDialogId, QStringLiteral("Mass_recording_control.htm"), Picture("markforrecord", 32))
{
    // As on the PIN page, the grid comes from the base constructor and row 3 is the first one used
    // here.
    auto* grid = static_cast<QGridLayout*>(layout());
    auto* group = new QGroupBox(UiText(IDS_S2_RECORD_GROUP), this);
    auto* boxes = new QVBoxLayout(group);
    internal_ = new QCheckBox(UiText(IDS_S2_INTERNAL_USER), group);
    internal_->setObjectName(QStringLiteral("208"));
    external_ = new QCheckBox(UiText(IDS_S2_EXTERNAL_PARTY), group);
    external_->setObjectName(QStringLiteral("209"));
    boxes->addWidget(internal_);
    boxes->addWidget(external_);
    grid->addWidget(group, 3, 0, 1, 2);
    grid->setRowStretch(4, 1);
    // Only clicks mark the page as modified; filling the boxes in FieldsToControls does not.
    for (QCheckBox* box : {internal_, external_})
        connect(box, &QCheckBox::clicked, this, [this] { SetModified(true); });
}

void CMarkForRecordGeneralPage::FieldsToControls()
{
    CActionGeneralPage::FieldsToControls();
    internal_->setChecked(recordInternal);
    external_->setChecked(recordExternal);
}

// The base call collects the shared controls first; the two fields set here are what SaveAction
// copies to the state.
void CMarkForRecordGeneralPage::ControlsToFields()
{
    CActionGeneralPage::ControlsToFields();
    recordInternal = internal_->isChecked();
    recordExternal = external_->isChecked();
}

} // namespace KELvo::FlowStep2
