// Stand-ins of what the outbound module talks to before the rest of it is built: the
// distributor's customer sessions, queues, distributions, connection and agents, and the
// campaign manager's request and campaign properties (with the defaults of the campaign
// model). Each records what is asked of it as lines of text; every member a stand-in does
// not override answers E_NOTIMPL.
#pragma once
#include "Components/Acd/Common/CampaignSettings.h"
#include "Components/Acd/Outbound/OutDialer/OutDialer.h"
#include "Components/Acd/Outbound/OutDialer/OutDialerObject.h"
#include "Components/Acd/Outbound/OutDialer/OutboundRequestHandler.h"
#include "Components/Acd/QueueEngine/QueueEngine.h"
#include "Platform/Com/ConnectionPoint.h"
#include "Platform/Com/Dispatch.h"
#include "Platform/Com/Object.h"
#include "Platform/Service/ServiceManager.h"

#include <array>
#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace KELvo::Outbound::Testing {

using namespace KELvo::Acd;
using ::Platform::Bstr;
using ::Platform::ComPtr;
using ::Platform::HRESULT;
using ::Platform::Variant;

// Every member of ZEZOutboundCampaignProperties answers E_NOTIMPL until a stand-in overrides it.
struct ZEZOutboundCampaignPropertiesDefaults : KELvo::Outbound::ZEZOutboundCampaignProperties {
    ::Platform::HRESULT ApplyChanges() override { return ::Platform::E_NOTIMPL; }
    ::Platform::HRESULT get_ApplicationPhoneNumber(::Platform::Bstr*) override { return ::Platform::E_NOTIMPL; }
    ::Platform::HRESULT put_ApplicationPhoneNumber(const ::Platform::Bstr&) override { return ::Platform::E_NOTIMPL; }
    ::Platform::HRESULT get_InitialPriority(std::int32_t*) override { return ::Platform::E_NOTIMPL; }
    ::Platform::HRESULT put_InitialPriority(std::int32_t) override { return ::Platform::E_NOTIMPL; }
    ::Platform::HRESULT get_ConnectedPriority(std::int32_t*) override { return ::Platform::E_NOTIMPL; }
    ::Platform::HRESULT put_ConnectedPriority(std::int32_t) override { return ::Platform::E_NOTIMPL; }
    ::Platform::HRESULT get_StartTime(::Platform::DATE*) override { return ::Platform::E_NOTIMPL; }
    ::Platform::HRESULT put_StartTime(::Platform::DATE) override { return ::Platform::E_NOTIMPL; }
    ::Platform::HRESULT get_EndTime(::Platform::DATE*) override { return ::Platform::E_NOTIMPL; }
    ::Platform::HRESULT put_EndTime(::Platform::DATE) override { return ::Platform::E_NOTIMPL; }
    ::Platform::HRESULT get_RecurrenceType(std::int32_t*) override { return ::Platform::E_NOTIMPL; }
    ::Platform::HRESULT put_RecurrenceType(std::int32_t) override { return ::Platform::E_NOTIMPL; }
    ::Platform::HRESULT get_RecurrenceFlags(std::int32_t*) override { return ::Platform::E_NOTIMPL; }
    ::Platform::HRESULT put_RecurrenceFlags(std::int32_t) override { return ::Platform::E_NOTIMPL; }
    ::Platform::HRESULT get_RecurrencePeriod(std::int32_t*) override { return ::Platform::E_NOTIMPL; }
    ::Platform::HRESULT put_RecurrencePeriod(std::int32_t) override { return ::Platform::E_NOTIMPL; }
    ::Platform::HRESULT get_BusyRedialTimeout(std::int32_t*) override { return ::Platform::E_NOTIMPL; }
    ::Platform::HRESULT put_BusyRedialTimeout(std::int32_t) override { return ::Platform::E_NOTIMPL; }
    ::Platform::HRESULT get_NoAnswerRedialTimeout(std::int32_t*) override { return ::Platform::E_NOTIMPL; }
    ::Platform::HRESULT put_NoAnswerRedialTimeout(std::int32_t) override { return ::Platform::E_NOTIMPL; }
    ::Platform::HRESULT get_NoAnswerAttempts(std::int32_t*) override { return ::Platform::E_NOTIMPL; }
    ::Platform::HRESULT put_NoAnswerAttempts(std::int32_t) override { return ::Platform::E_NOTIMPL; }
    ::Platform::HRESULT get_BusyAttempts(std::int32_t*) override { return ::Platform::E_NOTIMPL; }
    ::Platform::HRESULT put_BusyAttempts(std::int32_t) override { return ::Platform::E_NOTIMPL; }
    ::Platform::HRESULT get_DailyNoAnswerAttempts(std::int32_t*) override { return ::Platform::E_NOTIMPL; }
    ::Platform::HRESULT put_DailyNoAnswerAttempts(std::int32_t) override { return ::Platform::E_NOTIMPL; }
    ::Platform::HRESULT get_FirstDayNoAnswerAttempts(std::int32_t*) override { return ::Platform::E_NOTIMPL; }
    ::Platform::HRESULT put_FirstDayNoAnswerAttempts(std::int32_t) override { return ::Platform::E_NOTIMPL; }
    ::Platform::HRESULT get_BusyPriorityDecrement(std::int32_t*) override { return ::Platform::E_NOTIMPL; }
    ::Platform::HRESULT put_BusyPriorityDecrement(std::int32_t) override { return ::Platform::E_NOTIMPL; }
    ::Platform::HRESULT get_NoAnswerPriorityDecrement(std::int32_t*) override { return ::Platform::E_NOTIMPL; }
    ::Platform::HRESULT put_NoAnswerPriorityDecrement(std::int32_t) override { return ::Platform::E_NOTIMPL; }
    ::Platform::HRESULT get_PreviewTimeout(std::int32_t*) override { return ::Platform::E_NOTIMPL; }
    ::Platform::HRESULT put_PreviewTimeout(std::int32_t) override { return ::Platform::E_NOTIMPL; }
    ::Platform::HRESULT get_PreviewModeEnabled(::Platform::VARIANT_BOOL*) override { return ::Platform::E_NOTIMPL; }
    ::Platform::HRESULT put_PreviewModeEnabled(::Platform::VARIANT_BOOL) override { return ::Platform::E_NOTIMPL; }
    ::Platform::HRESULT get_DailyBusyAttempts(std::int32_t*) override { return ::Platform::E_NOTIMPL; }
    ::Platform::HRESULT put_DailyBusyAttempts(std::int32_t) override { return ::Platform::E_NOTIMPL; }
    ::Platform::HRESULT get_FirstDayBusyAttempts(std::int32_t*) override { return ::Platform::E_NOTIMPL; }
    ::Platform::HRESULT put_FirstDayBusyAttempts(std::int32_t) override { return ::Platform::E_NOTIMPL; }
    ::Platform::HRESULT get_IsScheduled(::Platform::VARIANT_BOOL*) override { return ::Platform::E_NOTIMPL; }
    ::Platform::HRESULT put_IsScheduled(::Platform::VARIANT_BOOL) override { return ::Platform::E_NOTIMPL; }
    ::Platform::HRESULT GetNextStartTime(::Platform::DATE, ::Platform::DATE*) override { return ::Platform::E_NOTIMPL; }
    ::Platform::HRESULT GetNextEndTime(::Platform::DATE, ::Platform::DATE*) override { return ::Platform::E_NOTIMPL; }
    ::Platform::HRESULT IsInSchedule(::Platform::DATE, ::Platform::VARIANT_BOOL*) override { return ::Platform::E_NOTIMPL; }
    ::Platform::HRESULT get_PhoneNumberPrefix(::Platform::Bstr*) override { return ::Platform::E_NOTIMPL; }
    ::Platform::HRESULT put_PhoneNumberPrefix(const ::Platform::Bstr&) override { return ::Platform::E_NOTIMPL; }
    ::Platform::HRESULT get_CallerID(::Platform::Bstr*) override { return ::Platform::E_NOTIMPL; }
    ::Platform::HRESULT put_CallerID(const ::Platform::Bstr&) override { return ::Platform::E_NOTIMPL; }
    ::Platform::HRESULT get_CallerIDName(::Platform::Bstr*) override { return ::Platform::E_NOTIMPL; }
    ::Platform::HRESULT put_CallerIDName(const ::Platform::Bstr&) override { return ::Platform::E_NOTIMPL; }
    ::Platform::HRESULT get_NoAnswerTimeout(std::int32_t*) override { return ::Platform::E_NOTIMPL; }
    ::Platform::HRESULT put_NoAnswerTimeout(std::int32_t) override { return ::Platform::E_NOTIMPL; }
    ::Platform::HRESULT get_DialingMode(OCM_DialingMode*) override { return ::Platform::E_NOTIMPL; }
    ::Platform::HRESULT put_DialingMode(OCM_DialingMode) override { return ::Platform::E_NOTIMPL; }
    ::Platform::HRESULT get_PlayCallProgressTone(::Platform::VARIANT_BOOL*) override { return ::Platform::E_NOTIMPL; }
    ::Platform::HRESULT put_PlayCallProgressTone(::Platform::VARIANT_BOOL) override { return ::Platform::E_NOTIMPL; }
    ::Platform::HRESULT get_RequiredOccupancyRate(std::int32_t*) override { return ::Platform::E_NOTIMPL; }
    ::Platform::HRESULT put_RequiredOccupancyRate(std::int32_t) override { return ::Platform::E_NOTIMPL; }
    ::Platform::HRESULT get_MaxAbandonedRate(std::int32_t*) override { return ::Platform::E_NOTIMPL; }
    ::Platform::HRESULT put_MaxAbandonedRate(std::int32_t) override { return ::Platform::E_NOTIMPL; }
    ::Platform::HRESULT GetMaxAttemptsCount(DialingAttemptResult, std::int32_t*) override { return ::Platform::E_NOTIMPL; }
    ::Platform::HRESULT SetMaxAttemptsCount(DialingAttemptResult, std::int32_t) override { return ::Platform::E_NOTIMPL; }
    ::Platform::HRESULT GetMaxDailyAttemptsCount(DialingAttemptResult, std::int32_t*) override { return ::Platform::E_NOTIMPL; }
    ::Platform::HRESULT SetMaxDailyAttemptsCount(DialingAttemptResult, std::int32_t) override { return ::Platform::E_NOTIMPL; }
    ::Platform::HRESULT GetMaxFirstDayAttemptsCount(DialingAttemptResult, std::int32_t*) override { return ::Platform::E_NOTIMPL; }
    ::Platform::HRESULT SetMaxFirstDayAttemptsCount(DialingAttemptResult, std::int32_t) override { return ::Platform::E_NOTIMPL; }
    ::Platform::HRESULT GetRedialTimeout(DialingAttemptResult, std::int32_t*) override { return ::Platform::E_NOTIMPL; }
    ::Platform::HRESULT SetRedialTimeout(DialingAttemptResult, std::int32_t) override { return ::Platform::E_NOTIMPL; }
    ::Platform::HRESULT GetPriorityDecrement(DialingAttemptResult, std::int32_t*) override { return ::Platform::E_NOTIMPL; }
    ::Platform::HRESULT SetPriorityDecrement(DialingAttemptResult, std::int32_t) override { return ::Platform::E_NOTIMPL; }
    ::Platform::HRESULT get_MaxAgentAnswerWaitTime(std::int32_t*) override { return ::Platform::E_NOTIMPL; }
    ::Platform::HRESULT put_MaxAgentAnswerWaitTime(std::int32_t) override { return ::Platform::E_NOTIMPL; }
    ::Platform::HRESULT get_EnableMultiDial(::Platform::VARIANT_BOOL*) override { return ::Platform::E_NOTIMPL; }
    ::Platform::HRESULT put_EnableMultiDial(::Platform::VARIANT_BOOL) override { return ::Platform::E_NOTIMPL; }
    ::Platform::HRESULT get_dncLists(::Platform::Variant*) override { return ::Platform::E_NOTIMPL; }
    ::Platform::HRESULT AddDNCList(ZEZOutboundDNCList*) override { return ::Platform::E_NOTIMPL; }
    ::Platform::HRESULT RemoveDNCList(ZEZOutboundDNCList*) override { return ::Platform::E_NOTIMPL; }
};

