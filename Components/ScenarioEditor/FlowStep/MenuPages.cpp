/*
 * Connects the menu state to the property pages that edit it. CMenuPages chooses the pages for the
 * state or for one of its transitions, and its Load and Save copy values between the state and the
 * page's public fields. The pages in turn move those fields to and from their controls, so a value
 * passes from state to field to control and back the same way. Units, older prompt layouts and
 * missing list entries are dealt with in Load and Save, while the pages check what the user typed.
 * InstallMenuPages registers it all under the type of CAAMenu.
 */
#include "Components/ScenarioEditor/FlowStep/MenuPages.h"

#include "Components/Common/Module/ModuleStrings.h"
#include "Components/ScenarioEditor/FlowStep/ActionImages.h"
#include "Components/ScenarioEditor/FlowStep/AnswerState.h"
#include "Components/ScenarioEditor/FlowStep/FlowStepPages.h"
#include "Components/ScenarioEditor/FlowStep/FlowStepStrings.h"
#include "Components/ScenarioEditor/FlowStep/MenuPromptsPage.h"
#include "Components/ScenarioEditor/FlowStep/MenuState.h"
#include "Components/ScenarioEditor/FlowStep/PlayerPages.h"
#include "Components/ScenarioEditor/FlowStep/PlayerState.h"
#include "Components/ScenarioEditor/FlowStep/PromptCheck.h"
#include "Components/ScenarioEditor/FlowStep/PromptIdentifier.h"
#include "Components/ScenarioEditor/FlowStep/StatePages.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <algorithm>

namespace KELvo::FlowStep {

namespace {

AA::CSerializedString ToListText(const Bstr& text) { return AA::CSerializedString(std::u16string(text.View())); }

} // namespace

// ---- the pages of the state

namespace {

// Works on real transition numbers: below 0 is the menu itself, 0 the attempts, 1 the timeout, and
// from 2 on the keys, so real 2 belongs to keys[0]. It holds no data of one menu; the state is
// passed to each call.
class CMenuPages final : public CStatePages<CAAMenu> {
public:
    CMenuPages()
    {
        SetBitmaps(ActionImage("extdialer", 16), ActionImage("extdialer", 32));
        for (int i = 0; i < 3; ++i) AddTransitionBitmaps(ActionImage("answer", 16), ActionImage("answer", 32));
    }

    HRESULT Pages(CAAMenu& state, IPropertySheetCallback* callback, std::int32_t shown) const override
    {
        // The caller counts transitions as they are shown, while the state and the pages use real
        // numbers, so the number is converted before anything is chosen by it.
        const std::int32_t real = state.RealTransition(shown);
        // With three keys the real numbers 2 to 4 are valid; 5 gives index 3, which is not below
        // the size, and is refused. Both checks stand before the pages are created, so an early
        // return leaves no page behind.
        if (real >= 2 && static_cast<std::size_t>(real - 2) >= state.keys.size()) return Platform::E_UNEXPECTED;
        if (!callback) return Platform::E_POINTER;
        const QImage icon = ActionImage("answer", 32);
        std::vector<CBasePropPage*> pages;
        if (real < 0)
            pages = {new CMenuGeneralPage(&state), new CMenuPromptsPage(&state)};
        else if (real == 0)
            pages = {new CAttemptGeneralPage(&state, 0, icon)};
        else if (real == 1)
            pages = {new CTimeoutGeneralPage(&state, 1, icon)};
        else
            pages = {new CMenuKeyGeneralPage(&state, real, icon)};
        return AddPages(callback, pages);
    }

