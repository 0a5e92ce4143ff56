// A notification sink for tests of connection points that deliver asynchronously: it
// records every notification it receives (value and thread) and answers each with the
// result the test cued for it (busy, disconnected, a failure), S_OK once the cues run out.
// It can also hold its calls at a gate, and run a callback inside a call.
//
//   auto sink = Testing::CRecordingSink::Make();
//   sink->CueAnswers({RPC_E_SERVERCALL_RETRYLATER});   // the first call is busy
//   point.Advise(sink.Get(), &cookie);
//   ASSERT_TRUE(sink->WaitForCalls(2));               // the busy one and its repeat
#pragma once
#include "Platform/Com/Object.h"
#include "Testing/Wait.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace Testing {

// The outgoing interface the sink answers: one method with one number.
struct ITestNotification : Platform::IUnknown {
    static constexpr Platform::GUID iid = Platform::MakeGuid("{6E0F2B7C-1A3D-4C55-9B1E-2F4A7C9D0E11}");
    virtual Platform::HRESULT OnNotify(long value) = 0;

protected:
    ~ITestNotification() = default;
};

class CRecordingSink final : public Platform::ComObject<CRecordingSink, ITestNotification> {
public:
    struct Call {
        long value;
        Platform::HRESULT answered;
        std::thread::id thread;
    };

    // Answers for the next calls, in order.
    void CueAnswers(std::initializer_list<Platform::HRESULT> answers)
    {
        std::lock_guard<std::mutex> g(m_lock);
        m_answers.insert(m_answers.end(), answers);
    }
    // Every later call waits at the gate until the test opens it (null: no gate).
    void HoldAt(Gate* gate)
    {
        std::lock_guard<std::mutex> g(m_lock);
        m_gate = gate;
    }
    // Runs inside the next call (once).
    void OnNextCall(std::function<void()> action)
    {
        std::lock_guard<std::mutex> g(m_lock);
        m_action = std::move(action);
    }

    Platform::HRESULT OnNotify(long value) override
    {
        Gate* gate;
        std::function<void()> action;
        Platform::HRESULT answer = Platform::S_OK;
        {
            std::lock_guard<std::mutex> g(m_lock);
            gate = m_gate;
            action = std::exchange(m_action, nullptr);
            if (!m_answers.empty()) {
                answer = m_answers.front();
                m_answers.pop_front();
            }
        }
        if (gate)
            gate->Wait();
        if (action)
            action();
        {
            std::lock_guard<std::mutex> g(m_lock);
            m_calls.push_back({value, answer, std::this_thread::get_id()});
        }
        m_changed.notify_all();
        return answer;
    }

    std::vector<Call> Calls()
    {
        std::lock_guard<std::mutex> g(m_lock);
        return m_calls;
    }
    // The values of the calls answered with anything but busy, in order.
    std::vector<long> Delivered()
    {
        std::lock_guard<std::mutex> g(m_lock);
        std::vector<long> values;
        for (const Call& c : m_calls)
            if (c.answered != Platform::RPC_E_SERVERCALL_RETRYLATER)
                values.push_back(c.value);
        return values;
    }
    bool WaitForCalls(std::size_t n, std::chrono::milliseconds timeout = kPatience)
    {
        std::unique_lock<std::mutex> g(m_lock);
        return m_changed.wait_for(g, timeout, [&] { return m_calls.size() >= n; });
    }

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::deque<Platform::HRESULT> m_answers;
    std::vector<Call> m_calls;
    Gate* m_gate = nullptr;
    std::function<void()> m_action;
};

} // namespace Testing
