#include "Components/ProfileStoreDataLayers/PersonalRulesData/RuleSet.h"

#include "Components/Common/Module/ComErrors.h"
#include "Components/ProfileStoreDataLayers/PersonalRulesData/PersonalRulesErrors.h"
#include "Components/ProfileStoreDataLayers/PersonalRulesData/RuleStrings.h"

#include <algorithm>

namespace KELvo::PersonalRules {

using Platform::E_FAIL;
using Platform::E_POINTER;

namespace {

[[noreturn]] void Fail(HRESULT hr, const char* expression)
{
    ThrowAssertionFailed(hr, expression);
}

template <class List>
auto FindById(List& list, std::int32_t id)
{
    return std::find_if(list.begin(), list.end(), [id](const auto& r) { return r.pkID == id; });
}

template <class List>
bool Exists(const List& list, std::int32_t id)
{
    return FindById(list, id) != list.end();
}

template <class List>
std::int32_t MaxId(const List& list)
{
    std::int32_t top = 0;
    for (const auto& r : list) top = std::max(top, r.pkID);
    return top;
}

void CheckArray(std::int32_t n, const void* arr)
{
    if (n > 0 && !arr) ThrowComError(E_POINTER);
}

// Copies the selected records, at most nMax, into the caller's array. When a copy fails
// part way the records copied so far are emptied again, so the caller owns nothing.
template <class Record, class T, class Select>
void ListOut(const std::vector<Record>& list, Select select, std::int32_t nMax, std::int32_t* nLen, T* arr)
{
    if (!nLen) ThrowComError(E_POINTER);
    *nLen = 0;
    CheckArray(nMax, arr);
    std::int32_t n = 0;
    try {
        for (const Record& r : list) {
            if (n >= nMax) break;
            if (!select(r)) continue;
            r.CopyTo(&arr[n]);
            ++n;
        }
    } catch (...) {
        for (std::int32_t i = 0; i < n; ++i) arr[i] = T{};
        throw;
    }
    *nLen = n;
}

template <class Record, class T>
void ListOutPointers(const std::vector<const Record*>& list, std::int32_t nMax, std::int32_t* nLen, T* arr)
{
    if (!nLen) ThrowComError(E_POINTER);
    *nLen = 0;
    CheckArray(nMax, arr);
    std::int32_t n = 0;
    try {
        for (const Record* r : list) {
            if (n >= nMax) break;
            r->CopyTo(&arr[n]);
            ++n;
        }
    } catch (...) {
        for (std::int32_t i = 0; i < n; ++i) arr[i] = T{};
        throw;
    }
    *nLen = n;
}

constexpr auto kAll = [](const auto&) { return true; };

} // namespace

void CRuleSet::Clear()
{
    m_Policy.clear();
    m_Caller.clear();
    m_TimeInterval.clear();
    m_Forward.clear();
    m_Greeting.clear();
    m_TimeEntry.clear();
    m_ForwardEntry.clear();
    m_GreetingEntry.clear();
    RecomputeCounters();
}

void CRuleSet::RecomputeCounters()
{
    m_PolicyCounter = MaxId(m_Policy);
    m_CallerCounter = MaxId(m_Caller);
    m_TimeIntervalCounter = MaxId(m_TimeInterval);
    m_ForwardCounter = MaxId(m_Forward);
    m_GreetingCounter = MaxId(m_Greeting);
}

void CRuleSet::AddInitialRules()
{
    try {
        const auto interval = [this](unsigned nameId, std::vector<TimeEntry> entries) {
            TimeInterval record{};
            record.eType = IT_REGULAR;
            record.bstrName = RuleString(nameId);
            try {
                AddTimeInterval(&record, static_cast<std::int32_t>(entries.size()), entries.data());
            } catch (const ComError&) {
            }
        };
        interval(kBusinessHoursName, {{0, 540, 1080, 62}});
        interval(kAlwaysName, {{0, 0, 1439, 127}});
        interval(kWeekendName, {{0, 1080, 1439, 32}, {0, 0, 1439, 65}, {0, 0, 540, 2}});
        interval(kAfterName, {{0, 1080, 1439, 30}, {0, 0, 540, 60}});
        const auto policy = [this](unsigned nameId, CONNECT_TYPE connect, std::int32_t flags) {
            CPolicy record;
            record.bstrName = RuleString(nameId);
            record.eConnect = connect;
            record.nFlags = flags;
            try {
                AddPolicy(&record);
            } catch (const ComError&) {
            }
        };
        policy(kBlackListName, CT_REJECT, 0);
        policy(kVipName, CT_OK, 31);
    } catch (...) {
        Fail(E_PR_INITIAL_RULES_FAILED, "FALSE");
    }
}

// --- policies ---------------------------------------------------------------------------

void CRuleSet::CheckPolicyReferences(const Policy* pPolicy) const
{
    for (std::int32_t forward : pPolicy->arrForward)
        if (forward != IDNull && !Exists(m_Forward, forward))
            Fail(E_PR_NO_REFERENCED_RECORD, "_ExistedForward(pPolicy->arrForward[i])");
    for (std::int32_t greeting : pPolicy->arrGreeting) {
        if (pPolicy->eType == PT_DEFAULT && greeting == IDNull)
            Fail(E_PR_NO_REFERENCED_RECORD, "pPolicy->arrGreeting[i] != IDNull");
        if (greeting != IDNull && !Exists(m_Greeting, greeting))
            Fail(E_PR_NO_REFERENCED_RECORD, "_ExistedGreeting(pPolicy->arrGreeting[i])");
    }
}

void CRuleSet::AddPolicy(Policy* pPolicy)
{
    if (!pPolicy) Fail(E_FAIL, "pPolicy != NULL");
    const auto isDefault = [](const CPolicy& p) { return p.eType == PT_DEFAULT; };
    if (pPolicy->eType == PT_DEFAULT && std::any_of(m_Policy.begin(), m_Policy.end(), isDefault))
        Fail(E_PR_DEFAULT_EXISTS, "_DefaultPolicyNotExist()");
    CheckPolicyReferences(pPolicy);
    CPolicy record(*pPolicy);
    record.pkID = m_PolicyCounter + 1;
    m_Policy.push_back(std::move(record));
    pPolicy->pkID = ++m_PolicyCounter;
}

void CRuleSet::EditPolicy(const Policy* pPolicy)
{
    if (!pPolicy) Fail(E_FAIL, "pPolicy != NULL");
    auto it = FindById(m_Policy, pPolicy->pkID);
    if (it == m_Policy.end()) Fail(E_PR_NO_RECORD, "it != Cont.end()");
    const auto otherDefault = [&](const CPolicy& p) { return p.eType == PT_DEFAULT && p.pkID != it->pkID; };
    if (pPolicy->eType == PT_DEFAULT && it->eType != PT_DEFAULT &&
        std::any_of(m_Policy.begin(), m_Policy.end(), otherDefault))
        Fail(E_PR_DEFAULT_EXISTS, "_DefaultPolicyNotExist()");
    CheckPolicyReferences(pPolicy);
    *it = *pPolicy;
}

void CRuleSet::RemovePolicy(std::int32_t PolicyID)
{
    auto it = FindById(m_Policy, PolicyID);
    if (it == m_Policy.end()) Fail(E_PR_NO_RECORD, "it != m_Policy.end()");
    if (std::any_of(m_Caller.begin(), m_Caller.end(), [&](const CCaller& c) { return c.fkPolicyID == PolicyID; }))
        Fail(E_PR_RECORD_IN_USE, "!_UsedPolicy(CPolicy(PolicyID))");
    m_Policy.erase(it);
}

const CPolicy& CRuleSet::PolicyById(std::int32_t id) const
{
    auto it = std::find_if(m_Policy.begin(), m_Policy.end(), [id](const CPolicy& p) { return p.pkID == id; });
    if (it == m_Policy.end()) Fail(E_PR_NO_RECORD, "it != Cont.end()");
    return *it;
}

void CRuleSet::GetPolicy(Policy* pPolicy) const
{
    if (!pPolicy) Fail(E_FAIL, "pPolicy != NULL");
    const std::int32_t id = pPolicy->pkID;
    *pPolicy = Policy{};
    PolicyById(id).CopyTo(pPolicy);
}

void CRuleSet::GetPolicyList(std::int32_t nMax, std::int32_t* nLen, Policy* arr) const
{
    ListOut(m_Policy, kAll, nMax, nLen, arr);
}

const CPolicy& CRuleSet::DefaultPolicy()
{
    auto it = std::find_if(m_Policy.begin(), m_Policy.end(), [](const CPolicy& p) { return p.eType == PT_DEFAULT; });
    if (it != m_Policy.end()) return *it;
    CPolicy record;
    record.pkID = ++m_PolicyCounter;
    record.eType = PT_DEFAULT;
    record.eConnect = CT_OK;
    record.nFlags = 5;
    m_Policy.push_back(std::move(record));
    return m_Policy.back();
}

void CRuleSet::GetDefaultPolicy(Policy* pPolicy)
{
    if (!pPolicy) Fail(E_FAIL, "pPolicy != NULL");
    const std::int32_t id = DefaultPolicy().pkID;
    if (PolicyById(id).arrGreeting[0] == IDNull) {
        Greeting greeting{};
        AddGreeting(&greeting, 0, nullptr);
        FindById(m_Policy, id)->arrGreeting[0] = greeting.pkID;
    }
    DefaultTimeInterval();
    *pPolicy = Policy{};
    PolicyById(id).CopyTo(pPolicy);
}

// --- callers ----------------------------------------------------------------------------

void CRuleSet::AddCaller(Caller* pCaller)
{
    if (!pCaller) Fail(E_FAIL, "pCaller != NULL");
    if (pCaller->fkPolicyID != IDNull && !Exists(m_Policy, pCaller->fkPolicyID))
        Fail(E_PR_NO_REFERENCED_RECORD, "_ExistedPolicy(pCaller->fkPolicyID)");
    CCaller record(*pCaller);
    record.pkID = m_CallerCounter + 1;
    m_Caller.push_back(std::move(record));
    pCaller->pkID = ++m_CallerCounter;
}

void CRuleSet::EditCaller(const Caller* pCaller)
{
    if (!pCaller) Fail(E_FAIL, "pCaller != NULL");
    auto it = FindById(m_Caller, pCaller->pkID);
    if (it == m_Caller.end()) Fail(E_PR_NO_RECORD, "it != Cont.end()");
    if (pCaller->fkPolicyID != IDNull && !Exists(m_Policy, pCaller->fkPolicyID))
        Fail(E_PR_NO_REFERENCED_RECORD, "_ExistedPolicy(pCaller->fkPolicyID)");
    *it = *pCaller;
}

void CRuleSet::RemoveCaller(std::int32_t CallerID)
{
    auto it = FindById(m_Caller, CallerID);
    if (it == m_Caller.end()) Fail(E_PR_NO_RECORD, "it != m_Caller.end()");
    m_Caller.erase(it);
}

void CRuleSet::GetCallerList(std::int32_t PolicyID, std::int32_t nMax, std::int32_t* nLen, Caller* arr) const
{
    ListOut(m_Caller, [PolicyID](const CCaller& c) { return c.fkPolicyID == PolicyID; }, nMax, nLen, arr);
}

void CRuleSet::AddCallerList(std::int32_t PolicyID, std::int32_t n, Caller* arr)
{
    if (PolicyID != IDNull && !Exists(m_Policy, PolicyID)) Fail(E_PR_NO_REFERENCED_RECORD, "_ExistedPolicy(PolicyID)");
    CheckArray(n, arr);
    for (std::int32_t i = 0; i < n; ++i) {
        CCaller record(arr[i]);
        record.pkID = m_CallerCounter + 1;
        record.fkPolicyID = PolicyID;
        m_Caller.push_back(std::move(record));
        arr[i].pkID = ++m_CallerCounter;
        arr[i].fkPolicyID = PolicyID;
    }
}

void CRuleSet::RemoveCallerByPolicy(std::int32_t PolicyID)
{
    std::erase_if(m_Caller, [PolicyID](const CCaller& c) { return c.fkPolicyID == PolicyID; });
}

void CRuleSet::GetCallerListAll(std::int32_t nMax, std::int32_t* nLen, Caller* arr) const
{
    ListOut(m_Caller, kAll, nMax, nLen, arr);
}

// --- time intervals ---------------------------------------------------------------------

void CRuleSet::AddTimeInterval(TimeInterval* pTimeInterval, std::int32_t n, TimeEntry* arr)
{
    if (!pTimeInterval) Fail(E_FAIL, "pTimeInterval != NULL");
    const auto isDefault = [](const CTimeInterval2& t) { return t.eType == IT_DEFAULT; };
    if (pTimeInterval->eType == IT_DEFAULT && std::any_of(m_TimeInterval.begin(), m_TimeInterval.end(), isDefault))
        Fail(E_PR_DEFAULT_EXISTS, "_DefaultTimeIntervalNotExist()");
    CheckArray(n, arr);
    const std::int32_t id = m_TimeIntervalCounter + 1;
    std::vector<CTimeEntry> entries;
    CTimeInterval2 record(*pTimeInterval);
    record.pkID = id;
    for (std::int32_t i = 0; i < n; ++i) {
        entries.emplace_back(arr[i]);
        entries.back().fkTimeIntervalID = id;
    }
    m_TimeEntry.insert(m_TimeEntry.end(), entries.begin(), entries.end());
    m_TimeInterval.push_back(std::move(record));
    m_TimeIntervalCounter = id;
    pTimeInterval->pkID = id;
    for (std::int32_t i = 0; i < n; ++i) arr[i].fkTimeIntervalID = id;
}

void CRuleSet::EditTimeInterval(const TimeInterval* pTimeInterval, std::int32_t n, TimeEntry* arr)
{
    if (!pTimeInterval) Fail(E_FAIL, "pTimeInterval != NULL");
    auto it = FindById(m_TimeInterval, pTimeInterval->pkID);
    if (it == m_TimeInterval.end()) Fail(E_PR_NO_RECORD, "it != Cont.end()");
    CheckArray(n, arr);
    const std::int32_t id = it->pkID;
    *it = *pTimeInterval;
    std::erase_if(m_TimeEntry, [id](const CTimeEntry& e) { return e.fkTimeIntervalID == id; });
    for (std::int32_t i = 0; i < n; ++i) {
        arr[i].fkTimeIntervalID = id;
        m_TimeEntry.emplace_back(arr[i]);
    }
}

void CRuleSet::RemoveTimeInterval(std::int32_t TimeIntervalID)
{
    auto it = FindById(m_TimeInterval, TimeIntervalID);
    if (it == m_TimeInterval.end()) Fail(E_PR_NO_RECORD, "it != m_TimeInterval.end()");
    const auto names = [TimeIntervalID](const auto& e) { return e.fkTimeIntervalID == TimeIntervalID; };
    if (std::any_of(m_ForwardEntry.begin(), m_ForwardEntry.end(), names) ||
        std::any_of(m_GreetingEntry.begin(), m_GreetingEntry.end(), names))
        Fail(E_PR_RECORD_IN_USE, "!_UsedTimeInterval(CTimeInterval2(TimeIntervalID))");
    std::erase_if(m_TimeEntry, names);
    m_TimeInterval.erase(it);
}

void CRuleSet::GetTimeIntervalList(std::int32_t nMax, std::int32_t* nLen, TimeInterval* arr) const
{
    ListOut(m_TimeInterval, kAll, nMax, nLen, arr);
}

void CRuleSet::GetTimeEntryList(std::int32_t TimeIntervalID, std::int32_t nMax, std::int32_t* nLen,
                                TimeEntry* arr) const
{
    ListOut(m_TimeEntry, [TimeIntervalID](const CTimeEntry& e) { return e.fkTimeIntervalID == TimeIntervalID; }, nMax,
            nLen, arr);
}

void CRuleSet::GetTimeEntryListAll(std::int32_t nMax, std::int32_t* nLen, TimeEntry* arr) const
{
    ListOut(m_TimeEntry, kAll, nMax, nLen, arr);
}

CTimeInterval2& CRuleSet::DefaultTimeInterval()
{
    auto it = std::find_if(m_TimeInterval.begin(), m_TimeInterval.end(),
                           [](const CTimeInterval2& t) { return t.eType == IT_DEFAULT; });
    if (it != m_TimeInterval.end()) return *it;
    CTimeInterval2 record;
    record.pkID = ++m_TimeIntervalCounter;
    record.eType = IT_DEFAULT;
    m_TimeInterval.push_back(std::move(record));
    return m_TimeInterval.back();
}

void CRuleSet::GetDefaultTimeInterval(TimeInterval* pTimeInterval)
{
    if (!pTimeInterval) Fail(E_FAIL, "pTimeInterval != NULL");
    const CTimeInterval2& found = DefaultTimeInterval();
    *pTimeInterval = TimeInterval{};
    found.CopyTo(pTimeInterval);
}

// --- forwards ---------------------------------------------------------------------------

void CRuleSet::ReplaceForwardEntries(std::int32_t ForwardID, std::int32_t n, ForwardEntry* arr)
{
    CheckArray(n, arr);
    for (std::int32_t j = 0; j < n; ++j)
        if (!Exists(m_TimeInterval, arr[j].fkTimeIntervalID))
            Fail(E_PR_NO_REFERENCED_RECORD, "_ExistedTimeInterval(arrForward[j].fkTimeIntervalID)");
    std::vector<CForwardEntry> entries;
    for (std::int32_t j = 0; j < n; ++j) {
        entries.emplace_back(arr[j]);
        entries.back().fkForwardID = ForwardID;
    }
    std::erase_if(m_ForwardEntry, [ForwardID](const CForwardEntry& e) { return e.fkForwardID == ForwardID; });
    m_ForwardEntry.insert(m_ForwardEntry.end(), entries.begin(), entries.end());
    for (std::int32_t j = 0; j < n; ++j) arr[j].fkForwardID = ForwardID;
}

void CRuleSet::AddForward(Forward* pForward, std::int32_t n, ForwardEntry* arr)
{
    if (!pForward) Fail(E_FAIL, "pForward != NULL");
    const std::int32_t id = m_ForwardCounter + 1;
    // Entries of the new identity cannot exist yet, so replacing them only appends.
    ReplaceForwardEntries(id, n, arr);
    CForward record(*pForward);
    record.pkID = id;
    m_Forward.push_back(std::move(record));
    m_ForwardCounter = id;
    pForward->pkID = id;
}

void CRuleSet::EditForward(const Forward* pForward, std::int32_t n, ForwardEntry* arr)
{
    if (!pForward) Fail(E_FAIL, "pForward != NULL");
    auto it = FindById(m_Forward, pForward->pkID);
    if (it == m_Forward.end()) Fail(E_PR_NO_RECORD, "it != Cont.end()");
    // The name goes in before the entries are judged: a rejected entry list leaves it.
    it->bstrName = pForward->bstrName;
    ReplaceForwardEntries(it->pkID, n, arr);
}

void CRuleSet::EditForwardEntryList(std::int32_t ForwardID, std::int32_t n, ForwardEntry* arr)
{
    if (!Exists(m_Forward, ForwardID)) Fail(E_PR_NO_RECORD, "it != Cont.end()");
    ReplaceForwardEntries(ForwardID, n, arr);
}

void CRuleSet::RemoveForward(std::int32_t ForwardID)
{
    auto it = FindById(m_Forward, ForwardID);
    if (it == m_Forward.end()) Fail(E_PR_NO_RECORD, "it != m_Forward.end()");
    const auto names = [ForwardID](const CPolicy& p) {
        return std::find(std::begin(p.arrForward), std::end(p.arrForward), ForwardID) != std::end(p.arrForward);
    };
    if (std::any_of(m_Policy.begin(), m_Policy.end(), names)) Fail(E_PR_RECORD_IN_USE, "!_UsedForward(CForward(ForwardID))");
    std::erase_if(m_ForwardEntry, [ForwardID](const CForwardEntry& e) { return e.fkForwardID == ForwardID; });
    m_Forward.erase(it);
}

void CRuleSet::GetForwardEntryList(std::int32_t ForwardID, std::int32_t nMax, std::int32_t* nLen,
                                   ForwardEntry* arr) const
{
    std::vector<const CForwardEntry*> selected;
    for (const CForwardEntry& e : m_ForwardEntry) {
        if (static_cast<std::int32_t>(selected.size()) >= nMax) break;
        if (e.fkForwardID == ForwardID) selected.push_back(&e);
    }
    std::stable_sort(selected.begin(), selected.end(),
                     [](const CForwardEntry* a, const CForwardEntry* b) { return a->nNumber < b->nNumber; });
    ListOutPointers(selected, nMax, nLen, arr);
}

void CRuleSet::GetForwardListAll(std::int32_t nMax, std::int32_t* nLen, Forward* arr) const
{
    ListOut(m_Forward, kAll, nMax, nLen, arr);
}

void CRuleSet::GetForwardEntryListAll(std::int32_t nMax, std::int32_t* nLen, ForwardEntry* arr) const
{
    ListOut(m_ForwardEntry, kAll, nMax, nLen, arr);
}

void CRuleSet::RemoveForwardByPolicy(std::int32_t PolicyID)
{
    CPolicy edited = PolicyById(PolicyID);
    std::int32_t held[std::size(edited.arrForward)];
    std::copy(std::begin(edited.arrForward), std::end(edited.arrForward), held);
    std::fill(std::begin(edited.arrForward), std::end(edited.arrForward), IDNull);
    try {
        EditPolicy(&edited);
    } catch (const ComError&) {
    }
    // A forward still named by another policy (or by another case of this one) stays.
    for (std::int32_t forward : held) {
        if (forward == IDNull) continue;
        try {
            RemoveForward(forward);
        } catch (const ComError&) {
        }
    }
}

// --- greetings --------------------------------------------------------------------------

void CRuleSet::ReplaceGreetingEntries(std::int32_t GreetingID, std::int32_t n, GreetingEntry* arr)
{
    std::vector<CGreetingEntry> entries;
    for (std::int32_t j = 0; j < n; ++j) {
        entries.emplace_back(arr[j]);
        entries.back().fkGreetingID = GreetingID;
    }
    std::erase_if(m_GreetingEntry, [GreetingID](const CGreetingEntry& e) { return e.fkGreetingID == GreetingID; });
    m_GreetingEntry.insert(m_GreetingEntry.end(), entries.begin(), entries.end());
    for (std::int32_t j = 0; j < n; ++j) arr[j].fkGreetingID = GreetingID;
}

namespace {
template <class List>
void CheckGreetingEntries(const List& intervals, std::int32_t n, const GreetingEntry* arr)
{
    CheckArray(n, arr);
    for (std::int32_t j = 0; j < n; ++j)
        if (!Exists(intervals, arr[j].fkTimeIntervalID))
            Fail(E_PR_NO_REFERENCED_RECORD, "_ExistedTimeInterval(arrGreeting[j].fkTimeIntervalID)");
}
} // namespace

void CRuleSet::AddGreeting(Greeting* pGreeting, std::int32_t n, GreetingEntry* arr)
{
    if (!pGreeting) Fail(E_FAIL, "pGreeting != NULL");
    CheckGreetingEntries(m_TimeInterval, n, arr);
    const std::int32_t id = m_GreetingCounter + 1;
    CGreeting record(*pGreeting);
    record.pkID = id;
    ReplaceGreetingEntries(id, n, arr);
    m_Greeting.push_back(std::move(record));
    m_GreetingCounter = id;
    pGreeting->pkID = id;
}

void CRuleSet::EditGreeting(const Greeting* pGreeting, std::int32_t n, GreetingEntry* arr)
{
    if (!pGreeting) Fail(E_FAIL, "pGreeting != NULL");
    auto it = FindById(m_Greeting, pGreeting->pkID);
    if (it == m_Greeting.end()) Fail(E_PR_NO_RECORD, "it != Cont.end()");
    CheckGreetingEntries(m_TimeInterval, n, arr);
    it->bstrName = pGreeting->bstrName;
    ReplaceGreetingEntries(it->pkID, n, arr);
}

void CRuleSet::RemoveGreeting(std::int32_t GreetingID)
{
    auto it = FindById(m_Greeting, GreetingID);
    if (it == m_Greeting.end()) Fail(E_PR_NO_RECORD, "it != m_Greeting.end()");
    if (std::any_of(m_Policy.begin(), m_Policy.end(), [GreetingID](const CPolicy& p) { return p.arrGreeting[0] == GreetingID; }))
        Fail(E_PR_RECORD_IN_USE, "!_UsedGreeting(CGreeting(GreetingID))");
    std::erase_if(m_GreetingEntry, [GreetingID](const CGreetingEntry& e) { return e.fkGreetingID == GreetingID; });
    m_Greeting.erase(it);
}

void CRuleSet::GetGreetingEntryList(std::int32_t GreetingID, std::int32_t nMax, std::int32_t* nLen,
                                    GreetingEntry* arr) const
{
    ListOut(m_GreetingEntry, [GreetingID](const CGreetingEntry& e) { return e.fkGreetingID == GreetingID; }, nMax, nLen,
            arr);
}

void CRuleSet::GetGreetingListAll(std::int32_t nMax, std::int32_t* nLen, Greeting* arr) const
{
    ListOut(m_Greeting, kAll, nMax, nLen, arr);
}

void CRuleSet::GetGreetingEntryListAll(std::int32_t nMax, std::int32_t* nLen, GreetingEntry* arr) const
{
    ListOut(m_GreetingEntry, kAll, nMax, nLen, arr);
}

void CRuleSet::RemoveGreetingByPolicy(std::int32_t PolicyID)
{
    CPolicy edited = PolicyById(PolicyID);
    const std::int32_t held = edited.arrGreeting[0];
    edited.arrGreeting[0] = IDNull;
    try {
        EditPolicy(&edited); // the default policy keeps its greeting
    } catch (const ComError&) {
    }
    if (held == IDNull) return;
    try {
        RemoveGreeting(held);
    } catch (const ComError&) {
    }
}

void CRuleSet::GetGreetingIDList(std::int32_t nMax, std::int32_t* nLen, std::int32_t* arr) const
{
    if (!nLen) ThrowComError(E_POINTER);
    *nLen = 0;
    CheckArray(nMax, arr);
    std::int32_t n = 0;
    for (const CGreeting& g : m_Greeting) {
        if (n >= nMax) break;
        arr[n++] = g.pkID;
    }
    *nLen = n;
}

} // namespace KELvo::PersonalRules
