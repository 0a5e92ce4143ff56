/*
 * Turns a service status into systemd notification text and sends such text as a single datagram.
 * FromEnvironment captures the address and clears the variable, so a second call in the same
 * process gives an object that has no address. Send opens and closes its own socket on each call,
 * so no connection is kept between messages. StatusNotification only builds the string, and its
 * caller passes it on.
 */
#include "Platform/Service/SystemdNotify.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace Platform::Service {

SystemdNotify SystemdNotify::FromEnvironment()
{
    SystemdNotify notify;
    if (const char* address = std::getenv("NOTIFY_SOCKET"))
        notify.address_ = address;
    ::unsetenv("NOTIFY_SOCKET");
    return notify;
}

bool SystemdNotify::Send(std::string_view message) const
{
    sockaddr_un addr{};
    // At least one character must follow the '/' or '@'. The strict upper bound leaves a zero byte
    // of addr after the longest path, which ends it.
    if (address_.size() < 2 || address_.size() >= sizeof addr.sun_path || (address_[0] != '/' && address_[0] != '@'))
        return false;
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, address_.data(), address_.size());
    if (address_[0] == '@')
        addr.sun_path[0] = '\0';
    // The length counts just the bytes of the name, because in an abstract address trailing zeros
    // would belong to the name: "@ab" is sent as three bytes, NUL, 'a', 'b'.
    const socklen_t length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + address_.size());
    const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    const ssize_t sent =
        ::sendto(fd, message.data(), message.size(), MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&addr), length);
    ::close(fd);
    return sent == static_cast<ssize_t>(message.size());
}

std::string StatusNotification(const ServiceStatus& s)
{
    const std::string checkPoint = " (check point " + std::to_string(s.checkPoint) + ")";
    // systemd's time-out runs from each message: the wait hint is how long until the next.
    const std::string extend =
        s.waitHint ? "\nEXTEND_TIMEOUT_USEC=" + std::to_string(std::uint64_t{s.waitHint} * 1000) : std::string();
    switch (s.currentState) {
    case SERVICE_START_PENDING:
        return "STATUS=Starting" + checkPoint + extend;
    case SERVICE_RUNNING:
        return "READY=1\nSTATUS=Running";
    case SERVICE_STOP_PENDING:
        return "STOPPING=1\nSTATUS=Stopping" + checkPoint + extend;
    case SERVICE_PAUSE_PENDING:
        return "STATUS=Pausing" + checkPoint;
    case SERVICE_CONTINUE_PENDING:
        return "STATUS=Continuing" + checkPoint;
    case SERVICE_PAUSED:
        return "STATUS=Paused";
    case SERVICE_STOPPED:
        // Tested before the general case, since this code is itself not 0 and would otherwise hide
        // the service's own error.
        if (s.win32ExitCode == ERROR_SERVICE_SPECIFIC_ERROR) {
            char code[16];
            std::snprintf(code, sizeof code, "0x%08x", s.serviceSpecificExitCode);
            return std::string("STOPPING=1\nSTATUS=Stopped with the service's error ") + code;
        }
        if (s.win32ExitCode != 0)
            return "STOPPING=1\nSTATUS=Stopped with error " + std::to_string(s.win32ExitCode);
        return "STOPPING=1\nSTATUS=Stopped";
    default:
        return "STATUS=Unknown state " + std::to_string(s.currentState);
    }
}

} // namespace Platform::Service
