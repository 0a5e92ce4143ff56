// A simulated Brisk board runtime for the media service's board layer: a shared library with
// the runtime's three entry points (mrpInitializeMiniProvider, mrpSendDeviceMessage,
// mrpShutdownMiniProvider) and its callback contract. Every request is recorded and answered
// from a thread of the simulator's own, as a board would: "Alloc." and "Make Call" with the tag
// of a new channel or call, everything else with code 0 and no body. A test makes it answer
// late, refuse or not answer at all, by opcode, and raises the board's events (Incoming,
// Caller Info, Alerting, Connected, Disconnected, trunk clock state, audio data) in the order
// it wants them, behind the replies already due.
//
//   namespace sim = Testing::BoardRuntime;
//   sim::reset();
//   sim::set_answer(BRisk::op_make_call, sim::Answer::hold);   // the reply waits for the test
//   ... the service sends "Make Call" ...
//   sim::raise_event({1, card, BRisk::type_call, id}, BRisk::evt_alerting, 0);
//   sim::release_held(BRisk::op_make_call);
//
// The media service loads it by the runtime's name (libbriskmp2.so), so a test program that
// links it, or a service started with its folder on LD_LIBRARY_PATH, finds it. The hardware
// configuration that it stands for is what the test writes below BRKConfiguration.
#pragma once
#include "Components/MediaServer/Voxcore/cti_msg.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <vector>

#define KELVO_SIM_EXPORT __attribute__((visibility("default")))

namespace Testing::BoardRuntime {

struct Message {
    cmd_if::cti_msg header;
    std::vector<std::uint8_t> body;
};

enum class Answer {
    ok,     // at once, code 0
    refuse, // at once, with the refusal code
    hold,   // kept until release_held
    drop,   // never
};

// Loops trunks 0 and 1 of each board to each other, as a cable would: a "Make Call" on one
// rings the other ("Incoming", then, once the new call is enabled, "Caller Info" with the same
// texts), "Alert" and "Answer"
// there reach the dialled call as "Alerting" and "Connected", a "Disconnect" at either end
// ends both with "Disconnected", and the play data of a call's player is heard as audio data
// by the recorder of the other end's call. Also set when the environment variable
// KELVO_BRISK_SIM_LOOP is 1 at the initialisation, for a service that loads the runtime.
KELVO_SIM_EXPORT void set_loop(bool on);
// Forgets every request, event, policy and count; the next channel and call ids start at 1.
KELVO_SIM_EXPORT void reset();
// How requests of the opcode are answered from now on (the refusal code for Answer::refuse).
KELVO_SIM_EXPORT void set_answer(std::uint32_t opcode, Answer how, std::uint32_t code = 0x80004005u);
// The body of the replies to the opcode from now on, in place of the usual one.
KELVO_SIM_EXPORT void set_reply_body(std::uint32_t opcode, std::vector<std::uint8_t> body);
// What mrpInitializeMiniProvider answers (0 by default).
KELVO_SIM_EXPORT void set_initialize_result(std::int32_t result);

// Sends the held replies of the opcode (all of them when it is 0), in the order they came.
KELVO_SIM_EXPORT void release_held(std::uint32_t opcode = 0);
// Raises an event (context 0) behind whatever the simulator has still to send.
KELVO_SIM_EXPORT void raise_event(const CTI_TAG& tag, std::uint32_t opcode, std::uint32_t param,
                                  std::vector<std::uint8_t> body = {});
// Sends any message as it stands (a reply with a wrong body, say).
KELVO_SIM_EXPORT void send_raw(const cmd_if::cti_msg& header, std::vector<std::uint8_t> body);

// The requests received so far, in order.
KELVO_SIM_EXPORT std::vector<Message> requests();
// Waits until the requests received so far satisfy the test (which runs under the simulator's
// lock: it must not call back into the simulator); false after the time-out.
KELVO_SIM_EXPORT bool wait_requests(const std::function<bool(const std::vector<Message>&)>& test,
                                    std::chrono::milliseconds timeout = std::chrono::seconds(10));
// Waits until the simulator's thread has sent everything it had to send.
KELVO_SIM_EXPORT bool wait_idle(std::chrono::milliseconds timeout = std::chrono::seconds(10));

KELVO_SIM_EXPORT int initialize_calls();
KELVO_SIM_EXPORT int shutdown_calls();

// The call texts of "Make Call" and "Caller Info": int32 0, then three 256-byte texts.
KELVO_SIM_EXPORT std::vector<std::uint8_t> call_texts(const char* called, const char* calling, const char* name);
// A tag as the 16 bytes of a body.
KELVO_SIM_EXPORT std::vector<std::uint8_t> tag_body(const CTI_TAG& tag);

} // namespace Testing::BoardRuntime
