// The services of the machine, as one service or tool sees them: query, start and control a
// service by name, install and remove its unit. A service hosted by this machine's service
// host (ServiceHost.h) answers through its control socket, with its check points; any other
// installed unit (the database server, say) is reached through systemctl.
//
// Callers hold a ServiceManager&, so their tests can put a fake in its place.
#pragma once
#include "Platform/Service/ServiceStatus.h"

#include <filesystem>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace Platform::Service {

// A service's unit, as installed.
struct UnitDefinition {
    std::string name;                      // the service name; the unit is UnitName(name)
    std::string displayName;               // the unit's Description=
    std::string description;               // a longer text, kept as a comment in the unit
    std::vector<std::string> command;      // the program's full path and its arguments
    bool autoStart = true;                 // started at boot (enabled), else on demand only
    std::vector<std::string> dependencies; // services started before it, which it requires
    std::string user;                      // the account it runs as (User=); empty: root
};

// When a service starts: at boot (automatic, the unit is enabled) or only when asked.
enum class ServiceStartType { Automatic, Demand };

class ServiceManager {
public:
    virtual ~ServiceManager() = default;

    // The service's status. ERROR_SERVICE_DOES_NOT_EXIST when it is neither hosted nor an
    // installed unit.
    virtual ServiceStatus Query(std::string_view name) = 0;
    // Starts the service without waiting for it to run (follow it with Query).
    // ERROR_SERVICE_ALREADY_RUNNING when it is not stopped, ERROR_SERVICE_DOES_NOT_EXIST when
    // unknown.
    virtual void Start(std::string_view name) = 0;
    // Sends a control code and answers the status after it. A hosted service takes every code
    // its host passes (ServiceHost.h); another unit takes only stop, which systemctl carries
    // out without waiting. ERROR_SERVICE_NOT_ACTIVE when the service does not run.
    virtual ServiceStatus Control(std::string_view name, DWORD control) = 0;

    // Writes the unit file and enables it for boot when it starts automatically.
    // ERROR_SERVICE_EXISTS when a unit of that name is installed already.
    virtual void Install(const UnitDefinition& unit) = 0;
    // Stops nothing: disables the unit and removes its file. ERROR_SERVICE_DOES_NOT_EXIST when
    // no unit of that name is installed.
    virtual void Remove(std::string_view name) = 0;

    // The service's start type, and changing it (enabling or disabling the unit for boot).
    // A manager that cannot tell answers ERROR_NOT_SUPPORTED. (Defined here, so the class
    // keeps no key function and its type information stays where every module has it.)
    virtual ServiceStartType StartType(std::string_view name)
    {
        throw ServiceError(static_cast<DWORD>(Platform::ERROR_NOT_SUPPORTED),
                           "The start type of the service \"" + std::string(name) + "\" cannot be read");
    }
    virtual void SetStartType(std::string_view name, ServiceStartType)
    {
        throw ServiceError(static_cast<DWORD>(Platform::ERROR_NOT_SUPPORTED),
                           "The start type of the service \"" + std::string(name) + "\" cannot be changed");
    }
};

// The machine's services: hosted ones through their control sockets, units through
// systemctl (the program given, "systemctl" from PATH by default). Unit files are written to
// <state root>/etc/systemd/system; under a moved state root (KELVO_ROOT) systemctl is told
// that root (--root) and the running system manager is left alone.
// On a machine that was not booted with systemd (no `systemManagerMark` folder, as
// sd_booted(3) tests) no unit can be running: a service whose host does not answer is then
// stopped when a unit file for it is installed, and does not exist when none is.
class SystemServiceManager : public ServiceManager {
public:
    explicit SystemServiceManager(std::string systemctl = "systemctl",
                                  std::filesystem::path systemManagerMark = "/run/systemd/system");

    ServiceStatus Query(std::string_view name) override;
    void Start(std::string_view name) override;
    ServiceStatus Control(std::string_view name, DWORD control) override;
    void Install(const UnitDefinition& unit) override;
    void Remove(std::string_view name) override;
    ServiceStartType StartType(std::string_view name) override;
    void SetStartType(std::string_view name, ServiceStartType type) override;

private:
    // systemctl, told the moved state root when there is one, then the words.
    std::vector<std::string> Systemctl(std::initializer_list<std::string> words) const;

    // The status of a service under no system manager (see above).
    ServiceStatus QueryWithoutSystemManager(std::string_view name) const;

    std::string systemctl_;
    std::filesystem::path systemManagerMark_;
};

// The text of a unit file for the definition (Type=notify; restarted by systemd when the
// program ends with exit code 1 or by a signal, as a service's recovery asks).
std::string UnitText(const UnitDefinition& unit);

} // namespace Platform::Service
