/*
 * Connects the extension dialer state to its property pages and builds the general and advanced
 * ones. Pages picks the page set for the state itself or for one of its three transitions; Load
 * and Save recognise a page by its class and move values between the state and the page's fields.
 * On a page, InitPage calls LoadFromState before FieldsToControls, and ControlsToFields carries
 * the edits back into the fields that Save reads. The prompts bypass those fields: Load and Save
 * work directly on the lines of the prompt list.
 */
#include "Components/ScenarioEditor/FlowStep/ExtDialerPages.h"

#include "Components/Common/Module/ModuleStrings.h"
#include "Components/Common/StateArchive/StateValues.h"
#include "Components/ScenarioEditor/FlowStep/ActionImages.h"
#include "Components/ScenarioEditor/FlowStep/AnswerState.h"
#include "Components/ScenarioEditor/FlowStep/AttemptPages.h"
#include "Components/ScenarioEditor/FlowStep/ExtDialerState.h"
#include "Components/ScenarioEditor/FlowStep/FlowStepPages.h"
#include "Components/ScenarioEditor/FlowStep/FlowStepStrings.h"
#include "Components/ScenarioEditor/FlowStep/PlayerPages.h"
#include "Components/ScenarioEditor/FlowStep/PlayerState.h"
#include "Components/ScenarioEditor/FlowStep/PromptCheck.h"
#include "Components/ScenarioEditor/FlowStep/PromptIdentifier.h"
#include "Components/ScenarioEditor/FlowStep/StatePages.h"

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

// ---- the pages of the state

namespace {

class CExtDialerPages final : public CStatePages<CAAExtDialer> {
public:
    CExtDialerPages()
    {
        SetBitmaps(ActionImage("extdialer", 16), ActionImage("extdialer", 32));
        // One pair per transition, matching the real indices 0 to 2 that Pages accepts.
        for (int i = 0; i < 3; ++i) AddTransitionBitmaps(ActionImage("answer", 16), ActionImage("answer", 32));
    }

    HRESULT Pages(CAAExtDialer& state, IPropertySheetCallback* callback, std::int32_t shown) const override
    {
        const std::int32_t real = state.RealTransition(shown);
        if (real < -1 || real > 2) return Platform::E_UNEXPECTED;
        if (!callback) return Platform::E_POINTER;
        std::vector<CBasePropPage*> pages;
        const QImage icon = ActionImage("answer", 32);
        // The state itself (-1) gets two pages. Transition 0 edits the number of attempts, 1 the
        // timeout, and 2 has no value of its own. Load and Save depend on this mapping when they
        // interpret a value page.
        switch (real) {
        case -1:
            pages = {new CExtDialerGeneralPage(&state), new CExtDialerAdvancedPage(&state)};
            break;
        case 0: pages = {new CAttemptGeneralPage(&state, 0, icon)}; break;
        case 1: pages = {new CTimeoutGeneralPage(&state, 1, icon)}; break;
        default: pages = {new CSimpleTransitionGeneralPage(&state, 2, 0, icon)}; break;
        }
        return AddPages(callback, pages);
    }

    void Load(CAAExtDialer& state, CPageInterface* page, std::int32_t real, std::int32_t) const override
    {
        if (auto* general = dynamic_cast<CExtDialerGeneralPage*>(page)) {
            // Has to come before UserText(-1) is read, so that the texts copied into the page are
            // the loaded ones.
            state.LoadTransitionUserText(-1);
            general->displayName = state.UserText(-1).displayName;
            general->description = state.UserText(-1).description;
            // The state keeps milliseconds and the page whole seconds. The division drops the
            // remainder: 5500 shows as 5, and saving the page stores 5000.
            general->reminderSeconds = state.continuesPause / 1000;
            general->optionsMenu = state.enableOptionsMenu != 0;
            general->timeoutHandling = state.enableTimeout != 0;
            // The row order is a contract: 0 greeting, 1 reminder, 2 invalid extension. Save
            // writes the ids back by the same positions and ValidatePage requires rows 0 and 2, so
            // a change of order has to be made in all three places.
            const unsigned captions[] = {IDS_LINE_GREETING, IDS_LINE_REMINDER, IDS_LINE_INVALID_EXTENSION};
            const Bstr* ids[] = {&state.prompt, &state.continuesPrompt, &state.errorPrompt};
            auto& lines = general->Prompts()->lines;
            lines.clear();
            for (int i = 0; i < 3; ++i) {
                const PromptId id = SplitPromptId(*ids[i], state.serviceName);
                lines.push_back(CPromptEntry{captions[i], id.item, Bstr(u""), id.service});
            }
        } else if (auto* advanced = dynamic_cast<CExtDialerAdvancedPage*>(page)) {
            advanced->transferTo = state.transferTo;
            advanced->clearDigits = state.clearDigitsBuffer != 0;
        } else if (auto* value = dynamic_cast<CValueTransitionPage*>(page)) {
            LoadSimpleTransitionPage(state, *value);
            // Attempts are a plain count, while the timeout is converted from milliseconds; Save
            // multiplies it back.
            value->value = real == 0 ? state.attemptsNumber : state.timeout / 1000;
        } else if (auto* plain = dynamic_cast<CSimpleTransitionGeneralPage*>(page)) {
            LoadSimpleTransitionPage(state, *plain);
        }
    }