// Every member of ZEZOutboundCampaignRequest answers E_NOTIMPL until a stand-in overrides it.
struct ZEZOutboundCampaignRequestDefaults : KELvo::Outbound::ZEZOutboundCampaignRequest {
    ::Platform::HRESULT get_RequestID(::Platform::Bstr*) override { return ::Platform::E_NOTIMPL; }
    ::Platform::HRESULT get_Campaign(::Platform::IDispatch**) override { return ::Platform::E_NOTIMPL; }
    ::Platform::HRESULT get_DisplayName(::Platform::Bstr*) override { return ::Platform::E_NOTIMPL; }
    ::Platform::HRESULT put_DisplayName(const ::Platform::Bstr&) override { return ::Platform::E_NOTIMPL; }
    ::Platform::HRESULT get_PhoneNumber(::Platform::Bstr*) override { return ::Platform::E_NOTIMPL; }
    ::Platform::HRESULT put_PhoneNumber(const ::Platform::Bstr&) override { return ::Platform::E_NOTIMPL; }
    ::Platform::HRESULT get_CustomerID(::Platform::Bstr*) override { return ::Platform::E_NOTIMPL; }
    ::Platform::HRESULT put_CustomerID(const ::Platform::Bstr&) override { return ::Platform::E_NOTIMPL; }
    ::Platform::HRESULT get_Property(const ::Platform::Bstr&, ::Platform::Variant*) override { return ::Platform::E_NOTIMPL; }
    ::Platform::HRESULT put_Property(const ::Platform::Bstr&, const ::Platform::Variant*) override { return ::Platform::E_NOTIMPL; }
    ::Platform::HRESULT get_NoAnswerAttempts(std::int32_t*) override { return ::Platform::E_NOTIMPL; }
    ::Platform::HRESULT get_BusyAttempts(std::int32_t*) override { return ::Platform::E_NOTIMPL; }
    ::Platform::HRESULT get_LastAttemptDate(::Platform::DATE*) override { return ::Platform::E_NOTIMPL; }
    ::Platform::HRESULT get_Properties(ZEZOutboundCampaignProperties**) override { return ::Platform::E_NOTIMPL; }
    ::Platform::HRESULT get_Priority(std::int32_t*) override { return ::Platform::E_NOTIMPL; }
    ::Platform::HRESULT put_Priority(std::int32_t) override { return ::Platform::E_NOTIMPL; }
    ::Platform::HRESULT ApplyChanges() override { return ::Platform::E_NOTIMPL; }
    ::Platform::HRESULT Terminate() override { return ::Platform::E_NOTIMPL; }
    ::Platform::HRESULT get_NextAttemptDate(::Platform::DATE*) override { return ::Platform::E_NOTIMPL; }
    ::Platform::HRESULT put_NextAttemptDate(::Platform::DATE) override { return ::Platform::E_NOTIMPL; }
    ::Platform::HRESULT get_RequestData(::Platform::Bstr*) override { return ::Platform::E_NOTIMPL; }
    ::Platform::HRESULT get_CreationDate(::Platform::DATE*) override { return ::Platform::E_NOTIMPL; }
    ::Platform::HRESULT GetAttemptsCount(DialingAttemptResult, std::int32_t*) override { return ::Platform::E_NOTIMPL; }
};

// Every member of IACDCustomerSession answers E_NOTIMPL until a stand-in overrides it.
struct IACDCustomerSessionDefaults : KELvo::Acd::IACDCustomerSession {
    ::Platform::HRESULT get_StartTime(::Platform::DATE*) override { return ::Platform::E_NOTIMPL; }
    ::Platform::HRESULT get_EndTime(::Platform::DATE*) override { return ::Platform::E_NOTIMPL; }
    ::Platform::HRESULT get_SessionID(::Platform::Bstr*) override { return ::Platform::E_NOTIMPL; }
    ::Platform::HRESULT get_Type(::Platform::Bstr*) override { return ::Platform::E_NOTIMPL; }
    ::Platform::HRESULT get_Property(const ::Platform::Bstr&, ::Platform::Variant*) override { return ::Platform::E_NOTIMPL; }
    ::Platform::HRESULT put_Property(const ::Platform::Bstr&, const ::Platform::Variant*) override { return ::Platform::E_NOTIMPL; }
    ::Platform::HRESULT Close() override { return ::Platform::E_NOTIMPL; }
    ::Platform::HRESULT get_RunTimeStatistics(::Platform::Variant*) override { return ::Platform::E_NOTIMPL; }
    ::Platform::HRESULT DoAction(const ::Platform::Bstr&, const ::Platform::Variant&, std::int32_t*) override { return ::Platform::E_NOTIMPL; }
    ::Platform::HRESULT get_State(std::int32_t*) override { return ::Platform::E_NOTIMPL; }
    ::Platform::HRESULT put_State(std::int32_t) override { return ::Platform::E_NOTIMPL; }
    ::Platform::HRESULT get_LastStateDate(::Platform::DATE*) override { return ::Platform::E_NOTIMPL; }
    ::Platform::HRESULT get_LastStateDuration(std::int32_t*) override { return ::Platform::E_NOTIMPL; }
    ::Platform::HRESULT get_IsAvailableForDistribution(::Platform::VARIANT_BOOL*) override { return ::Platform::E_NOTIMPL; }
    ::Platform::HRESULT SaveProperty(const ::Platform::Bstr&, const ::Platform::Variant&) override { return ::Platform::E_NOTIMPL; }
    ::Platform::HRESULT get_Address(::Platform::Bstr*) override { return ::Platform::E_NOTIMPL; }
    ::Platform::HRESULT put_Address(const ::Platform::Bstr&) override { return ::Platform::E_NOTIMPL; }
    ::Platform::HRESULT get_IsRestorable(::Platform::VARIANT_BOOL*) override { return ::Platform::E_NOTIMPL; }
    ::Platform::HRESULT put_IsRestorable(::Platform::VARIANT_BOOL) override { return ::Platform::E_NOTIMPL; }
    ::Platform::HRESULT get_Statistics(IACDRuntimeStatistics**) override { return ::Platform::E_NOTIMPL; }
    ::Platform::HRESULT get_CustomerID(::Platform::Bstr*) override { return ::Platform::E_NOTIMPL; }
    ::Platform::HRESULT put_CustomerID(const ::Platform::Bstr&) override { return ::Platform::E_NOTIMPL; }
    ::Platform::HRESULT get_Queue(IACDQueue**) override { return ::Platform::E_NOTIMPL; }
    ::Platform::HRESULT put_Queue(IACDQueue*) override { return ::Platform::E_NOTIMPL; }
    ::Platform::HRESULT get_Position(std::int32_t*) override { return ::Platform::E_NOTIMPL; }
    ::Platform::HRESULT get_Priority(double*) override { return ::Platform::E_NOTIMPL; }
    ::Platform::HRESULT get_RelativePriority(std::int32_t*) override { return ::Platform::E_NOTIMPL; }
    ::Platform::HRESULT put_RelativePriority(std::int32_t) override { return ::Platform::E_NOTIMPL; }
    ::Platform::HRESULT get_Unloaded(::Platform::VARIANT_BOOL*) override { return ::Platform::E_NOTIMPL; }
    ::Platform::HRESULT get_Unloadable(::Platform::VARIANT_BOOL*) override { return ::Platform::E_NOTIMPL; }
    ::Platform::HRESULT put_Unloadable(::Platform::VARIANT_BOOL) override { return ::Platform::E_NOTIMPL; }
    ::Platform::HRESULT get_ActivationTime(IActivationTime**) override { return ::Platform::E_NOTIMPL; }
    ::Platform::HRESULT get_Parties(IACDAgentSessionCollection**) override { return ::Platform::E_NOTIMPL; }
    ::Platform::HRESULT ChangeState(std::int32_t, IACDAgentSession*) override { return ::Platform::E_NOTIMPL; }
    ::Platform::HRESULT get_Properties(IACDProperties**) override { return ::Platform::E_NOTIMPL; }
};

