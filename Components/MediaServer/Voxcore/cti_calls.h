#pragma once
// The call model: the call controller, which announces every incoming call ("Incoming") and
// places outgoing ones ("Dial"); the calls, which pass the provider's requests to their legs
// and report what the legs tell them; and the media channels of calls.
#include "Components/MediaServer/Voxcore/cti_channel.h"
#include "Components/MediaServer/callcontrol/call_control.h"

namespace cmd_if {

// Places a call through the dial plan; none when it cannot be placed.
using call_placer = cc::abstract_call_leg_ref (*)(const cc::call_info& info, cc::call_leg_sink_ref sink);

// The controller object, with the placer its "Dial" uses; it also becomes the process's call
// control, so the legs' new calls reach it, until withdraw_call_controller.
cti_resource_ref create_call_controller(call_placer placer);
void withdraw_call_controller();

// Tells the leg of every registered call to disconnect: a provider that has gone leaves no
// call running behind it. Each call ends as its leg reports the release.
void end_calls();

// The number the next call gets.
std::uint32_t next_call_number();

} // namespace cmd_if
