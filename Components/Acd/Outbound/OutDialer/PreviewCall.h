// The preview of a request: before a request of a preview campaign is dialled, the agent it
// was paired with sees it and decides. The preview call shows the request to the agent's
// client (the action result "PreviewCall" on the agent session, with a cookie to answer
// with), waits for the decision or for the preview time-out, passes the first decision to
// its owner, the request handler, and then lets go of the distribution.
//
// Decisions come as actions on the request ("Dial", "DoNotDial", "DialLater",
// "PreviewIgnored", each carrying the cookie) or through the dialling control that the
// preview sets on the distribution (StartDial, CancelDial, PostponeDial). Of Dial, DialLater
// and DoNotDial only the first reaches the owner.
//
// Threads: decisions arrive on the distributor's and the clients' threads, the time-out on
// the module's timer queue; events to the control's subscribers and the detaching run on
// pool work items, never on the caller's thread. The object's lock covers subscribing,
// unsubscribing and the control registration; no sink is called under it.
#pragma once
#include "Components/Acd/Outbound/OutDialer/OutDialer.h"

#include <cstdint>

namespace KELvo::Outbound {

// What the preview tells its owner; each is called at most once per preview and outside
// the preview's lock. Failures are raised as ComErrors.
class IPreviewOwner {
public:
    virtual void Dial(Acd::IACDDistribution* distribution) = 0;
    virtual void DialLater(Platform::DATE when, Acd::IACDDistribution* distribution) = 0;
    virtual void DoNotDial(Acd::IACDDistribution* distribution) = 0;
    virtual void PreviewTimeout(Acd::IACDDistribution* distribution) = 0;
    virtual void PreviewIgnored(Acd::IACDDistribution* distribution) = 0;

protected:
    ~IPreviewOwner() = default;
};

// The state the control reports while the preview shows, the one of a request found on a
// do-not-call list, and the operations allowed while it shows (start, cancel, postpone).
inline constexpr std::int32_t kPreviewShowingState = 8;
inline constexpr std::int32_t kPreviewDoNotCallState = 16;
inline constexpr std::int32_t kPreviewOperations = 0x1C0000;
// A busy subscriber is called again every 200 ms, at most this many times per event.
inline constexpr std::uint32_t kPreviewRetryLimit = 300;

// The preview time-out, in seconds, of requests whose settings give none: the session
// handler's OutboundCallPreviewTimeout (60 until it sets another).
std::uint32_t DefaultPreviewTimeout();
void SetDefaultPreviewTimeout(std::uint32_t seconds);

// Makes and starts the preview of the distribution: `handler` is the owner's notification
// interface, held by the preview so that the owner lives as long as it; `owner` is told the
// decision. Raises what fails; a preview that could not be made leaves nothing behind. The
// result is the preview's identity (its IACDSessionHandlerNotification), as set on the
// distribution.
Platform::ComPtr<Acd::IACDSessionHandlerNotification> MakePreviewCall(Acd::IACDDistribution* distribution,
                                                                      Acd::IACDSessionHandlerNotification* handler,
                                                                      IPreviewOwner* owner,
                                                                      ZEZOutboundCampaignProperties* settings);

} // namespace KELvo::Outbound
