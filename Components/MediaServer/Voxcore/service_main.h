#pragma once
// The media service process: its command line (run, "install" or "/RegServer" with an
// optional account and password, "delete" or "/UnregServer") and the service main, which
// brings the runtime up in a fixed order, starts the provider connection or the built-in
// agent, runs until stopped and takes everything down again.
#include "Components/MediaServer/Voxcore/cti_attach.h"
#include "Platform/Service/ServiceHost.h"

namespace voxcore {

int voxcore_main(int argc, char** argv);

// The service main over the telephony that attach switches: the program's own, or a test's.
void run_service_main(Platform::Service::ServiceContext& service, cmd_if::telephony& with);

} // namespace voxcore
