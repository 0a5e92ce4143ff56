// The statistics record of one event: its time, identifier and the numbers of the agent,
// sessions and queue it concerns, handed to the run-time statistics and written as one
// history row. Its information members are filled by the full fill of the live objects;
// events that carry only session numbers use the short fill.
#pragma once
#include "Components/Acd/CallStats/CallStats.h"
#include "Components/Acd/QueueEngine/QueueEngineProcedures.h"
#include "Components/Acd/QueueEngine/StateRegister.h"
#include "Components/Common/Module/ModuleLock.h"
#include "Platform/Com/Dispatch.h"
#include "Platform/Com/Object.h"

#include <memory>
#include <vector>

namespace KELvo::Acd {

using CallStats::CallStatsKind;
using CallStats::CallStatsKind_Agent;
using CallStats::CallStatsKind_AgentSession;
using CallStats::CallStatsKind_CustomerSession;
using CallStats::CallStatsKind_Queue;
using CallStats::ICallStatsAgentInfo;
using CallStats::ICallStatsAgentSessionInfo;
using CallStats::ICallStatsCustomerSessionInfo;
using CallStats::ICallStatsQueueInfo;
using CallStats::ICallStatsRecord;

// The three state registers of the distributor, which EventName and EventDescription read.
struct CStateRegisters {
    CStateRegister* agent = nullptr;
    CStateRegister* agentSession = nullptr;
    CStateRegister* customerSession = nullptr;
    // Keeps the registers for a record that outlives the engine that made them.
    std::vector<std::shared_ptr<const CStateRegister>> owners;
};

class CStatisticsRecord final
    : public Platform::ComObject<CStatisticsRecord, Platform::DispatchImpl<ICallStatsRecord>,
                                 Platform::Via<Platform::IDispatch, Platform::DispatchImpl<ICallStatsRecord>>> {
public:
    static constexpr bool aggregatable = false;

    // The registers the names come from; the record holds them while it lives.
    void SetRegisters(std::shared_ptr<const CStateRegisters> registers) { registers_ = std::move(registers); }
    // The short fill: the numbers of the two sessions, the time and the identifier, then
    // the session number by the identifier's kind.
    void FillShort(std::int32_t customerSessionNumber, double eventTime, std::int32_t agentSessionNumber,
                   std::int32_t eventId);
    // The other numbers, for the full fill.
    void SetNumbers(std::int32_t agentNumber, std::int32_t queueNumber);
    // The full fill's information members: the agent and the queue given (either may be
    // null) are asked for their statistics views (a failure raises); the session views are
    // kept as given, a live session's or a snapshot (CAgentSessionSnapshot,
    // CCustomerSessionSnapshot).
    void SetInformation(Platform::IUnknown* agent, Platform::IUnknown* queue, ICallStatsAgentSessionInfo* agentSession,
                        ICallStatsCustomerSessionInfo* customerSession);
    // The session number of the counted event: the number of the object its kind names.
    std::int32_t SessionNumber() const { return sessionNumber_; }
    // The history row of the event.
    Procedures::EventRow Row() const;

    Platform::HRESULT get_EventTime(Platform::DATE* value) override;
    Platform::HRESULT get_EventID(std::int32_t* value) override;
    Platform::HRESULT get_EventKind(CallStatsKind* value) override;
    Platform::HRESULT get_AgentNumber(std::int32_t* value) override;
    Platform::HRESULT get_AgentSessionNumber(std::int32_t* value) override;
    Platform::HRESULT get_CustomerSessionNumber(std::int32_t* value) override;
    Platform::HRESULT get_AgentSessionInfo(ICallStatsAgentSessionInfo** value) override;
    Platform::HRESULT get_CustomerSessionInfo(ICallStatsCustomerSessionInfo** value) override;
    Platform::HRESULT get_AgentInfo(ICallStatsAgentInfo** value) override;
    Platform::HRESULT get_QueueNumber(std::int32_t* value) override;
    Platform::HRESULT get_QueueInfo(ICallStatsQueueInfo** value) override;
    Platform::HRESULT get_EventName(Platform::Bstr* value) override;
    Platform::HRESULT get_EventDescription(Platform::Bstr* value) override;

private:
    // Step 7 of the fill: the session number by the first kind bit the identifier carries.
    void SetSessionNumberByKind();
    Platform::HRESULT Name(Platform::Bstr* value, bool display);

    CModuleLock moduleLock_;
    std::shared_ptr<const CStateRegisters> registers_;
    std::int32_t sessionNumber_ = 0, eventId_ = 0;
    double eventTime_ = 0;
    std::int32_t agentNumber_ = 0, customerSessionNumber_ = 0, agentSessionNumber_ = 0, queueNumber_ = 0;
    Platform::ComPtr<ICallStatsAgentInfo> agentInfo_;
    Platform::ComPtr<ICallStatsQueueInfo> queueInfo_;
    Platform::ComPtr<ICallStatsAgentSessionInfo> agentSessionInfo_;
    Platform::ComPtr<ICallStatsCustomerSessionInfo> customerSessionInfo_;
};

} // namespace KELvo::Acd
