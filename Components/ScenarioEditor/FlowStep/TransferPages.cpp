/*
 * Connects the call transfer's state to its property pages. CTransferPages, registered under the
 * state's class, creates the pages and copies data between the state and a page's public fields;
 * the pages copy between those fields and their Qt controls with FieldsToControls and
 * ControlsToFields. Opening therefore goes from state to fields to controls, and saving goes the
 * other way. The general page also starts the users list, where a double-click fills in the
 * number. Validation reads the controls directly, so it does not depend on the fields being up to
 * date.
 */
#include "Components/ScenarioEditor/FlowStep/TransferPages.h"

#include "Components/Common/Module/ModuleStrings.h"
#include "Components/Common/StateArchive/StateValues.h"
#include "Components/ScenarioEditor/FlowStep/ActionImages.h"
#include "Components/ScenarioEditor/FlowStep/AnswerState.h"
#include "Components/ScenarioEditor/FlowStep/AttemptPages.h"
#include "Components/ScenarioEditor/FlowStep/FlowStepPages.h"
#include "Components/ScenarioEditor/FlowStep/FlowStepStrings.h"
#include "Components/ScenarioEditor/FlowStep/StatePages.h"
#include "Components/ScenarioEditor/FlowStep/TransferState.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

namespace KELvo::FlowStep {

namespace {

// The longest caller ID, caller name and transfer-to text the pages take.
constexpr int kNumberLimit = 96;

// Only tab, space, line feed and carriage return (or nothing at all).
bool Blank(const QString& text)
{
    // An empty text counts as blank, since all_of holds for an empty range. A no-break space does
    // not, so a text of such spaces is left to HasDigit.
    return std::all_of(text.begin(), text.end(), [](QChar c) { return QStringLiteral("\t \n\r").contains(c); });
}

bool HasDigit(const QString& text)
{
    return std::any_of(text.begin(), text.end(), [](QChar c) { return c >= u'0' && c <= u'9'; });
}

} // namespace

// ---- the pages of the state

namespace {

class CTransferPages final : public CStatePages<CAATransfer> {
public:
    CTransferPages()
    {
        SetBitmaps(ActionImage("transfer", 16), ActionImage("transfer", 32));
        for (int i = 0; i < 3; ++i) AddTransitionBitmaps(ActionImage("answer", 16), ActionImage("answer", 32));
    }

    HRESULT Pages(CAATransfer& state, IPropertySheetCallback* callback, std::int32_t shown) const override
    {
        // The range is tested before the callback, so a number outside -1 to 2 succeeds with no
        // page added even when callback is null. Both tests stand ahead of the first new, so an
        // early return leaves no page behind.
        if (shown < -1 || shown > 2) return Platform::S_OK;
        if (!callback) return Platform::E_POINTER;
        std::vector<CBasePropPage*> pages;
        // The action itself (-1) gets two pages, a transition one. The users source is picked at
        // this moment, the state's own if set and otherwise the toolkit's, so a later
        // SetUserSource does not reach a page already made.
        if (shown == -1)
            pages = {new CTransferGeneralPage(&state, state.Users() ? state.Users() : CKelvoUsersList::ToolkitUsers()), new CTransferAdvancedPage(&state)};
        else
            pages = {new CSimpleTransitionGeneralPage(&state, shown, 0, ActionImage("answer", 32))};
        return AddPages(callback, pages);
    }

    // The page's dynamic type picks the branch; a null page, or one of another class, matches none
    // and nothing is copied. Save works the same way.
    void Load(CAATransfer& state, CPageInterface* page, std::int32_t, std::int32_t) const override
    {
        if (auto* general = dynamic_cast<CTransferGeneralPage*>(page)) {
            // UserText(-1) is a cache of the action's name and description, so it is filled before
            // it is read.
            state.LoadTransitionUserText(-1);
            general->displayName = state.UserText(-1).displayName;
            general->description = state.UserText(-1).description;
            general->transferTo = state.transferTo;
            general->consultative = state.enableTransitions != 0;
            general->timeoutSeconds = state.noAnswerTimeout;
        } else if (auto* advanced = dynamic_cast<CTransferAdvancedPage*>(page)) {
            advanced->treatment = state.treatment;
            advanced->callerId = state.callerId;
            advanced->callerIdName = state.callerIdName;
        } else if (auto* plain = dynamic_cast<CSimpleTransitionGeneralPage*>(page)) {
            LoadSimpleTransitionPage(state, *plain);
        }
    }

