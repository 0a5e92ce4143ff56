// Test support of the pool tests: a temporary state root per test with the pool's
// settings in it, and jobs that report through the shared wait helpers.
#pragma once
#include "Components/Crew/CrewSettings.h"
#include "Platform/Registry/Key.h"
#include "Testing/TempStateRoot.h"
#include "Testing/Wait.h"

#include <chrono>
#include <cstdint>
#include <gtest/gtest.h>
#include <mutex>

namespace CrewTest {

using namespace std::chrono_literals;
using Testing::Counter;
using Testing::Gate;
using Testing::kPatience;

// Every case gets a state root of its own, where the pool's settings are written.
class TempRootTest : public Testing::TempStateRootTest {
protected:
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
