#include "Components/ScenarioEditor/FlowStep/ExtDialerState.h"

#include "Components/Common/Module/ModuleStrings.h"
#include "Components/ScenarioEditor/FlowStep/AnswerState.h"
#include "Components/ScenarioEditor/FlowStep/AttemptPages.h"
#include "Components/ScenarioEditor/FlowStep/FlowStepStrings.h"
#include "Components/ScenarioEditor/FlowStep/PlayerState.h"
#include "Components/ScenarioEditor/FlowStep/PromptCheck.h"
#include "Components/ScenarioEditor/FlowStep/PromptIdentifier.h"
#include "Components/Common/StateArchive/StateValues.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace KELvo::FlowStep {

namespace {

// Takes a value by position when it has the setting's type; keeps the setting otherwise.
void Take(const AA::CInput& value, Bstr& setting)
{
    if (value.IsString()) setting = value.Value().Str();
}
void Take(const AA::CInput& value, std::int32_t& setting)
{
    if (!value.IsString()) setting = value.Value().I4();
}

} // namespace

CAAExtDialer::CAAExtDialer()
{
    SetBitmaps(ActionImage("extdialer", 16), ActionImage("extdialer", 32));
    for (int i = 0; i < 3; ++i) AddTransitionBitmaps(ActionImage("answer", 16), ActionImage("answer", 32));
}

Bstr CAAExtDialer::ServiceBlockMoniker() const { return Bstr(u"KELvo.ORB:!{C34E646E-34D5-403a-8B8A-89B2DBF896AE}"); }

bool CAAExtDialer::IsTransitionEnabled(std::int32_t real)
{
    if (real == 1) return enableTimeout != 0;
    if (real == 2) return enableOptionsMenu != 0;
    return true;
}

void CAAExtDialer::SetTransitionEnabled(std::int32_t real, bool enabled)
{
    if (real == 1) enableTimeout = enabled ? 1 : 0;
    if (real == 2) enableOptionsMenu = enabled ? 1 : 0;
}

Bstr CAAExtDialer::GetHardDisplayName(std::int32_t n)
{
    if (n < 0) return LoadModuleString(IDS_EXTENSION_DIALER);
    if (n == 0) return LoadModuleString(IDS_ON_END_OF_ATTEMPTS);
    if (n == 1) return LoadModuleString(IDS_ON_TIMEOUT);
    if (n == 2) return ToBstr(UiText(IDS_ON_KEY).replace(QStringLiteral("%ls"), QStringLiteral("#")));
    return Bstr();
}

Bstr CAAExtDialer::SaveData()
{
    AA::SerializedVector<AA::CInput> values;
    values.emplace_back(u"ServiceName", serviceName.View());
    values.emplace_back(u"Prompt", prompt.View());
    values.emplace_back(u"ErrorPrompt", errorPrompt.View());
    values.emplace_back(u"Timeout", timeout);
    values.emplace_back(u"EnableOptionsMenu", enableOptionsMenu);
    values.emplace_back(u"EnableTimeout", enableTimeout);
    values.emplace_back(u"ContinuesPrompt", continuesPrompt.View());
    values.emplace_back(u"AttemptsNumber", attemptsNumber);
    values.emplace_back(u"ContinuesPause", continuesPause);
    values.emplace_back(u"TransferTo", transferTo);
    values.emplace_back(u"DialByNameEnabled", 0);
    values.emplace_back(u"ClearDigitsBuffer", clearDigitsBuffer);
    CTextArchive archive;
    values.Serialize(archive);
    Bstr text;
    archive.GetText(&text);
    return text;
}

void CAAExtDialer::LoadData(const Bstr& data)
{
    if (data.IsNull()) return;
    CTextArchive archive(data.View());
    AA::SerializedVector<AA::CInput> values;
    values.Deserialize(archive);
    const std::size_t n = values.size();
    if (n > 0) Take(values[0], serviceName);
    if (n > 1) Take(values[1], prompt);
    if (n > 2) Take(values[2], errorPrompt);
    if (n > 3) Take(values[3], timeout);
    if (n > 4) Take(values[4], enableOptionsMenu);
    if (n > 5) Take(values[5], enableTimeout);
    if (n > 6) Take(values[6], continuesPrompt);
    if (n > 7) Take(values[7], attemptsNumber);
    if (n > 8) Take(values[8], continuesPause);
    if (n > 9) Take(values[9], transferTo);
    if (n > 11) Take(values[11], clearDigitsBuffer);
}

