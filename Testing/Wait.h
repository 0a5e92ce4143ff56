// Waiting for other threads in tests: a gate they wait behind until the test opens it, a
// count the test waits for, and a condition the test polls for. Every wait has a time-out, so a fault fails the test instead
// of hanging it.
#pragma once
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace Testing {

// Generous bound for things that happen at once unless something is wrong.
constexpr std::chrono::milliseconds kPatience{10000};

// A manual-reset gate: threads wait on it until the test opens it.
class Gate {
public:
    void Open()
    {
        std::lock_guard<std::mutex> g(m_);
        open_ = true;
        cv_.notify_all();
    }
    // False when the gate stayed shut for the whole time-out.
    bool Wait(std::chrono::milliseconds timeout = kPatience)
    {
        std::unique_lock<std::mutex> lk(m_);
        return cv_.wait_for(lk, timeout, [&] { return open_; });
    }

private:
    std::mutex m_;
    std::condition_variable cv_;
    bool open_ = false;
};

// A count that can be waited for.
class Counter {
public:
    void Add()
    {
        std::lock_guard<std::mutex> g(m_);
        ++n_;
        cv_.notify_all();
    }
    int Value()
    {
        std::lock_guard<std::mutex> g(m_);
        return n_;
    }
    // False when the count stayed below n for the whole time-out.
    bool WaitFor(int n, std::chrono::milliseconds timeout = kPatience)
    {
        std::unique_lock<std::mutex> lk(m_);
        return cv_.wait_for(lk, timeout, [&] { return n_ >= n; });
    }

private:
    std::mutex m_;
    std::condition_variable cv_;
    int n_ = 0;
};

// Polls, without sleeping, until done() holds: for what other threads change without
// telling anyone (counters, reference counts). False when it still fails after the patience.
template <class Done>
bool Eventually(Done done, std::chrono::milliseconds patience = kPatience)
{
    const auto deadline = std::chrono::steady_clock::now() + patience;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::yield();
    }
    return true;
}

} // namespace Testing
