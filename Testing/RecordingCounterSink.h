// A subscriber of a statistics counter that records every notification (its arguments, in
// delivery order) and can hold its calls at a gate, to show that a busy subscriber holds up
// only itself.
#pragma once
#include "Components/Acd/CallStats/CallStats.h"
#include "Platform/Com/ConnectionPoint.h"
#include "Platform/Com/Object.h"
#include "Testing/Wait.h"

#include <condition_variable>
#include <mutex>
#include <vector>

namespace Testing {

class CRecordingCounterSink final
    : public Platform::ComObject<CRecordingCounterSink, KELvo::CallStats::IACDCounterNotification> {
public:
    struct Notification {
        Platform::DATE time;
        std::int32_t agent, agentSession, customerSession, queue;
        Platform::Variant argument, value;
        double rate;
    };

    void HoldAt(Gate* gate)
    {
        std::lock_guard<std::mutex> g(m_lock);
        m_gate = gate;
    }

    Platform::HRESULT OnCounterChanged(const Platform::DATE* time, std::int32_t agent, std::int32_t agentSession,
                                       std::int32_t customerSession, std::int32_t queue, const Platform::Variant* argument,
                                       const Platform::Variant* value, const double* rate) override
    {
        Gate* gate;
        {
            std::lock_guard<std::mutex> g(m_lock);
            gate = m_gate;
        }
        if (gate)
            gate->Wait();
        {
            std::lock_guard<std::mutex> g(m_lock);
            m_calls.push_back({*time, agent, agentSession, customerSession, queue, *argument, *value, *rate});
        }
        m_changed.notify_all();
        return Platform::S_OK;
    }

    std::vector<Notification> Calls()
    {
        std::lock_guard<std::mutex> g(m_lock);
        return m_calls;
    }
    bool WaitForCalls(std::size_t n, std::chrono::milliseconds timeout = kPatience)
    {
        std::unique_lock<std::mutex> g(m_lock);
        return m_changed.wait_for(g, timeout, [&] { return m_calls.size() >= n; });
    }

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::vector<Notification> m_calls;
    Gate* m_gate = nullptr;
};

// Subscribes `sink` to the counter notifications of `counter`; false when the counter has no
// such connection point or refuses the subscriber.
inline bool SubscribeToCounter(Platform::IUnknown* counter, Platform::IUnknown* sink)
{
    Platform::ComPtr<Platform::IConnectionPointContainer> container;
    if (Platform::FAILED(counter->QueryInterface(Platform::IidOf<Platform::IConnectionPointContainer>(), container.PutVoid())))
        return false;
    Platform::ComPtr<Platform::IConnectionPoint> point;
    if (Platform::FAILED(container->FindConnectionPoint(Platform::IidOf<KELvo::CallStats::IACDCounterNotification>(), point.Put())))
        return false;
    Platform::DWORD cookie = 0;
    return Platform::SUCCEEDED(point->Advise(sink, &cookie));
}

} // namespace Testing