// Every member of IACDAgentSession answers E_NOTIMPL until a stand-in overrides it.
struct IACDAgentSessionDefaults : KELvo::Acd::IACDAgentSession {
    ::Platform::HRESULT get_StartTime(::Platform::DATE*) override { return ::Platform::E_NOTIMPL; }
    ::Platform::HRESULT get_EndTime(::Platform::DATE*) override { return ::Platform::E_NOTIMPL; }
    ::Platform::HRESULT get_SessionID(::Platform::Bstr*) override { return ::Platform::E_NOTIMPL; }
    ::Platform::HRESULT get_Type(::Platform::Bstr*) override { return ::Platform::E_NOTIMPL; }
    ::Platform::HRESULT get_Property(const ::Platform::Bstr&, ::Platform::Variant*) override { return ::Platform::E_NOTIMPL; }
    ::Platform::HRESULT put_Property(const ::Platform::Bstr&, const ::Platform::Variant*) override { return ::Platform::E_NOTIMPL; }
    ::Platform::HRESULT Close() override { return ::Platform::E_NOTIMPL; }
    ::Platform::HRESULT get_RunTimeStatistics(::Platform::Variant*) override { return ::Platform::E_NOTIMPL; }
    ::Platform::HRESULT DoAction(const ::Platform::Bstr&, const ::Platform::Variant&, std::int32_t*) override { return ::Platform::E_NOTIMPL; }
    ::Platform::HRESULT get_State(std::int32_t*) override { return ::Platform::E_NOTIMPL; }
    ::Platform::HRESULT put_State(std::int32_t) override { return ::Platform::E_NOTIMPL; }
    ::Platform::HRESULT get_LastStateDate(::Platform::DATE*) override { return ::Platform::E_NOTIMPL; }
    ::Platform::HRESULT get_LastStateDuration(std::int32_t*) override { return ::Platform::E_NOTIMPL; }
    ::Platform::HRESULT get_IsAvailableForDistribution(::Platform::VARIANT_BOOL*) override { return ::Platform::E_NOTIMPL; }
    ::Platform::HRESULT SaveProperty(const ::Platform::Bstr&, const ::Platform::Variant&) override { return ::Platform::E_NOTIMPL; }
    ::Platform::HRESULT get_Address(::Platform::Bstr*) override { return ::Platform::E_NOTIMPL; }
    ::Platform::HRESULT put_Address(const ::Platform::Bstr&) override { return ::Platform::E_NOTIMPL; }
    ::Platform::HRESULT get_IsRestorable(::Platform::VARIANT_BOOL*) override { return ::Platform::E_NOTIMPL; }
    ::Platform::HRESULT put_IsRestorable(::Platform::VARIANT_BOOL) override { return ::Platform::E_NOTIMPL; }
    ::Platform::HRESULT get_Statistics(KELvo::Acd::IACDRuntimeStatistics**) override { return ::Platform::E_NOTIMPL; }
    ::Platform::HRESULT get_AgentInfo(KELvo::Acd::IACDAgent**) override { return ::Platform::E_NOTIMPL; }
    ::Platform::HRESULT get_Parties(KELvo::Acd::IACDCustomerSessionCollection**) override { return ::Platform::E_NOTIMPL; }
    ::Platform::HRESULT get_Workstation(KELvo::Acd::IACDWorkstation**) override { return ::Platform::E_NOTIMPL; }
    ::Platform::HRESULT get_Properties(KELvo::Acd::IACDProperties**) override { return ::Platform::E_NOTIMPL; }
    ::Platform::HRESULT CloseWithReason(std::int32_t, const ::Platform::Bstr&) override { return ::Platform::E_NOTIMPL; }
};

// Every member of IACDQueue answers E_NOTIMPL until a stand-in overrides it.
struct IACDQueueDefaults : KELvo::Acd::IACDQueue {
    ::Platform::HRESULT get_QueueID(::Platform::Bstr*) override { return ::Platform::E_NOTIMPL; }
    ::Platform::HRESULT get_DisplayName(::Platform::Bstr*) override { return ::Platform::E_NOTIMPL; }
    ::Platform::HRESULT put_DisplayName(const ::Platform::Bstr&) override { return ::Platform::E_NOTIMPL; }
    ::Platform::HRESULT get_Property(const ::Platform::Bstr&, ::Platform::Variant*) override { return ::Platform::E_NOTIMPL; }
    ::Platform::HRESULT put_Property(const ::Platform::Bstr&, const ::Platform::Variant*) override { return ::Platform::E_NOTIMPL; }
    ::Platform::HRESULT get_Algorithm(IACDAlgorithm**) override { return ::Platform::E_NOTIMPL; }
    ::Platform::HRESULT SetAlgorithm(const ::Platform::Bstr&, const ::Platform::Bstr&) override { return ::Platform::E_NOTIMPL; }
    ::Platform::HRESULT get_AlgorithmData(::Platform::Bstr*) override { return ::Platform::E_NOTIMPL; }
    ::Platform::HRESULT get_Sessions(IACDCustomerSessionCollection**) override { return ::Platform::E_NOTIMPL; }
    ::Platform::HRESULT OpenCustomerSession(const ::Platform::Bstr&, ::Platform::VARIANT_BOOL, IACDCustomerSession**) override { return ::Platform::E_NOTIMPL; }
    ::Platform::HRESULT OpenCustomerSessionEx(IACDSessionCreationParameters*, IACDCustomerSession**) override { return ::Platform::E_NOTIMPL; }
    ::Platform::HRESULT get_Agents(IACDAgentCollection**) override { return ::Platform::E_NOTIMPL; }
    ::Platform::HRESULT get_Statistics(IACDRuntimeStatistics**) override { return ::Platform::E_NOTIMPL; }
    ::Platform::HRESULT get_AgentAvailableStatus(std::int32_t*) override { return ::Platform::E_NOTIMPL; }
    ::Platform::HRESULT put_AgentAvailableStatus(std::int32_t) override { return ::Platform::E_NOTIMPL; }
    ::Platform::HRESULT get_DistributionLimit(std::int32_t*) override { return ::Platform::E_NOTIMPL; }
    ::Platform::HRESULT put_DistributionLimit(std::int32_t) override { return ::Platform::E_NOTIMPL; }
    ::Platform::HRESULT get_WaitingLimit(std::int32_t*) override { return ::Platform::E_NOTIMPL; }
    ::Platform::HRESULT put_WaitingLimit(std::int32_t) override { return ::Platform::E_NOTIMPL; }
    ::Platform::HRESULT get_Enabled(::Platform::VARIANT_BOOL*) override { return ::Platform::E_NOTIMPL; }
    ::Platform::HRESULT put_Enabled(::Platform::VARIANT_BOOL) override { return ::Platform::E_NOTIMPL; }
    ::Platform::HRESULT get_Properties(IACDProperties**) override { return ::Platform::E_NOTIMPL; }
    ::Platform::HRESULT get_Personal(::Platform::VARIANT_BOOL*) override { return ::Platform::E_NOTIMPL; }
    ::Platform::HRESULT ClearRequests() override { return ::Platform::E_NOTIMPL; }
    ::Platform::HRESULT get_ActivationTime(IActivationTime**) override { return ::Platform::E_NOTIMPL; }
    ::Platform::HRESULT BulkImport(const ::Platform::Bstr&, std::int32_t, const ::Platform::Variant&, const ::Platform::Variant&, const ::Platform::Variant&, const ::Platform::Variant&) override { return ::Platform::E_NOTIMPL; }
    ::Platform::HRESULT get_QueueType(ACDQueueType*) override { return ::Platform::E_NOTIMPL; }
    ::Platform::HRESULT put_QueueType(ACDQueueType) override { return ::Platform::E_NOTIMPL; }
};

