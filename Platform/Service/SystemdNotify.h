// systemd's notification protocol, spoken directly: each message is one datagram of
// "KEY=value" lines sent to the socket named by $NOTIFY_SOCKET (a path, or "@name" for an
// abstract address). Sending is best effort, as for every client of the protocol: a service
// started without a notification socket simply has nobody to tell.
#pragma once
#include "Platform/Service/ServiceStatus.h"

#include <string>
#include <string_view>

namespace Platform::Service {

class SystemdNotify {
public:
    // Takes the socket from $NOTIFY_SOCKET and removes the variable, so the programs the
    // service starts do not speak for it.
    static SystemdNotify FromEnvironment();

    bool Enabled() const { return !address_.empty(); }
    // False when there is no socket or the datagram could not be sent.
    bool Send(std::string_view message) const;

private:
    std::string address_;
};

// The notification that tells systemd a status: start and stop pending with their check
// point and a time-out extended by the wait hint, ready when running, stopping.
std::string StatusNotification(const ServiceStatus& status);

} // namespace Platform::Service
