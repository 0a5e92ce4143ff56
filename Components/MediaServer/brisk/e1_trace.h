#pragma once
// The "e1" log: every device message exchanged with the Brisk board runtime, one line each
// while the log is on (requests sent, replies and events received), with the message's tag,
// its operation's name where it has one, and its body.
//
// The same messages go as CTI-message records to the trace sessions that enable the board
// runtime's provider (the runtime that would write them itself lies outside the suite):
// direction (1 for a request, 0 for a reply or event, in a 4-byte slot), the 32-byte header,
// the body up to its Size.
#include "Components/MediaServer/Voxcore/cti_msg.h"

#include <string>
#include <string_view>

namespace e1 {

// Creates the "e1" log (a previous one goes); destroys it.
void open_trace_log();
void close_trace_log();

// True while the "e1" log exists and is attached to a file.
bool trace_enabled();
// Writes one line of text to the "e1" log while it is on.
void trace_note(std::string_view text);

void trace_request(const cmd_if::cti_msg& header, const void* body);
void trace_reply(const cmd_if::cti_msg& header, const void* body);
void trace_event(const cmd_if::cti_msg& header, const void* body);

enum class trace_kind { request, reply, event };
// The line of one message without its time prefix; empty for the audio messages, which are
// never traced.
std::string trace_text(trace_kind kind, const cmd_if::cti_msg& header, const void* body);

} // namespace e1