// Every member of IACDDistribution answers E_NOTIMPL until a stand-in overrides it.
struct IACDDistributionDefaults : KELvo::Acd::IACDDistribution {
    ::Platform::HRESULT get_CustomerSession(IACDCustomerSession**) override { return ::Platform::E_NOTIMPL; }
    ::Platform::HRESULT get_AgentSession(IACDAgentSession**) override { return ::Platform::E_NOTIMPL; }
    ::Platform::HRESULT get_DistributionKind(ACDDistributionKind*) override { return ::Platform::E_NOTIMPL; }
    ::Platform::HRESULT Finish() override { return ::Platform::E_NOTIMPL; }
    ::Platform::HRESULT ChangeState(std::int32_t) override { return ::Platform::E_NOTIMPL; }
    ::Platform::HRESULT SetControl(::Platform::IUnknown*) override { return ::Platform::E_NOTIMPL; }
    ::Platform::HRESULT RemoveControl(::Platform::IUnknown*) override { return ::Platform::E_NOTIMPL; }
    ::Platform::HRESULT Cancel() override { return ::Platform::E_NOTIMPL; }
    ::Platform::HRESULT get_Connection(::Platform::IUnknown**) override { return ::Platform::E_NOTIMPL; }
};

// Every member of IACDProperties answers E_NOTIMPL until a stand-in overrides it.
struct IACDPropertiesDefaults : KELvo::Acd::IACDProperties {
    ::Platform::HRESULT SetProperty(const ::Platform::Bstr&, ACDPropType, const ::Platform::Variant*) override { return ::Platform::E_NOTIMPL; }
    ::Platform::HRESULT GetProperty(const ::Platform::Bstr&, ::Platform::Variant*) override { return ::Platform::E_NOTIMPL; }
    ::Platform::HRESULT get_PropertyNames(ACDPropType, ::Platform::Variant*) override { return ::Platform::E_NOTIMPL; }
    ::Platform::HRESULT ApplyChanges() override { return ::Platform::E_NOTIMPL; }
};

// Every member of IACDConnection answers E_NOTIMPL until a stand-in overrides it.
struct IACDConnectionDefaults : KELvo::Acd::IACDConnection {
    ::Platform::HRESULT OpenSupervisorSession(IACDSupervisorSession**) override { return ::Platform::E_NOTIMPL; }
    ::Platform::HRESULT OpenAdministratorSession(IACDAdministratorSession**) override { return ::Platform::E_NOTIMPL; }
    ::Platform::HRESULT GetQueueByID(const ::Platform::Bstr&, IACDQueue**) override { return ::Platform::E_NOTIMPL; }
    ::Platform::HRESULT GetAgentByLoginName(const ::Platform::Bstr&, IACDAgent**) override { return ::Platform::E_NOTIMPL; }
    ::Platform::HRESULT GetCustomerSessionByID(const ::Platform::Bstr&, IACDCustomerSession**) override { return ::Platform::E_NOTIMPL; }
    ::Platform::HRESULT GetAgentSessionByID(const ::Platform::Bstr&, IACDAgentSession**) override { return ::Platform::E_NOTIMPL; }
    ::Platform::HRESULT GetWorkstationByName(const ::Platform::Bstr&, IACDWorkstation**) override { return ::Platform::E_NOTIMPL; }
    ::Platform::HRESULT RestoreAgentSessions(const ::Platform::Bstr&, IACDAgentSessionCollection**) override { return ::Platform::E_NOTIMPL; }
    ::Platform::HRESULT RestoreCustomerSessions(const ::Platform::Bstr&, IACDCustomerSessionCollection**) override { return ::Platform::E_NOTIMPL; }
    ::Platform::HRESULT RegisterCustomState(const ::Platform::Bstr&, ACDObjectsType, const ::Platform::Bstr&, std::int32_t*) override { return ::Platform::E_NOTIMPL; }
    ::Platform::HRESULT GetStateName(std::int32_t, ACDObjectsType, ::Platform::Bstr*) override { return ::Platform::E_NOTIMPL; }
    ::Platform::HRESULT GetRegisteredStates(ACDObjectsType, ::Platform::Variant*) override { return ::Platform::E_NOTIMPL; }
    ::Platform::HRESULT GetStateDisplayName(std::int32_t, ACDObjectsType, ::Platform::Bstr*) override { return ::Platform::E_NOTIMPL; }
    ::Platform::HRESULT GetRegisteredStates2(ACDObjectsType, ::Platform::Variant*) override { return ::Platform::E_NOTIMPL; }
    ::Platform::HRESULT get_Statistics(IACDRuntimeStatistics**) override { return ::Platform::E_NOTIMPL; }
    ::Platform::HRESULT get_Property(const ::Platform::Bstr&, ::Platform::Variant*) override { return ::Platform::E_NOTIMPL; }
    ::Platform::HRESULT put_Property(const ::Platform::Bstr&, const ::Platform::Variant*) override { return ::Platform::E_NOTIMPL; }
    ::Platform::HRESULT CreateSessionParameters(const ::Platform::Bstr&, const ::Platform::Bstr&, const ::Platform::Bstr&, ::Platform::VARIANT_BOOL, IACDSessionCreationParameters**) override { return ::Platform::E_NOTIMPL; }
    ::Platform::HRESULT get_Properties(IACDProperties**) override { return ::Platform::E_NOTIMPL; }
    ::Platform::HRESULT Shutdown() override { return ::Platform::E_NOTIMPL; }
};

// Every member of IACDAgent answers E_NOTIMPL until a stand-in overrides it.
struct IACDAgentDefaults : KELvo::Acd::IACDAgent {
    ::Platform::HRESULT get_AgentID(::Platform::Bstr*) override { return ::Platform::E_NOTIMPL; }
    ::Platform::HRESULT get_LoginName(::Platform::Bstr*) override { return ::Platform::E_NOTIMPL; }
    ::Platform::HRESULT get_DisplayName(::Platform::Bstr*) override { return ::Platform::E_NOTIMPL; }
    ::Platform::HRESULT put_DisplayName(const ::Platform::Bstr&) override { return ::Platform::E_NOTIMPL; }
    ::Platform::HRESULT get_State(std::int32_t*) override { return ::Platform::E_NOTIMPL; }
    ::Platform::HRESULT put_State(std::int32_t) override { return ::Platform::E_NOTIMPL; }
    ::Platform::HRESULT get_Property(const ::Platform::Bstr&, ::Platform::Variant*) override { return ::Platform::E_NOTIMPL; }
    ::Platform::HRESULT put_Property(const ::Platform::Bstr&, const ::Platform::Variant*) override { return ::Platform::E_NOTIMPL; }
    ::Platform::HRESULT get_Sessions(IACDAgentSessionCollection**) override { return ::Platform::E_NOTIMPL; }
    ::Platform::HRESULT get_Queues(IACDQueueCollection**) override { return ::Platform::E_NOTIMPL; }
    ::Platform::HRESULT get_LastStateDate(::Platform::DATE*) override { return ::Platform::E_NOTIMPL; }
    ::Platform::HRESULT get_LastStateDuration(std::int32_t*) override { return ::Platform::E_NOTIMPL; }
    ::Platform::HRESULT SetTemporaryState(std::int32_t, std::int32_t, std::int32_t) override { return ::Platform::E_NOTIMPL; }
    ::Platform::HRESULT OpenAgentSession(const ::Platform::Bstr&, const ::Platform::Bstr&, ::Platform::VARIANT_BOOL, IACDAgentSession**) override { return ::Platform::E_NOTIMPL; }
    ::Platform::HRESULT get_Statistics(IACDRuntimeStatistics**) override { return ::Platform::E_NOTIMPL; }
    ::Platform::HRESULT OpenAgentSessionEx(IACDSessionCreationParameters*, const ::Platform::Bstr&, IACDAgentSession**) override { return ::Platform::E_NOTIMPL; }
    ::Platform::HRESULT get_Properties(IACDProperties**) override { return ::Platform::E_NOTIMPL; }
    ::Platform::HRESULT get_PersonalQueue(IACDQueue**) override { return ::Platform::E_NOTIMPL; }
    ::Platform::HRESULT get_AgentType(ACDAgentType*) override { return ::Platform::E_NOTIMPL; }
    ::Platform::HRESULT put_AgentType(ACDAgentType) override { return ::Platform::E_NOTIMPL; }
    ::Platform::HRESULT get_AgentRole(ACDAgentRole*) override { return ::Platform::E_NOTIMPL; }
};

// Every member of IACDAgentCollection answers E_NOTIMPL until a stand-in overrides it.
struct IACDAgentCollectionDefaults : KELvo::Acd::IACDAgentCollection {
    ::Platform::HRESULT get_Item(std::int32_t, IACDAgent**) override { return ::Platform::E_NOTIMPL; }
    ::Platform::HRESULT get__NewEnum(::Platform::IUnknown**) override { return ::Platform::E_NOTIMPL; }
    ::Platform::HRESULT get_Count(std::int32_t*) override { return ::Platform::E_NOTIMPL; }
};

