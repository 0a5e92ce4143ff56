// Snapshots of sessions for statistics records: a session as it was when its event was
// recorded (a copy of its data record), answering the same statistics view as the live
// session. A counter that reads the record later sees the session of the event, not the
// session as it has become since.
#pragma once
#include "Components/Acd/CallStats/CallStats.h"
#include "Components/Acd/QueueEngine/ObjectRecords.h"
#include "Components/Common/Module/ModuleLock.h"
#include "Platform/Com/Dispatch.h"
#include "Platform/Com/Object.h"

#include <mutex>

namespace KELvo::Acd {

// An agent session's view: the copied record, and the agent's view of the event (absent
// when the event concerns no agent: StatisticsAgentInfo and AgentNumber answer E_NOTIMPL).
class CAgentSessionSnapshot final
    : public Platform::ComObject<CAgentSessionSnapshot, Platform::DispatchImpl<CallStats::ICallStatsAgentSessionInfo>,
                                 Platform::Via<Platform::IDispatch, Platform::DispatchImpl<CallStats::ICallStatsAgentSessionInfo>>> {
public:
    static constexpr bool aggregatable = false;

    static Platform::ComPtr<CallStats::ICallStatsAgentSessionInfo> Take(const CAgentSessionRecord& record,
                                                                         CallStats::ICallStatsAgentInfo* agent);

    Platform::HRESULT get_SessionNumber(std::int32_t* value) override;
    Platform::HRESULT get_SessionGUID(Platform::Bstr* value) override;
    Platform::HRESULT get_SessionType(Platform::Bstr* value) override;
    Platform::HRESULT get_SessionStartTime(Platform::DATE* value) override;
    Platform::HRESULT get_SessionEndTime(Platform::DATE* value) override;
    Platform::HRESULT get_SessionAddress(Platform::Bstr* value) override;
    Platform::HRESULT GetSessionProperty(const Platform::Bstr& name, Platform::Variant* value) override;
    Platform::HRESULT get_StatisticsAgentInfo(CallStats::ICallStatsAgentInfo** value) override;
    Platform::HRESULT get_AgentNumber(std::int32_t* value) override;

private:
    CModuleLock moduleLock_;
    std::mutex lock_;
    CAgentSessionRecord record_;
    Platform::ComPtr<CallStats::ICallStatsAgentInfo> agent_;
};

// A customer session's view: the copied record, and the queue's view of the event (absent:
// LastQueueID answers E_NOTIMPL).
class CCustomerSessionSnapshot final
    : public Platform::ComObject<CCustomerSessionSnapshot, Platform::DispatchImpl<CallStats::ICallStatsCustomerSessionInfo>,
                                 Platform::Via<Platform::IDispatch, Platform::DispatchImpl<CallStats::ICallStatsCustomerSessionInfo>>> {
public:
    static constexpr bool aggregatable = false;

    static Platform::ComPtr<CallStats::ICallStatsCustomerSessionInfo> Take(const CCustomerSessionRecord& record,
                                                                            CallStats::ICallStatsQueueInfo* queue);

    Platform::HRESULT get_SessionNumber(std::int32_t* value) override;
    Platform::HRESULT get_SessionGUID(Platform::Bstr* value) override;
    Platform::HRESULT get_SessionType(Platform::Bstr* value) override;
    Platform::HRESULT get_SessionStartTime(Platform::DATE* value) override;
    Platform::HRESULT get_SessionEndTime(Platform::DATE* value) override;
    Platform::HRESULT get_SessionAddress(Platform::Bstr* value) override;
    Platform::HRESULT GetSessionProperty(const Platform::Bstr& name, Platform::Variant* value) override;
    Platform::HRESULT get_RequestCustomerID(Platform::Bstr* value) override;
    Platform::HRESULT get_LastQueueID(Platform::Bstr* value) override;

private:
    CModuleLock moduleLock_;
    std::mutex lock_;
    CCustomerSessionRecord record_;
    Platform::ComPtr<CallStats::ICallStatsQueueInfo> queue_;
};

} // namespace KELvo::Acd
