// Test support of the pool tests: a temporary state root per test, the pool's settings in
// it, and small synchronisation helpers that wait with a time-out.
#pragma once
#include "Testing/StateRootOverride.h"
#include "Components/Crew/CrewSettings.h"
#include "Platform/Registry/Key.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <mutex>
#include <string>

namespace CrewTest {

using namespace std::chrono_literals;

// Generous bound for things that happen at once unless something is wrong.
constexpr auto kPatience = 10s;

class TempRootTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "kelvo-crew-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        root_ = pattern;
        Testing::OverrideStateRoot(root_.c_str());
    }
    void TearDown() override
    {
        Testing::RestoreStateRoot();
        std::error_code ec;
        std::filesystem::remove_all(root_, ec);
    }

    static Platform::Registry::Key CrewKey()
    {
        Platform::Registry::Key key;
        EXPECT_EQ(Platform::Registry::Key::Root(Platform::Registry::RootKey::LocalMachine)
                      .Create(KELvo::Crew::kCrewKeyPath, key),
                  Platform::ERROR_SUCCESS);
        return key;
    }
    static void SetSetting(const char* name, std::uint32_t value)
    {
        ASSERT_EQ(CrewKey().SetDword(name, value), Platform::ERROR_SUCCESS);
    }

    std::filesystem::path root_;
};

// A manual-reset gate: jobs wait on it until the test opens it.
class Gate {
public:
    void Open()
    {
        std::lock_guard<std::mutex> g(m_);
        open_ = true;
        cv_.notify_all();
    }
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

inline std::uint32_t CountJob(void* context)
{
    static_cast<Counter*>(context)->Add();
    return 0;
}

// A job that reports it started, waits for the gate, and reports it finished.
struct BlockingJob {
    Gate* gate;
    Counter* started;
    Counter* finished;
    std::mutex* lock = nullptr;
    int* running = nullptr;
    int* mostRunning = nullptr;

    static std::uint32_t Run(void* context)
    {
        auto* job = static_cast<BlockingJob*>(context);
        if (job->lock) {
            std::lock_guard<std::mutex> g(*job->lock);
            ++*job->running;
            if (*job->running > *job->mostRunning)
                *job->mostRunning = *job->running;
        }
        job->started->Add();
        job->gate->Wait();
        if (job->lock) {
            std::lock_guard<std::mutex> g(*job->lock);
            --*job->running;
        }
        job->finished->Add();
        return 0;
    }
};

} // namespace CrewTest
