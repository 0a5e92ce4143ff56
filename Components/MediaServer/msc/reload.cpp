#include "Components/MediaServer/msc/reload.h"

#include "Platform/Service/ControlSocket.h"

namespace msc {

void SendVoxcoreReload() noexcept
{
    try {
        (void)Platform::Service::ControlHostedService(media_service_name, reload_control);
    } catch (...) {
        // A missed reload is not the writer's failure: see the header.
    }
}

} // namespace msc
