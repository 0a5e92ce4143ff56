// A fake of the machine's services for their watchers and controllers: each service has a
// status, a script of the statuses its next queries answer (the last one stays), an error
// that its queries raise, a start type, and a log of the calls made.
#pragma once
#include "Platform/Service/ServiceManager.h"

#include <deque>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace Testing {

class FakeServiceManager final : public Platform::Service::ServiceManager {
public:
    struct Service {
        Platform::Service::ServiceStatus status;
        std::deque<Platform::Service::ServiceStatus> script; // answered in turn before `status`
        Platform::DWORD queryError = 0;                      // raised by Query when not 0
        bool automatic = false;
    };
    std::map<std::string, Service, std::less<>> services;
    std::vector<std::string> calls;
    // What a start does; by default the service reports start pending.
    std::function<void(Service&)> onStart = [](Service& s) {
        s.status.currentState = Platform::Service::SERVICE_START_PENDING;
        s.status.win32ExitCode = 0;
    };

    static Platform::Service::ServiceStatus State(Platform::DWORD state, Platform::DWORD exitCode = 0)
    {
        Platform::Service::ServiceStatus s;
        s.currentState = state;
        s.win32ExitCode = exitCode;
        return s;
    }

    Service& At(std::string_view name)
    {
        auto it = services.find(name);
        if (it == services.end())
            throw Platform::Service::ServiceError(Platform::Service::ERROR_SERVICE_DOES_NOT_EXIST,
                                                  "service " + std::string(name) + " does not exist");
        return it->second;
    }

    Platform::Service::ServiceStatus Query(std::string_view name) override
    {
        Service& s = At(name);
        if (s.queryError) throw Platform::Service::ServiceError(s.queryError, "query failed");
        if (!s.script.empty()) {
            s.status = s.script.front();
            s.script.pop_front();
        }
        return s.status;
    }
    void Start(std::string_view name) override
    {
        calls.push_back("start " + std::string(name));
        Service& s = At(name);
        if (s.status.currentState != Platform::Service::SERVICE_STOPPED)
            throw Platform::Service::ServiceError(Platform::Service::ERROR_SERVICE_ALREADY_RUNNING, "running");
        onStart(s);
    }
    Platform::Service::ServiceStatus Control(std::string_view name, Platform::DWORD control) override
    {
        calls.push_back("control " + std::to_string(control) + " " + std::string(name));
        Service& s = At(name);
        s.status = State(Platform::Service::SERVICE_STOPPED);
        return s.status;
    }
    void Install(const Platform::Service::UnitDefinition& unit) override { calls.push_back("install " + unit.name); }
    void Remove(std::string_view name) override { calls.push_back("remove " + std::string(name)); }
    Platform::Service::ServiceStartType StartType(std::string_view name) override
    {
        return At(name).automatic ? Platform::Service::ServiceStartType::Automatic
                                  : Platform::Service::ServiceStartType::Demand;
    }
    void SetStartType(std::string_view name, Platform::Service::ServiceStartType type) override
    {
        At(name).automatic = type == Platform::Service::ServiceStartType::Automatic;
    }
};

} // namespace Testing
