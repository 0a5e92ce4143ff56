#include "Components/ScenarioEditor/FlowStep/TransferState.h"

#include "Components/Common/Module/ModuleStrings.h"
#include "Components/ScenarioEditor/FlowStep/AnswerState.h"
#include "Components/ScenarioEditor/FlowStep/AttemptPages.h"
#include "Components/ScenarioEditor/FlowStep/FlowStepStrings.h"
#include "Components/Common/StateArchive/StateValues.h"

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
// The dialable form keeps at most this many characters.
constexpr std::size_t kDialableLimit = 259;

void Take(const AA::CInput& value, Bstr& setting)
{
    if (value.IsString()) setting = value.Value().Str();
}
void Take(const AA::CInput& value, std::int32_t& setting)
{
    if (!value.IsString()) setting = value.Value().I4();
}

// Only tab, space, line feed and carriage return (or nothing at all).
bool Blank(const QString& text)
{
    return std::all_of(text.begin(), text.end(), [](QChar c) { return QStringLiteral("\t \n\r").contains(c); });
}

bool HasDigit(const QString& text)
{
    return std::any_of(text.begin(), text.end(), [](QChar c) { return c >= u'0' && c <= u'9'; });
}

} // namespace

Bstr DialableForm(const Bstr& typed)
{
    const QString allowed = UiText(IDS_DIALABLE_CHARACTERS);
    std::u16string out;
    for (char16_t c : typed.View()) {
        if (out.size() >= kDialableLimit) break;
        if (allowed.contains(QChar(c))) out.push_back(c);
    }
    return Bstr(std::move(out));
}

CAATransfer::CAATransfer() : userSource_(CKelvoUsersList::ToolkitUsers())
{
    SetBitmaps(ActionImage("transfer", 16), ActionImage("transfer", 32));
    for (int i = 0; i < 3; ++i) AddTransitionBitmaps(ActionImage("answer", 16), ActionImage("answer", 32));
}

Bstr CAATransfer::ServiceBlockMoniker() const { return Bstr(u"KELvo.ORB:!{65C411A5-6CD5-4f15-954B-46277C9783B4}"); }

bool CAATransfer::IsTransitionEnabled(std::int32_t real) { return real > 2 || enableTransitions != 0; }

void CAATransfer::SetTransitionEnabled(std::int32_t real, bool enabled)
{
    // Both exits are one switch.
    if (real >= 0 && real <= 2) enableTransitions = enabled ? 1 : 0;
}

Bstr CAATransfer::GetHardDisplayName(std::int32_t n)
{
    if (n < 0) return LoadModuleString(IDS_CALL_TRANSFER);
    if (n == 0) return LoadModuleString(IDS_ON_BUSY);
    if (n == 1) return LoadModuleString(IDS_ON_NO_ANSWER);
    if (n == 2) return LoadModuleString(IDS_ON_ERROR);
    return Bstr();
}

Bstr CAATransfer::SaveData()
{
    AA::SerializedVector<AA::CInput> values;
    values.emplace_back(u"DestinationAddress", DialableForm(transferTo).View());
    values.emplace_back(u"UIAddress", transferTo.View());
    values.emplace_back(u"EnableTransitions", enableTransitions);
    values.emplace_back(u"NoAnswerTimeout", noAnswerTimeout);
    values.emplace_back(u"Treatment", treatment);
    values.emplace_back(u"CallerID", callerId.View());
    values.emplace_back(u"CallerIDName", callerIdName.View());
    CTextArchive archive;
    values.Serialize(archive);
    Bstr text;
    archive.GetText(&text);
    return text;
}

void CAATransfer::LoadData(const Bstr& data)
{
    if (data.IsNull()) return;
    CTextArchive archive(data.View());
    AA::SerializedVector<AA::CInput> values;
    values.Deserialize(archive);
    const std::size_t n = values.size();
    // The text as typed, when stored, wins over the dialable form.
    if (n > 0) Take(values[0], transferTo);
    if (n > 1) Take(values[1], transferTo);
    if (n > 2 && !values[2].IsString()) enableTransitions = values[2].Value().I4() != 0 ? 1 : 0;
    if (n > 3) Take(values[3], noAnswerTimeout);
    if (n > 4) Take(values[4], treatment);
    if (n > 5) Take(values[5], callerId);
    if (n > 6) Take(values[6], callerIdName);
}

