// What the starter service and the tray monitor use of the service host: the status
// record, the control codes, and the machine's services by name (a fake in tests).
#pragma once
#include "Platform/Service/ServiceHost.h"
#include "Platform/Service/ServiceManager.h"
#include "Platform/Service/ServiceStatus.h"

namespace KELvo::Starter {

using Platform::DWORD;
using Platform::Service::ServiceContext;
using Platform::Service::ServiceError;
using Platform::Service::ServiceManager;
using Platform::Service::ServiceStatus;

// The server service and its user-defined terminate control.
inline constexpr const char* kServerServiceName = "KelvoBrennet";
inline constexpr DWORD kControlTerminate = 128;

} // namespace KELvo::Starter
