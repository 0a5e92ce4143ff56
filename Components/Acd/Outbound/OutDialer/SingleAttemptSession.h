// The multidial session of a request dialled once, on one number, when no multidial control
// runs it. Two objects: the session that the placed call's scenario holds, and the attempt's
// handler, which holds the distribution while the attempt runs and is the distribution's
// control meanwhile (its dialling control, batch control and state events, as a multidial
// control's), so that the agent's desktop sees the dialling and may cancel it.
//
// The states of the attempt go to the distribution; a state that ends the attempt is booked in
// the request's attempt history for its current number and followed by the attempt-finished
// step (on to the request's next number first), and the distribution is let go once the
// attempt is over: answered, failed, refused, cancelled, or its session released.
//
// Handler codes: 5 while dialling and once answered, that of the attempt's result state (3 when
// none maps), 11 "No Free Lines", 10 "Outbound Dialing Forbidden", 3 cancelled or ended
// without a result.
//
// Locks: the handler's (recursive), held while the distribution and the request are called and
// events are posted, never while a session callback runs. Callbacks are told on the caller's
// thread.
#pragma once
#include "Components/Acd/Outbound/OutDialer/OutDialer.h"
#include "Components/Acd/QueueEngine/QueueEngine.h"

namespace KELvo::Outbound {

// The started session over the distribution of the request: its handler has the code 5 and is
// registered as the distribution's control (a distribution that takes no controls, answering
// E_NOTIMPL, leaves it unregistered; another failure is raised). `monitor` is the request's
// handler, told through its session sink when the request is not available any more;
// closeOnCancel: a personal request is closed when its attempt is cancelled, others are left
// unloadable.
Platform::ComPtr<IMultidialSession> CreateSingleAttemptSession(Platform::ComPtr<Acd::IACDDistribution> distribution,
                                                               Platform::ComPtr<ZEZOutboundCampaignRequest> request,
                                                               Platform::ComPtr<Acd::IACDSessionHandlerNotification> monitor,
                                                               bool closeOnCancel);

} // namespace KELvo::Outbound
