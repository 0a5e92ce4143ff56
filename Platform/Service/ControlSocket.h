// The control socket of a hosted service, and the two requests it answers.
//
// Each connection carries one request line and one answer line, in text:
//   "query"            ->  "status <state> <accepted> <win32 exit> <specific exit> <check point> <wait hint> <pid>"
//   "control <code>"   ->  the same status, read after the handler has run
// or, when the request is refused, "error <code>" (ERROR_ACCESS_DENIED for a peer that may not
// control services, ERROR_INVALID_SERVICE_CONTROL, ERROR_SERVICE_CANNOT_ACCEPT_CTRL, ...).
#pragma once
#include "Platform/Service/ServiceStatus.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace Platform::Service {

// True for a name a service may have: 1 to 256 bytes, no slash, no backslash, no control
// character.
bool IsServiceName(std::string_view name);

// The systemd unit of a service: its name with every byte other than letters, digits, ':',
// '_', '-' and '.' (and a leading '.') written as \xNN, the form systemd gives escaped
// characters in unit names, followed by ".service": "KelvoBrennet.service",
// "TFTP\x20Server.service". A name that already ends in ".service" is taken as the unit's own
// name, so "postgresql" and "postgresql.service" are the same unit.
std::string UnitName(std::string_view serviceName);

// <state root>/run/kelvo/service/<unit name without .service>.sock
std::filesystem::path ControlSocketPath(std::string_view serviceName);

// The status of the service hosted under that name on this machine. Raises ServiceError:
// ERROR_SERVICE_NOT_ACTIVE when no host serves it, ERROR_ACCESS_DENIED when the caller may not
// reach it, ERROR_SERVICE_REQUEST_TIMEOUT when the host does not answer in time.
ServiceStatus QueryHostedService(std::string_view serviceName);

// Sends a control code to the hosted service and answers its status after the handler ran.
// Raises ServiceError as QueryHostedService does, and with the code the host refuses the
// control with.
ServiceStatus ControlHostedService(std::string_view serviceName, DWORD control);

// The protocol's lines, for the host and its tests.
namespace ControlProtocol {
std::string StatusLine(const ServiceStatus& status);
std::string ErrorLine(DWORD code);
// A control request: the code; a query: 0 (SERVICE_CONTROL_INTERROGATE is a control, not a query).
std::optional<DWORD> ParseRequest(std::string_view line);
// Raises ServiceError for an error line, with the given service name in its message.
ServiceStatus ParseAnswer(std::string_view line, std::string_view serviceName);
} // namespace ControlProtocol

} // namespace Platform::Service
