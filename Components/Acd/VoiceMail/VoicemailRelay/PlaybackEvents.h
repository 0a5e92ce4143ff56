// The connection point of a voice message's playback: desktops subscribe to
// IACDPlaybackEvents and hear when each play starts and finishes. The playing thread never
// waits for a desktop: every subscription has its own queue of notifications, drained one
// at a time and in order on the thread pool.
//
// Delivery, per subscription, is the delivery layer's (Components/Common/Delivery): a busy
// desktop is called again after 200 ms on the module's timers, without limit, its later
// notifications waiting behind; one whose process has gone is dropped with every subscription
// of the same object; any other answer is ignored. A subscription with 100000 notifications
// waiting is fed no more (it stays subscribed). Pending notifications do not hold the owner.
//
// Locks: the point's list lock guards the subscriptions; a subscription's own lock is taken
// inside it and guards its queue. No desktop is called under either.
#pragma once
#include "Components/Acd/Common/PlaybackControl.h"
#include "Components/Acd/VoiceMail/VoicemailRelay/VoicemailRelay.h"
#include "Components/Common/Delivery/DeliveryQueue.h"
#include "Platform/Com/ConnectionPoint.h"

#include <cstddef>
#include <functional>
#include <memory>

namespace KELvo::Acd::VoiceMail {

inline constexpr std::size_t kPlaybackBacklogLimit = 100000;
inline constexpr std::uint32_t kBusyDesktopRetryMs = kDeliveryRetryMs;

class CPlaybackEventPoint final : public Platform::IConnectionPoint {
public:
    // owner gives the container's controlling unknown (not counted: the container owns the
    // point); playPending tells a new subscriber whether a play is about to start.
    CPlaybackEventPoint(std::function<Platform::IUnknown*()> owner, std::function<bool()> playPending);
    ~CPlaybackEventPoint();
    CPlaybackEventPoint(const CPlaybackEventPoint&) = delete;
    CPlaybackEventPoint& operator=(const CPlaybackEventPoint&) = delete;

    Platform::HRESULT QueryInterface(Platform::REFIID riid, void** ppv) override;
    Platform::ULONG AddRef() override { return owner_()->AddRef(); }
    Platform::ULONG Release() override { return owner_()->Release(); }
    Platform::HRESULT GetConnectionInterface(Platform::IID* piid) override;
    Platform::HRESULT GetConnectionPointContainer(Platform::IConnectionPointContainer** ppCPC) override;
    Platform::HRESULT Advise(Platform::IUnknown* sink, Platform::DWORD* cookie) override;
    Platform::HRESULT Unadvise(Platform::DWORD cookie) override;
    Platform::HRESULT EnumConnections(Platform::IEnumConnections** ppEnum) override;

    // To every subscription still fed.
    void PlaybackStarted();
    void PlaybackFinished();
    // Ends every subscription (the owner is going away).
    void UnadviseAll();

    struct Shared;

private:
    std::function<Platform::IUnknown*()> owner_;
    std::function<bool()> playPending_;
    std::shared_ptr<Shared> shared_;
};

} // namespace KELvo::Acd::VoiceMail
