// Drives a telephony service provider as the host does, for a provider's own tests: it
// enumerates and initialises the provider, answers its LINE_CREATE with the next device
// identifier, opens lines, submits any request type with its fields, and records every
// completion and every LINE_* message in the order they came.
//
//   Testing::RequestDriver driver(provider);
//   driver.Start();
//   driver.Open(line);
//   DWORD id = driver.Submit(line, REQUEST_ANSWER, {.call = call});
//   ASSERT_EQ(driver.WaitCompletion(id), 0);
#pragma once
#include "Platform/Telephony/ServiceProvider.h"
#include "Testing/Wait.h"

#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

namespace Testing {

class RequestDriver {
public:
    struct Message {
        Platform::DWORD line, call, msg;
        std::uintptr_t p1, p2, p3;
    };

    explicit RequestDriver(Platform::Telephony::CServiceProvider& provider, Platform::DWORD providerId = 1)
        : provider_(provider), providerId_(providerId)
    {
    }
    ~RequestDriver() { Stop(); }
    RequestDriver(const RequestDriver&) = delete;
    RequestDriver& operator=(const RequestDriver&) = delete;

    // Enumerates and initialises the provider; the result of the first step that failed.
    Platform::LONG Start()
    {
        Platform::DWORD phones = 0;
        Platform::LONG r = provider_.providerEnumDevices(providerId_, lines_, phones, Recorder());
        if (r != 0)
            return r;
        nextLine_ = lines_;
        r = provider_.providerInit(0x00030000, providerId_, 0, 0, lines_, phones,
                                   [this](Platform::DWORD id, Platform::LONG result) {
                                       Platform::DWORD tick = provider_.GetTickCount();
                                       {
                                           std::lock_guard g(lock_);
                                           completions_[id] = result;
                                           completionTicks_[id] = tick;
                                       }
                                       changed_.notify_all();
                                   });
        started_ = r == 0;
        return r;
    }
    void Stop()
    {
        if (started_)
            provider_.providerShutdown(0x00030000, providerId_);
        started_ = false;
    }
    // The number of lines the provider reported at enumeration.
    Platform::DWORD EnumeratedLines() const { return lines_; }

    Platform::LONG Open(Platform::DWORD deviceId) { return provider_.lineOpen(deviceId, deviceId, Recorder()); }
    Platform::LONG Close(Platform::DWORD deviceId) { return provider_.lineClose(deviceId); }

    // Submits a request under a fresh identifier, which it returns (or the error).
    Platform::LONG Submit(Platform::DWORD deviceId, Platform::DWORD type, Platform::Telephony::RequestData data = {})
    {
        Platform::DWORD id;
        {
            std::lock_guard g(lock_);
            id = nextRequest_++;
        }
        return provider_.SubmitRequest(deviceId, type, id, std::move(data));
    }
    // The request's result, once it completed (nothing when it did not within the patience).
    std::optional<Platform::LONG> WaitCompletion(Platform::LONG id, std::chrono::milliseconds patience = kPatience)
    {
        std::unique_lock g(lock_);
        changed_.wait_for(g, patience, [&] { return completions_.count(static_cast<Platform::DWORD>(id)) != 0; });
        auto it = completions_.find(static_cast<Platform::DWORD>(id));
        if (it == completions_.end())
            return std::nullopt;
        return it->second;
    }
    // The provider's tick count when the request completed (0 before).
    Platform::DWORD CompletionTick(Platform::LONG id)
    {
        std::lock_guard g(lock_);
        auto it = completionTicks_.find(static_cast<Platform::DWORD>(id));
        return it == completionTicks_.end() ? 0 : it->second;
    }
    bool Completed(Platform::LONG id)
    {
        std::lock_guard g(lock_);
        return completions_.count(static_cast<Platform::DWORD>(id)) != 0;
    }

    std::vector<Message> Messages()
    {
        std::lock_guard g(lock_);
        return messages_;
    }
    // Waits until a message satisfies the test; it is given (nothing after the patience).
    template <class Pred>
    std::optional<Message> WaitMessage(Pred pred, std::chrono::milliseconds patience = kPatience)
    {
        std::unique_lock g(lock_);
        std::optional<Message> found;
        changed_.wait_for(g, patience, [&] {
            for (const auto& m : messages_)
                if (pred(m)) {
                    found = m;
                    return true;
                }
            return false;
        });
        return found;
    }
    void ClearMessages()
    {
        std::lock_guard g(lock_);
        messages_.clear();
    }

private:
    Platform::Telephony::LineEventProc Recorder()
    {
        return [this](Platform::DWORD line, Platform::DWORD call, Platform::DWORD msg, std::uintptr_t p1, std::uintptr_t p2,
                      std::uintptr_t p3) {
            Platform::DWORD assigned = 0;
            {
                std::lock_guard g(lock_);
                messages_.push_back({line, call, msg, p1, p2, p3});
                if (msg == Platform::Telephony::LINE_CREATE)
                    assigned = nextLine_++;
            }
            if (msg == Platform::Telephony::LINE_CREATE)
                provider_.providerCreateLineDevice(static_cast<Platform::DWORD>(p1), assigned);
            changed_.notify_all();
        };
    }

    Platform::Telephony::CServiceProvider& provider_;
    Platform::DWORD providerId_;
    Platform::DWORD lines_ = 0;
    Platform::DWORD nextLine_ = 0;
    Platform::DWORD nextRequest_ = 1;
    bool started_ = false;
    std::mutex lock_;
    std::condition_variable changed_;
    std::map<Platform::DWORD, Platform::LONG> completions_;
    std::map<Platform::DWORD, Platform::DWORD> completionTicks_;
    std::vector<Message> messages_;
};

} // namespace Testing
