// What the outbound session handler does once an attempt of a request is counted in its
// history: the next number, a re-scheduled request or the end of it.
#pragma once
#include "Components/Acd/Common/AttemptHistory.h"

namespace KELvo::Outbound {

// What follows a counted attempt of a request (moving to the next number first when asked):
// the request is re-scheduled, handed to its next number or closed. `now` is the local time.
void AttemptFinished(ZEZOutboundCampaignRequest* request, Acd::IACDCustomerSession* session,
                     Acd::IACDSessionNotification* sink, AttemptHistory& history, bool moveToNextPhone, DATE now);

// Sets the request's next attempt date to now + RecallMinimalDelayTime.
void RescheduleAfterMinimalDelay(ZEZOutboundCampaignRequest* request, DATE now);

// The local time as an OLE date.
DATE LocalNow();

} // namespace KELvo::Outbound
