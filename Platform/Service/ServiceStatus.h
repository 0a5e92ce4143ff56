// What a service reports and what it is sent: the status record, the control codes, the
// states and the error codes of service control, with the values the suite's services
// and their controllers were written against.
#pragma once
#include "Platform/Base/Win32Errors.h"

#include <stdexcept>
#include <string>
#include <string_view>

namespace Platform::Service {

// Control codes. Codes 128 to 255 are the service's own (user-defined); the host passes
// them to the service's handler whatever the service declares as accepted.
inline constexpr DWORD SERVICE_CONTROL_STOP = 1;
inline constexpr DWORD SERVICE_CONTROL_PAUSE = 2;
inline constexpr DWORD SERVICE_CONTROL_CONTINUE = 3;
inline constexpr DWORD SERVICE_CONTROL_INTERROGATE = 4;
inline constexpr DWORD SERVICE_CONTROL_SHUTDOWN = 5;
inline constexpr DWORD kFirstUserControl = 128;
inline constexpr DWORD kLastUserControl = 255;

// The controls a service declares as accepted (ServiceStatus::controlsAccepted).
inline constexpr DWORD SERVICE_ACCEPT_STOP = 0x1;
inline constexpr DWORD SERVICE_ACCEPT_PAUSE_CONTINUE = 0x2;
inline constexpr DWORD SERVICE_ACCEPT_SHUTDOWN = 0x4;

// States (ServiceStatus::currentState).
inline constexpr DWORD SERVICE_STOPPED = 1;
inline constexpr DWORD SERVICE_START_PENDING = 2;
inline constexpr DWORD SERVICE_STOP_PENDING = 3;
inline constexpr DWORD SERVICE_RUNNING = 4;
inline constexpr DWORD SERVICE_CONTINUE_PENDING = 5;
inline constexpr DWORD SERVICE_PAUSE_PENDING = 6;
inline constexpr DWORD SERVICE_PAUSED = 7;

// Error codes of service control (ServiceError::Code), beside the system's own
// (ERROR_ACCESS_DENIED, ERROR_INVALID_NAME, ERROR_GEN_FAILURE of Win32Errors.h), and the
// exit code a service sets when its own code (serviceSpecificExitCode) says why it stopped.
inline constexpr DWORD ERROR_INVALID_SERVICE_CONTROL = 1052;
inline constexpr DWORD ERROR_SERVICE_REQUEST_TIMEOUT = 1053;
inline constexpr DWORD ERROR_SERVICE_ALREADY_RUNNING = 1056;
inline constexpr DWORD ERROR_SERVICE_DOES_NOT_EXIST = 1060;
inline constexpr DWORD ERROR_SERVICE_CANNOT_ACCEPT_CTRL = 1061;
inline constexpr DWORD ERROR_SERVICE_NOT_ACTIVE = 1062;
inline constexpr DWORD ERROR_SERVICE_SPECIFIC_ERROR = 1066;
// The service's program ended (killed, crashed) without reporting that it stopped.
inline constexpr DWORD ERROR_PROCESS_ABORTED = 1067;
inline constexpr DWORD ERROR_SERVICE_EXISTS = 1073;

struct ServiceStatus {
    DWORD currentState = SERVICE_STOPPED;
    DWORD controlsAccepted = 0;
    DWORD win32ExitCode = 0;
    DWORD serviceSpecificExitCode = 0;
    DWORD checkPoint = 0;
    DWORD waitHint = 0;  // milliseconds
    DWORD processId = 0; // the service's process; 0 when it has none or it is not known

    friend bool operator==(const ServiceStatus&, const ServiceStatus&) = default;
};

// "STOPPED", "START_PENDING", ... as the tools show a state; "UNKNOWN" for other values.
std::string_view StateName(DWORD state);

// A failed service operation: the error code (one of the above) and a message that says
// which service and what went wrong.
class ServiceError : public std::runtime_error {
public:
    ServiceError(DWORD code, const std::string& message) : std::runtime_error(message), code_(code) {}
    DWORD Code() const noexcept { return code_; }

private:
    DWORD code_;
};

} // namespace Platform::Service
