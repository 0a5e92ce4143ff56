#pragma once
// What the service's attach switches: media (the media processor and RTP, with the RTP
// session factory of the SIP legs), the SIP stack with the endpoint's request router, and the
// configuration reload, which the reload control runs as well.
#include "Components/MediaServer/Voxcore/cti_attach.h"

namespace voxcore {

cmd_if::telephony& service_telephony();

// On the main clause queue: the SIP endpoint's configuration, then the E1 settings, then the
// RTP port ranges, inside one handler that writes what it catches to the event log. Each part
// acts only on what runs: without an attached provider there is no stack or RTP to load into.
void reload_configuration();

// At the service's stop, on the main clause queue: closes the SIP transports that are left.
void close_sip_transports();

} // namespace voxcore