    void Load(CAAMenu& state, CPageInterface* page, std::int32_t real, std::int32_t) const override
    {
        // The page's dynamic type decides which values are copied. A page of another type falls
        // through all the branches and is left untouched.
        if (auto* general = dynamic_cast<CMenuGeneralPage*>(page)) {
            state.LoadTransitionUserText(-1);
            general->displayName = state.UserText(-1).displayName;
            general->description = state.UserText(-1).description;
            // The state counts in thousandths of a second and the page in whole seconds: 5000
            // becomes 5. The division drops a remainder, so 2500 is shown as 2.
            general->reminderSeconds = state.reminderDelay / 1000;
            general->digitSeconds = state.interDigitDelay / 1000;
            general->timeoutHandling = state.IsTransitionEnabled(1);
        } else if (auto* prompts = dynamic_cast<CMenuPromptsPage*>(page)) {
            prompts->greeting = state.greeting;
            prompts->reminder = state.reminder;
            // Both entries must exist before the loop below indexes them; entries added here are
            // empty and are skipped there.
            if (state.legacyPrompts.size() < 2) state.legacyPrompts.resize(2);
            // The older layout's first greeting and reminder prompts are taken over as identifiers.
            StringList* copies[] = {&prompts->greeting, &prompts->reminder};
            for (std::size_t i = 0; i < 2; ++i) {
                if (state.legacyPrompts[i].empty()) continue;
                // An empty list first gets one element to assign to. In a list that already has
                // prompts, the older prompt replaces the first and the rest stay.
                if (copies[i]->empty()) copies[i]->resize(1);
                (*copies[i])[0] = ToListText(JoinPromptId(state.serviceName, Bstr(state.legacyPrompts[i])));
            }
            const PromptId id = SplitPromptId(Bstr(state.invalidKeyPrompt), state.serviceName);
            // This list has exactly one line, the invalid key prompt. Save reads it back from
            // lines[0], so it has to stay first.
            prompts->Others()->lines = {CPromptEntry{IDS_PROMPT_INVALID_KEY, id.item, Bstr(u""), id.service}};
        } else if (auto* key = dynamic_cast<CMenuKeyGeneralPage*>(page)) {
            LoadSimpleTransitionPage(state, *key);
            const auto index = static_cast<std::size_t>(real - 2);
            // The keys and their stored sequences are separate lists that can differ in length. An
            // index past the end of either reads as empty text.
            key->key = index < state.keys.size() ? Bstr(state.keys[index]) : Bstr(u"");
            key->buffer = index < state.sequencesToStore.size() ? Bstr(state.sequencesToStore[index]) : Bstr(u"");
            // The state has no flag for the check box: a stored sequence that is not empty means
            // it is ticked. Save keeps to this by storing an empty sequence when the box is
            // cleared.
            key->placeIntoBuffer = !key->buffer.Empty();
        } else if (auto* value = dynamic_cast<CValueTransitionPage*>(page)) {
            LoadSimpleTransitionPage(state, *value);
            // One page type serves two transitions: the attempts are a plain count, the timeout is
            // converted to seconds.
            value->value = real == 0 ? state.attempts : state.timeout / 1000;
        }
    }

    void Save(CAAMenu& state, CPageInterface* page, std::int32_t real, std::int32_t) const override
    {
        if (auto* general = dynamic_cast<CMenuGeneralPage*>(page)) {
            state.UserText(-1).displayName = general->displayName;
            state.UserText(-1).description = general->description;
            state.reminderDelay = general->reminderSeconds * 1000;
            state.interDigitDelay = general->digitSeconds * 1000;
            // The flags are read on both sides of the change, because MarkTransitionChange is
            // given the two sets. Reading them once, after SetTransitionEnabled, would lose the
            // earlier ones.
            const TransitionFlags before = state.GetTransitionFlags();
            state.SetTransitionEnabled(1, general->timeoutHandling);
            const TransitionFlags after = state.GetTransitionFlags();
            state.MarkTransitionChange(1, before, after);
            state.NotifyDisabledTransitions(after);
        } else if (auto* prompts = dynamic_cast<CMenuPromptsPage*>(page)) {
            state.greeting = prompts->greeting;
            state.reminder = prompts->reminder;
            // From here on every prompt is a full identifier.
            state.serviceName = Bstr();
            // Load copies these older prompts over the first greeting and reminder whenever they
            // are not empty. Left filled, they would replace the user's edited first entries at
            // the next Load.
            for (std::size_t i = 0; i < 2 && i < state.legacyPrompts.size(); ++i) state.legacyPrompts[i].clear();
            const auto& lines = prompts->Others()->lines;
            if (!lines.empty()) state.invalidKeyPrompt = std::u16string(JoinPromptId(lines[0].service, lines[0].item).View());
        } else if (auto* key = dynamic_cast<CMenuKeyGeneralPage*>(page)) {
            SaveSimpleTransitionPage(state, *key);
            const auto index = static_cast<std::size_t>(real - 2);
            if (index < state.keys.size()) {
                state.keys[index] = ToListText(key->key);
                // The sequences grow only as far as this key needs. With no sequences stored and
                // index 2, the list becomes three long, and entries 0 and 1 are empty, which Load
                // reads as a cleared box.
                if (state.sequencesToStore.size() <= index) state.sequencesToStore.resize(index + 1);
                state.sequencesToStore[index] = key->placeIntoBuffer ? ToListText(key->buffer) : AA::CSerializedString();
            }
            key->nextStateName = Bstr();
            // The lookup takes a number as shown, so the real one is converted back, the reverse
            // of the step in Pages.
            state.GetNextStateDisplayName(state.ShownTransition(real), &key->nextStateName);
        } else if (auto* value = dynamic_cast<CValueTransitionPage*>(page)) {
            SaveSimpleTransitionPage(state, *value);
            if (real == 0)
                state.attempts = value->value;
            else
                state.timeout = value->value * 1000;
        }
    }

