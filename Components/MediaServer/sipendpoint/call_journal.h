#pragma once
// The calls of the media service kept on the state root: while a SIP call leg is connected,
// what a BYE in its dialog needs (Request-URI, next hop, the next CSeq number, the From, To,
// Call-ID and Route lines) is kept in a file of its own, named by the process and the leg.
// A service started after one that died sends that BYE for every call the dead one held,
// so no phone stays in a call whose media is gone, and the file goes.
//
// Off until a process turns it on (the media service does; tests and tools that run call
// legs in their own process leave it off). Everything runs on the main clause queue.
#include "Components/MediaServer/sipstack/dialog.h"

#include <filesystem>
#include <string>

namespace sip_endpoint {

// The folder of the calls kept: <state dir>/voxcore/calls.
std::filesystem::path call_journal_folder();

// Turns keeping on in this process, then posts the BYEs of the calls kept by processes that
// have ended (each file of a process that still runs, this one included, is left alone).
void start_call_journal();
// Turns keeping off; kept calls stay as they are.
void stop_call_journal();

// Keeps (or keeps anew, after a request of its own moved its CSeq on) the connected dialog
// under `name`, which is made on the first keep; nothing while keeping is off.
void keep_call(const sip::dialog& dialog, std::string& name);
// The call ended: its file goes.
void forget_call(std::string& name);

// Sends the BYE of each call kept by an ended process and removes its file; how many.
int end_calls_left_behind();

} // namespace sip_endpoint
