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

// An agent's statistics view as it was when it was taken: the five values copied with the
// answer each getter gave. A statistics record carries it instead of the live agent, so the
// last release of a record on the database's worker never ends an agent there.
class CAgentInfoSnapshot final
    : public Platform::ComObject<CAgentInfoSnapshot, Platform::DispatchImpl<CallStats::ICallStatsAgentInfo>,
                                 Platform::Via<Platform::IDispatch, Platform::DispatchImpl<CallStats::ICallStatsAgentInfo>>> {
public:
    static constexpr bool aggregatable = false;

    // The copy of `live` (null gives null).
    static Platform::ComPtr<CallStats::ICallStatsAgentInfo> Take(CallStats::ICallStatsAgentInfo* live);

    Platform::HRESULT get_AgentGUID(Platform::Bstr* value) override;
    Platform::HRESULT get_AgentName(Platform::Bstr* value) override;
    Platform::HRESULT get_AgentNumber(std::int32_t* value) override;
    Platform::HRESULT get_AgentLoginName(Platform::Bstr* value) override;
    Platform::HRESULT get_AgentKind(CallStats::CallStatsAgentKind* value) override;

private:
    CModuleLock moduleLock_;
    Platform::Bstr guid_, name_, login_;
    std::int32_t number_ = 0;
    CallStats::CallStatsAgentKind kind_{};
    Platform::HRESULT guidResult_ = Platform::S_OK, nameResult_ = Platform::S_OK, numberResult_ = Platform::S_OK,
                      loginResult_ = Platform::S_OK, kindResult_ = Platform::S_OK;
};

// A queue's statistics view as it was when it was taken, for the same reason.
class CQueueInfoSnapshot final
    : public Platform::ComObject<CQueueInfoSnapshot, Platform::DispatchImpl<CallStats::ICallStatsQueueInfo>,
                                 Platform::Via<Platform::IDispatch, Platform::DispatchImpl<CallStats::ICallStatsQueueInfo>>> {
public:
    static constexpr bool aggregatable = false;

    static Platform::ComPtr<CallStats::ICallStatsQueueInfo> Take(CallStats::ICallStatsQueueInfo* live);

    Platform::HRESULT get_QueueGUID(Platform::Bstr* value) override;
    Platform::HRESULT get_QueueName(Platform::Bstr* value) override;
    Platform::HRESULT get_QueueNumber(std::int32_t* value) override;
    Platform::HRESULT IsPersonalQueue(Platform::VARIANT_BOOL* value) override;

private:
    CModuleLock moduleLock_;
    Platform::Bstr guid_, name_;
    std::int32_t number_ = 0;
    Platform::VARIANT_BOOL personal_ = 0;
    Platform::HRESULT guidResult_ = Platform::S_OK, nameResult_ = Platform::S_OK, numberResult_ = Platform::S_OK,
                      personalResult_ = Platform::S_OK;
};

} // namespace KELvo::Acd
