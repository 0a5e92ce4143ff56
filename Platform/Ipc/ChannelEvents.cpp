/*
 * Turns a malformed frame from a peer into an event-log entry, registering the source before each
 * report.
 */
#include "Platform/Ipc/ChannelEvents.h"

#include "Platform/EventLog/EventLog.h"
#include "Platform/Ipc/IpcMessages.h"

namespace Platform::Ipc {

void ReportBadFrame(const std::string& what, const Security::Token& peer, const std::string& why)
{
    namespace Log = Platform::EventLog;
    // The texts are in this library's table.
    Log::RegisterSource(kIpcEventSource, Log::ThisModule());
    // The inserts are matched to the message text by position, so their order must stay.
    Log::ReportEvent(kIpcEventSource, Log::CategoryGeneral, KELVO_W_IPC_BAD_FRAME,
                     {what, std::to_string(peer.Pid()), std::to_string(peer.Uid()), why});
}

} // namespace Platform::Ipc
