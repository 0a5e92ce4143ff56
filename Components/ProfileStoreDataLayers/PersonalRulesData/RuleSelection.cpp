// Which rules apply to a call: the callers that stand for a calling party, the PIN a policy
// asks for, and the entries of forwards and greetings that are valid at a minute of a
// weekday.
#include "Components/ProfileStoreDataLayers/PersonalRulesData/RuleSet.h"

#include "Components/Common/Module/ComErrors.h"
#include "Components/ProfileStoreDataLayers/PersonalRulesData/CallerMatching.h"
#include "Components/ProfileStoreDataLayers/PersonalRulesData/PersonalRulesErrors.h"
#include "Platform/Com/SafeArray.h"

#include <algorithm>

namespace KELvo::PersonalRules {

using Platform::Bstr;
using Platform::Variant;

bool CRuleSet::NeedAskPIN(const Caller* pCaller) const
{
    if (!pCaller) ThrowAssertionFailed(Platform::E_FAIL, "pCaller != NULL");
    for (const CCaller& c : m_Caller) {
        // Only the callers that stand for this party are judged by their policy: a caller
        // of another party whose policy is gone does not stop the search.
        if (!MatchLoosely(c, *pCaller)) continue;
        if (PinIsSet(PolicyById(c.fkPolicyID).bstrPin)) return true;
    }
    return false;
}

std::int32_t CRuleSet::FindPolicyID(const Caller* pCaller, const Bstr& pin) const
{
    if (!pCaller) ThrowAssertionFailed(Platform::E_FAIL, "pCaller != NULL");
    for (const CCaller& c : m_Caller) {
        if (!MatchLoosely(c, *pCaller)) continue;
        const CPolicy& policy = PolicyById(c.fkPolicyID);
        if (PinsEqual(policy.bstrPin, pin)) return policy.pkID;
    }
    return IDNull;
}

void CRuleSet::CheckCallerAmbiguity(const Policy* pPolicy, const Caller* pCaller, Policy* pPolicyAmb) const
{
    if (!pPolicy) ThrowAssertionFailed(Platform::E_FAIL, "pPolicy != NULL");
    if (!pCaller) ThrowAssertionFailed(Platform::E_FAIL, "pCaller != NULL");
    if (!pPolicyAmb) ThrowAssertionFailed(Platform::E_FAIL, "pPolicyAmb != NULL");
    *pPolicyAmb = Policy{};
    for (const CCaller& c : m_Caller) {
        if (!MatchStrictly(c, *pCaller)) continue;
        const CPolicy& policy = PolicyById(c.fkPolicyID);
        if (policy.pkID == pPolicy->pkID) continue;
        if (PinsEqual(policy.bstrPin, pPolicy->bstrPin)) {
            policy.CopyTo(pPolicyAmb);
            ThrowAssertionFailed(E_PR_CALLER_AMBIGUITY, "_CallerNoAmbiguity(CCaller(pCaller), CPolicy(pPolicy), pPolicyAmb)");
        }
    }
}

std::vector<std::int32_t> CRuleSet::ActiveIntervals(std::int32_t CurTime, std::int32_t nDays)
{
    std::vector<std::int32_t> active;
    for (const CTimeEntry& e : m_TimeEntry)
        if (e.tmFrom <= CurTime && CurTime <= e.tmTo && (e.nDays & nDays) != 0) active.push_back(e.fkTimeIntervalID);
    active.push_back(DefaultTimeInterval().pkID);
    return active;
}

std::vector<const CForwardEntry*> CRuleSet::ValidForwardEntries(std::int32_t ForwardID, std::int32_t CurTime,
                                                                std::int32_t nDays, std::size_t limit)
{
    const std::vector<std::int32_t> active = ActiveIntervals(CurTime, nDays);
    std::vector<const CForwardEntry*> valid;
    for (const CForwardEntry& e : m_ForwardEntry) {
        if (valid.size() >= limit) break;
        if (e.fkForwardID == ForwardID && std::ranges::find(active, e.fkTimeIntervalID) != active.end())
            valid.push_back(&e);
    }
    std::stable_sort(valid.begin(), valid.end(),
                     [](const CForwardEntry* a, const CForwardEntry* b) { return a->nNumber < b->nNumber; });
    return valid;
}

std::vector<const CGreetingEntry*> CRuleSet::ValidGreetingEntries(std::int32_t GreetingID, std::int32_t CurTime,
                                                                  std::int32_t nDays, std::size_t limit)
{
    const std::vector<std::int32_t> active = ActiveIntervals(CurTime, nDays);
    std::vector<const CGreetingEntry*> valid;
    for (const CGreetingEntry& e : m_GreetingEntry) {
        if (valid.size() >= limit) break;
        if (e.fkGreetingID == GreetingID && std::ranges::find(active, e.fkTimeIntervalID) != active.end())
            valid.push_back(&e);
    }
    return valid;
}

namespace {
template <class Record, class T>
void CopyOut(const std::vector<const Record*>& selected, std::int32_t* nLen, T* arr)
{
    std::int32_t n = 0;
    try {
        for (const Record* r : selected) r->CopyTo(&arr[n++]);
    } catch (...) {
        for (std::int32_t i = 0; i < n; ++i) arr[i] = T{};
        throw;
    }
    *nLen = n;
}

std::size_t Limit(std::int32_t nMax)
{
    return nMax > 0 ? static_cast<std::size_t>(nMax) : 0;
}

Variant BstrArray(const std::vector<Bstr>& items)
{
    Platform::SafeArray array(Platform::VT_BSTR, static_cast<Platform::ULONG>(items.size()), 0);
    for (std::size_t i = 0; i < items.size(); ++i) array.Elements()[i] = Variant(items[i]);
    return Variant::FromArray(std::move(array));
}
} // namespace

void CRuleSet::GetForwardEntryListAllowTime(std::int32_t ForwardID, std::int32_t CurTime, std::int32_t nDays,
                                            std::int32_t nMax, std::int32_t* nLen, ForwardEntry* arr)
{
    if (!nLen) ThrowComError(Platform::E_POINTER);
    *nLen = 0;
    if (nMax > 0 && !arr) ThrowComError(Platform::E_POINTER);
    CopyOut(ValidForwardEntries(ForwardID, CurTime, nDays, Limit(nMax)), nLen, arr);
}

void CRuleSet::GetGreetingEntryListAllowTime(std::int32_t GreetingID, std::int32_t CurTime, std::int32_t nDays,
                                             std::int32_t nMax, std::int32_t* nLen, GreetingEntry* arr)
{
    if (!nLen) ThrowComError(Platform::E_POINTER);
    *nLen = 0;
    if (nMax > 0 && !arr) ThrowComError(Platform::E_POINTER);
    CopyOut(ValidGreetingEntries(GreetingID, CurTime, nDays, Limit(nMax)), nLen, arr);
}

std::vector<Bstr> CRuleSet::ValidForwardNumbers(std::int32_t ForwardID, std::int32_t CurTime, std::int32_t nDays)
{
    std::vector<Bstr> numbers;
    if (m_ForwardEntry.empty()) return numbers;
    for (const CForwardEntry* e : ValidForwardEntries(ForwardID, CurTime, nDays, SIZE_MAX))
        numbers.push_back(e->bstrNumber);
    return numbers;
}

Bstr CRuleSet::FirstValidGreetingFile(std::int32_t GreetingID, std::int32_t CurTime, std::int32_t nDays)
{
    const auto valid = ValidGreetingEntries(GreetingID, CurTime, nDays, 1);
    return valid.empty() ? Bstr() : valid.front()->bstrFile;
}

Variant CRuleSet::GetForwardPhoneList(std::int32_t ForwardID, std::int32_t CurTime, std::int32_t nDays)
{
    return BstrArray(ValidForwardNumbers(ForwardID, CurTime, nDays));
}

Variant CRuleSet::GetGreetingFileList(std::int32_t GreetingID, std::int32_t CurTime, std::int32_t nDays)
{
    std::vector<Bstr> files;
    for (const CGreetingEntry* e : ValidGreetingEntries(GreetingID, CurTime, nDays, SIZE_MAX))
        files.push_back(e->bstrFile);
    return BstrArray(files);
}

} // namespace KELvo::PersonalRules
