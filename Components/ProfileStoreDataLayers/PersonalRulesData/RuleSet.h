// One user's rule set: the record lists in insertion order, the identity counters, and the
// operations on them with the consistency rules each enforces before it changes anything.
// Breaches are raised as ComError with "Assertion failed - " and the broken condition.
// Not thread-safe: the data object that holds a rule set serialises the calls.
#pragma once
#include "Components/ProfileStoreDataLayers/PersonalRulesData/Records.h"
#include "Platform/Com/Variant.h"

#include <cstdint>
#include <vector>

namespace KELvo::PersonalRules {

class CRuleSet {
public:
    std::vector<CPolicy> m_Policy;
    std::vector<CCaller> m_Caller;
    std::vector<CTimeInterval2> m_TimeInterval;
    std::vector<CForward> m_Forward;
    std::vector<CGreeting> m_Greeting;
    std::vector<CTimeEntry> m_TimeEntry;
    std::vector<CForwardEntry> m_ForwardEntry;
    std::vector<CGreetingEntry> m_GreetingEntry;

    // Empties every list and sets the counters back.
    void Clear();
    // Sets each counter to the largest identity of its list (0 for an empty one).
    void RecomputeCounters();
    // The six records a new user starts with (four intervals, two policies).
    void AddInitialRules();

    // Editing and listing; see the type library's IDataObj for the arguments.
    void AddPolicy(Policy* pPolicy);
    void EditPolicy(const Policy* pPolicy);
    void RemovePolicy(std::int32_t PolicyID);
    void GetPolicy(Policy* pPolicy) const;
    void GetPolicyList(std::int32_t nMax, std::int32_t* nLen, Policy* arr) const;
    void AddCaller(Caller* pCaller);
    void EditCaller(const Caller* pCaller);
    void RemoveCaller(std::int32_t CallerID);
    void GetCallerList(std::int32_t PolicyID, std::int32_t nMax, std::int32_t* nLen, Caller* arr) const;
    void AddCallerList(std::int32_t PolicyID, std::int32_t n, Caller* arr);
    void RemoveCallerByPolicy(std::int32_t PolicyID);
    void AddTimeInterval(TimeInterval* pTimeInterval, std::int32_t n, TimeEntry* arr);
    void EditTimeInterval(const TimeInterval* pTimeInterval, std::int32_t n, TimeEntry* arr);
    void RemoveTimeInterval(std::int32_t TimeIntervalID);
    void GetTimeIntervalList(std::int32_t nMax, std::int32_t* nLen, TimeInterval* arr) const;
    void GetTimeEntryList(std::int32_t TimeIntervalID, std::int32_t nMax, std::int32_t* nLen, TimeEntry* arr) const;
    void AddForward(Forward* pForward, std::int32_t n, ForwardEntry* arr);
    void EditForward(const Forward* pForward, std::int32_t n, ForwardEntry* arr);
    void EditForwardEntryList(std::int32_t ForwardID, std::int32_t n, ForwardEntry* arr);
    void RemoveForward(std::int32_t ForwardID);
    void GetForwardEntryList(std::int32_t ForwardID, std::int32_t nMax, std::int32_t* nLen, ForwardEntry* arr) const;
    void RemoveForwardByPolicy(std::int32_t PolicyID);
    void AddGreeting(Greeting* pGreeting, std::int32_t n, GreetingEntry* arr);
    void EditGreeting(const Greeting* pGreeting, std::int32_t n, GreetingEntry* arr);
    void RemoveGreeting(std::int32_t GreetingID);
    void GetGreetingEntryList(std::int32_t GreetingID, std::int32_t nMax, std::int32_t* nLen, GreetingEntry* arr) const;
    void RemoveGreetingByPolicy(std::int32_t PolicyID);
    void GetGreetingIDList(std::int32_t nMax, std::int32_t* nLen, std::int32_t* arr) const;
    void GetDefaultPolicy(Policy* pPolicy);
    void GetDefaultTimeInterval(TimeInterval* pTimeInterval);
    void CheckCallerAmbiguity(const Policy* pPolicy, const Caller* pCaller, Policy* pPolicyAmb) const;
    void GetForwardListAll(std::int32_t nMax, std::int32_t* nLen, Forward* arr) const;
    void GetForwardEntryListAll(std::int32_t nMax, std::int32_t* nLen, ForwardEntry* arr) const;
    void GetTimeEntryListAll(std::int32_t nMax, std::int32_t* nLen, TimeEntry* arr) const;
    void GetGreetingListAll(std::int32_t nMax, std::int32_t* nLen, Greeting* arr) const;
    void GetGreetingEntryListAll(std::int32_t nMax, std::int32_t* nLen, GreetingEntry* arr) const;
    void GetCallerListAll(std::int32_t nMax, std::int32_t* nLen, Caller* arr) const;

    // Identification and the time filter (a minute of the day, a day mask with bit 0 Sunday).
    bool NeedAskPIN(const Caller* pCaller) const;
    // The policy of the first caller matching loosely whose policy's PIN equals pin; 0 when none.
    std::int32_t FindPolicyID(const Caller* pCaller, const Platform::Bstr& pin) const;
    void GetForwardEntryListAllowTime(std::int32_t ForwardID, std::int32_t CurTime, std::int32_t nDays,
                                      std::int32_t nMax, std::int32_t* nLen, ForwardEntry* arr);
    void GetGreetingEntryListAllowTime(std::int32_t GreetingID, std::int32_t CurTime, std::int32_t nDays,
                                       std::int32_t nMax, std::int32_t* nLen, GreetingEntry* arr);
    // VT_ARRAY | VT_BSTR, lower bound 0, possibly of no element.
    Platform::Variant GetForwardPhoneList(std::int32_t ForwardID, std::int32_t CurTime, std::int32_t nDays);
    Platform::Variant GetGreetingFileList(std::int32_t GreetingID, std::int32_t CurTime, std::int32_t nDays);
    // The numbers of the forward valid at the time, in order; none when there are no forward
    // entries at all.
    std::vector<Platform::Bstr> ValidForwardNumbers(std::int32_t ForwardID, std::int32_t CurTime, std::int32_t nDays);
    // The file of the greeting's first valid entry at the time; null when none.
    Platform::Bstr FirstValidGreetingFile(std::int32_t GreetingID, std::int32_t CurTime, std::int32_t nDays);
    // The default policy, appended when there is none (without greeting).
    const CPolicy& DefaultPolicy();
    const CPolicy& PolicyById(std::int32_t id) const;

private:
    CTimeInterval2& DefaultTimeInterval();
    std::vector<std::int32_t> ActiveIntervals(std::int32_t CurTime, std::int32_t nDays);
    std::vector<const CForwardEntry*> ValidForwardEntries(std::int32_t ForwardID, std::int32_t CurTime,
                                                          std::int32_t nDays, std::size_t limit);
    std::vector<const CGreetingEntry*> ValidGreetingEntries(std::int32_t GreetingID, std::int32_t CurTime,
                                                            std::int32_t nDays, std::size_t limit);
    void CheckPolicyReferences(const Policy* pPolicy) const;
    void ReplaceForwardEntries(std::int32_t ForwardID, std::int32_t n, ForwardEntry* arr);
    void ReplaceGreetingEntries(std::int32_t GreetingID, std::int32_t n, GreetingEntry* arr);

    std::int32_t m_PolicyCounter = 0;
    std::int32_t m_CallerCounter = 0;
    std::int32_t m_TimeIntervalCounter = 0;
    std::int32_t m_ForwardCounter = 0;
    std::int32_t m_GreetingCounter = 0;
};

} // namespace KELvo::PersonalRules