    // Refuses a key that another transition of the same menu already uses. Pages other than a
    // key's page always pass here.
    bool Validate(CAAMenu& state, CPageInterface* page, std::int32_t real, std::int32_t) const override
    {
        auto* keyPage = dynamic_cast<CMenuKeyGeneralPage*>(page);
        if (real < 2 || !keyPage) return true;
        // The text is taken from the control itself, so the check sees what is entered now and
        // does not depend on the page's key field being up to date.
        const std::u16string entered = keyPage->KeyField()->currentText().toStdU16String();
        const auto found = std::find(state.keys.begin(), state.keys.end(), entered);
        // A match at the page's own index is the key it already had. With keys 1 and 2 on the page
        // for real 3, own index 1, entering 2 is found at 1 and passes, while entering 1 is found
        // at 0 and is refused.
        if (found == state.keys.end() || found - state.keys.begin() == real - 2) return true;
        ShowPageMessage(keyPage, UiText(IDS_KEY_ALREADY_USED));
        keyPage->KeyField()->setFocus();
        return false;
    }
};

} // namespace

void InstallMenuPages() { InstallStateViews(typeid(CAAMenu), std::make_unique<CMenuPages>()); }

// ---- the general page

CMenuGeneralPage::CMenuGeneralPage(CStateInterface* state)
    : CBasePropPage(state, -1, 0, kDialogId, QStringLiteral("Menu.htm"))
{
    setWindowTitle(UiText(IDS_PAGE_GENERAL));
    auto* grid = new QGridLayout(this);
    AddNameAndDescription(this, grid, ActionImage("extdialer", 32), 2);
    timeout_ = new QCheckBox(UiText(IDS_ENABLE_TIMEOUT), this);
    // The numeric object names identify the controls; OnKeyChanged, for one, finds the name field
    // through such a name, so they must not change on their own.
    timeout_->setObjectName(QStringLiteral("204"));
    auto* reminderLabel = new QLabel(UiText(IDS_PLAY_REMINDER_AFTER), this);
    reminder_ = new CSpinEdit(this, QStringLiteral("209"), 3, 999);
    reminderLabel->setBuddy(reminder_->Edit());
    auto* digitsLabel = new QLabel(UiText(IDS_MAX_DIGIT_DELAY), this);
    digits_ = new CSpinEdit(this, QStringLiteral("211"), 2, 99);
    digitsLabel->setBuddy(digits_->Edit());
    auto* values = new QGridLayout;
    values->addWidget(reminderLabel, 0, 0);
    values->addWidget(reminder_, 0, 1);
    values->addWidget(new QLabel(UiText(IDS_SECONDS), this), 0, 2);
    values->addWidget(digitsLabel, 1, 0);
    values->addWidget(digits_, 1, 1);
    values->addWidget(new QLabel(UiText(IDS_SECONDS), this), 1, 2);
    values->setColumnStretch(3, 1);
    grid->addWidget(timeout_, 3, 0, 1, 2);
    grid->addLayout(values, 4, 0, 1, 2);
    grid->setRowStretch(5, 1);
    // A check box emits clicked for the user's action but not for setChecked, so filling the page
    // in FieldsToControls does not mark it modified through this connection.
    connect(timeout_, &QCheckBox::clicked, this, [this] { SetModified(true); });
    connect(reminder_, &CSpinEdit::Changed, this, [this] { SetModified(true); });
    connect(digits_, &CSpinEdit::Changed, this, [this] { SetModified(true); });
}

void CMenuGeneralPage::InitPage()
{
    // The fields have to be loaded first, since FieldsToControls shows whatever they hold at that
    // moment.
    LoadFromState();
    FieldsToControls();
}

void CMenuGeneralPage::FieldsToControls()
{
    TextsToControls(this, displayName, description);
    timeout_->setChecked(timeoutHandling);
    reminder_->SetValue(reminderSeconds);
    digits_->SetValue(digitSeconds);
}

void CMenuGeneralPage::ControlsToFields()
{
    ControlsToTexts(this, displayName, description);
    timeoutHandling = timeout_->isChecked();
    int seconds = 0;
    reminder_->Value(&seconds);
    reminderSeconds = seconds;
    digits_->Value(&seconds);
    digitSeconds = seconds;
}

bool CMenuGeneralPage::ValidatePage()
{
    // The second check runs only when the first has passed, so at most one field is complained
    // about at a time.
    return CheckRange(this, reminder_, 999, IDS_PAUSE_RANGE) && CheckRange(this, digits_, 99, IDS_DELAY_RANGE);
}

// ---- the key page

CMenuKeyGeneralPage::CMenuKeyGeneralPage(CStateInterface* state, std::int32_t real, const QImage& icon)
    : CSimpleTransitionGeneralPage(state, real, 0, icon, kDialogId), allowed_(UiText(IDS_KEY_CHARACTERS))
{
    // The base class has already built the layout, and the cast relies on it being a grid. The
    // key's controls are added to it at row 5, with the stretch moved below them to row 6.
    auto* grid = static_cast<QGridLayout*>(layout());
    auto* keyLabel = new QLabel(UiText(IDS_LABEL_ASSOCIATED_KEY), this);
    key_ = new QComboBox(this);
    key_->setObjectName(QStringLiteral("206"));
    // The list offers single characters, but a key may be longer, up to 11 characters, so the
    // field is editable. NoInsert keeps typed keys from joining the offered characters.
    key_->setEditable(true);
    key_->setInsertPolicy(QComboBox::NoInsert);
    key_->lineEdit()->setMaxLength(11);
    QStringList characters;
    for (QChar c : allowed_) characters.append(QString(c));
    characters.sort();  // the list keeps its items sorted
    key_->addItems(characters);
    keyLabel->setBuddy(key_);
    place_ = new QCheckBox(UiText(IDS_PLACE_INTO_BUFFER), this);
    place_->setObjectName(QStringLiteral("246"));
    buffer_ = new QLineEdit(this);
    buffer_->setObjectName(QStringLiteral("247"));
    buffer_->setMaxLength(32);
    auto* keys = new QGridLayout;
    keys->addWidget(keyLabel, 0, 0);
    keys->addWidget(key_, 0, 1);
    keys->addWidget(place_, 1, 0);
    keys->addWidget(buffer_, 1, 1);
    keys->setColumnStretch(2, 1);
    grid->addLayout(keys, 5, 0, 1, 3);
    grid->setRowStretch(6, 1);
    // textEdited is emitted for typing and not for setText, so the changes OnKeyChanged makes to
    // the fields do not call it again.
    connect(key_->lineEdit(), &QLineEdit::textEdited, this, [this] { OnKeyChanged(); });
    connect(key_, &QComboBox::textActivated, this, [this](const QString& text) {
        // A choice from the list does not emit textEdited, hence this second connection. The text
        // is put into the edit field first because OnKeyChanged reads it from there.
        key_->setEditText(text);
        OnKeyChanged();
    });
    connect(buffer_, &QLineEdit::textEdited, this, [this] {
        FilterEdit(buffer_, allowed_);
        SetModified(true);
    });
    connect(place_, &QCheckBox::clicked, this, [this](bool on) {
        buffer_->setEnabled(on);
        SetModified(true);
    });
}

void CMenuKeyGeneralPage::FieldsToControls()
{
    CSimpleTransitionGeneralPage::FieldsToControls();
    key_->setEditText(ToQString(key));
    place_->setChecked(placeIntoBuffer);
    // The buffer shows the key until other digits are chosen.
    buffer_->setText(buffer.Empty() ? ToQString(key) : ToQString(buffer));
    buffer_->setEnabled(placeIntoBuffer);
}

void CMenuKeyGeneralPage::ControlsToFields()
{
    CSimpleTransitionGeneralPage::ControlsToFields();
    key = ToBstr(key_->currentText());
    // The buffer's text is taken even when the box is cleared; Save looks at placeIntoBuffer and
    // then stores an empty sequence instead.
    buffer = ToBstr(buffer_->text());
    placeIntoBuffer = place_->isChecked();
}

// Runs on each change of the key by the user and carries it into the buffer and the transition's
// name. Digits typed into the buffer earlier are overwritten, so a different sequence has to be
// entered after the key.
void CMenuKeyGeneralPage::OnKeyChanged()
{
    FilterEdit(key_->lineEdit(), allowed_);
    const QString entered = key_->currentText();
    buffer_->setText(entered);
    auto* name = findChild<QLineEdit*>(QStringLiteral("201"));
    const QString renamed = NameFollowingKey(name->text(), entered, allowed_);
    // Setting the same text again would still move the cursor and clear the undo history of the
    // name field, so an unchanged name is not written.
    if (renamed != name->text()) name->setText(renamed);
    SetModified(true);
}

// Looks for a quote, a run of allowed characters and a closing quote, and replaces the first such
// piece. With 1 allowed, On "1" has its quote at 3 and its closing quote at 5; the text before 3
// is kept, the quoted part is built anew from newKey, and whatever follows 5 is appended. An empty
// pair of quotes matches as well.
QString CMenuKeyGeneralPage::NameFollowingKey(const QString& name, const QString& newKey, const QString& allowed)
{
    const QChar quote(u'"');
    qsizetype start = 0;
    for (;;) {
        const qsizetype open = name.indexOf(quote, start);
        if (open < 0) return name;
        qsizetype close = open + 1;
        while (close < name.size() && allowed.contains(name[close])) ++close;
        if (close < name.size() && name[close] == quote) {
            // A name that starts with the quoted key is the user's own: it is left alone.
            if (open == start) return name;
            return name.left(open) + UiText(IDS_QUOTED_KEY).replace(QStringLiteral("%ls"), newKey) + name.mid(close + 1);
        }
        // The search goes on right after the opening quote, not after the place where the run
        // ended, so a quote that ended a failed run can itself open the next one.
        start = open + 1;
    }
}

bool CMenuKeyGeneralPage::ValidatePage()
{
    const QString entered = key_->currentText();
    // The first of the allowed characters stands for an unknown digit; the question mark serves
    // only when that string is empty.
    const QChar unknown = allowed_.isEmpty() ? QChar(u'?') : allowed_.front();
    if (entered.isEmpty()) {
        ShowPageMessage(this, UiText(IDS_KEY_EMPTY));
        key_->setFocus();
        return false;
    }
    const qsizetype at = entered.indexOf(unknown);
    if (at >= 0 && at != entered.size() - 1) {
        ShowPageMessage(this, UiText(IDS_UNKNOWN_DIGIT_AT_END));
        key_->setFocus();
        return false;
    }
    // The buffer may hold an unknown digit only if the key has one. With the box cleared the
    // buffer is not stored, so its text is not checked.
    if (place_->isChecked() && at < 0 && buffer_->text().contains(unknown)) {
        ShowPageMessage(this, UiText(IDS_UNKNOWN_DIGIT_IN_BUFFER));
        buffer_->setFocus();
        return false;
    }
    return true;
}

} // namespace KELvo::FlowStep
