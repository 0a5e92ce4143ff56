// What a call-center block does with a request of the call distributor, for the
// distributor's tests: it subscribes to a customer session's session, handler and request
// notifications, records each one as a line, and on cue takes the connection of a
// distribution it is offered, finishes it and closes the request.
//
//   auto handler = Testing::CAcdRequestHandler::Make();
//   handler->Subscribe(request);                      // the three connection points
//   handler->CueOnStart({.takeConnection = true});
//   ASSERT_TRUE(handler->WaitFor("start"));
#pragma once
#include "Components/Acd/QueueEngine/QueueEngine.h"
#include "Platform/Com/ConnectionPoint.h"
#include "Platform/Com/Object.h"
#include "Testing/Wait.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <vector>

namespace Testing {

class CAcdRequestHandler final
    : public Platform::ComObject<CAcdRequestHandler, KELvo::Acd::IACDSessionNotification,
                                 KELvo::Acd::IACDSessionHandlerNotification, KELvo::Acd::IACDRequestNotification> {
public:
    using HRESULT = Platform::HRESULT;

    // What the handler does when a distribution is offered (OnStartConnection), in order.
    struct OnStart {
        bool takeConnection = false; // keeps the connection token until Release
        bool finish = false;
        bool close = false;
    };
    void CueOnStart(OnStart cue)
    {
        std::lock_guard lock(lock_);
        cue_ = cue;
    }

    // Advises the three points of the request; false when one refuses.
    bool Subscribe(Platform::IUnknown* request)
    {
        Platform::ComPtr<Platform::IConnectionPointContainer> container;
        if (Platform::FAILED(request->QueryInterface(Platform::IID_IConnectionPointContainer, container.PutVoid())))
            return false;
        for (const Platform::IID& iid : {KELvo::Acd::IID_IACDSessionNotification, KELvo::Acd::IID_IACDSessionHandlerNotification,
                                         KELvo::Acd::IID_IACDRequestNotification}) {
            Platform::ComPtr<Platform::IConnectionPoint> point;
            Platform::DWORD cookie = 0;
            if (Platform::FAILED(container->FindConnectionPoint(iid, point.Put()))) return false;
            if (Platform::FAILED(point->Advise(static_cast<KELvo::Acd::IACDSessionNotification*>(this), &cookie)))
                return false;
        }
        return true;
    }

    // Each point delivers in order, the three points independently of each other.
    enum class Point { Session, Handler, Request };
    // The lines so far (of one point when asked); WaitFor waits (bounded) until `line` is
    // among them.
    std::vector<std::string> Lines()
    {
        std::lock_guard lock(lock_);
        std::vector<std::string> all;
        for (auto& [point, line] : lines_) all.push_back(line);
        return all;
    }
    std::vector<std::string> Lines(Point of)
    {
        std::lock_guard lock(lock_);
        std::vector<std::string> some;
        for (auto& [point, line] : lines_)
            if (point == of) some.push_back(line);
        return some;
    }
    bool WaitFor(const std::string& line)
    {
        return Eventually([&] {
            std::lock_guard lock(lock_);
            return std::any_of(lines_.begin(), lines_.end(), [&](const auto& l) { return l.second == line; });
        });
    }
    bool WaitForCount(std::size_t n)
    {
        return Eventually([&] {
            std::lock_guard lock(lock_);
            return lines_.size() >= n;
        });
    }
    // The token taken on cue, dropped here (the connection ends with its last reference).
    void ReleaseConnection()
    {
        std::lock_guard lock(lock_);
        connection_ = nullptr;
    }
    Platform::ComPtr<KELvo::Acd::IACDDistribution> Distribution()
    {
        std::lock_guard lock(lock_);
        return distribution_;
    }
    // Lets go of the distribution it was offered (a distribution every client dropped ends).
    void ForgetDistribution()
    {
        std::lock_guard lock(lock_);
        distribution_ = nullptr;
    }

    // When OnStartConnection was entered, and whether its cue has run to the end: a benchmark
    // times the hand-off and waits for the request's end by these, without reading lines.
    std::chrono::steady_clock::time_point StartedAt() const { return startedAt_.load(std::memory_order_acquire); }
    bool CueDone() const { return cueDone_.load(std::memory_order_acquire); }

    // IACDSessionNotification
    HRESULT OnActionResult(std::int32_t cookie, const Platform::Bstr& action, const Platform::Variant&) override
    {
        return Add(Point::Session, "result " + std::to_string(cookie) + " " + action.Utf8());
    }
    HRESULT OnStateChanged(std::int32_t state) override { return Add(Point::Session, "state " + std::to_string(state)); }
    HRESULT OnInitializationFinished() override { return Add(Point::Session, "initialized"); }

    // IACDSessionHandlerNotification
    HRESULT OnAction(std::int32_t cookie, const Platform::Bstr& action, const Platform::Variant&) override
    {
        return Add(Point::Handler, "action " + std::to_string(cookie) + " " + action.Utf8());
    }
    HRESULT OnStartConnection(KELvo::Acd::IACDDistribution* distribution) override
    {
        startedAt_.store(std::chrono::steady_clock::now(), std::memory_order_release);
        OnStart cue;
        {
            std::lock_guard lock(lock_);
            cue = cue_;
            distribution_ = distribution;
        }
        Add(Point::Handler, "start");
        if (!distribution) return Platform::S_OK;
        if (cue.takeConnection) {
            Platform::ComPtr<Platform::IUnknown> token;
            distribution->get_Connection(token.Put());
            {
                std::lock_guard lock(lock_);
                connection_ = token;
            }
            Add(Point::Handler, "took connection");
        }
        if (cue.finish) distribution->Finish();
        if (cue.close) {
            Platform::ComPtr<KELvo::Acd::IACDCustomerSession> request;
            if (Platform::SUCCEEDED(distribution->get_CustomerSession(request.Put())) && request) request->Close();
        }
        cueDone_.store(true, std::memory_order_release);
        return Platform::S_OK;
    }
    HRESULT OnSessionEnded() override { return Add(Point::Handler, "ended"); }

    // IACDRequestNotification
    HRESULT OnPending(Platform::DATE, KELvo::Acd::IACDQueue*) override { return Add(Point::Request, "pending"); }
    HRESULT OnWaiting(Platform::DATE, KELvo::Acd::IACDQueue*) override { return Add(Point::Request, "waiting"); }
    HRESULT OnDistributed(Platform::DATE, KELvo::Acd::IACDAgentSession*) override { return Add(Point::Request, "distributed"); }
    HRESULT OnDistributionFinished(KELvo::Acd::IACDAgentSession*) override { return Add(Point::Request, "distribution finished"); }
    HRESULT OnPriorityChanged(double) override { return Add(Point::Request, "priority"); }
    HRESULT OnDeleted() override { return Add(Point::Request, "deleted"); }
    HRESULT OnUnloaded() override { return Add(Point::Request, "unloaded"); }
    HRESULT OnScheduled(Platform::DATE) override { return Add(Point::Request, "scheduled"); }

private:
    HRESULT Add(Point point, std::string line)
    {
        std::lock_guard lock(lock_);
        lines_.emplace_back(point, std::move(line));
        return Platform::S_OK;
    }

    std::mutex lock_;
    std::vector<std::pair<Point, std::string>> lines_;
    OnStart cue_;
    Platform::ComPtr<KELvo::Acd::IACDDistribution> distribution_;
    Platform::ComPtr<Platform::IUnknown> connection_;
    std::atomic<std::chrono::steady_clock::time_point> startedAt_{};
    std::atomic<bool> cueDone_{false};
};

} // namespace Testing
