// The router block's side of the routing rules: the facts it takes from the session's call
// and the branch the rules give for them. The facts come from two objects of one call: the
// session's call (its numbers, origin and hub) and its peer, the other object the telephony
// context holds with the same call id (the line the call came over, a related call, the
// switchboard line's kind). Without a peer nothing is taken and the call takes branch 0.
#pragma once
#include "Components/Locus/KELvoLocus.h"
#include "Components/Common/StateArchive/RoutingRules.h"
#include "Components/ServiceBlocks/CallControl.h"

namespace KELvo::Greeter {

// The first call the context enumerates for `call` with its call id that is another object;
// null when there is none. A failed enumeration or call id read is raised.
Platform::ComPtr<Platform::Telephony::ITCallInfo> FindPeerCall(ITAPIContext* context,
                                                              Platform::Telephony::ITCallInfo* call);

// The facts of a call at the local time `now`; a fact that cannot be read keeps its default.
// Without a locator the redirecting number is kept as it is.
AA::CRoutingCallData GatherRoutingFacts(Platform::Telephony::ITCallInfo* call,
                                        Platform::Telephony::ITCallInfo* peer, ILocationManager* locator,
                                        const AA::CSystemTime& now);

// The branch for the session's call by the rules in `data`: the chosen rule's index plus 1,
// or 0. Failures to reach the call are raised.
std::int32_t RouteSessionCall(std::u16string_view data, Platform::IDispatch* session, ILocationManager* locator);

} // namespace KELvo::Greeter
