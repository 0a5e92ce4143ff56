// Making sure another service runs before the server comes up: the server's database and
// the TFTP provisioning service. Every step is written to the event log with the message
// set of that service; failures are only logged and the start goes on.
#pragma once
#include "Components/Orb/Starter/ServiceControl.h"
#include "Platform/Base/Hresult.h"
#include "Platform/Sync/Clock.h"

#include <cstdint>
#include <string>

namespace KELvo::Starter {

struct EnsureMessages {
    // Message ids as the message table names them.
    Platform::HRESULT started, stopped, paused, notYetStarted, startFailed, resumeFailed;
};

// The database's messages ("MS SQL Server ...") and the TFTP service's.
extern const EnsureMessages kDatabaseMessages;
extern const EnsureMessages kTftpMessages;

// Continues a paused service, starts a stopped one and waits while it reports progress
// (pauses of a tenth of its wait hint, 1 to 10 s; it gives up when its check point has not
// grown for longer than the wait hint). Running in the end: "successfully started" and a
// pause of 2 s, also when it ran from the start. A service that cannot be queried is left
// alone without a message.
void EnsureServiceRunning(ServiceManager& services, Platform::Sync::Clock& clock, const std::string& name,
                          const EnsureMessages& messages);

} // namespace KELvo::Starter
