#include "Components/Orb/Starter/EnsureService.h"

#include "Components/Orb/Starter/ClockSleep.h"
#include "Components/Orb/Starter/StarterEvents.h"
#include "Components/Orb/Starter/StarterServiceMessages.h"

#include <algorithm>
#include <chrono>

namespace KELvo::Starter {

namespace Log = Platform::EventLog;

const EnsureMessages kDatabaseMessages{MSG_STARTER_DATABASE_STARTED,       MSG_STARTER_DATABASE_STOPPED,
                                       MSG_STARTER_DATABASE_PAUSED,        MSG_STARTER_DATABASE_NOT_YET_STARTED,
                                       MSG_STARTER_DATABASE_START_FAILED,  MSG_STARTER_DATABASE_RESUME_FAILED};
const EnsureMessages kTftpMessages{MSG_STARTER_TFTP_STARTED,       MSG_STARTER_TFTP_STOPPED,
                                   MSG_STARTER_TFTP_PAUSED,        MSG_STARTER_TFTP_NOT_YET_STARTED,
                                   MSG_STARTER_TFTP_START_FAILED,  MSG_STARTER_TFTP_RESUME_FAILED};

namespace {

// Every message here is written as information, including the failures whose ids carry
// the error severity: a dependent service is not the server's own failure.
void Write(Platform::HRESULT id, std::initializer_list<std::string_view> inserts = {})
{
    ReportStarterEvent(Log::EventType::Information, Log::CategoryStartup, id, inserts);
}

} // namespace

void EnsureServiceRunning(ServiceManager& services, Platform::Sync::Clock& clock, const std::string& name,
                          const EnsureMessages& messages)
{
    namespace Svc = Platform::Service;
    ServiceStatus status;
    try {
        status = services.Query(name);
    } catch (const ServiceError&) {
        return;
    }
    auto progressAt = clock.now();
    DWORD checkPoint = status.checkPoint;
    DWORD lastError = 0;

    try {
        if (status.currentState == Svc::SERVICE_PAUSED) {
            Write(messages.paused);
            services.Control(name, Svc::SERVICE_CONTROL_CONTINUE);
        }
    } catch (const ServiceError& e) {
        Write(messages.resumeFailed, {std::to_string(static_cast<std::int32_t>(e.Code()))});
        return;
    }
    try {
        if (status.currentState == Svc::SERVICE_STOPPED) {
            Write(messages.stopped);
            services.Start(name);
        }
    } catch (const ServiceError& e) {
        Write(messages.startFailed, {std::to_string(static_cast<std::int32_t>(e.Code()))});
        return;
    }
    while (status.currentState != Svc::SERVICE_RUNNING) {
        Write(messages.notYetStarted);
        SleepOn(clock, std::clamp<DWORD>(status.waitHint / 10, 1000, 10000));
        try {
            status = services.Query(name);
        } catch (const ServiceError& e) {
            lastError = e.Code();
            break;
        }
        if (status.checkPoint > checkPoint) {
            checkPoint = status.checkPoint;
            progressAt = clock.now();
        } else if (clock.now() - progressAt > std::chrono::milliseconds(status.waitHint)) {
            break;
        }
    }
    if (status.currentState != Svc::SERVICE_RUNNING) {
        Write(messages.startFailed, {std::to_string(static_cast<std::int32_t>(lastError))});
        return;
    }
    Write(messages.started);
    SleepOn(clock, 2000);
}

} // namespace KELvo::Starter
