// The service host: runs a program's service main as a systemd service or in the
// foreground, and brings it the controls administrators and other services send.
//
//   int main()
//   {
//       return static_cast<int>(Platform::Service::RunService("KelvoBrennet", [](ServiceContext& service) {
//           service.SetControlHandler([&](DWORD control) { ... });
//           service.SetStatus({SERVICE_START_PENDING, 0, 0, 0, 1, 3000});
//           ...
//           service.SetStatus({SERVICE_RUNNING, SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN});
//           ...wait for the stop the handler asks for...
//           service.SetStatus({SERVICE_STOPPED});
//       }));
//   }
//
// The calling thread becomes the dispatcher: the service main runs on a thread of its own,
// and the control handler runs on the dispatcher, one control at a time, never while the
// host holds a lock, so the handler may report a status. Controls come from
//  - the control socket <state root>/run/kelvo/service/<unit name>.sock (ControlSocket.h),
//    mode 0660 with the server's group; a peer that is neither root, nor the service's own
//    user, nor a member of the server's group is refused;
//  - signals: SIGTERM is a stop, and so is SIGINT (Ctrl-C) in the foreground. A signal's stop
//    waits until the service accepts stop (or else shut-down, which it is sent instead), so
//    one that arrives while the service starts is not lost.
// The socket passes a control only when the service can take it: not while it is stopped,
// starting or stopping (ERROR_SERVICE_CANNOT_ACCEPT_CTRL); stop, pause, continue and
// shut-down only when declared as accepted, and no other code below 128
// (ERROR_INVALID_SERVICE_CONTROL). Interrogate and the user-defined codes 128 to 255 always
// reach the handler.
//
// Every status reported is also told to systemd when $NOTIFY_SOCKET names its socket
// (start and stop pending with the check point, extending systemd's time-out by the wait
// hint; ready when running; stopping), so a unit of Type=notify follows the service.
#pragma once
#include "Platform/Service/ServiceStatus.h"

#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace Platform::Service {

using ControlHandler = std::function<void(DWORD control)>;

// What the service main is given: its name, its handler and its status.
class ServiceContext {
public:
    virtual ~ServiceContext() = default;

    virtual const std::string& Name() const = 0;
    // Sets the handler that receives the controls; until one is set the service takes none.
    virtual void SetControlHandler(ControlHandler handler) = 0;
    // Records the status, answers queries with it and tells systemd. The process id is the
    // host's own whatever the record says.
    virtual void SetStatus(const ServiceStatus& status) = 0;
    virtual ServiceStatus Status() const = 0;
};

using ServiceMain = std::function<void(ServiceContext& service)>;

enum class HostMode {
    Auto,       // as a service when systemd started the program ($NOTIFY_SOCKET), else in the foreground
    Service,    // SIGTERM stops; SIGINT is ignored (a service has no terminal)
    Foreground, // SIGTERM and SIGINT stop
};

// Runs `main` under the host until it returns, and answers the controls meanwhile. The
// result is the Win32 exit code of the last status the service reported; a service main that
// returns without reporting stopped is reported stopped with the status it left. Raises
// ServiceError when the service cannot be hosted: a name that is not a service name
// (ERROR_INVALID_NAME), the same service already hosted on this machine
// (ERROR_SERVICE_ALREADY_RUNNING), a control socket that cannot be made (ERROR_GEN_FAILURE).
DWORD RunService(std::string_view name, const ServiceMain& main, HostMode mode = HostMode::Auto);

} // namespace Platform::Service
