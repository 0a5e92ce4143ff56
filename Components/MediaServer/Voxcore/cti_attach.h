#pragma once
// Attaching the CTI objects switches the service's telephony on: the event sink is set, the
// router, the resource allocator (with media started) and the call controller (with the SIP
// stack started) are registered, and the configuration is read. Detaching switches it off
// again and tells every call's leg to end; the calls and resources of the connection stay
// registered until a request or event of their own (a call's release) removes them.
#include "Components/MediaServer/Voxcore/cti_calls.h"
#include "Components/MediaServer/Voxcore/cti_resources.h"

#include <functional>

namespace cmd_if {

// What attach and detach switch, as the service sets it (tests set their own).
struct telephony {
    media_factory media;
    call_placer placer = nullptr;
    // Raises utils::win32_error when media cannot be started: the attach then fails.
    std::function<void()> start_media;
    std::function<void()> stop_media;
    // False when the SIP stack does not start; it is then stopped again and the service runs on.
    std::function<bool()> start_sip;
    std::function<void()> stop_sip;
    // The configuration reload the service runs on its reload control as well.
    std::function<void()> reload;
};

// On the main runtime; raises what starting media raises, with what it had attached left so
// that detach undoes it.
void attach(cti_sink* sink, telephony& with);
void detach(telephony& with);
bool attached();

} // namespace cmd_if