void CAAExtDialer::MarkSwitchedTransitions(const TransitionFlags& before)
{
    const TransitionFlags after = GetTransitionFlags();
    MarkTransitionChange(1, before, after);
    MarkTransitionChange(2, before, after);
}

HRESULT CAAExtDialer::DeleteChild(std::int32_t shown)
{
    const std::int32_t real = RealTransition(shown);
    if (real >= 3) return Platform::E_FAIL;
    const TransitionFlags before = GetTransitionFlags();
    SetTransitionEnabled(real, false);
    MarkSwitchedTransitions(before);
    ApplyTransitionTargets(-1);
    SendToPages(1, real);
    SendToPages(0, -1);
    return Platform::S_OK;
}

void CAAExtDialer::ValidateTransition(std::int32_t n, Bstr* text)
{
    if (n >= 0) return;
    if (prompt.Empty())
        *text = LoadModuleString(IDS_PROMPT_NOT_SPECIFIED);
    else if (errorPrompt.Empty())
        *text = LoadModuleString(IDS_ERROR_PROMPT_NOT_SPECIFIED);
    // The older form (a service of its own, bare items) is checked against the repository.
    if (serviceName.Empty()) return;
    for (const Bstr* item : {&errorPrompt, &prompt, &continuesPrompt}) {
        if (item->Empty() || PromptExists(Bstr(), serviceName, *item)) continue;
        *text = ToBstr(UiText(IDS_PROMPT_DOES_NOT_EXIST).replace(QStringLiteral("%s"), ToQString(*item)));
        return;
    }
}

HRESULT CAAExtDialer::CreatePages(IPropertySheetCallback* callback, std::int32_t shown)
{
    const std::int32_t real = RealTransition(shown);
    if (real < -1 || real > 2) return Platform::E_UNEXPECTED;
    if (!callback) return Platform::E_POINTER;
    std::vector<CBasePropPage*> pages;
    const QImage icon = ActionImage("answer", 32);
    switch (real) {
    case -1:
        pages = {new CExtDialerGeneralPage(this), new CExtDialerAdvancedPage(this)};
        break;
    case 0: pages = {new CAttemptGeneralPage(this, 0, icon)}; break;
    case 1: pages = {new CTimeoutGeneralPage(this, 1, icon)}; break;
    default: pages = {new CSimpleTransitionGeneralPage(this, 2, 0, icon)}; break;
    }
    return AddPages(callback, pages);
}

void CAAExtDialer::LoadPage(CPageInterface* page, std::int32_t real, std::int32_t)
{
    if (auto* general = dynamic_cast<CExtDialerGeneralPage*>(page)) {
        LoadTransitionUserText(-1);
        general->displayName = UserText(-1).displayName;
        general->description = UserText(-1).description;
        general->reminderSeconds = continuesPause / 1000;
        general->optionsMenu = enableOptionsMenu != 0;
        general->timeoutHandling = enableTimeout != 0;
        const unsigned captions[] = {IDS_LINE_GREETING, IDS_LINE_REMINDER, IDS_LINE_INVALID_EXTENSION};
        const Bstr* ids[] = {&prompt, &continuesPrompt, &errorPrompt};
        auto& lines = general->Prompts()->lines;
        lines.clear();
        for (int i = 0; i < 3; ++i) {
            const PromptId id = SplitPromptId(*ids[i], serviceName);
            lines.push_back(CPromptEntry{captions[i], id.item, Bstr(u""), id.service});
        }
    } else if (auto* advanced = dynamic_cast<CExtDialerAdvancedPage*>(page)) {
        advanced->transferTo = transferTo;
        advanced->clearDigits = clearDigitsBuffer != 0;
    } else if (auto* value = dynamic_cast<CValueTransitionPage*>(page)) {
        LoadSimpleTransitionPage(*this, *value);
        value->value = real == 0 ? attemptsNumber : timeout / 1000;
    } else if (auto* plain = dynamic_cast<CSimpleTransitionGeneralPage*>(page)) {
        LoadSimpleTransitionPage(*this, *plain);
    }
}

