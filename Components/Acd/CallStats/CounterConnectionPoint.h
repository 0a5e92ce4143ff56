// The connection point of a counter for IACDCounterNotification. Cookies are the counter's
// own: they start at 1, are never 0 and, after wrapping, skip those still in use. Delivery
// is the distributor's fan-out: each subscriber has its own serial queue, so a busy or slow
// subscriber never holds up counting nor the other subscribers, and nothing is called under
// the counter's lock or the point's.
#pragma once
#include "Components/Acd/CallStats/CounterEngine.h"
#include "Components/Acd/QueueEngine/NotifyConnectionPoint.h"

#include <atomic>
#include <map>
#include <mutex>

namespace KELvo::CallStats {

// Asked of a counter's notification point by a subscriber in the same process that must know
// when it has heard everything the counter told it so far (delivery runs on queues of its own).
struct ICounterNotificationDrain : Platform::IUnknown {
    static constexpr Platform::GUID iid = Platform::MakeGuid("{4C1D7A52-9E0B-4F36-8B2A-6D3E51C07F94}");
    // S_OK once delivered; RPC_E_TIMEOUT after `timeoutMs`; CONNECT_E_NOCONNECTION for an
    // unknown cookie.
    virtual Platform::HRESULT Drain(Platform::DWORD cookie, Platform::DWORD timeoutMs) = 0;

protected:
    ~ICounterNotificationDrain() = default;
};

class CCounterConnectionPoint final : public Platform::IConnectionPoint, public ICounterNotificationDrain, public ICounterFire {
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

    void Fire(const CounterNotification& notification) override;
    // A subscriber that advises while a step runs may miss that step's notification.
    bool Wanted() const override { return m_connected.load(std::memory_order_acquire) != 0; }

    // The container's FindConnectionPoint: this point for IACDCounterNotification.
    Platform::HRESULT Find(Platform::REFIID riid, Platform::IConnectionPoint** point);
    Platform::HRESULT Enum(Platform::IEnumConnectionPoints** ppEnum);

    // The next cookie to hand out (for checking the wrap-around without four billion calls).
    void SetNextCookie(Platform::DWORD next);

private:
    Platform::IConnectionPointContainer* m_owner;
    std::recursive_mutex m_lock;
    KELvo::Acd::CNotifyConnectionPoint m_fanOut;
    // Our cookie → the fan-out's cookie of the same sink.
    std::map<Platform::DWORD, Platform::DWORD> m_cookies;
    Platform::DWORD m_next = 1;
    std::atomic<std::size_t> m_connected{0};
};

} // namespace KELvo::CallStats
