#include "Components/ScenarioEditor/FlowStep/MenuState.h"

#include "Components/Common/Module/ModuleStrings.h"
#include "Components/ScenarioEditor/FlowStep/AnswerState.h"
#include "Components/ScenarioEditor/FlowStep/FlowStepStrings.h"
#include "Components/ScenarioEditor/FlowStep/MenuPromptsPage.h"
#include "Components/ScenarioEditor/FlowStep/PlayerState.h"
#include "Components/ScenarioEditor/FlowStep/PromptCheck.h"
#include "Components/ScenarioEditor/FlowStep/PromptIdentifier.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>

#include <algorithm>

namespace KELvo::FlowStep {

namespace {

std::u16string ListText(const StringList& list)
{
    CTextArchive archive;
    list.Serialize(archive);
    return archive.Text();
}

// Reads a nested list from a value; a value that is not a text counts as absent.
void ReadList(const AA::CInput& value, StringList& list)
{
    if (!value.IsString()) return;
    const Bstr text = value.Value().Str();
    CTextArchive archive(text.View());
    list.Deserialize(archive);
}

AA::CSerializedString ToListText(const Bstr& text) { return AA::CSerializedString(std::u16string(text.View())); }

QString WithText(unsigned id, const QString& text) { return UiText(id).replace(QStringLiteral("%s"), text); }

} // namespace

CAAMenu::CAAMenu()
{
    SetBitmaps(ActionImage("extdialer", 16), ActionImage("extdialer", 32));
    for (int i = 0; i < 3; ++i) AddTransitionBitmaps(ActionImage("answer", 16), ActionImage("answer", 32));
}

Bstr CAAMenu::ServiceBlockMoniker() const { return Bstr(u"KELvo.ORB:!{0E9A85A1-089C-49e1-8B31-DD67505F35C8}"); }

bool CAAMenu::IsTransitionEnabled(std::int32_t real) { return real != 1 || timeout != 0; }

void CAAMenu::SetTransitionEnabled(std::int32_t real, bool enabled)
{
    if (real != 1) return;
    if (!enabled)
        timeout = 0;
    else if (timeout == 0)
        timeout = 30000;
}

std::u16string CAAMenu::NextFreeKey() const
{
    for (std::uint32_t k = 1;; ++k) {
        const std::u16string candidate = QString::number(k).toStdU16String();
        if (std::find(keys.begin(), keys.end(), candidate) == keys.end()) return candidate;
    }
}

Bstr CAAMenu::GetHardDisplayName(std::int32_t n)
{
    if (n < 0) return LoadModuleString(IDS_MENU);
    if (n == 0) return LoadModuleString(IDS_ON_END_OF_ATTEMPTS);
    if (n == 1) return LoadModuleString(IDS_ON_TIMEOUT);
    const auto index = static_cast<std::size_t>(n - 2);
    // Past the keys: the name of the transition AddChildItem would make next.
    const std::u16string key = index < keys.size() ? std::u16string(keys[index]) : NextFreeKey();
    return ToBstr(UiText(IDS_ON_KEY).replace(QStringLiteral("%ls"), QString::fromStdU16String(key)));
}

Bstr CAAMenu::SaveData()
{
    CTextArchive inner;
    legacyPrompts.Serialize(inner);
    keys.Serialize(inner);
    inner.WriteString(invalidKeyPrompt);
    inner.WriteInt(timeout);
    inner.WriteInt(reminderDelay);
    inner.WriteInt(attempts);
    inner.WriteInt(interDigitDelay);
    AA::SerializedVector<AA::CInput> values;
    values.emplace_back(u"Data", std::u16string_view(inner.Text()));
    values.emplace_back(u"ServiceName", serviceName.View());
    values.emplace_back(u"SequencesToStore", ListText(sequencesToStore));
    values.emplace_back(u"Greeting", ListText(greeting));
    values.emplace_back(u"Reminder", ListText(reminder));
    CTextArchive archive;
    values.Serialize(archive);
    Bstr text;
    archive.GetText(&text);
    return text;
}

void CAAMenu::LoadData(const Bstr& data)
{
    CTextArchive archive(data.View());
    AA::SerializedVector<AA::CInput> values;
    values.Deserialize(archive);
    const std::size_t n = values.size();
    // By position, names aside; a value that is not a text counts as absent.
    if (n > 0 && values[0].IsString()) {
        const Bstr nested = values[0].Value().Str();
        CTextArchive inner(nested.View());
        legacyPrompts.Deserialize(inner);
        keys.Deserialize(inner);
        invalidKeyPrompt = inner.ReadString();
        timeout = inner.ReadInt();
        reminderDelay = inner.ReadInt();
        attempts = inner.ReadInt();
        interDigitDelay = inner.ReadInt();
    }
    if (n > 1 && values[1].IsString()) serviceName = values[1].Value().Str();
    if (n > 2) ReadList(values[2], sequencesToStore);
    if (n > 3) ReadList(values[3], greeting);
    if (n > 4) ReadList(values[4], reminder);
    // An older text without the buffer texts: one (empty) per key.
    if (n < 5) sequencesToStore.resize(keys.size());
}

HRESULT CAAMenu::AddChild()
{
    const std::u16string key = NextFreeKey();
    // Text read from elsewhere may hold fewer buffer texts than keys: the new key's is its own.
    if (sequencesToStore.size() < keys.size()) sequencesToStore.resize(keys.size());
    keys.push_back(key);
    sequencesToStore.insert(sequencesToStore.begin() + static_cast<std::ptrdiff_t>(keys.size() - 1), AA::CSerializedString());
    MarkInsertion(ShownTransition(static_cast<std::int32_t>(keys.size()) + 1));
    ApplyTransitionTargets(-1);
    return Platform::S_OK;
}

HRESULT CAAMenu::DeleteChild(std::int32_t shown)
{
    const std::int32_t real = RealTransition(shown);
    if (real - 2 >= static_cast<std::int32_t>(keys.size())) return Platform::E_FAIL;
    if (real == 0) return Platform::S_FALSE;  // the end of attempts stays
    if (real >= 2) {
        const auto index = static_cast<std::size_t>(real - 2);
        keys.erase(keys.begin() + static_cast<std::ptrdiff_t>(index));
        if (index < sequencesToStore.size())
            sequencesToStore.erase(sequencesToStore.begin() + static_cast<std::ptrdiff_t>(index));
        CTransitionTarget& target = Target(shown);
        target.flags |= CTransitionTarget::kDelete;
        target.transition = shown;
    } else {
        const TransitionFlags before = GetTransitionFlags();
        SetTransitionEnabled(1, false);
        MarkTransitionChange(1, before, GetTransitionFlags());
    }
    ApplyTransitionTargets(-1);
    SendToPages(1, real);
    SendToPages(0, -1);
    return Platform::S_OK;
}

void CAAMenu::ValidateTransition(std::int32_t n, Bstr* text)
{
    if (n >= 0) return;
    if (legacyPrompts.empty()) {
        *text = LoadModuleString(IDS_FIRST_PROMPT_NOT_SPECIFIED);
        return;
    }
    if (keys.empty()) {
        *text = LoadModuleString(IDS_MENU_KEYS_NOT_SPECIFIED);
        return;
    }
    // The older layout names bare items of its own service: they are looked up there.
    if (serviceName.Empty()) return;
    std::vector<std::u16string> items(legacyPrompts.begin(), legacyPrompts.end());
    items.push_back(invalidKeyPrompt);
    for (const std::u16string& item : items) {
        if (item.empty() || PromptExists(Bstr(), serviceName, Bstr(item))) continue;
        *text = ToBstr(WithText(IDS_PROMPT_DOES_NOT_EXIST, QString::fromStdU16String(item)));
        return;
    }
}

HRESULT CAAMenu::CreatePages(IPropertySheetCallback* callback, std::int32_t shown)
{
    const std::int32_t real = RealTransition(shown);
    if (real >= 2 && static_cast<std::size_t>(real - 2) >= keys.size()) return Platform::E_UNEXPECTED;
    if (!callback) return Platform::E_POINTER;
    const QImage icon = ActionImage("answer", 32);
    std::vector<CBasePropPage*> pages;
    if (real < 0)
        pages = {new CMenuGeneralPage(this), new CMenuPromptsPage(this)};
    else if (real == 0)
        pages = {new CAttemptGeneralPage(this, 0, icon)};
    else if (real == 1)
        pages = {new CTimeoutGeneralPage(this, 1, icon)};
    else
        pages = {new CMenuKeyGeneralPage(this, real, icon)};
    return AddPages(callback, pages);
}

void CAAMenu::LoadPage(CPageInterface* page, std::int32_t real, std::int32_t)
{
    if (auto* general = dynamic_cast<CMenuGeneralPage*>(page)) {
        LoadTransitionUserText(-1);
        general->displayName = UserText(-1).displayName;
        general->description = UserText(-1).description;
        general->reminderSeconds = reminderDelay / 1000;
        general->digitSeconds = interDigitDelay / 1000;
        general->timeoutHandling = IsTransitionEnabled(1);
    } else if (auto* prompts = dynamic_cast<CMenuPromptsPage*>(page)) {
        prompts->greeting = greeting;
        prompts->reminder = reminder;
        if (legacyPrompts.size() < 2) legacyPrompts.resize(2);
        // The older layout's first greeting and reminder prompts are taken over as identifiers.
        StringList* copies[] = {&prompts->greeting, &prompts->reminder};
        for (std::size_t i = 0; i < 2; ++i) {
            if (legacyPrompts[i].empty()) continue;
            if (copies[i]->empty()) copies[i]->resize(1);
            (*copies[i])[0] = ToListText(JoinPromptId(serviceName, Bstr(legacyPrompts[i])));
        }
        const PromptId id = SplitPromptId(Bstr(invalidKeyPrompt), serviceName);
        prompts->Others()->lines = {CPromptEntry{IDS_PROMPT_INVALID_KEY, id.item, Bstr(u""), id.service}};
    } else if (auto* key = dynamic_cast<CMenuKeyGeneralPage*>(page)) {
        LoadSimpleTransitionPage(*this, *key);
        const auto index = static_cast<std::size_t>(real - 2);
        key->key = index < keys.size() ? Bstr(keys[index]) : Bstr(u"");
        key->buffer = index < sequencesToStore.size() ? Bstr(sequencesToStore[index]) : Bstr(u"");
        key->placeIntoBuffer = !key->buffer.Empty();
    } else if (auto* value = dynamic_cast<CValueTransitionPage*>(page)) {
        LoadSimpleTransitionPage(*this, *value);
        value->value = real == 0 ? attempts : timeout / 1000;
    }
}

void CAAMenu::SavePage(CPageInterface* page, std::int32_t real, std::int32_t)
{
    if (auto* general = dynamic_cast<CMenuGeneralPage*>(page)) {
        UserText(-1).displayName = general->displayName;
        UserText(-1).description = general->description;
        reminderDelay = general->reminderSeconds * 1000;
        interDigitDelay = general->digitSeconds * 1000;
        const TransitionFlags before = GetTransitionFlags();
        SetTransitionEnabled(1, general->timeoutHandling);
        const TransitionFlags after = GetTransitionFlags();
        MarkTransitionChange(1, before, after);
        NotifyDisabledTransitions(after);
    } else if (auto* prompts = dynamic_cast<CMenuPromptsPage*>(page)) {
        greeting = prompts->greeting;
        reminder = prompts->reminder;
        // From here on every prompt is a full identifier.
        serviceName = Bstr();
        for (std::size_t i = 0; i < 2 && i < legacyPrompts.size(); ++i) legacyPrompts[i].clear();
        const auto& lines = prompts->Others()->lines;
        if (!lines.empty()) invalidKeyPrompt = std::u16string(JoinPromptId(lines[0].service, lines[0].item).View());
    } else if (auto* key = dynamic_cast<CMenuKeyGeneralPage*>(page)) {
        SaveSimpleTransitionPage(*this, *key);
        const auto index = static_cast<std::size_t>(real - 2);
        if (index < keys.size()) {
            keys[index] = ToListText(key->key);
            if (sequencesToStore.size() <= index) sequencesToStore.resize(index + 1);
            sequencesToStore[index] = key->placeIntoBuffer ? ToListText(key->buffer) : AA::CSerializedString();
        }
        key->nextStateName = Bstr();
        GetNextStateDisplayName(ShownTransition(real), &key->nextStateName);
    } else if (auto* value = dynamic_cast<CValueTransitionPage*>(page)) {
        SaveSimpleTransitionPage(*this, *value);
        if (real == 0)
            attempts = value->value;
        else
            timeout = value->value * 1000;
    }
}

bool CAAMenu::ApplyPage(CPageInterface*, std::int32_t real, std::int32_t) { return ApplyCommon(real); }

bool CAAMenu::ValidatePage(CPageInterface* page, std::int32_t real, std::int32_t)
{
    auto* keyPage = dynamic_cast<CMenuKeyGeneralPage*>(page);
    if (real < 2 || !keyPage) return true;
    const std::u16string entered = keyPage->KeyField()->currentText().toStdU16String();
    const auto found = std::find(keys.begin(), keys.end(), entered);
    if (found == keys.end() || found - keys.begin() == real - 2) return true;
    ShowPageMessage(keyPage, UiText(IDS_KEY_ALREADY_USED));
    keyPage->KeyField()->setFocus();
    return false;
}

// ---- the general page

CMenuGeneralPage::CMenuGeneralPage(CStateInterface* state)
    : CBasePropPage(state, -1, 0, kDialogId, QStringLiteral("Menu.htm"))
{
    setWindowTitle(UiText(IDS_PAGE_GENERAL));
    auto* grid = new QGridLayout(this);
    AddNameAndDescription(this, grid, ActionImage("extdialer", 32), 2);
    timeout_ = new QCheckBox(UiText(IDS_ENABLE_TIMEOUT), this);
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
    connect(timeout_, &QCheckBox::clicked, this, [this] { SetModified(true); });
    connect(reminder_, &CSpinEdit::Changed, this, [this] { SetModified(true); });
    connect(digits_, &CSpinEdit::Changed, this, [this] { SetModified(true); });
}

void CMenuGeneralPage::InitPage()
{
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
    return CheckRange(this, reminder_, 999, IDS_PAUSE_RANGE) && CheckRange(this, digits_, 99, IDS_DELAY_RANGE);
}

// ---- the key page

CMenuKeyGeneralPage::CMenuKeyGeneralPage(CStateInterface* state, std::int32_t real, const QImage& icon)
    : CSimpleTransitionGeneralPage(state, real, 0, icon, kDialogId), allowed_(UiText(IDS_KEY_CHARACTERS))
{
    auto* grid = static_cast<QGridLayout*>(layout());
    auto* keyLabel = new QLabel(UiText(IDS_LABEL_ASSOCIATED_KEY), this);
    key_ = new QComboBox(this);
    key_->setObjectName(QStringLiteral("206"));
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
    connect(key_->lineEdit(), &QLineEdit::textEdited, this, [this] { OnKeyChanged(); });
    connect(key_, &QComboBox::textActivated, this, [this](const QString& text) {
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
    buffer = ToBstr(buffer_->text());
    placeIntoBuffer = place_->isChecked();
}

void CMenuKeyGeneralPage::OnKeyChanged()
{
    FilterEdit(key_->lineEdit(), allowed_);
    const QString entered = key_->currentText();
    buffer_->setText(entered);
    auto* name = findChild<QLineEdit*>(QStringLiteral("201"));
    const QString renamed = NameFollowingKey(name->text(), entered, allowed_);
    if (renamed != name->text()) name->setText(renamed);
    SetModified(true);
}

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
        start = open + 1;
    }
}

bool CMenuKeyGeneralPage::ValidatePage()
{
    const QString entered = key_->currentText();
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
    if (place_->isChecked() && at < 0 && buffer_->text().contains(unknown)) {
        ShowPageMessage(this, UiText(IDS_UNKNOWN_DIGIT_IN_BUFFER));
        buffer_->setFocus();
        return false;
    }
    return true;
}

} // namespace KELvo::FlowStep