// What the stand-ins were asked, in order.
class CNotes {
public:
    void Note(std::string line)
    {
        // Taken because the code under test may note from one thread while a case reads from
        // another. The mutex is not recursive, so nothing in this class may call another of its
        // members while holding it.
        std::lock_guard guard(lock_);
        lines_.push_back(std::move(line));
    }
    // Hands back a copy made under the lock, so a case can walk the lines while other threads go
    // on noting. The copy does not grow; call again to see later lines.
    std::vector<std::string> Lines() const
    {
        std::lock_guard guard(lock_);
        return lines_;
    }
    // Compares whole lines, not beginnings or parts: with "State 12" noted, Has("State 12") is
    // true while Has("State 1") and Has("State") are false. It tells neither how often nor in what
    // order a line came; use Lines for that.
    bool Has(const std::string& line) const
    {
        std::lock_guard guard(lock_);
        for (const auto& l : lines_)
            if (l == line) return true;
        return false;
    }
    void Clear()
    {
        std::lock_guard guard(lock_);
        lines_.clear();
    }

private:
    // Mutable because Lines and Has are const and still have to lock.
    mutable std::mutex lock_;
    // Oldest first; a repeated call gives a repeated line, nothing is merged.
    std::vector<std::string> lines_;
};

class CQueueStandIn;

// A customer session: properties by name (a missing one fails), persistent properties set
// through its IACDProperties and applied, and what is asked of it noted.
// Agent sessions, as many as told; their items are not kept.
struct IACDAgentSessionCollectionDefaults : KELvo::Acd::IACDAgentSessionCollection {
    ::Platform::HRESULT get_Item(std::int32_t, IACDAgentSession**) override { return ::Platform::E_NOTIMPL; }
    ::Platform::HRESULT get__NewEnum(::Platform::IUnknown**) override { return ::Platform::E_NOTIMPL; }
    ::Platform::HRESULT get_Count(std::int32_t*) override { return ::Platform::E_NOTIMPL; }
};
// Answers only how many agent sessions there are. Item and enumeration keep the E_NOTIMPL of the
// defaults, so code that goes beyond the count gets a failure and not a made-up session.
// CCustomerSessionStandIn::get_Parties creates one for each call.
class CAgentSessionCountStandIn final
    : public ::Platform::ComObject<CAgentSessionCountStandIn, ::Platform::DispatchImpl<IACDAgentSessionCollectionDefaults>> {
public:
    // The count is fixed here for the life of the object: a collection already handed out keeps
    // its number when the session's `parties` changes later.
    explicit CAgentSessionCountStandIn(std::int32_t count) : count_(count) {}
    // The comma operator stores the count first and then yields S_OK as the return value; the same
    // form is used by the short getters further down. `out` is written without a check and must
    // not be null.
    HRESULT get_Count(std::int32_t* out) override { return *out = count_, ::Platform::S_OK; }

private:
    std::int32_t count_;
};

// A customer session that remembers properties, customer identifier and relative priority, and
// otherwise notes the call and succeeds. It is also its own IACDSessionManager; that interface has
// no defaults struct here, so each of its members is written out below. Properties arrive by two
// ways: SaveProperty writes at once, while the object from get_Properties collects values and
// writes them on ApplyChanges.
class CCustomerSessionStandIn final
    : public ::Platform::ComObject<CCustomerSessionStandIn, ::Platform::DispatchImpl<IACDCustomerSessionDefaults>,
                                   ::Platform::Via<::Platform::IDispatch, ::Platform::DispatchImpl<IACDCustomerSessionDefaults>>,
                                   ::Platform::Via<IACDSession, ::Platform::DispatchImpl<IACDCustomerSessionDefaults>>,
                                   IACDSessionManager> {
public:
    // Without an argument the session gets a record of its own. CQueueStandIn passes its own
    // record instead, so that the lines of the queue and of its sessions stand in one order. In
    // the initializer the outer `notes` is the member and the inner one the parameter.
    explicit CCustomerSessionStandIn(std::shared_ptr<CNotes> notes = std::make_shared<CNotes>()) : notes(std::move(notes)) {}

    // Public, as are the other fields a case reads or fills, so that expectations can be checked
    // without going through the interface.
    std::shared_ptr<CNotes> notes;
    // The members of this class reach the map under lock_. A case that fills it directly does not
    // take that lock, so it should do so before the session is in use on another thread.
    std::map<std::u16string, Variant> properties;
    // Null until a case sets it; opening a session through CQueueStandIn does not fill it.
    ComPtr<IACDQueue> queue;
    // Kept by put_RelativePriority and read back by get_RelativePriority; a case may also preset
    // it.
    std::int32_t relativePriority = 0;
    // The last identifier set. get_CustomerID is left at E_NOTIMPL, so a case reads this field and
    // not the interface.
    Bstr customerId;

    // A name that is not in the map fails with E_INVALIDARG and leaves `out` as it was, so a
    // caller has to look at the result before using the value. CQueueStandIn::get_Property
    // differs: there an unknown name succeeds with an empty value.
    HRESULT get_Property(const Bstr& name, Variant* out) override
    {
        // Held through the copy into `out`, since another thread may replace the stored value by
        // SaveProperty or Apply.
        std::lock_guard guard(lock_);
        auto found = properties.find(std::u16string(name.View()));
        if (found == properties.end()) return ::Platform::E_INVALIDARG;
        *out = found->second;
        return ::Platform::S_OK;
    }
    // Writes straight into the map, replacing an earlier value of the same name, with no
    // ApplyChanges needed. The line carries the name only; a case checks the value through Get.
    HRESULT SaveProperty(const Bstr& name, const Variant& value) override
    {
        {
            // The inner block ends the lock before the note is made, so lock_ and the lock of the
            // notes are never held together here. The value is already stored when the note
            // appears, so a case that waits for the line can read the property.
            std::lock_guard guard(lock_);
            properties[std::u16string(name.View())] = value;
        }
        notes->Note("SaveProperty " + name.Utf8());
        return ::Platform::S_OK;
    }
    // Stores the identifier before noting it. Setting the same identifier again is noted again, so
    // repeated calls show up in the record.
    HRESULT put_CustomerID(const Bstr& id) override
    {
        customerId = id;
        notes->Note("CustomerID " + id.Utf8());
        return ::Platform::S_OK;
    }
    // Copies the pointer and detaches the copy: the caller gets a reference of its own and must
    // release it, while the session keeps its one. With no queue set the call still succeeds and
    // gives null.
    HRESULT get_Queue(IACDQueue** out) override
    {
        *out = ComPtr<IACDQueue>(queue).Detach();
        return ::Platform::S_OK;
    }
    // Only notes the call. The session keeps its values and goes on answering, so a case can look
    // at it after the code under test has closed it.
    HRESULT Close() override { return notes->Note("Close"), ::Platform::S_OK; }
    // The agent session passed along is neither used nor noted. The prefix tells this call from
    // the two similar ones: state 3 is noted as "Customer state 3" here, "State 3" by put_State
    // and "ChangeState 3" by the distribution.
    HRESULT ChangeState(std::int32_t state, IACDAgentSession*) override
    {
        return notes->Note("Customer state " + std::to_string(state)), ::Platform::S_OK;
    }
    Bstr sessionId; // answered when set
    // A null identifier answers E_NOTIMPL, exactly as the defaults do, so cases that do not care
    // about the identifier need not set one.
    HRESULT get_SessionID(Bstr* out) override
    {
        if (sessionId.IsNull()) return ::Platform::E_NOTIMPL;
        return *out = sessionId, ::Platform::S_OK;
    }
    // Noted by the state's name when the table of names has it.
    std::map<std::int32_t, std::string> stateNames;
    // Looks the number up in stateNames and falls back to its decimal digits. With the entry {100,
    // "Dialing"}, put_State(100) notes "State Dialing" and put_State(101) notes "State 101". The
    // state is not kept, and get_State still answers E_NOTIMPL.
    HRESULT put_State(std::int32_t state) override
    {
        auto found = stateNames.find(state);
        return notes->Note("State " + (found == stateNames.end() ? std::to_string(state) : found->second)), ::Platform::S_OK;
    }
    // Tests for non-zero and does not compare with 1, because VARIANT_TRUE is -1. The value is
    // noted but not stored; get_Unloadable is not overridden.
    HRESULT put_Unloadable(::Platform::VARIANT_BOOL v) override
    {
        return notes->Note(std::string("Unloadable ") + (v ? "true" : "false")), ::Platform::S_OK;
    }
    // The agents' parties get_Parties counts; below 0 it is not implemented.
    std::atomic<std::int32_t> parties{-1};
    // Gives a new counting collection for each call, with a reference the caller must release.
    // With `parties` at 0 this is a real collection whose count is 0; only a negative value
    // answers E_NOTIMPL, and then `out` is left alone.
    HRESULT get_Parties(IACDAgentSessionCollection** out) override
    {
        // Read once into a local, so that the test below and the count given to the collection are
        // the same number even when a case changes `parties` in between.
        const std::int32_t n = parties;
        if (n < 0) return ::Platform::E_NOTIMPL;
        *out = ComPtr<IACDAgentSessionCollection>(CAgentSessionCountStandIn::Make(n).Get()).Detach();
        return ::Platform::S_OK;
    }
    // Reads the plain field and notes nothing; only the setter leaves a line.
    HRESULT get_RelativePriority(std::int32_t* out) override { return *out = relativePriority, ::Platform::S_OK; }
    // Stored before it is noted, and negative values are taken as they are:
    // put_RelativePriority(-5) notes "RelativePriority -5" and the getter then answers -5.
    HRESULT put_RelativePriority(std::int32_t p) override
    {
        relativePriority = p;
        return notes->Note("RelativePriority " + std::to_string(p)), ::Platform::S_OK;
    }
    // Defined further down, since it creates a CSessionPropertiesStandIn and that class has to be
    // complete first.
    HRESULT get_Properties(IACDProperties** out) override;

    // IACDSessionManager
    HRESULT SetSessionState(std::int32_t) override { return ::Platform::E_NOTIMPL; }
    // Leaves "Available true" or "Available false" and keeps no state;
    // get_IsAvailableForDistribution stays at E_NOTIMPL, so the record is the one place where the
    // outcome can be seen.
    HRESULT SetAvailableForDistribution(::Platform::VARIANT_BOOL v) override
    {
        return notes->Note(std::string("Available ") + (v ? "true" : "false")), ::Platform::S_OK;
    }
    // This member and the others answering E_NOTIMPL in this group leave no line, so a case cannot
    // learn from the notes that they were called.
    HRESULT SetAddress(const Bstr&) override { return ::Platform::E_NOTIMPL; }
    HRESULT SetPropertyValue(const Bstr&, const Variant&, ::Platform::VARIANT_BOOL) override { return ::Platform::E_NOTIMPL; }
    HRESULT ReturnActionResult(const Bstr&, const Variant&, std::int32_t) override { return ::Platform::E_NOTIMPL; }
    // Its place among the other lines is what matters: a case can check which properties and
    // states were set before the initialization was reported finished.
    HRESULT FinishInitialization() override { return notes->Note("FinishInitialization"), ::Platform::S_OK; }
    HRESULT Distribute(const Bstr&, IACDDistribution**) override { return ::Platform::E_NOTIMPL; }
    HRESULT Take(const Bstr&, IACDDistribution**) override { return ::Platform::E_NOTIMPL; }
    HRESULT CancelConnection() override { return ::Platform::E_NOTIMPL; }

    // Applied persistent properties.
    void Apply(std::map<std::u16string, Variant> pending)
    {
        // One lock covers the whole batch, so a reader on another thread sees either none or all
        // of the values applied together.
        std::lock_guard guard(lock_);
        // Replaces the values of names already present and adds new ones; names not in the batch
        // keep what they had.
        for (auto& [k, v] : pending) properties[k] = v;
    }
    // Reads a property for a case's checks. A missing name gives a default Variant and no failure,
    // so it cannot be told from a stored default value; use get_Property where that difference
    // matters. `name` must be a terminated string and not null.
    Variant Get(const char16_t* name)
    {
        std::lock_guard guard(lock_);
        auto found = properties.find(name);
        return found == properties.end() ? Variant() : found->second;
    }

private:
    // Guards `properties` alone. The customer identifier, the priority, the queue and the state
    // names are reached without it.
    std::mutex lock_;
};

