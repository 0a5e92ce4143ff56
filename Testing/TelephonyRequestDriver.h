// Drives a telephony service provider as the host does, for a provider's own tests: it
// enumerates and initialises the provider, answers its LINE_CREATE with the next device
// identifier, opens lines and phones, submits any request type with its fields, and records every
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
#include <memory>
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
        {
            std::lock_guard g(state_->lock);
            state_->nextLine = lines_;
        }
        auto* provider = &provider_;
        r = provider_.providerInit(0x00030000, providerId_, 0, 0, lines_, phones,
                                   [state = state_, provider](Platform::DWORD id, Platform::LONG result) {
                                       Platform::DWORD tick = provider->GetTickCount();
                                       {
                                           std::lock_guard g(state->lock);
                                           state->completions[id] = result;
                                           state->completionTicks[id] = tick;
                                       }
                                       state->changed.notify_all();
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

    Platform::LONG OpenPhone(Platform::DWORD deviceId) { return provider_.phoneOpen(deviceId); }
    Platform::LONG ClosePhone(Platform::DWORD deviceId) { return provider_.phoneClose(deviceId); }

    // Submits a request under a fresh identifier, which it returns (or the error).
    Platform::LONG Submit(Platform::DWORD deviceId, Platform::DWORD type, Platform::Telephony::RequestData data = {})
    {
        return provider_.SubmitRequest(deviceId, type, NextRequestId(), std::move(data));
    }
    // Drops a call directly, as a client's drop reaches the provider (not as a queued request).
    Platform::LONG Drop(Platform::DWORD hdCall) { return provider_.lineDrop(NextRequestId(), hdCall); }
    // The same for a request on a phone.
    Platform::LONG SubmitPhone(Platform::DWORD deviceId, Platform::DWORD type,
                               Platform::Telephony::RequestData data = {})
    {
        return provider_.SubmitRequest(deviceId, type, NextRequestId(), std::move(data), true);
    }
    // The request's result, once it completed (nothing when it did not within the patience).
    std::optional<Platform::LONG> WaitCompletion(Platform::LONG id, std::chrono::milliseconds patience = kPatience)
    {
        std::unique_lock g(state_->lock);
        const auto key = static_cast<Platform::DWORD>(id);
        state_->changed.wait_for(g, patience, [&] { return state_->completions.count(key) != 0; });
        auto it = state_->completions.find(key);
        if (it == state_->completions.end())
            return std::nullopt;
        return it->second;
    }
    // The provider's tick count when the request completed (0 before).
    Platform::DWORD CompletionTick(Platform::LONG id)
    {
        std::lock_guard g(state_->lock);
        auto it = state_->completionTicks.find(static_cast<Platform::DWORD>(id));
        return it == state_->completionTicks.end() ? 0 : it->second;
    }
    bool Completed(Platform::LONG id)
    {
        std::lock_guard g(state_->lock);
        return state_->completions.count(static_cast<Platform::DWORD>(id)) != 0;
    }

    std::vector<Message> Messages()
    {
        std::lock_guard g(state_->lock);
        return state_->messages;
    }
    // Waits until a message satisfies the test; it is given (nothing after the patience).
    template <class Pred>
    std::optional<Message> WaitMessage(Pred pred, std::chrono::milliseconds patience = kPatience)
    {
        std::unique_lock g(state_->lock);
        std::optional<Message> found;
        state_->changed.wait_for(g, patience, [&] {
            for (const auto& m : state_->messages)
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
        std::lock_guard g(state_->lock);
        state_->messages.clear();
    }

private:
    // What the provider's callbacks write: shared with them, so a message a provider thread
    // sends while the driver goes still lands somewhere.
    struct State {
        std::mutex lock;
        std::condition_variable changed;
        std::map<Platform::DWORD, Platform::LONG> completions;
        std::map<Platform::DWORD, Platform::DWORD> completionTicks;
        std::vector<Message> messages;
        Platform::DWORD nextLine = 0;
        Platform::DWORD nextRequest = 1;
    };

    Platform::DWORD NextRequestId()
    {
        std::lock_guard g(state_->lock);
        return state_->nextRequest++;
    }

    Platform::Telephony::LineEventProc Recorder()
    {
        auto* provider = &provider_;
        return [state = state_, provider](Platform::DWORD line, Platform::DWORD call, Platform::DWORD msg,
                                          std::uintptr_t p1, std::uintptr_t p2, std::uintptr_t p3) {
            Platform::DWORD assigned = 0;
            {
                std::lock_guard g(state->lock);
                state->messages.push_back({line, call, msg, p1, p2, p3});
                if (msg == Platform::Telephony::LINE_CREATE)
                    assigned = state->nextLine++;
            }
            if (msg == Platform::Telephony::LINE_CREATE)
                provider->providerCreateLineDevice(static_cast<Platform::DWORD>(p1), assigned);
            state->changed.notify_all();
        };
    }

    Platform::Telephony::CServiceProvider& provider_;
    Platform::DWORD providerId_;
    Platform::DWORD lines_ = 0;
    bool started_ = false;
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

} // namespace Testing