HRESULT CAATransfer::DeleteChild(std::int32_t shown)
{
    const std::int32_t real = RealTransition(shown);
    if (real >= 2) return Platform::E_FAIL;
    const TransitionFlags before = GetTransitionFlags();
    SetTransitionEnabled(real, false);
    const TransitionFlags after = GetTransitionFlags();
    MarkTransitionChange(0, before, after);
    MarkTransitionChange(1, before, after);
    ApplyTransitionTargets(-1);
    for (std::int32_t r : {0, 1, 2}) SendToPages(1, r);
    SendToPages(0, -1);
    return Platform::S_OK;
}

void CAATransfer::ValidateTransition(std::int32_t n, Bstr* text)
{
    if (n < 0 && transferTo.Empty()) *text = LoadModuleString(IDS_EXTENSION_NOT_SPECIFIED);
}

HRESULT CAATransfer::CreatePages(IPropertySheetCallback* callback, std::int32_t shown)
{
    if (shown < -1 || shown > 2) return Platform::S_OK;
    if (!callback) return Platform::E_POINTER;
    std::vector<CBasePropPage*> pages;
    if (shown == -1)
        pages = {new CTransferGeneralPage(this, userSource_), new CTransferAdvancedPage(this)};
    else
        pages = {new CSimpleTransitionGeneralPage(this, shown, 0, ActionImage("answer", 32))};
    return AddPages(callback, pages);
}

void CAATransfer::LoadPage(CPageInterface* page, std::int32_t, std::int32_t)
{
    if (auto* general = dynamic_cast<CTransferGeneralPage*>(page)) {
        LoadTransitionUserText(-1);
        general->displayName = UserText(-1).displayName;
        general->description = UserText(-1).description;
        general->transferTo = transferTo;
        general->consultative = enableTransitions != 0;
        general->timeoutSeconds = noAnswerTimeout;
    } else if (auto* advanced = dynamic_cast<CTransferAdvancedPage*>(page)) {
        advanced->treatment = treatment;
        advanced->callerId = callerId;
        advanced->callerIdName = callerIdName;
    } else if (auto* plain = dynamic_cast<CSimpleTransitionGeneralPage*>(page)) {
        LoadSimpleTransitionPage(*this, *plain);
    }
}

void CAATransfer::SavePage(CPageInterface* page, std::int32_t, std::int32_t)
{
    if (auto* general = dynamic_cast<CTransferGeneralPage*>(page)) {
        UserText(-1).displayName = general->displayName;
        UserText(-1).description = general->description;
        transferTo = general->transferTo;
        noAnswerTimeout = general->timeoutSeconds;
        const TransitionFlags before = GetTransitionFlags();
        SetTransitionEnabled(0, general->consultative);
        SetTransitionEnabled(1, general->consultative);
        const TransitionFlags after = GetTransitionFlags();
        MarkTransitionChange(0, before, after);
        MarkTransitionChange(1, before, after);
        NotifyDisabledTransitions(after);
    } else if (auto* advanced = dynamic_cast<CTransferAdvancedPage*>(page)) {
        treatment = advanced->treatment;
        callerId = advanced->callerId;
        callerIdName = advanced->callerIdName;
    } else if (auto* plain = dynamic_cast<CSimpleTransitionGeneralPage*>(page)) {
        SaveSimpleTransitionPage(*this, *plain);
    }
}

bool CAATransfer::ApplyPage(CPageInterface*, std::int32_t real, std::int32_t) { return ApplyCommon(real); }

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
    connect(transferTo_, &QLineEdit::textEdited, this, [this] {
        FilterEdit(transferTo_, UiText(IDS_TRANSFER_TYPED_CHARACTERS));
        Changed();
    });
    connect(consultative_, &QCheckBox::clicked, this, [this] { Changed(); });
    connect(timeout_, &CSpinEdit::Changed, this, [this] { Changed(); });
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
    treatment_->addItem(UiText(IDS_TREATMENT_MUSIC), 4);
    treatment_->addItem(UiText(IDS_TREATMENT_RINGBACK), 2);
    FieldsToControls();
}

void CTransferAdvancedPage::FieldsToControls()
{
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
    if (Blank(id) || HasDigit(id)) return true;
    ShowPageMessage(this, UiText(IDS_ONLY_SPECIAL_CHARACTERS));
    callerId_->setFocus();
    return false;
}

} // namespace KELvo::FlowStep
