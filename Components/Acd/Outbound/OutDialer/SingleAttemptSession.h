// The multidial session of a request dialled once, on one number, when no multidial control
// runs it: the states of the attempt go to the distribution, a state that ends the attempt is
// booked in the request's attempt history and followed by the redial decision, and the
// distribution is let go once the attempt is over (answered, failed, refused or cancelled).
#pragma once
#include "Components/Acd/Outbound/OutDialer/OutDialer.h"
#include "Components/Acd/QueueEngine/QueueEngine.h"

namespace KELvo::Outbound {

// The session over the distribution of the request; closeOnCancel: a personal request is
// closed when its attempt is cancelled.
Platform::ComPtr<IMultidialSession> CreateSingleAttemptSession(Platform::ComPtr<Acd::IACDDistribution> distribution,
                                                               Platform::ComPtr<ZEZOutboundCampaignRequest> request,
                                                               bool closeOnCancel);

} // namespace KELvo::Outbound