    void Save(CAATransfer& state, CPageInterface* page, std::int32_t, std::int32_t) const override
    {
        if (auto* general = dynamic_cast<CTransferGeneralPage*>(page)) {
            state.UserText(-1).displayName = general->displayName;
            state.UserText(-1).description = general->description;
            state.transferTo = general->transferTo;
            state.noAnswerTimeout = general->timeoutSeconds;
            // Both exits hang on the one enableTransitions value, so the flags are captured before
            // the first SetTransitionEnabled call; taken later, before and after would be equal
            // and the change would go unseen.
            const TransitionFlags before = state.GetTransitionFlags();
            state.SetTransitionEnabled(0, general->consultative);
            state.SetTransitionEnabled(1, general->consultative);
            const TransitionFlags after = state.GetTransitionFlags();
            state.MarkTransitionChange(0, before, after);
            state.MarkTransitionChange(1, before, after);
            state.NotifyDisabledTransitions(after);
        } else if (auto* advanced = dynamic_cast<CTransferAdvancedPage*>(page)) {
            state.treatment = advanced->treatment;
            state.callerId = advanced->callerId;
            state.callerIdName = advanced->callerIdName;
        } else if (auto* plain = dynamic_cast<CSimpleTransitionGeneralPage*>(page)) {
            SaveSimpleTransitionPage(state, *plain);
        }
    }
};

} // namespace

// A repeated call still builds a CTransferPages, which is then destroyed because the registry
// keeps the first.
void InstallTransferPages() { InstallStateViews(typeid(CAATransfer), std::make_unique<CTransferPages>()); }

// ---- the general page

CTransferGeneralPage::CTransferGeneralPage(CStateInterface* state, CKelvoUsersList::Source users)
    : CBasePropPage(state, -1, 0, kDialogId, QStringLiteral("Call_Transfer.htm")), source_(std::move(users))
{
    setWindowTitle(UiText(IDS_PAGE_GENERAL));
    auto* grid = new QGridLayout(this);
    AddNameAndDescription(this, grid, ActionImage("transfer", 32), 2);
    auto* label = new QLabel(UiText(IDS_LABEL_TRANSFER_TO), this);
    transferTo_ = new QLineEdit(this);
    transferTo_->setObjectName(QStringLiteral("transferTo"));
    transferTo_->setMaxLength(kNumberLimit);
    label->setBuddy(transferTo_);
    users_ = new CKelvoUsersList(this);
    consultative_ = new QCheckBox(UiText(IDS_CONSULTATIVE_CALL), this);
    consultative_->setObjectName(QStringLiteral("consultativeCheck"));
    auto* row = new QHBoxLayout;
    auto* timeoutLabel = new QLabel(UiText(IDS_LABEL_TIMEOUT_VALUE), this);
    timeout_ = new CSpinEdit(this, QStringLiteral("timeout"), 3, 999);
    timeoutLabel->setBuddy(timeout_->Edit());
    row->addWidget(timeoutLabel);
    row->addWidget(timeout_);
    row->addWidget(new QLabel(UiText(IDS_SECONDS), this));
    row->addStretch();
    grid->addWidget(label, 3, 0, 1, 2);
    grid->addWidget(transferTo_, 4, 0, 1, 2);
    grid->addWidget(users_, 5, 0, 1, 2);
    grid->addWidget(consultative_, 6, 0, 1, 2);
    grid->addLayout(row, 7, 0, 1, 2);
    // textEdited comes only from the user's editing, not from setText, so filling the controls
    // from the fields does not mark the page as modified. The box's clicked signal is likewise not
    // sent by setChecked.
    connect(transferTo_, &QLineEdit::textEdited, this, [this] {
        FilterEdit(transferTo_, UiText(IDS_TRANSFER_TYPED_CHARACTERS));
        Changed();
    });
    connect(consultative_, &QCheckBox::clicked, this, [this] { Changed(); });
    connect(timeout_, &CSpinEdit::Changed, this, [this] { Changed(); });
    // setText emits no textEdited, so the filter and Changed are called by hand here. When
    // RecordOf finds no record for the row, the number stays as it was.
    connect(users_, &QTreeWidget::itemDoubleClicked, this, [this](QTreeWidgetItem* row) {
        const CUserRecord* user = users_->RecordOf(row);
        if (!user) return;
        // Shown as if typed: filtered, and a change of the page.
        transferTo_->setText(user->extension);
        FilterEdit(transferTo_, UiText(IDS_TRANSFER_TYPED_CHARACTERS));
        Changed();
    });
}

void CTransferGeneralPage::Changed()
{
    SetModified(true);
    timeout_->setEnabled(consultative_->isChecked());
}

void CTransferGeneralPage::InitPage()
{
    // Start returns at once and the users arrive later through the event loop, so a slow source
    // does not hold up the page. LoadFromState has to precede FieldsToControls, which shows
    // whatever the fields hold.
    users_->Start(source_);
    LoadFromState();
    FieldsToControls();
}

void CTransferGeneralPage::FieldsToControls()
{
    TextsToControls(this, displayName, description);
    transferTo_->setText(ToQString(transferTo));
    consultative_->setChecked(consultative);
    timeout_->SetValue(timeoutSeconds);
    // A blind transfer has no timeout to edit (the value is kept and saved all the same).
    timeout_->setEnabled(consultative);
}

void CTransferGeneralPage::ControlsToFields()
{
    ControlsToTexts(this, displayName, description);
    transferTo = ToBstr(transferTo_->text());
    consultative = consultative_->isChecked();
    int seconds = 0;
    timeout_->Value(&seconds);
    timeoutSeconds = seconds;
}

bool CTransferGeneralPage::ValidatePage()
{
    const QString number = transferTo_->text();
    // A message number of 0 means no objection. "  " gives IDS_NO_TRANSFER_NUMBER, "+()" gives
    // IDS_ONLY_SPECIAL_CHARACTERS, and "+12" goes on to the timeout check.
    unsigned message = 0;
    if (Blank(number))
        message = IDS_NO_TRANSFER_NUMBER;
    else if (!HasDigit(number))
        message = IDS_ONLY_SPECIAL_CHARACTERS;
    if (message) {
        ShowPageMessage(this, UiText(message));
        transferTo_->setFocus();
        return false;
    }
    // The range is checked whether or not the box is ticked, as the timeout is saved in both
    // cases.
    return CheckRange(this, timeout_, 999, IDS_TIMEOUT_RANGE);
}

// ---- the consultative-call page

CTransferAdvancedPage::CTransferAdvancedPage(CStateInterface* state)
    : CBasePropPage(state, -1, 1, kDialogId, QStringLiteral("Processing_scenario_actions.htm"))
{
    setWindowTitle(UiText(IDS_PAGE_CONSULTATIVE));
    auto* grid = new QGridLayout(this);
    auto* note = new QLabel(UiText(IDS_CONSULTATIVE_NOTE), this);
    note->setWordWrap(true);
    treatment_ = new QComboBox(this);
    treatment_->setObjectName(QStringLiteral("treatment"));
    callerId_ = new QLineEdit(this);
    callerId_->setObjectName(QStringLiteral("callerId"));
    callerId_->setMaxLength(kNumberLimit);
    callerIdName_ = new QLineEdit(this);
    callerIdName_->setObjectName(QStringLiteral("callerIdName"));
    callerIdName_->setMaxLength(kNumberLimit);
    const std::pair<unsigned, QWidget*> rows[] = {
        {IDS_LABEL_TREATMENT, treatment_}, {IDS_LABEL_CALLER_ID, callerId_}, {IDS_LABEL_CALLER_ID_NAME, callerIdName_}};
    grid->addWidget(note, 0, 0, 1, 2);
    // Row 0 holds the note; the three captions take rows 1 to 3 and leave r at 4, the empty row
    // that absorbs spare height.
    int r = 1;
    for (auto [label, control] : rows) {
        auto* caption = new QLabel(UiText(label), this);
        caption->setBuddy(control);
        grid->addWidget(caption, r, 0);
        grid->addWidget(control, r++, 1);
    }
    grid->setRowStretch(r, 1);
    connect(treatment_, &QComboBox::activated, this, [this] { SetModified(true); });
    MarkModifiedOnEdit(callerId_);
    MarkModifiedOnEdit(callerIdName_);
}

void CTransferAdvancedPage::InitPage()
{
    LoadFromState();
    // The items must exist before FieldsToControls, which finds the current one by its data. That
    // data, 4 or 2, is the value kept in the state, so reordering the items does not alter what is
    // saved.
    treatment_->addItem(UiText(IDS_TREATMENT_MUSIC), 4);
    treatment_->addItem(UiText(IDS_TREATMENT_RINGBACK), 2);
    FieldsToControls();
}

void CTransferAdvancedPage::FieldsToControls()
{
    // findData gives -1 for a value with no item, say 3, which clears the selection;
    // ControlsToFields then leaves treatment at 3, so opening and saving the page does not lose
    // it.
    treatment_->setCurrentIndex(treatment_->findData(treatment));
    callerId_->setText(ToQString(callerId));
    callerIdName_->setText(ToQString(callerIdName));
}

void CTransferAdvancedPage::ControlsToFields()
{
    // Without a selection the treatment stays as it was.
    if (treatment_->currentIndex() >= 0) treatment = treatment_->currentData().toInt();
    callerId = ToBstr(callerId_->text());
    callerIdName = ToBstr(callerIdName_->text());
}

bool CTransferAdvancedPage::ValidatePage()
{
    const QString id = callerId_->text();
    // The caller ID is optional, so a blank one passes; otherwise one digit is enough: "+()" is
    // refused, "+7" accepted. The caller name is not checked.
    if (Blank(id) || HasDigit(id)) return true;
    ShowPageMessage(this, UiText(IDS_ONLY_SPECIAL_CHARACTERS));
    callerId_->setFocus();
    return false;
}

} // namespace KELvo::FlowStep
