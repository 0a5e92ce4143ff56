// The connection point of a counter for IACDCounterNotification. Cookies are the counter's
// own: they start at 1, are never 0 and, after wrapping, skip those still in use. Delivery
// is the delivery layer's under the distributor's rules: each subscriber has its own queue,
// so a busy or slow subscriber never holds up counting nor the other subscribers, and nothing
// is called under the counter's lock or the point's.
#pragma once
#include "Components/Acd/CallStats/CounterEngine.h"
#include "Components/Acd/QueueEngine/NotifyConnectionPoint.h"

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace KELvo::CallStats {

// Asked of a counter's notification point by a subscriber in the same process that must know
// when it has heard everything the counter told it so far (delivery runs on queues of its own).
struct ICounterNotificationDrain : Platform::IUnknown {
    static constexpr Platform::GUID iid = Platform::MakeGuid("{4C1D7A52-9E0B-4F36-8B2A-6D3E51C07F94}");
    // S_OK once delivered; RPC_E_TIMEOUT after `timeoutMs` on the module clock;
    // CONNECT_E_NOCONNECTION for an unknown cookie.
    virtual Platform::HRESULT Drain(Platform::DWORD cookie, Platform::DWORD timeoutMs) = 0;

protected:
    ~ICounterNotificationDrain() = default;
};

// Asked of a counter's notification point by a subscriber in the same process that wants each
// notification on the counting thread, inside the counting call, instead of through a queue
// of its own (a thread wake-up per notification costs more than counting does). The sink is
// called while the counter may hold its lock: it must return quickly and must not call the
// counter. Such a subscriber is let go with IConnectionPoint::Unadvise; Drain of its cookie
// has nothing to wait for. The other subscribers are told as before.
struct ICounterDirectNotification : Platform::IUnknown {
    static constexpr Platform::GUID iid = Platform::MakeGuid("{8E2F4B61-3C7A-4D95-A1E8-5B90C2D6F317}");
    virtual Platform::HRESULT AdviseDirect(Platform::IUnknown* sink, Platform::DWORD* cookie) = 0;

protected:
    ~ICounterDirectNotification() = default;
};

class CCounterConnectionPoint final : public Platform::IConnectionPoint,
                                      public ICounterNotificationDrain,
                                      public ICounterDirectNotification,
                                      public ICounterFire {
public:
    // The owner is the counter (not counted: it owns the point).
    explicit CCounterConnectionPoint(Platform::IConnectionPointContainer* owner);
    CCounterConnectionPoint(const CCounterConnectionPoint&) = delete;
    CCounterConnectionPoint& operator=(const CCounterConnectionPoint&) = delete;

    Platform::HRESULT QueryInterface(Platform::REFIID riid, void** ppv) override;
    Platform::ULONG AddRef() override;
    Platform::ULONG Release() override;
    Platform::HRESULT GetConnectionInterface(Platform::IID* piid) override;
    Platform::HRESULT GetConnectionPointContainer(Platform::IConnectionPointContainer** ppCPC) override;
    Platform::HRESULT Advise(Platform::IUnknown* sink, Platform::DWORD* cookie) override;
    Platform::HRESULT Unadvise(Platform::DWORD cookie) override;
    Platform::HRESULT EnumConnections(Platform::IEnumConnections** ppEnum) override;
    Platform::HRESULT Drain(Platform::DWORD cookie, Platform::DWORD timeoutMs) override;
    Platform::HRESULT AdviseDirect(Platform::IUnknown* sink, Platform::DWORD* cookie) override;

    void Fire(const CounterNotification& notification) override;
    // A subscriber that advises while a step runs may miss that step's notification.
    bool Wanted() const override { return m_connected.load(std::memory_order_acquire) != 0; }

    // The container's FindConnectionPoint: this point for IACDCounterNotification.
    Platform::HRESULT Find(Platform::REFIID riid, Platform::IConnectionPoint** point);
    Platform::HRESULT Enum(Platform::IEnumConnectionPoints** ppEnum);

    // The next cookie to hand out (for checking the wrap-around without four billion calls).
    void SetNextCookie(Platform::DWORD next);

private:
    using DirectSinks = std::vector<std::pair<Platform::DWORD, Platform::ComPtr<IACDCounterNotification>>>;

    // The next free cookie after `made` is handed out (lock held).
    Platform::DWORD TakeCookie();
    void PublishDirect(DirectSinks sinks);

    Platform::IConnectionPointContainer* m_owner;
    std::recursive_mutex m_lock;
    CDeliveryConnectionPoint m_fanOut;
    // Our cookie → the fan-out's cookie of the same sink.
    std::map<Platform::DWORD, Platform::DWORD> m_cookies;
    Platform::DWORD m_next = 1;
    // The direct subscribers, replaced whole on each change, so a notification takes the list
    // under the lock and calls it after.
    std::shared_ptr<const DirectSinks> m_direct = std::make_shared<const DirectSinks>();
    std::atomic<std::size_t> m_connected{0};
};

} // namespace KELvo::CallStats
