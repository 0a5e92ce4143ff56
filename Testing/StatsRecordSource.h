// Statistics event records for counter tests: an ICallStatsRecord whose numbers, id and time
// the test sets, with one getter that can be made to fail, and the session and agent
// information objects it hands out when the test gives it some.
#pragma once
#include "Components/Acd/CallStats/CallStats.h"
#include "Platform/Com/Dispatch.h"
#include "Platform/Com/Object.h"

#include <cstdint>

namespace Testing {

class StatsRecord final
    : public Platform::ComObject<StatsRecord, Platform::DispatchImpl<KELvo::CallStats::ICallStatsRecord>,
                                 Platform::Via<Platform::IDispatch, Platform::DispatchImpl<KELvo::CallStats::ICallStatsRecord>>> {
public:
    std::int32_t eventId = 0, agent = 0, agentSession = 0, customerSession = 0, queue = 0;
    Platform::DATE time = 0;
    Platform::Bstr name;
    // Returned by every number getter while set.
    Platform::HRESULT numbersFail = Platform::S_OK;
    // Handed out when set; E_NOTIMPL otherwise.
    Platform::ComPtr<KELvo::CallStats::ICallStatsCustomerSessionInfo> customerInfo;
    Platform::ComPtr<KELvo::CallStats::ICallStatsAgentInfo> agentInfo;
    Platform::ComPtr<KELvo::CallStats::ICallStatsQueueInfo> queueInfo;

    // Sets the event and its numbers for the next counting step.
    StatsRecord& Set(std::int32_t id, Platform::DATE at, std::int32_t agentNumber = 0, std::int32_t agentSessionNumber = 0,
                     std::int32_t customerSessionNumber = 0, std::int32_t queueNumber = 0)
    {
        eventId = id;
        time = at;
        agent = agentNumber;
        agentSession = agentSessionNumber;
        customerSession = customerSessionNumber;
        queue = queueNumber;
        return *this;
    }

    Platform::HRESULT get_EventTime(Platform::DATE* v) override { *v = time; return numbersFail; }
    Platform::HRESULT get_EventID(std::int32_t* v) override { *v = eventId; return numbersFail; }
    Platform::HRESULT get_EventKind(KELvo::CallStats::CallStatsKind* v) override
    {
        *v = static_cast<KELvo::CallStats::CallStatsKind>(eventId & 0x78000000);
        return numbersFail;
    }
    Platform::HRESULT get_AgentNumber(std::int32_t* v) override { *v = agent; return numbersFail; }
    Platform::HRESULT get_AgentSessionNumber(std::int32_t* v) override { *v = agentSession; return numbersFail; }
    Platform::HRESULT get_CustomerSessionNumber(std::int32_t* v) override { *v = customerSession; return numbersFail; }
    Platform::HRESULT get_AgentSessionInfo(KELvo::CallStats::ICallStatsAgentSessionInfo**) override { return Platform::E_NOTIMPL; }
    Platform::HRESULT get_CustomerSessionInfo(KELvo::CallStats::ICallStatsCustomerSessionInfo** v) override
    {
        return HandOut(customerInfo, v);
    }
    Platform::HRESULT get_AgentInfo(KELvo::CallStats::ICallStatsAgentInfo** v) override { return HandOut(agentInfo, v); }
    Platform::HRESULT get_QueueNumber(std::int32_t* v) override { *v = queue; return numbersFail; }
    Platform::HRESULT get_QueueInfo(KELvo::CallStats::ICallStatsQueueInfo** v) override { return HandOut(queueInfo, v); }
    Platform::HRESULT get_EventName(Platform::Bstr* v) override { *v = name; return Platform::S_OK; }
    Platform::HRESULT get_EventDescription(Platform::Bstr* v) override { *v = Platform::Bstr(); return Platform::S_OK; }

private:
    template <class I>
    static Platform::HRESULT HandOut(const Platform::ComPtr<I>& info, I** out)
    {
        *out = nullptr;
        if (!info) return Platform::E_NOTIMPL;
        *out = info.Get();
        info->AddRef();
        return Platform::S_OK;
    }
};

} // namespace Testing
