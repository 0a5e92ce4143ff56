// The in-memory rule set of one user as the data manager hands it out: IDataObj edits and
// lists the records, IDataObjHandle initialises, packs, copies and commits it and runs the
// snapshot transactions, and IPolicyDataObj is the view of the policy chosen for one call.
//
// Every method of the three interfaces holds the object's own re-entrant lock for its whole
// duration. Clone and the transaction methods call into the new or snapshot object while
// holding it; those objects never call back.
#pragma once
#include "Components/ProfileStoreDataLayers/PersonalRulesData/DataObjHandle.h"
#include "Components/Common/Module/ModuleLock.h"
#include "Components/ProfileStoreDataLayers/PersonalRulesData/RuleSet.h"
#include "Platform/Com/DispatchTable.h"
#include "Platform/Com/Object.h"

#include <mutex>

namespace KELvo::PersonalRules {

using Platform::Bstr;
using Platform::ComPtr;
using Platform::HRESULT;
using Platform::Variant;
using Platform::VARIANT_BOOL;

// One object carries both the editable rule set and the policy view, so the two share m_rules, the
// captured time and the lock. IDispatch is listed by way of IPolicyDataObj, the one interface here
// that is given a DispatchImpl.
class CDataObj final : public Platform::ComObject<CDataObj, IDataObj, Platform::Via<Platform::IDispatch, IPolicyDataObj>,
                                                  Platform::DispatchImpl<IPolicyDataObj>, IDataObjHandle> {
public:
    static constexpr bool aggregatable = false;

    // A default-constructed object is not yet usable data: m_initialized is false and the request
    // type is RT_READ until they are changed.
    CDataObj() = default;

    // IDataObjHandle
    HRESULT Init(REQUEST_TYPE eRequest, const Bstr& text) override;
    // Not const although it reads, because taking m_lock changes the mutex. The same holds for the
    // other getters of the three interfaces.
    HRESULT GetData(Bstr* text) override;
    HRESULT GetUser(Bstr* user) override;
    HRESULT PutUser(const Bstr& user) override;
    HRESULT GetLine(Bstr* line) override;
    HRESULT PutLine(const Bstr& line) override;
    HRESULT GetRequestType(REQUEST_TYPE* eRequest) override;
    // The copy comes back as an IDataObjHandle, so a caller who wants to edit or list its records
    // has to ask it for IDataObj.
    HRESULT Clone(IDataObjHandle** clone) override;
    HRESULT BeginTrans() override;
    HRESULT CommitTrans() override;
    HRESULT RollbackTrans() override;
    // The handle lands in a ComPtr, which owns a reference. Two objects naming each other as
    // previous would therefore keep each other alive until one link is cleared.
    HRESULT PutPrevHandle(IDataObjHandle* prev) override;
    HRESULT GetPrevHandle(IDataObjHandle** prev) override;

    // IDataObj
    HRESULT AddPolicy(Policy* pPolicy) override;
    // The record is const here but not in AddPolicy: adding may write back into the caller's
    // record, editing may not. The caller, interval, forward and greeting pairs follow the same
    // pattern.
    HRESULT EditPolicy(const Policy* pPolicy) override;
    HRESULT RemovePolicy(std::int32_t PolicyID) override;
    // There is no separate identifier parameter, so the one record both names the policy wanted
    // and receives the result. GetCaller has the same shape.
    HRESULT GetPolicy(Policy* pPolicy) override;
    // The array belongs to the caller and nMax travels with it; the length is reported apart from
    // it through nLen. The other list methods that fill an array keep this convention.
    HRESULT GetPolicyList(std::int32_t nMax, std::int32_t* nLen, Policy* arr) override;
    HRESULT AddCaller(Caller* pCaller) override;
    HRESULT EditCaller(const Caller* pCaller) override;
    HRESULT RemoveCaller(std::int32_t CallerID) override;
    HRESULT GetCaller(Caller* pCaller) override;
    HRESULT GetCallerList(std::int32_t PolicyID, std::int32_t nMax, std::int32_t* nLen, Caller* arr) override;
    HRESULT AddCallerList(std::int32_t PolicyID, std::int32_t n, Caller* arr) override;
    HRESULT RemoveCallerByPolicy(std::int32_t PolicyID) override;
    HRESULT AddTimeInterval(TimeInterval* pTimeInterval, std::int32_t n, TimeEntry* arr) override;
    HRESULT EditTimeInterval(const TimeInterval* pTimeInterval, std::int32_t n, TimeEntry* arr) override;
    HRESULT RemoveTimeInterval(std::int32_t TimeIntervalID) override;
    HRESULT GetTimeIntervalList(std::int32_t nMax, std::int32_t* nLen, TimeInterval* arr) override;
    HRESULT GetTimeEntryList(std::int32_t TimeIntervalID, std::int32_t nMax, std::int32_t* nLen,
                             TimeEntry* arr) override;
    HRESULT AddForward(Forward* pForward, std::int32_t n, ForwardEntry* arr) override;
    HRESULT EditForward(const Forward* pForward, std::int32_t n, ForwardEntry* arr) override;
    HRESULT EditForwardEntryList(std::int32_t ForwardID, std::int32_t n, ForwardEntry* arr) override;
    HRESULT RemoveForward(std::int32_t ForwardID) override;
    HRESULT GetForwardEntryList(std::int32_t ForwardID, std::int32_t nMax, std::int32_t* nLen,
                                ForwardEntry* arr) override;
    // The time is an argument, so the answer depends on what the caller passes and not on
    // m_curTime and m_curDays.
    HRESULT GetForwardEntryListAllowTime(std::int32_t ForwardID, std::int32_t CurTime, std::int32_t nDays,
                                         std::int32_t nMax, std::int32_t* nLen, ForwardEntry* arr) override;
    HRESULT RemoveForwardByPolicy(std::int32_t PolicyID) override;
    HRESULT AddGreeting(Greeting* pGreeting, std::int32_t n, GreetingEntry* arr) override;
    HRESULT EditGreeting(const Greeting* pGreeting, std::int32_t n, GreetingEntry* arr) override;
    HRESULT RemoveGreeting(std::int32_t GreetingID) override;
    HRESULT GetGreetingEntryList(std::int32_t GreetingID, std::int32_t nMax, std::int32_t* nLen,
                                 GreetingEntry* arr) override;
    HRESULT GetGreetingEntryListAllowTime(std::int32_t GreetingID, std::int32_t CurTime, std::int32_t nDays,
                                          std::int32_t nMax, std::int32_t* nLen, GreetingEntry* arr) override;
    HRESULT RemoveGreetingByPolicy(std::int32_t PolicyID) override;
    HRESULT GetGreetingIDList(std::int32_t nMax, std::int32_t* nLen, std::int32_t* arr) override;
    HRESULT GetDefaultPolicy(Policy* pPolicy) override;
    HRESULT GetDefaultTimeInterval(TimeInterval* pTimeInterval) override;
    // This overload takes a caller record. The one in IPolicyDataObj takes a phone string, so the
    // argument type alone decides which interface's method is called.
    HRESULT NeedAskPIN(const Caller* pCaller, VARIANT_BOOL* bAsk) override;
    HRESULT GetPolicyID(const Caller* pCaller, const Bstr& bstrPin, std::int32_t* PolicyID) override;
    HRESULT GetForwardPhoneList(std::int32_t ForwardID, std::int32_t CurTime, std::int32_t nDays,
                                Variant* pList) override;
    HRESULT GetGreetingFileList(std::int32_t GreetingID, std::int32_t CurTime, std::int32_t nDays,
                                Variant* pList) override;
    HRESULT CheckCallerAmbiguity(const Policy* pPolicy, const Caller* pCaller, Policy* pPolicyAmb) override;
    HRESULT GetForwardListAll(std::int32_t nMax, std::int32_t* nLen, Forward* arr) override;
    HRESULT GetForwardEntryListAll(std::int32_t nMax, std::int32_t* nLen, ForwardEntry* arr) override;
    HRESULT GetTimeEntryListAll(std::int32_t nMax, std::int32_t* nLen, TimeEntry* arr) override;
    HRESULT GetGreetingListAll(std::int32_t nMax, std::int32_t* nLen, Greeting* arr) override;
    HRESULT GetGreetingEntryListAll(std::int32_t nMax, std::int32_t* nLen, GreetingEntry* arr) override;
    HRESULT GetCallerListAll(std::int32_t nMax, std::int32_t* nLen, Caller* arr) override;

    // IPolicyDataObj
    HRESULT get_PolicyType(POLICY_TYPE* pVal) override;
    HRESULT get_ConnectType(CONNECT_TYPE* pVal) override;
    HRESULT get_Flag(std::int32_t nFlag, VARIANT_BOOL* pVal) override;
    HRESULT get_Pin(Bstr* pVal) override;
    // No time or policy is passed: the result rests on the current policy and the time already
    // captured in this object, so the caller has to be identified first for it to mean anything.
    HRESULT ForwardPhoneList(FORWARD_TYPE eType, Variant* pList) override;
    HRESULT get_GreetingFile(Bstr* pVal) override;
    HRESULT NeedAskPIN(const Bstr& bstrPhone, VARIANT_BOOL* bAsk) override;
    HRESULT Identify(const Bstr& bstrPin, const Bstr& bstrPhone, VARIANT_BOOL* bIdentified) override;
    HRESULT ForwardPhoneList2(FORWARD_TYPE eType, Variant* pList) override;
    HRESULT get_RingPattern(std::int32_t* pVal) override;
    HRESULT get_PolicyName(Bstr* pVal) override;
    HRESULT get_PolicyID(std::int32_t* pVal) override;

private:
    // Runs the body under the object's lock at the interface boundary.
    template <class F>
    HRESULT Guarded(F&& body);
    // A const method cannot lock m_lock, which is not mutable, so it has to be called with the
    // lock already held, as from inside a Guarded body.
    Bstr Packed() const;
    // The numbers of the current policy's forward for the case, at the captured time.
    std::vector<Bstr> CurrentForwardNumbers(FORWARD_TYPE eType);

    // Re-entrant so that a method holding the lock can call another public method of the same
    // object on the same thread. With a plain mutex such a nested call would deadlock.
    std::recursive_mutex m_lock;
    // A member, so that its lifetime is exactly that of the object.
    CModuleLock m_moduleLock;
    CRuleSet m_rules;
    REQUEST_TYPE m_eRequest = RT_READ;
    bool m_initialized = false;
    bool m_empty = false;
    Bstr m_user;
    Bstr m_line;
    // Held by value and not as a pointer into m_rules, so adding or removing records cannot leave
    // it dangling. It also means that an edit of the stored policy does not show here by itself.
    // Until one is chosen it holds the CPolicy defaults, PT_REGULAR and CT_OK.
    CPolicy m_currentPolicy;
    // The captured minute of the day, hour * 60 + minute, so 13:45 is 825. It is kept with
    // m_curDays so that successive questions about one call are answered for the same moment, even
    // when the clock passes an interval's edge between them.
    std::int32_t m_curTime = 0;
    std::int32_t m_curDays = 0;
    // Owns a reference, so the previous object lives at least as long as it is stored here.
    ComPtr<IDataObjHandle> m_pPrevDataObjHandle;
};

} // namespace KELvo::PersonalRules