    void Save(CAAExtDialer& state, CPageInterface* page, std::int32_t real, std::int32_t) const override
    {
        if (auto* general = dynamic_cast<CExtDialerGeneralPage*>(page)) {
            state.UserText(-1).displayName = general->displayName;
            state.UserText(-1).description = general->description;
            state.continuesPause = general->reminderSeconds * 1000;
            // Taken before the two switches are written. MarkSwitchedTransitions needs the flags
            // from before the change, and a later snapshot would already hold the new ones.
            // NotifyDisabledTransitions gets the flags read afresh afterwards.
            const TransitionFlags before = state.GetTransitionFlags();
            state.enableOptionsMenu = general->optionsMenu ? 1 : 0;
            state.enableTimeout = general->timeoutHandling ? 1 : 0;
            state.MarkSwitchedTransitions(before);
            state.NotifyDisabledTransitions(state.GetTransitionFlags());
            // Load passes the common service name when it splits the ids. It is emptied here
            // because each id below is joined with the service of its own line.
            state.serviceName = Bstr(u"");
            const auto& lines = general->Prompts()->lines;
            Bstr* ids[] = {&state.prompt, &state.continuesPrompt, &state.errorPrompt};
            // With fewer than three lines, the ids beyond the last line keep their previous
            // values.
            for (std::size_t i = 0; i < 3 && i < lines.size(); ++i) *ids[i] = JoinPromptId(lines[i].service, lines[i].item);
        } else if (auto* advanced = dynamic_cast<CExtDialerAdvancedPage*>(page)) {
            state.transferTo = advanced->transferTo;
            state.clearDigitsBuffer = advanced->clearDigits ? 1 : 0;
        } else if (auto* value = dynamic_cast<CValueTransitionPage*>(page)) {
            SaveSimpleTransitionPage(state, *value);
            if (real == 0)
                state.attemptsNumber = value->value;
            else
                state.timeout = value->value * 1000;
        } else if (auto* plain = dynamic_cast<CSimpleTransitionGeneralPage*>(page)) {
            SaveSimpleTransitionPage(state, *plain);
        }
    }
};

} // namespace

// Registered by type: the installed object receives the state as an argument on each call, so it
// serves any CAAExtDialer.
void InstallExtDialerPages() { InstallStateViews(typeid(CAAExtDialer), std::make_unique<CExtDialerPages>()); }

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
    // clicked is raised by the user and not by setChecked, so filling the check boxes in
    // FieldsToControls does not mark the page modified.
    connect(timeout_, &QCheckBox::clicked, this, [this] { SetModified(true); });
    connect(options_, &QCheckBox::clicked, this, [this] { SetModified(true); });
    connect(reminder_, &CSpinEdit::Changed, this, [this] { SetModified(true); });
}

void CExtDialerGeneralPage::InitPage()
{
    prompts_->CreateBrowser(this);
    LoadFromState();
    FieldsToControls();
    // Load has replaced the lines behind the list's back, so the list is reloaded last to show
    // them.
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
    // Starts at zero so that reminderSeconds gets a defined number even if Value writes nothing;
    // ValidatePage checks the range separately.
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
        // The first empty required line stops the check, so a missing greeting is reported before
        // a missing invalid-extension prompt. The row is selected after the message, leaving the
        // user on the line to fill in.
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
    // The position of a caption is also its button id and the transferTo number kept in the state:
    // voice mail is 2. Reordering the captions would change what stored states mean.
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
        // An exclusive group does not let its checked button be unchecked, so exclusivity is off
        // during this loop and restored right after it.
        for (QAbstractButton* b : transfer_->buttons()) b->setChecked(false);
        transfer_->setExclusive(true);
    }
    clear_->setChecked(clearDigits);
}

void CExtDialerAdvancedPage::ControlsToFields()
{
    // checkedId is -1 when nothing is checked. The field then keeps what was loaded: a stored 7
    // matches no button, and stays 7 unless the user picks a choice.
    if (transfer_->checkedId() >= 0) transferTo = transfer_->checkedId();
    clearDigits = clear_->isChecked();
}

} // namespace KELvo::FlowStep