// The properties of a customer session: SetProperty collects, ApplyChanges writes.
class CSessionPropertiesStandIn final
    : public ::Platform::ComObject<CSessionPropertiesStandIn, ::Platform::DispatchImpl<IACDPropertiesDefaults>> {
public:
    // Holds a counted reference, so the session outlives this object even when the code under test
    // has let the session go. The session keeps no pointer back, so the two do not form a cycle.
    explicit CSessionPropertiesStandIn(ComPtr<CCustomerSessionStandIn> session) : session_(std::move(session)) {}
    // Collects a value without touching the session: until ApplyChanges the session's get_Property
    // does not see it. Setting a name twice before applying leaves the later value.
    HRESULT SetProperty(const Bstr& name, ACDPropType type, const Variant* value) override
    {
        // Only persistent properties with a value are taken. Any other kind, or a null value,
        // fails with E_INVALIDARG and leaves what was collected before unchanged.
        if (type != ACDPropType_Persistent || !value) return ::Platform::E_INVALIDARG;
        // Stores the Variant itself and not the pointer, so the caller's variable may go away
        // before ApplyChanges.
        pending_[std::u16string(name.View())] = *value;
        return ::Platform::S_OK;
    }
    // Writes the collected values in one step and can be used again afterwards. With nothing
    // collected it changes no property but still succeeds and notes "ApplyChanges".
    HRESULT ApplyChanges() override
    {
        session_->Apply(std::move(pending_));
        // A moved-from map is valid but its contents are unspecified; clearing it makes sure the
        // next ApplyChanges does not write old values again.
        pending_.clear();
        // Comes after Apply, so a case that sees this line finds the new values in the session.
        session_->notes->Note("ApplyChanges");
        return ::Platform::S_OK;
    }

private:
    ComPtr<CCustomerSessionStandIn> session_;
    // Belongs to this one object. Since get_Properties creates a new object for each call, values
    // set on one are not written by an ApplyChanges on another.
    std::map<std::u16string, Variant> pending_;
};

// Each call makes a fresh object with nothing collected, so a caller must set and apply on the
// same pointer. The object made here lives to the end of the statement, long enough for the second
// pointer to take the reference that goes to the caller. `inline` lets the definition stand in a
// header that several sources include.
inline HRESULT CCustomerSessionStandIn::get_Properties(IACDProperties** out)
{
    *out = ComPtr<IACDProperties>(CSessionPropertiesStandIn::Make(ComPtr<CCustomerSessionStandIn>(this)).Get()).Detach();
    return ::Platform::S_OK;
}

// An agent known by login name only; the rest, the agent's state and sessions included, answers
// E_NOTIMPL.
class CAgentStandIn final : public ::Platform::ComObject<CAgentStandIn, ::Platform::DispatchImpl<IACDAgentDefaults>> {
public:
    // Set by the case; put the agent into CAgentsStandIn::agents to have a queue show it.
    Bstr loginName;
    HRESULT get_LoginName(Bstr* out) override { return *out = loginName, ::Platform::S_OK; }
};

// The list behind CQueueStandIn::get_Agents. It can be walked by count and index; get__NewEnum is
// not overridden, so enumeration fails.
class CAgentsStandIn final
    : public ::Platform::ComObject<CAgentsStandIn, ::Platform::DispatchImpl<IACDAgentCollectionDefaults>> {
public:
    // Filled directly by the case. The order here is the order of the indexes get_Item takes.
    std::vector<ComPtr<IACDAgent>> agents;
    // Counts at the time of the call, so agents added after the collection was handed out are
    // included.
    HRESULT get_Count(std::int32_t* out) override { return *out = static_cast<std::int32_t>(agents.size()), ::Platform::S_OK; }
    // Indexes start at 0. With two agents, 0 and 1 succeed while 2 and -1 fail with E_INVALIDARG
    // and leave `out` as it was. The caller gets a reference of its own to release.
    HRESULT get_Item(std::int32_t i, IACDAgent** out) override
    {
        // The sign is tested before the conversion to an unsigned type, so the comparison with the
        // size works on a number that is not negative.
        if (i < 0 || static_cast<std::size_t>(i) >= agents.size()) return ::Platform::E_INVALIDARG;
        *out = ComPtr<IACDAgent>(agents[static_cast<std::size_t>(i)]).Detach();
        return ::Platform::S_OK;
    }
};

