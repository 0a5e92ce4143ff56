// A throw-away media service for tests: hosted in the test's process under the media service's
// name (so its control socket lies in the test's state root), running from construction to
// destruction, recording every user-defined control it receives.
//
//   Testing::TempStateRoot root;
//   Testing::FakeMediaService media;
//   ...write the configuration tree...
//   EXPECT_EQ(media.Controls(), std::vector<Platform::DWORD>{msc::reload_control});
//
// A control reaches the handler before the sender's call returns (the control socket answers
// after the handler ran), so a test reads Controls() right after the call that sends one.
#pragma once
#include "Components/MediaServer/msc/reload.h"
#include "Platform/Service/ServiceHost.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace Testing {

class FakeMediaService {
public:
    explicit FakeMediaService(std::string name = std::string(msc::media_service_name)) : name_(std::move(name))
    {
        thread_ = std::thread([this] { Host(); });
        std::unique_lock lock(mutex_);
        EXPECT_TRUE(changed_.wait_for(lock, std::chrono::seconds(30), [&] { return state_ != State::Starting; }));
        EXPECT_EQ(state_, State::Running) << "the fake media service could not be hosted";
    }

    ~FakeMediaService()
    {
        {
            std::lock_guard lock(mutex_);
            stopRequested_ = true;
        }
        changed_.notify_all();
        thread_.join();
    }

    FakeMediaService(const FakeMediaService&) = delete;
    FakeMediaService& operator=(const FakeMediaService&) = delete;

    // The user-defined controls (128 and above) received so far, in order.
    std::vector<Platform::DWORD> Controls() const
    {
        std::lock_guard lock(mutex_);
        return controls_;
    }

private:
    enum class State { Starting, Running, Failed };

    void Host()
    {
        namespace Svc = Platform::Service;
        try {
            Svc::RunService(name_, [this](Svc::ServiceContext& service) {
                service.SetControlHandler([this](Platform::DWORD control) {
                    std::lock_guard lock(mutex_);
                    if (control >= 128)
                        controls_.push_back(control);
                });
                service.SetStatus({Svc::SERVICE_RUNNING, Svc::SERVICE_ACCEPT_STOP});
                std::unique_lock lock(mutex_);
                state_ = State::Running;
                changed_.notify_all();
                // The stop path: the destructor.
                changed_.wait(lock, [&] { return stopRequested_; });
                lock.unlock();
                service.SetStatus({Svc::SERVICE_STOPPED, 0});
            }, Svc::HostMode::Foreground);
        } catch (...) {
            std::lock_guard lock(mutex_);
            state_ = State::Failed;
            changed_.notify_all();
        }
    }

    std::string name_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    State state_ = State::Starting;
    bool stopRequested_ = false;
    std::vector<Platform::DWORD> controls_;
    std::thread thread_;
};

} // namespace Testing
