/*
 * Maps a state value to the fixed upper-case word for it; the returned views point at string
 * literals, so they stay valid for the whole run and need no owner.
 */
#include "Platform/Service/ServiceStatus.h"

namespace Platform::Service {

std::string_view StateName(DWORD state)
{
    switch (state) {
    case SERVICE_STOPPED:
        return "STOPPED";
    case SERVICE_START_PENDING:
        return "START_PENDING";
    case SERVICE_STOP_PENDING:
        return "STOP_PENDING";
    case SERVICE_RUNNING:
        return "RUNNING";
    case SERVICE_CONTINUE_PENDING:
        return "CONTINUE_PENDING";
    case SERVICE_PAUSE_PENDING:
        return "PAUSE_PENDING";
    case SERVICE_PAUSED:
        return "PAUSED";
    default:
        return "UNKNOWN";
    }
}

} // namespace Platform::Service
