/*
 * Keeps the call transfer's settings, stores them as seven values told apart by position, and
 * answers the editor's questions about the action and its exits. SaveData and LoadData are a pair:
 * the order written by one is the order read by the other. enableTransitions is the single switch
 * behind the two exits, so enabling or deleting one affects both, and DeleteChild passes such a
 * change on to the open pages.
 */
#include "Components/ScenarioEditor/FlowStep/TransferState.h"

#include "Components/Common/Module/ModuleStrings.h"
#include "Components/ScenarioEditor/FlowStep/FlowStepStrings.h"
#include "Components/Common/StateArchive/StateValues.h"

namespace KELvo::FlowStep {

namespace {

// The dialable form keeps at most this many characters.
constexpr std::size_t kDialableLimit = 259;

// The two overloads skip a value of the wrong kind, so a setting keeps what it had when the stored
// entry does not fit.
void Take(const AA::CInput& value, Bstr& setting)
{
    if (value.IsString()) setting = value.Value().Str();
}
void Take(const AA::CInput& value, std::int32_t& setting)
{
    if (!value.IsString()) setting = value.Value().I4();
}

} // namespace

Bstr DialableForm(const Bstr& typed)
{
    const Bstr allowedText = LoadModuleString(IDS_DIALABLE_CHARACTERS);
    const std::u16string_view allowed = allowedText.View();
    std::u16string out;
    for (char16_t c : typed.View()) {
        // The limit counts the characters kept, not those typed: dropped ones do not use it up.
        if (out.size() >= kDialableLimit) break;
        if (allowed.find(c) != std::u16string_view::npos) out.push_back(c);
    }
    return Bstr(std::move(out));
}

CAATransfer::CAATransfer() = default;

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
    // The number goes in twice: filtered for dialling, and as typed so that the page can show it
    // again. The order must not change, because LoadData goes by index and not by name.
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
    // A shorter list is accepted: with three values, entries 3 to 6 are skipped and their settings
    // keep what they had.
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
    // As both exits share the switch, deleting either removes the two, hence both are marked
    // against the same pair of snapshots.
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
    // Only the action is checked; for a transition, or when a number is present, text is left
    // untouched.
    if (n < 0 && transferTo.Empty()) *text = LoadModuleString(IDS_EXTENSION_NOT_SPECIFIED);
}

} // namespace KELvo::FlowStep