void CAAExtDialer::SavePage(CPageInterface* page, std::int32_t real, std::int32_t)
{
    if (auto* general = dynamic_cast<CExtDialerGeneralPage*>(page)) {
        UserText(-1).displayName = general->displayName;
        UserText(-1).description = general->description;
        continuesPause = general->reminderSeconds * 1000;
        const TransitionFlags before = GetTransitionFlags();
        enableOptionsMenu = general->optionsMenu ? 1 : 0;
        enableTimeout = general->timeoutHandling ? 1 : 0;
        MarkSwitchedTransitions(before);
        NotifyDisabledTransitions(GetTransitionFlags());
        serviceName = Bstr(u"");
        const auto& lines = general->Prompts()->lines;
        Bstr* ids[] = {&prompt, &continuesPrompt, &errorPrompt};
        for (std::size_t i = 0; i < 3 && i < lines.size(); ++i) *ids[i] = JoinPromptId(lines[i].service, lines[i].item);
    } else if (auto* advanced = dynamic_cast<CExtDialerAdvancedPage*>(page)) {
        transferTo = advanced->transferTo;
        clearDigitsBuffer = advanced->clearDigits ? 1 : 0;
    } else if (auto* value = dynamic_cast<CValueTransitionPage*>(page)) {
        SaveSimpleTransitionPage(*this, *value);
        if (real == 0)
            attemptsNumber = value->value;
        else
            timeout = value->value * 1000;
    } else if (auto* plain = dynamic_cast<CSimpleTransitionGeneralPage*>(page)) {
        SaveSimpleTransitionPage(*this, *plain);
    }
}

bool CAAExtDialer::ApplyPage(CPageInterface*, std::int32_t real, std::int32_t) { return ApplyCommon(real); }

// ---- the general page

CExtDialerGeneralPage::CExtDialerGeneralPage(CStateInterface* state)
    : CBasePropPage(state, -1, 0, kDialogId, QStringLiteral("Extension_dialer.htm"))
{
    setWindowTitle(UiText(IDS_PAGE_GENERAL));
    auto* grid = new QGridLayout(this);
    AddNameAndDescription(this, grid, ActionImage("extdialer", 32), 2);
    auto* label = new QLabel(UiText(IDS_LABEL_PROMPTS), this);
    prompts_ = new CPromptList(this);
    prompts_->namesNeedService = true;
    prompts_->browseFromFirstService = true;
    label->setBuddy(prompts_->List());
    timeout_ = new QCheckBox(UiText(IDS_ENABLE_TIMEOUT), this);
    timeout_->setObjectName(QStringLiteral("timeoutCheck"));
    options_ = new QCheckBox(UiText(IDS_ENABLE_OPTIONS), this);
    options_->setObjectName(QStringLiteral("optionsCheck"));
    auto* row = new QHBoxLayout;
    auto* reminderLabel = new QLabel(UiText(IDS_PLAY_REMINDER_AFTER), this);
    reminder_ = new CSpinEdit(this, QStringLiteral("reminder"), 3, 999);
    reminderLabel->setBuddy(reminder_->Edit());
    row->addWidget(reminderLabel);
    row->addWidget(reminder_);
    row->addWidget(new QLabel(UiText(IDS_SECONDS), this));
    row->addStretch();
    grid->addWidget(label, 3, 0, 1, 2);
    grid->addWidget(prompts_, 4, 0, 1, 2);
    grid->addWidget(timeout_, 5, 0, 1, 2);
    grid->addWidget(options_, 6, 0, 1, 2);
    grid->addLayout(row, 7, 0, 1, 2);
    connect(prompts_, &CPromptList::Changed, this, [this] { SetModified(true); });
    connect(timeout_, &QCheckBox::clicked, this, [this] { SetModified(true); });
    connect(options_, &QCheckBox::clicked, this, [this] { SetModified(true); });
    connect(reminder_, &CSpinEdit::Changed, this, [this] { SetModified(true); });
}