// A queue: personal or not, with agents, properties by name (an unknown one reads empty)
// and the customer sessions it opened.
class CQueueStandIn final : public ::Platform::ComObject<CQueueStandIn, ::Platform::DispatchImpl<IACDQueueDefaults>,
                                                        ::Platform::ConnectionPointContainerImpl> {
public:
    // Without an argument the queue notes into a record of its own; the sessions it opens share
    // whichever record it has.
    explicit CQueueStandIn(std::shared_ptr<CNotes> notes = std::make_shared<CNotes>()) : notes(std::move(notes))
    {
        // Registers the notification interface, so that code under test can find the connection
        // point through the container and subscribe. The address is kept to let a case reach the
        // subscribers directly.
        configuration = &AddConnectionPoint(IACDQueueConfigurationNotification::iid);
    }
    // Lets go of subscribers still advised when the queue ends, while the connection point still
    // exists; the derived destructor runs before those of the bases.
    ~CQueueStandIn() override { configuration->UnadviseAll(); }
    // The configuration subscribers; a case fires their notifications itself.
    ::Platform::ConnectionPoint* configuration;
    Bstr queueId = Bstr(u"{0E0E0E0E-0000-4000-8000-000000000001}");
    Bstr displayName = Bstr(u"Campaign");
    // Atomic because a case may switch it while code under test reads it on another thread.
    // Setting the field directly leaves no line, unlike put_Enabled.
    std::atomic<bool> enabled{true};
    // Answers the field as it stands, so a case can change the identifier at any point before the
    // call.
    HRESULT get_QueueID(Bstr* out) override { return *out = queueId, ::Platform::S_OK; }
    HRESULT get_DisplayName(Bstr* out) override { return *out = displayName, ::Platform::S_OK; }
    // The conditional binds tighter than the comma, so one of the two VARIANT values is stored and
    // S_OK is returned.
    HRESULT get_Enabled(::Platform::VARIANT_BOOL* out) override
    {
        return *out = enabled ? ::Platform::VARIANT_TRUE : ::Platform::VARIANT_FALSE, ::Platform::S_OK;
    }
    // Any non-zero value enables the queue, which covers VARIANT_TRUE being -1. The configuration
    // subscribers are not told; only the field and the record change.
    HRESULT put_Enabled(::Platform::VARIANT_BOOL v) override
    {
        enabled = v != 0;
        return notes->Note(std::string("Queue enabled ") + (v ? "true" : "false")), ::Platform::S_OK;
    }

    std::shared_ptr<CNotes> notes;
    // Plain and not atomic, in contrast to `enabled`: set it before the queue is in use on other
    // threads.
    bool personal = false;
    // There from the start, so get_Agents gives an empty collection with count 0 and not null when
    // a case adds no agents.
    ComPtr<CAgentsStandIn> agents = CAgentsStandIn::Make();
    // Read by get_Property only. put_Property is not overridden, so values get in here through the
    // case.
    std::map<std::u16string, Variant> properties;
    // Keeps a reference to each session in the order of opening, so a case can inspect a session
    // after the code under test has released it.
    std::vector<ComPtr<CCustomerSessionStandIn>> opened;

    // Notes nothing; like the other getters of the queue it leaves no trace in the record.
    HRESULT get_Personal(::Platform::VARIANT_BOOL* out) override
    {
        return *out = personal ? ::Platform::VARIANT_TRUE : ::Platform::VARIANT_FALSE, ::Platform::S_OK;
    }
    // Gives the same collection object each time, with one more reference for the caller, so
    // agents a case adds later can be seen through a collection handed out before.
    HRESULT get_Agents(IACDAgentCollection** out) override
    {
        *out = ComPtr<IACDAgentCollection>(agents.Get()).Detach();
        return ::Platform::S_OK;
    }
    // Succeeds for an unknown name too and gives a default Variant, so a caller has to look at the
    // value and not at the result. CCustomerSessionStandIn::get_Property fails in that case.
    HRESULT get_Property(const Bstr& name, Variant* out) override
    {
        auto found = properties.find(std::u16string(name.View()));
        *out = found == properties.end() ? Variant() : found->second;
        return ::Platform::S_OK;
    }
    // Creates a session and succeeds whether or not the queue is enabled. The type goes into the
    // line but not into the session: type "Phone" opened as restorable is noted as
    // "OpenCustomerSession Phone restorable". The caller gets its own reference beside the one in
    // `opened`.
    HRESULT OpenCustomerSession(const Bstr& type, ::Platform::VARIANT_BOOL restorable, IACDCustomerSession** out) override
    {
        // Sharing the record puts the calls on the new session after this queue's line, in one
        // sequence.
        auto session = CCustomerSessionStandIn::Make(notes);
        // Kept before the note is made, so that the session is already the last entry of `opened`
        // when the line appears.
        opened.push_back(session);
        notes->Note("OpenCustomerSession " + type.Utf8() + (restorable ? " restorable" : ""));
        *out = ComPtr<IACDCustomerSession>(session.Get()).Detach();
        return ::Platform::S_OK;
    }
};

// A distribution of one customer session: its state changes and controls noted.
class CDistributionStandIn final
    : public ::Platform::ComObject<CDistributionStandIn, ::Platform::DispatchImpl<IACDDistributionDefaults>,
                                   ::Platform::ConnectionPointContainerImpl> {
public:
    // Usually given the same record as the session, so that the state changes of the distribution
    // and the calls on the session can be compared in order. Both arguments are moved into the
    // members of the same names.
    CDistributionStandIn(ComPtr<CCustomerSessionStandIn> session, std::shared_ptr<CNotes> notes)
        : session(std::move(session)), notes(std::move(notes))
    {
        // Lets the code under test subscribe to the distribution's notifications. The pointer
        // refers to a connection point owned by the container base, so it is good for as long as
        // this object.
        breaks = &AddConnectionPoint(IACDDistributionNotification::iid);
    }
    // Drops the remaining subscribers before the base that holds the connection point is
    // destroyed.
    ~CDistributionStandIn() override { breaks->UnadviseAll(); }
    // The distribution's subscribers; a case breaks the connection through them.
    ::Platform::ConnectionPoint* breaks;
    ComPtr<CCustomerSessionStandIn> session;
    std::shared_ptr<CNotes> notes;
    // The state names of the identifiers, for the notes.
    std::map<std::int32_t, std::string> names;

    // Gives the caller a counted reference to the one session of this distribution; repeated calls
    // give the same object.
    HRESULT get_CustomerSession(IACDCustomerSession** out) override
    {
        *out = ComPtr<IACDCustomerSession>(session.Get()).Detach();
        return ::Platform::S_OK;
    }
    // The agent session, when the test gave one.
    ComPtr<IACDAgentSession> agentSession;
    // Without an agent session it answers E_NOTIMPL and leaves `out` alone, which lets a case play
    // a distribution that has no agent. Otherwise the caller gets a reference it must release.
    HRESULT get_AgentSession(IACDAgentSession** out) override
    {
        if (!agentSession) return ::Platform::E_NOTIMPL;
        *out = ComPtr<IACDAgentSession>(agentSession).Detach();
        return ::Platform::S_OK;
    }
    // Notes the change and does nothing more: neither the customer session nor the agent session
    // is told, and the state is not kept.
    HRESULT ChangeState(std::int32_t state) override
    {
        // A number without an entry in `names` is noted in digits, so a case that fills no names
        // can still check for a line such as "ChangeState 101".
        auto found = names.find(state);
        notes->Note("ChangeState " + (found == names.end() ? std::to_string(state) : found->second));
        return ::Platform::S_OK;
    }
    // The controls set and not removed, in order; not counted (the distributor's list would
    // hold them).
    std::vector<::Platform::IUnknown*> controls;
    // Appends without looking for duplicates, so a control set twice stands in the list twice. The
    // pointer takes no reference; the control has to be kept alive by its owner for as long as a
    // case wants to call it.
    HRESULT SetControl(::Platform::IUnknown* control) override
    {
        controls.push_back(control);
        return notes->Note("SetControl"), ::Platform::S_OK;
    }
    // Removes each entry equal to the pointer, so one call also undoes a control set twice. An
    // unknown control changes nothing, yet the call succeeds and is noted.
    HRESULT RemoveControl(::Platform::IUnknown* control) override
    {
        // Compares plain addresses. An object with several interfaces can have several IUnknown
        // addresses, so the control must be removed with the same pointer it was set with.
        std::erase(controls, control);
        return notes->Note("RemoveControl"), ::Platform::S_OK;
    }
};

// A connection whose custom states get the numbers 100, 101, ... in the order they are
// registered (a name registered again keeps its number).
class CConnectionStandIn final
    : public ::Platform::ComObject<CConnectionStandIn, ::Platform::DispatchImpl<IACDConnectionDefaults>> {
public:
    std::map<std::u16string, std::int32_t> states;
    // The kind of object and the second string are ignored: the same name registered for two kinds
    // of object gets one number. Other members of the connection answer E_NOTIMPL.
    HRESULT RegisterCustomState(const Bstr& name, ACDObjectsType, const Bstr&, std::int32_t* out) override
    {
        // An empty name is refused before it can use up a number; `out` is not written then.
        if (name.View().empty()) return ::Platform::E_INVALIDARG;
        // The size is taken before the insertion. Registering A, B and A again: A gets 100 + 0, B
        // gets 100 + 1, and for the second A emplace is offered 102 but finds the name, inserts
        // nothing and returns the entry with 100. Entries must not be erased, or a later name
        // could get a number already given out.
        auto [it, added] = states.emplace(std::u16string(name.View()), 100 + static_cast<std::int32_t>(states.size()));
        *out = it->second;
        return ::Platform::S_OK;
    }
};

