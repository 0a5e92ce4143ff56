// The other party's call in a call's hub, as answer detection looks for the far end: a
// call on a line that is not virtual first, else any other call.
#pragma once
#include "Components/Switchboard/Model/KELvoSwitchboard.h"
#include "Platform/Com/Unknown.h"

namespace KELvo::Outbound {

// Null when the hub holds the call alone or nothing; failures raise ComError.
Platform::ComPtr<ISwitchboardCall> FindOtherCall(ISwitchboardCall* call);

} // namespace KELvo::Outbound