void CExtDialerGeneralPage::InitPage()
{
    prompts_->CreateBrowser(this);
    LoadFromState();
    FieldsToControls();
    prompts_->Reload();
}

void CExtDialerGeneralPage::FieldsToControls()
{
    TextsToControls(this, displayName, description);
    timeout_->setChecked(timeoutHandling);
    options_->setChecked(optionsMenu);
    reminder_->SetValue(reminderSeconds);
}

void CExtDialerGeneralPage::ControlsToFields()
{
    ControlsToTexts(this, displayName, description);
    timeoutHandling = timeout_->isChecked();
    optionsMenu = options_->isChecked();
    int seconds = 0;
    reminder_->Value(&seconds);
    reminderSeconds = seconds;
}

void CExtDialerGeneralPage::StateMessage(std::int32_t wParam, std::int32_t lParam)
{
    CBasePropPage::StateMessage(wParam, lParam);
    if (wParam == 0) prompts_->Reload();
}

bool CExtDialerGeneralPage::ValidatePage()
{
    if (!CheckRange(this, reminder_, 999, IDS_PAUSE_RANGE)) return false;
    // The greeting and the invalid-extension prompts are needed; the reminder may stay empty.
    for (int line : {0, 2}) {
        if (!prompts_->lines[static_cast<std::size_t>(line)].item.Empty()) continue;
        ShowPageMessage(this, UiText(IDS_PROMPT_NOT_CONFIGURED));
        prompts_->List()->setFocus();
        prompts_->Select(line);
        return false;
    }
    return true;
}

// ---- the advanced page

CExtDialerAdvancedPage::CExtDialerAdvancedPage(CStateInterface* state)
    : CBasePropPage(state, -1, 1, kDialogId, QStringLiteral("Processing_scenario_actions.htm"))
{
    setWindowTitle(UiText(IDS_PAGE_ADVANCED));
    auto* column = new QVBoxLayout(this);
    auto* text = new QLabel(UiText(IDS_TRANSFER_TO_TEXT), this);
    text->setWordWrap(true);
    column->addWidget(text);
    transfer_ = new QButtonGroup(this);
    const unsigned captions[] = {IDS_TRANSFER_PERSONAL_ATTENDANT, IDS_TRANSFER_ACCOUNT_MANAGER, IDS_TRANSFER_VOICE_MAIL,
                                 IDS_TRANSFER_ANY_LINE, IDS_TRANSFER_DIAL_ASSISTANT};
    for (int value = 0; value < 5; ++value) {
        auto* radio = new QRadioButton(UiText(captions[value]), this);
        radio->setObjectName(QStringLiteral("transferTo%1").arg(value));
        transfer_->addButton(radio, value);
        column->addWidget(radio);
        // The dial assistant belongs to the group but is not offered.
        if (value == 4) radio->hide();
    }
    clear_ = new QCheckBox(UiText(IDS_CLEAR_DTMF), this);
    clear_->setObjectName(QStringLiteral("clearDigitsCheck"));
    column->addWidget(clear_);
    column->addStretch();
    connect(transfer_, &QButtonGroup::idClicked, this, [this] { SetModified(true); });
    connect(clear_, &QCheckBox::clicked, this, [this] { SetModified(true); });
}

void CExtDialerAdvancedPage::InitPage()
{
    LoadFromState();
    FieldsToControls();
}

void CExtDialerAdvancedPage::FieldsToControls()
{
    if (QAbstractButton* button = transfer_->button(transferTo)) {
        button->setChecked(true);
    } else {
        // A value of no button: none checked.
        transfer_->setExclusive(false);
        for (QAbstractButton* b : transfer_->buttons()) b->setChecked(false);
        transfer_->setExclusive(true);
    }
    clear_->setChecked(clearDigits);
}

void CExtDialerAdvancedPage::ControlsToFields()
{
    if (transfer_->checkedId() >= 0) transferTo = transfer_->checkedId();
    clearDigits = clear_->isChecked();
}

} // namespace KELvo::FlowStep