// The settings of a campaign, as the campaign model gives them when its set holds no
// values (the defaults of the settings record): per attempt result the limits, the redial
// time-out and the priority decrement.
class CCampaignPropertiesStandIn final
    : public ::Platform::ComObject<CCampaignPropertiesStandIn, ::Platform::DispatchImpl<ZEZOutboundCampaignPropertiesDefaults>> {
public:
    // One row of settings for one attempt result. The constructor fills it by position, so a
    // change in the order of the fields has to be made there too.
    struct Rule {
        // All five are of the same type, so the compiler would not object to two of them being
        // exchanged.
        std::int32_t attempts = 0, daily = 0, firstDay = 0, redialTimeout = 0, decrement = 0;
    };
    CCampaignPropertiesStandIn()
    {
        const KELvo::Acd::CCampaignSettings defaults;
        // Runs over the rows of `rules`, so the record's `redial` must have at least as many
        // entries.
        for (std::size_t r = 0; r < rules.size(); ++r) {
            const KELvo::Acd::CRedialRule& d = defaults.redial[r];
            // The order is that of Rule: total, daily and first-day attempts, then redial time-out
            // and priority decrement.
            rules[r] = {d.attempts, d.dailyAttempts, d.firstDayAttempts, d.redialTimeout, d.priorityDecrement};
        }
    }
    // Indexed by the attempt result. A case changes a limit by writing here, since the Set members
    // are left at E_NOTIMPL. Cell lets results up to OCM_ATTEMPT_RESULT_LAST through, so the array
    // has to hold one row more than that value.
    std::array<Rule, 6> rules;

    // The five getters differ only in the field they name; the pointer to member tells Cell which
    // column to read. For result 2 this one reads rules[2].attempts and GetRedialTimeout reads
    // rules[2].redialTimeout.
    HRESULT GetMaxAttemptsCount(DialingAttemptResult r, std::int32_t* out) override { return Cell(r, &Rule::attempts, out); }
    HRESULT GetMaxDailyAttemptsCount(DialingAttemptResult r, std::int32_t* out) override { return Cell(r, &Rule::daily, out); }
    HRESULT GetMaxFirstDayAttemptsCount(DialingAttemptResult r, std::int32_t* out) override
    {
        return Cell(r, &Rule::firstDay, out);
    }
    HRESULT GetRedialTimeout(DialingAttemptResult r, std::int32_t* out) override { return Cell(r, &Rule::redialTimeout, out); }
    HRESULT GetPriorityDecrement(DialingAttemptResult r, std::int32_t* out) override { return Cell(r, &Rule::decrement, out); }
    // Starts with the default of the settings record, taken from a temporary one. It is one value
    // for the campaign and not per attempt result, hence outside `rules`, and atomic so that a
    // case can change it while it is being read.
    std::atomic<std::int32_t> noAnswerTimeout{KELvo::Acd::CCampaignSettings().noAnswerTimeout};
    HRESULT get_NoAnswerTimeout(std::int32_t* out) override { return *out = noAnswerTimeout, ::Platform::S_OK; }

private:
    // The one place where the arguments of the per-result getters are checked. Failures leave
    // `out` unwritten, so callers must look at the result.
    HRESULT Cell(DialingAttemptResult r, std::int32_t Rule::*field, std::int32_t* out) const
    {
        // A null target is reported first, as E_INVALIDARG, even when the result is out of range
        // as well.
        if (!out) return ::Platform::E_INVALIDARG;
        // Accepts 0 up to and including OCM_ATTEMPT_RESULT_LAST. This has to come before the
        // conversion to an index below, where a negative value would turn into a very large one.
        if (r < 0 || r > OCM_ATTEMPT_RESULT_LAST) return ::Platform::E_FAIL;
        *out = rules[static_cast<std::size_t>(r)].*field;
        return ::Platform::S_OK;
    }
};

// A campaign request: its settings (none when `properties` is null) and the next attempt
// dates set on it.
class CRequestStandIn final
    : public ::Platform::ComObject<CRequestStandIn, ::Platform::DispatchImpl<ZEZOutboundCampaignRequestDefaults>> {
public:
    explicit CRequestStandIn(std::shared_ptr<CNotes> notes) : notes(std::move(notes)) {}
    std::shared_ptr<CNotes> notes;
    // Default settings unless a case changes them or sets the pointer to null to make
    // get_Properties fail.
    ComPtr<CCampaignPropertiesStandIn> properties = CCampaignPropertiesStandIn::Make();
    // One entry for each date set, oldest first, so a case can see both how often the request was
    // rescheduled and the last date. The values are DATEs: days as a number, with the time of day
    // in the fraction.
    std::vector<double> nextAttemptDates;

    // Fails with E_FAIL when there are no settings and does not write `out`. Otherwise each call
    // gives the same object, so changes a case makes to `rules` are seen through pointers handed
    // out earlier.
    HRESULT get_Properties(ZEZOutboundCampaignProperties** out) override
    {
        if (!properties) return ::Platform::E_FAIL;
        *out = ComPtr<ZEZOutboundCampaignProperties>(properties.Get()).Detach();
        return ::Platform::S_OK;
    }
    // Keeps the date and then notes a line without it; the value is to be read from
    // nextAttemptDates. get_NextAttemptDate does not give it back, being left at E_NOTIMPL.
    HRESULT put_NextAttemptDate(::Platform::DATE date) override
    {
        nextAttemptDates.push_back(date);
        notes->Note("NextAttemptDate");
        return ::Platform::S_OK;
    }
};

// The session handler's private connect interface, until the session handler object is
// there: each call noted with the request's identifier, answered with `result` (a failure
// carries the description "connect refused"). The distributions of the calls it took are
// kept, as the call's service block keeps its distribution, until LetGo.
class COutboundConnectStandIn final
    : public ::Platform::ComObject<COutboundConnectStandIn, KELvo::Outbound::IOutboundCallConnect> {
public:
    explicit COutboundConnectStandIn(std::shared_ptr<CNotes> notes = std::make_shared<CNotes>()) : notes(std::move(notes)) {}
    std::shared_ptr<CNotes> notes;
    // Set by the case before the call it is meant for; atomic, as the calls may come from other
    // threads.
    std::atomic<HRESULT> result{::Platform::S_OK};
    // Plays the session handler taking or refusing a call. All three pointers may be null; a
    // missing distribution or monitor is told in the line, for example "Connect 17 without
    // monitor". The monitor is not kept or called.
    HRESULT ConnectOutboundCall(IACDDistribution* distribution, IACDSessionHandlerNotification* monitor,
                                ZEZOutboundCampaignRequest* request) override
    {
        Bstr id;
        // The result is not looked at: with a request that does not answer its identifier, as
        // CRequestStandIn does not, `id` stays as constructed and the line has no identifier.
        if (request) request->get_RequestID(&id);
        // Loaded once, so that keeping the distribution, setting the error description and the
        // value returned agree even when a case changes `result` meanwhile.
        const HRESULT hr = result.load();
        // A refused call must not hold its distribution, and a call without one has nothing to
        // keep. SUCCEEDED accepts any code that is not negative, so S_FALSE counts as taken.
        if (::Platform::SUCCEEDED(hr) && distribution) {
            std::lock_guard guard(lock_);
            // Builds a ComPtr in place, which keeps the distribution alive after the caller has
            // released it.
            kept_.emplace_back(distribution);
        }
        // Noted once the call is kept, so a case that sees the note can let it go.
        notes->Note(std::string("Connect ") + id.Utf8() + (distribution ? "" : " without distribution") +
                    (monitor ? "" : " without monitor"));
        // Error information belongs to the calling thread and can be replaced by later calls, so
        // it is set last, right before the failure is returned. On success it is left as it was.
        if (::Platform::FAILED(hr)) ::Platform::SetErrorInfo(0, ::Platform::MakeErrorInfo(Bstr(u"connect refused")).Get());
        return hr;
    }
    // Ends the calls taken: each distribution finished and let go.
    void LetGo()
    {
        // The entries are moved out under the lock and finished after it is released. Finish may
        // call back into other code; if that led to ConnectOutboundCall on the same thread with
        // the lock still held, it would block.
        std::vector<ComPtr<IACDDistribution>> kept;
        {
            std::lock_guard guard(lock_);
            // Leaves kept_ empty, so a second LetGo finishes nothing twice, and a call taken
            // during this one stays for the next.
            kept.swap(kept_);
        }
        // The result of Finish is not looked at; CDistributionStandIn, for one, answers E_NOTIMPL.
        // The references are released when `kept` goes out of scope, even if Finish failed.
        for (auto& d : kept) d->Finish();
    }

private:
    std::mutex lock_;
    // Guarded by lock_. Distributions still here when the object is destroyed are released without
    // Finish being called.
    std::vector<ComPtr<IACDDistribution>> kept_;
};

// The machine's services as the outbound module's wait for the server sees them: the
// server's state, set by the case; the queries counted.
class CServicesStandIn final : public ::Platform::Service::ServiceManager {
public:
    // Running from the start, so a case about waiting has to set another state first and then put
    // this back to end the wait.
    std::atomic<::Platform::DWORD> state{::Platform::Service::SERVICE_RUNNING};
    // Lets a case tell that the waiting code has asked, and how often, without measuring time.
    std::atomic<int> queries{0};
    ::Platform::Service::ServiceStatus Query(std::string_view name) override
    {
        // Any other name is answered by an exception and is not counted, since the throw comes
        // before the increment.
        if (name != kServerServiceName) throw ::Platform::Service::ServiceError(1060, "unknown");
        ++queries;
        ::Platform::Service::ServiceStatus status;
        // Read after the query was counted: a case that waits for the count to rise and then
        // changes `state` may have the new state answered to that same query.
        status.currentState = state;
        return status;
    }
    // Does not touch `state` or the count: after Start the service reads as before until the case
    // sets it otherwise.
    void Start(std::string_view) override {}
    ::Platform::Service::ServiceStatus Control(std::string_view, ::Platform::DWORD) override { return {}; }
    // Nothing is installed or removed on the machine, and Query goes on answering as if neither
    // call had been made.
    void Install(const ::Platform::Service::UnitDefinition&) override {}
    void Remove(std::string_view) override {}
};

} // namespace KELvo::Outbound::Testing
