// What the supervisors' controls share: a thread that runs a pass after each full wait of an
// interval read anew every round on the module's clock and ends at once when stopped; and
// the one connection point of a control, which tells its owner of every successful Advise
// (a control starts listening with its first client).
#pragma once
#include "Platform/Com/ConnectionPoint.h"

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace KELvo {
class CSerialTaskQueue;
}

namespace KELvo::Acd::Portal {

// Destroys a control's task queue on a pool thread: the control may be going away on the
// queue's own drain, which must not wait for itself.
void DropQueueOnPool(std::unique_ptr<CSerialTaskQueue> queue) noexcept;

class CPeriodicThread {
public:
    CPeriodicThread() = default;
    ~CPeriodicThread() { Stop(); }
    CPeriodicThread(const CPeriodicThread&) = delete;
    CPeriodicThread& operator=(const CPeriodicThread&) = delete;

    // Starts the thread unless it runs; a thread that has ended (stopped, or its pass raised)
    // is joined and a new one started. interval gives the milliseconds of the next wait;
    // false: the thread could not be started.
    bool Start(std::function<std::uint32_t()> interval, std::function<void()> pass);
    // Ends the wait in progress and joins the thread. Never from the thread's own pass.
    void Stop();
    bool Running();

private:
    void Body();

    std::mutex threadLock_; // start and stop
    std::mutex lock_;       // stop_, running_
    std::condition_variable wake_;
    bool stop_ = false;
    bool running_ = false;
    std::function<std::uint32_t()> interval_;
    std::function<void()> pass_;
    std::thread thread_;
};

// A control's connection point: a plain point that shares the control's reference count and
// calls advised after each successful Advise, without the point's lock.
class CWatchedConnectionPoint final : public Platform::IConnectionPoint {
public:
    CWatchedConnectionPoint(Platform::IConnectionPointContainer* container, const Platform::IID& iid,
                            std::function<void()> advised)
        : container_(container), inner_(container, iid), advised_(std::move(advised))
    {
    }

    Platform::HRESULT QueryInterface(Platform::REFIID riid, void** ppv) override;
    Platform::ULONG AddRef() override { return container_->AddRef(); }
    Platform::ULONG Release() override { return container_->Release(); }
    Platform::HRESULT GetConnectionInterface(Platform::IID* piid) override { return inner_.GetConnectionInterface(piid); }
    Platform::HRESULT GetConnectionPointContainer(Platform::IConnectionPointContainer** ppCPC) override
    {
        return inner_.GetConnectionPointContainer(ppCPC);
    }
    Platform::HRESULT Advise(Platform::IUnknown* sink, Platform::DWORD* cookie) override;
    Platform::HRESULT Unadvise(Platform::DWORD cookie) override { return inner_.Unadvise(cookie); }
    Platform::HRESULT EnumConnections(Platform::IEnumConnections** ppEnum) override
    {
        return inner_.EnumConnections(ppEnum);
    }

    // The sinks, held, in connection order.
    std::vector<Platform::ComPtr<Platform::IUnknown>> Sinks() const { return inner_.Sinks(); }
    void UnadviseAll() { inner_.UnadviseAll(); }

private:
    Platform::IConnectionPointContainer* container_;
    Platform::ConnectionPoint inner_;
    std::function<void()> advised_;
};

// IConnectionPointContainer of a control with that one point; any other interface is
// CONNECT_E_NOCONNECTION.
class CSinglePointContainer : public Platform::IConnectionPointContainer {
public:
    Platform::HRESULT EnumConnectionPoints(Platform::IEnumConnectionPoints** ppEnum) override;
    Platform::HRESULT FindConnectionPoint(Platform::REFIID riid, Platform::IConnectionPoint** ppCP) override;

protected:
    CSinglePointContainer() = default;
    ~CSinglePointContainer() = default;
    void InitEvents(const Platform::IID& iid, std::function<void()> advised);
    CWatchedConnectionPoint& Events() { return *point_; }

private:
    std::unique_ptr<CWatchedConnectionPoint> point_;
};

// Invokes member id of every sink in connection order with the arguments in natural order;
// the sinks' results are ignored, a sink that fails only loses its copy.
void FireToEach(const CWatchedConnectionPoint& point, Platform::DISPID id, const Platform::Variant* args,
                std::size_t count);

} // namespace KELvo::Acd::Portal
