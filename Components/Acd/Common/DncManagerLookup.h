// Where the process's do-not-call list manager is found: the outbound active object of this
// process publishes the one it made; elsewhere it is reached through the active object
// manager at "StartUp\1\OutDialer".
#pragma once
#include "Components/Acd/Outbound/OutDialer/OutDialer.h"

namespace KELvo::Outbound {

// The manager published in this process, else the one of the configured outbound active
// object; failures raised.
Platform::ComPtr<ZEZOutboundDNCListManager> FindDncListManager();
// Publishes the process's manager (null withdraws it).
void PublishDncListManager(ZEZOutboundDNCListManager* manager);

} // namespace KELvo::Outbound
