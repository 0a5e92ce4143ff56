// The campaign manager's objects. It keeps nothing of its own: a campaign is a queue of the
// distributor, a request a restorable customer session of type "Outbound" in it, and every
// setting a property of one of them, so every read goes to the distributor at the time of
// the call and every write is made there at once.
//
// Objects made for a desktop client through the facade act with the distributor as the
// server (the client was admitted by the facade's role check); the flag passes from the
// catalogue to every object made from it.
#pragma once
#include "Components/Acd/Common/CampaignSettings.h"
#include "Components/Acd/Common/NumberValidation.h"
#include "Components/Acd/Outbound/CampaignPlanner/CampaignPlanner.h"
#include "Components/Acd/QueueEngine/QueueEngine.h"
#include "Platform/Com/Dispatch.h"
#include "Platform/Com/ErrorInfo.h"
#include "Platform/Com/Object.h"
#include "Platform/Sync/TimerQueue.h"

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace KELvo::Outbound::Planner {

using Platform::Bstr;
using Platform::ComPtr;
using Platform::HRESULT;
using Platform::Variant;
using namespace KELvo::Acd;

// The session type of requests.
inline constexpr char16_t kRequestSessionType[] = u"Outbound";
// Milliseconds a request collection lives after the end of its last call.
inline constexpr std::uint32_t kCollectionLifetimeMs = 180000;

// Runs a method body at the COM boundary, as the server when asked.
HRESULT Boundary(bool asServer, const std::function<void()>& body) noexcept;

// Whether the queue is a campaign (Outbound or OutboundPredictive); a failure to read its
// type raises.
bool IsCampaign(IACDQueue* queue);

// The settings that apply to the first of the three that holds a "CampaignProperties"
// text (null ones are passed over); false when none does. Raises on a text that cannot be
// read.
bool LoadStoredSettings(IACDCustomerSession* session, IACDQueue* queue, IACDConnection* connection,
                        CCampaignSettings& out);

// The do-not-call lists of the identifiers that the outbound module's list manager knows,
// in identifier order; a failure to reach the manager raises.
std::vector<ComPtr<ZEZOutboundDNCList>> ResolveDncLists(const CCampaignSettings& settings);

// The settings object of a campaign, a request or the distributor-wide defaults.
class COutboundCampaignProperties final
    : public Platform::ComObject<COutboundCampaignProperties, Platform::DispatchImpl<ZEZOutboundCampaignProperties>,
                                 Platform::Via<Platform::IDispatch, ZEZOutboundCampaignProperties>,
                                 Platform::ISupportErrorInfo> {
public:
    struct Binding {
        ComPtr<IACDCustomerSession> session;
        ComPtr<IACDQueue> queue;
        ComPtr<IACDConnection> connection;
        ComPtr<IActivationTime> activation;
    };
    // Loads the settings from the first source that holds them; raises.
    COutboundCampaignProperties(Binding binding, bool asServer);

    const CCampaignSettings& Settings() const { return s_; }

    HRESULT ApplyChanges() override;
    HRESULT get_ApplicationPhoneNumber(Bstr* pValue) override;
    HRESULT put_ApplicationPhoneNumber(const Bstr& Value) override;
    HRESULT get_InitialPriority(std::int32_t* pValue) override;
    HRESULT put_InitialPriority(std::int32_t Value) override;
    HRESULT get_ConnectedPriority(std::int32_t* pValue) override;
    HRESULT put_ConnectedPriority(std::int32_t Value) override;
    HRESULT get_StartTime(Platform::DATE* pValue) override;
    HRESULT put_StartTime(Platform::DATE Value) override;
    HRESULT get_EndTime(Platform::DATE* pValue) override;
    HRESULT put_EndTime(Platform::DATE Value) override;
    HRESULT get_RecurrenceType(std::int32_t* pValue) override;
    HRESULT put_RecurrenceType(std::int32_t Value) override;
    HRESULT get_RecurrenceFlags(std::int32_t* pValue) override;
    HRESULT put_RecurrenceFlags(std::int32_t Value) override;
    HRESULT get_RecurrencePeriod(std::int32_t* pValue) override;
    HRESULT put_RecurrencePeriod(std::int32_t Value) override;
    HRESULT get_BusyRedialTimeout(std::int32_t* pValue) override;
    HRESULT put_BusyRedialTimeout(std::int32_t Value) override;
    HRESULT get_NoAnswerRedialTimeout(std::int32_t* pValue) override;
    HRESULT put_NoAnswerRedialTimeout(std::int32_t Value) override;
    HRESULT get_NoAnswerAttempts(std::int32_t* pValue) override;
    HRESULT put_NoAnswerAttempts(std::int32_t Value) override;
    HRESULT get_BusyAttempts(std::int32_t* pValue) override;
    HRESULT put_BusyAttempts(std::int32_t Value) override;
    HRESULT get_DailyNoAnswerAttempts(std::int32_t* pValue) override;
    HRESULT put_DailyNoAnswerAttempts(std::int32_t Value) override;
    HRESULT get_FirstDayNoAnswerAttempts(std::int32_t* pValue) override;
    HRESULT put_FirstDayNoAnswerAttempts(std::int32_t Value) override;
    HRESULT get_BusyPriorityDecrement(std::int32_t* pValue) override;
    HRESULT put_BusyPriorityDecrement(std::int32_t Value) override;
    HRESULT get_NoAnswerPriorityDecrement(std::int32_t* pValue) override;
    HRESULT put_NoAnswerPriorityDecrement(std::int32_t Value) override;
    HRESULT get_PreviewTimeout(std::int32_t* pValue) override;
    HRESULT put_PreviewTimeout(std::int32_t Value) override;
    HRESULT get_PreviewModeEnabled(Platform::VARIANT_BOOL* pValue) override;
    HRESULT put_PreviewModeEnabled(Platform::VARIANT_BOOL Value) override;
    HRESULT get_DailyBusyAttempts(std::int32_t* pValue) override;
    HRESULT put_DailyBusyAttempts(std::int32_t Value) override;
    HRESULT get_FirstDayBusyAttempts(std::int32_t* pValue) override;
    HRESULT put_FirstDayBusyAttempts(std::int32_t Value) override;
    HRESULT get_IsScheduled(Platform::VARIANT_BOOL* pValue) override;
    HRESULT put_IsScheduled(Platform::VARIANT_BOOL Value) override;
    HRESULT GetNextStartTime(Platform::DATE dCalculationBase, Platform::DATE* pValue) override;
    HRESULT GetNextEndTime(Platform::DATE dCalculationBase, Platform::DATE* pValue) override;
    HRESULT IsInSchedule(Platform::DATE dCalculationBase, Platform::VARIANT_BOOL* pValue) override;
    HRESULT get_PhoneNumberPrefix(Bstr* pValue) override;
    HRESULT put_PhoneNumberPrefix(const Bstr& Value) override;
    HRESULT get_CallerID(Bstr* pValue) override;
    HRESULT put_CallerID(const Bstr& Value) override;
    HRESULT get_CallerIDName(Bstr* pValue) override;
    HRESULT put_CallerIDName(const Bstr& Value) override;
    HRESULT get_NoAnswerTimeout(std::int32_t* pValue) override;
    HRESULT put_NoAnswerTimeout(std::int32_t Value) override;
    HRESULT get_DialingMode(OCM_DialingMode* pValue) override;
    HRESULT put_DialingMode(OCM_DialingMode Value) override;
    HRESULT get_PlayCallProgressTone(Platform::VARIANT_BOOL* pValue) override;
    HRESULT put_PlayCallProgressTone(Platform::VARIANT_BOOL Value) override;
    HRESULT get_RequiredOccupancyRate(std::int32_t* pValue) override;
    HRESULT put_RequiredOccupancyRate(std::int32_t Value) override;
    HRESULT get_MaxAbandonedRate(std::int32_t* pValue) override;
    HRESULT put_MaxAbandonedRate(std::int32_t Value) override;
    HRESULT GetMaxAttemptsCount(DialingAttemptResult result, std::int32_t* pValue) override;
    HRESULT SetMaxAttemptsCount(DialingAttemptResult result, std::int32_t Value) override;
    HRESULT GetMaxDailyAttemptsCount(DialingAttemptResult result, std::int32_t* pValue) override;
    HRESULT SetMaxDailyAttemptsCount(DialingAttemptResult result, std::int32_t Value) override;
    HRESULT GetMaxFirstDayAttemptsCount(DialingAttemptResult result, std::int32_t* pValue) override;
    HRESULT SetMaxFirstDayAttemptsCount(DialingAttemptResult result, std::int32_t Value) override;
    HRESULT GetRedialTimeout(DialingAttemptResult result, std::int32_t* pValue) override;
    HRESULT SetRedialTimeout(DialingAttemptResult result, std::int32_t Value) override;
    HRESULT GetPriorityDecrement(DialingAttemptResult result, std::int32_t* pValue) override;
    HRESULT SetPriorityDecrement(DialingAttemptResult result, std::int32_t Value) override;
    HRESULT get_MaxAgentAnswerWaitTime(std::int32_t* pValue) override;
    HRESULT put_MaxAgentAnswerWaitTime(std::int32_t Value) override;
    HRESULT get_EnableMultiDial(Platform::VARIANT_BOOL* pValue) override;
    HRESULT put_EnableMultiDial(Platform::VARIANT_BOOL Value) override;
    HRESULT get_dncLists(Variant* pValue) override;
    HRESULT AddDNCList(ZEZOutboundDNCList* pList) override;
    HRESULT RemoveDNCList(ZEZOutboundDNCList* pList) override;
    HRESULT InterfaceSupportsErrorInfo(const Platform::IID& riid) override;

private:
    template <class T>
    HRESULT Get(T* out, T value);
    HRESULT Set(const std::function<void()>& change);
    HRESULT Rule(DialingAttemptResult result, std::int32_t CRedialRule::*field, std::int32_t* out);
    HRESULT SetRule(DialingAttemptResult result, std::int32_t CRedialRule::*field, std::int32_t value);
    HRESULT Schedule(const std::function<HRESULT(IActivationTime*)>& call);

    CCampaignSettings s_;
    bool changed_ = false;
    Binding b_;
    bool asServer_;
};

class COutboundCampaign;

// One request: a typed view over its customer session.
class COutboundCampaignRequest final
    : public Platform::ComObject<COutboundCampaignRequest, Platform::DispatchImpl<ZEZOutboundCampaignRequest>,
                                 Platform::Via<Platform::IDispatch, ZEZOutboundCampaignRequest>,
                                 Platform::ISupportErrorInfo> {
public:
    // With a campaign, or with the connection its campaign is made from on first need.
    COutboundCampaignRequest(ComPtr<IACDCustomerSession> session, ComPtr<COutboundCampaign> campaign,
                             ComPtr<IACDConnection> connection, bool asServer);

    HRESULT get_RequestID(Bstr* pValue) override;
    HRESULT get_Campaign(Platform::IDispatch** ppCampaign) override;
    HRESULT get_DisplayName(Bstr* pValue) override;
    HRESULT put_DisplayName(const Bstr& Value) override;
    HRESULT get_PhoneNumber(Bstr* pValue) override;
    HRESULT put_PhoneNumber(const Bstr& Value) override;
    HRESULT get_CustomerID(Bstr* pValue) override;
    HRESULT put_CustomerID(const Bstr& Value) override;
    HRESULT get_Property(const Bstr& Name, Variant* pValue) override;
    HRESULT put_Property(const Bstr& Name, const Variant* pValue) override;
    HRESULT get_NoAnswerAttempts(std::int32_t* pValue) override;
    HRESULT get_BusyAttempts(std::int32_t* pValue) override;
    HRESULT get_LastAttemptDate(Platform::DATE* pValue) override;
    HRESULT get_Properties(ZEZOutboundCampaignProperties** ppProperties) override;
    HRESULT get_Priority(std::int32_t* pValue) override;
    HRESULT put_Priority(std::int32_t Value) override;
    HRESULT ApplyChanges() override;
    HRESULT Terminate() override;
    HRESULT get_NextAttemptDate(Platform::DATE* pValue) override;
    HRESULT put_NextAttemptDate(Platform::DATE Value) override;
    HRESULT get_RequestData(Bstr* pValue) override;
    HRESULT get_CreationDate(Platform::DATE* pValue) override;
    HRESULT GetAttemptsCount(DialingAttemptResult result, std::int32_t* pValue) override;
    HRESULT InterfaceSupportsErrorInfo(const Platform::IID& riid) override;

private:
    ComPtr<COutboundCampaign> Campaign();
    ComPtr<COutboundCampaignProperties> MakeProperties();
    std::int32_t Attempts(int result);
    Bstr TextProperty(const char16_t* name);

    std::mutex lock_;
    ComPtr<IACDCustomerSession> session_;
    ComPtr<COutboundCampaign> campaign_;
    ComPtr<IACDConnection> connection_;
    bool asServer_;
};

// The requests of a campaign's queue, with paging, keyed searches and expiry.
class COutboundRequestCollection final
    : public Platform::ComObject<COutboundRequestCollection, Platform::DispatchImpl<ZEZOutboundRequestCollection>,
                                 Platform::Via<Platform::IDispatch, ZEZOutboundRequestCollection>,
                                 Platform::ISupportErrorInfo> {
public:
    COutboundRequestCollection(ComPtr<IACDCustomerSessionCollection> sessions, ComPtr<COutboundCampaign> campaign,
                               bool asServer);
    ~COutboundRequestCollection() override;

    HRESULT get_Count(std::int32_t* pCount) override;
    HRESULT get_Item(std::int32_t Index, Variant* pItem) override;
    HRESULT GetItems(std::int32_t StartFromIndex, std::int32_t MaxArraySize, Variant* pItems) override;
    HRESULT GetRequestByID(const Bstr& requestID, Variant* pRequest) override;
    HRESULT GetRequestsByCustomerID(const Bstr& customerID, Variant* pRequests) override;
    HRESULT GetRequestsByPhoneNumber(const Bstr& phoneNumber, Variant* pRequests) override;
    HRESULT GetRequestsByDisplayName(const Bstr& DisplayName, Variant* pRequests) override;
    HRESULT InterfaceSupportsErrorInfo(const Platform::IID& riid) override;

    // Arms the expiry once the collection is made (the first call re-arms it).
    void StartExpiry();

private:
    struct BstrLess {
        bool operator()(const Bstr& a, const Bstr& b) const;
    };
    using Index = std::multimap<Bstr, std::int32_t, BstrLess>;
    struct Expiry;

    // Runs a call: the expiry cancelled before it and scheduled again after it, whatever
    // the outcome; the collection's lock held and the sessions checked.
    HRESULT Call(const std::function<void(IACDCustomerSessionCollection*)>& body);
    void Search(Index COutboundRequestCollection::*index, const Bstr& key, Variant* out);
    Variant RequestAt(IACDCustomerSessionCollection* sessions, std::int32_t index);
    void BuildIndexes(IACDCustomerSessionCollection* sessions);

    std::mutex lock_;
    ComPtr<IACDCustomerSessionCollection> sessions_;
    ComPtr<COutboundCampaign> campaign_;
    bool asServer_;
    bool indexed_ = false;
    Index byPhone_, byName_, byCustomer_;
    std::shared_ptr<Expiry> expiry_;
};

// One campaign.
class COutboundCampaign final
    : public Platform::ComObject<COutboundCampaign, Platform::DispatchImpl<ZEZOutboundCampaign>,
                                 Platform::Via<Platform::IDispatch, ZEZOutboundCampaign>, Platform::ISupportErrorInfo> {
public:
    // Sets up the number checker for the queue's user; raises.
    COutboundCampaign(ComPtr<IACDQueue> queue, ComPtr<IACDConnection> connection, bool asServer);

    IACDQueue* Queue() const { return queue_.Get(); }
    IACDConnection* Connection() const { return connection_.Get(); }
    const CValidatorHolder& Checker() const { return checker_; }

    HRESULT get_DisplayName(Bstr* pValue) override;
    HRESULT put_DisplayName(const Bstr& Value) override;
    HRESULT get_CampaignID(Bstr* pValue) override;
    HRESULT get_Requests(ZEZOutboundRequestCollection** ppRequests) override;
    HRESULT AddRequest(const Bstr& phoneNumber, const Bstr& customerID, const Bstr& DisplayName,
                       ZEZOutboundCampaignRequest** ppRequest) override;
    HRESULT ImportRequests(const Variant* pPhoneNumberArray, const Variant* pCustomerIDArray,
                           const Variant* PropertiesNamesArray, const Variant* PropertiesValuesArray) override;
    HRESULT get_Properties(ZEZOutboundCampaignProperties** ppProperties) override;
    HRESULT get_Agents(Variant* pAgents) override;
    HRESULT AddAgent(const Bstr& LoginName) override;
    HRESULT RemoveAgent(const Bstr& LoginName) override;
    HRESULT get_IsStarted(Platform::VARIANT_BOOL* pValue) override;
    HRESULT Start() override;
    HRESULT Stop() override;
    HRESULT Terminate() override;
    HRESULT get_SimultaneousCallsLimit(std::int32_t* pValue) override;
    HRESULT put_SimultaneousCallsLimit(std::int32_t Value) override;
    HRESULT get_Statistics(Variant* pValue) override;
    HRESULT InterfaceSupportsErrorInfo(const Platform::IID& riid) override;

private:
    // The settings snapshot of a creation: the queue's, else the defaults of the
    // distributor, else the built-in ones.
    CCampaignSettings Snapshot() const;

    ComPtr<IACDQueue> queue_;
    ComPtr<IACDConnection> connection_;
    CValidatorHolder checker_;
    bool asServer_;
};

// The catalogue of campaigns (KELvo.CC.CampaignPlanner.1).
class CCampaignManager final
    : public Platform::ComObject<CCampaignManager, Platform::DispatchImpl<ZEZCampaignPlanner>,
                                 Platform::Via<Platform::IDispatch, ZEZCampaignPlanner>, Platform::ISupportErrorInfo> {
public:
    // Creates the distributor connection; raises.
    explicit CCampaignManager(bool asServer = false);
    static HRESULT Create(Platform::IUnknown* outer, Platform::REFIID riid, void** ppv);

    HRESULT get_Campaigns(Variant* pCampaigns) override;
    HRESULT GetCampaignByID(const Bstr& CampaignID, ZEZOutboundCampaign** ppCampaign) override;
    HRESULT AddCampaign(const Bstr& DisplayName, const Bstr& CampaignID, ZEZOutboundCampaign** ppCampaign) override;
    HRESULT RemoveCampaign(const Bstr& bstrCampaignID) override;
    HRESULT get_Agents(Variant* pAgents) override;
    HRESULT get_DefaultCampaignProperties(ZEZOutboundCampaignProperties** ppProperties) override;
    HRESULT GetPersonalCampaign(const Bstr& agentLogin, ZEZOutboundCampaign** ppCampaign) override;
    HRESULT get_DNCListManager(ZEZOutboundDNCListManager** ppManager) override;
    HRESULT InterfaceSupportsErrorInfo(const Platform::IID& riid) override;

private:
    ComPtr<IACDConnection> connection_;
    bool asServer_;
};

} // namespace KELvo::Outbound::Planner
