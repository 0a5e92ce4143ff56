/*
 * Keeps the group hunter's settings, turns them into text and back, and rules its two exits.
 * SaveData and LoadData must agree on the order of the five values, because reading goes by
 * position and ignores the names. The time-out is also the switch of exit 1, so page edits and
 * DeleteChild turn that exit off by setting it to 0.
 */
#include "Components/ScenarioEditor/FlowStep/GroupHunterState.h"

#include "Components/Common/Module/ModuleStrings.h"
#include "Components/Common/StateArchive/StateValues.h"
#include "Components/ScenarioEditor/FlowStep/FlowStepStrings.h"

namespace KELvo::FlowStep {

namespace {

constexpr std::int32_t kDefaultTimeout = 60000;

// A text in place of a number leaves the setting as it was.
void Take(const AA::CInput& value, std::int32_t& setting)
{
    if (!value.IsString()) setting = value.Value().I4();
}

} // namespace

// ---- the state

CAAGroupHunter::CAAGroupHunter() = default;

Bstr CAAGroupHunter::ServiceBlockMoniker() const { return Bstr(u"KELvo.ORB:!{74D393CD-769D-418e-A7FE-BE78EAABCA9E}"); }

bool CAAGroupHunter::IsTransitionEnabled(std::int32_t real) { return real != 1 || timeout != 0; }

void CAAGroupHunter::SetTransitionEnabled(std::int32_t real, bool enabled)
{
    // Only exit 1 can be switched. Off forgets the time: 90000 switched off and on again comes
    // back as 60000.
    if (real != 1) return;
    if (!enabled)
        timeout = 0;
    else if (timeout == 0)
        timeout = kDefaultTimeout;
}

Bstr CAAGroupHunter::GetHardDisplayName(std::int32_t n)
{
    if (n < 0) return LoadModuleString(IDS_GROUP_HUNTER);
    if (n == 0) return LoadModuleString(IDS_ON_BUSY);
    if (n == 1) return LoadModuleString(IDS_ON_TIMEOUT);
    return Bstr();
}

Bstr CAAGroupHunter::SaveData()
{
    // The names are packed into a text of their own, which then travels as the single first value.
    AA::SerializedVector<AA::CSerializedString> names;
    for (const Bstr& line : lines) names.emplace_back(std::u16string(line.View()));
    CTextArchive nested;
    names.Serialize(nested);
    AA::SerializedVector<AA::CInput> values;
    values.emplace_back(u"Data", std::u16string_view(nested.Text()));
    values.emplace_back(u"Timeout", timeout);
    values.emplace_back(u"Mode", mode);
    values.emplace_back(u"Treatment", treatment);
    values.emplace_back(u"SingleCallTimeout", singleCallTimeout);
    CTextArchive archive;
    values.Serialize(archive);
    Bstr text;
    archive.GetText(&text);
    return text;
}

void CAAGroupHunter::LoadData(const Bstr& data)
{
    CTextArchive archive(data.View());
    AA::SerializedVector<AA::CInput> values;
    values.Deserialize(archive);
    // Without values nothing changes, not even the list.
    if (values.empty()) return;
    // A first value that is not a text holds no list.
    lines.clear();
    if (values[0].IsString()) {
        CTextArchive nested(values[0].Value().Str().View());
        AA::SerializedVector<AA::CSerializedString> names;
        names.Deserialize(nested);
        for (const auto& name : names) lines.emplace_back(std::u16string(name));
    }
    // Shorter data is accepted: settings beyond its end keep their present values.
    if (values.size() > 1) Take(values[1], timeout);
    if (values.size() > 2) Take(values[2], mode);
    if (values.size() > 3) Take(values[3], treatment);
    if (values.size() > 4) Take(values[4], singleCallTimeout);
}

HRESULT CAAGroupHunter::DeleteChild(std::int32_t shown)
{
    const std::int32_t real = RealTransition(shown);
    if (real >= 2) return Platform::E_FAIL;
    // The busy exit cannot be deleted; S_FALSE tells that nothing was changed.
    if (real == 0) return Platform::S_FALSE;
    const TransitionFlags before = GetTransitionFlags();
    SetTransitionEnabled(1, false);
    MarkTransitionChange(1, before, GetTransitionFlags());
    ApplyTransitionTargets(-1);
    SendToPages(1, 1);
    SendToPages(0, -1);
    return Platform::S_OK;
}

void CAAGroupHunter::ValidateTransition(std::int32_t n, Bstr* text)
{
    // Only the state itself (n below 0) is checked; otherwise text is left untouched.
    if (n < 0 && lines.empty()) *text = LoadModuleString(IDS_USERS_LIST_EMPTY);
}

} // namespace KELvo::FlowStep
