/*
 * Holds a menu's settings, turns them into its Data text and back, and names, adds, removes and
 * checks its transitions. Number -1 stands for the menu itself, 0 for the end of attempts, 1 for
 * the timeout and 2 upward for the keys, so key index i is transition i + 2. The keys and their
 * buffer texts are parallel lists, which AddChild and DeleteChild change at the same index before
 * they mark the transition and apply the marks. The timeout value doubles as the switch of its
 * transition: 0 means disabled.
 */
#include "Components/ScenarioEditor/FlowStep/MenuState.h"

#include "Components/Common/Module/ModuleStrings.h"
#include "Components/ScenarioEditor/FlowStep/FlowStepStrings.h"
#include "Components/ScenarioEditor/FlowStep/StateTexts.h"
#include "Components/ScenarioEditor/FlowStep/PlayerState.h"
#include "Components/ScenarioEditor/FlowStep/PromptCheck.h"
#include "Components/ScenarioEditor/FlowStep/PromptIdentifier.h"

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
    // The text gets a local of its own so that the view handed to the archive stays valid while
    // the list is read.
    const Bstr text = value.Value().Str();
    CTextArchive archive(text.View());
    list.Deserialize(archive);
}

} // namespace

CAAMenu::CAAMenu() = default;

Bstr CAAMenu::ServiceBlockMoniker() const { return Bstr(u"KELvo.ORB:!{0E9A85A1-089C-49e1-8B31-DD67505F35C8}"); }

bool CAAMenu::IsTransitionEnabled(std::int32_t real) { return real != 1 || timeout != 0; }

void CAAMenu::SetTransitionEnabled(std::int32_t real, bool enabled)
{
    // Only the timeout can be switched. Enabling it when it is already set keeps its value;
    // enabling it from 0 gives 30 seconds, as the earlier value was not kept.
    if (real != 1) return;
    if (!enabled)
        timeout = 0;
    else if (timeout == 0)
        timeout = 30000;
}

std::u16string CAAMenu::NextFreeKey() const
{
    // Gaps are filled first: with the keys 1 and 3 the result is 2. The search ends because n keys
    // can rule out at most n candidates.
    for (std::uint32_t k = 1;; ++k) {
        const std::u16string candidate = DecimalText(k);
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
    return ModuleText(IDS_ON_KEY, u"%ls", key);
}

Bstr CAAMenu::SaveData()
{
    // LoadData reads these fields, and the five values below, back by position: a change of order
    // here must be made there too.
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
    // Values that are missing leave their members as they were before the call.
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
    // Inserted at the new key's index rather than appended, so that a list with more texts than
    // keys still lines up. For a third key the index is 2 and the transition marked below is real
    // number 4.
    sequencesToStore.insert(sequencesToStore.begin() + static_cast<std::ptrdiff_t>(keys.size() - 1), AA::CSerializedString());
    MarkInsertion(ShownTransition(static_cast<std::int32_t>(keys.size()) + 1));
    ApplyTransitionTargets(-1);
    return Platform::S_OK;
}

HRESULT CAAMenu::DeleteChild(std::int32_t shown)
{
    const std::int32_t real = RealTransition(shown);
    // With three keys the real numbers 2 to 4 are keys; 5 gives 3 >= 3 and fails.
    if (real - 2 >= static_cast<std::int32_t>(keys.size())) return Platform::E_FAIL;
    if (real == 0) return Platform::S_FALSE;  // the end of attempts stays
    if (real >= 2) {
        const auto index = static_cast<std::size_t>(real - 2);
        keys.erase(keys.begin() + static_cast<std::ptrdiff_t>(index));
        // The buffer texts may be fewer than the keys, in which case there is none to remove for
        // this key.
        if (index < sequencesToStore.size())
            sequencesToStore.erase(sequencesToStore.begin() + static_cast<std::ptrdiff_t>(index));
        // The target is addressed by the shown number, while the lists above go by the real one.
        CTransitionTarget& target = Target(shown);
        target.flags |= CTransitionTarget::kDelete;
        target.transition = shown;
    } else {
        // The flags have to be read before the timeout is cleared, since the change is marked from
        // both states.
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
    // The invalid-key prompt is checked along with the others. Empty items are skipped, and the
    // first one not found is the one reported.
    std::vector<std::u16string> items(legacyPrompts.begin(), legacyPrompts.end());
    items.push_back(invalidKeyPrompt);
    for (const std::u16string& item : items) {
        if (item.empty() || PromptExists(Bstr(), serviceName, Bstr(item))) continue;
        *text = ModuleText(IDS_PROMPT_DOES_NOT_EXIST, u"%s", item);
        return;
    }
}

} // namespace KELvo::FlowStep
