/*
 * Sends the media service its reload control and turns every exception into a Win32 code, so that
 * nothing escapes the noexcept functions.
 */
#include "Components/MediaServer/msc/reload.h"

#include "Platform/Service/ControlSocket.h"

namespace msc {

void SendVoxcoreReload() noexcept
{
    // A missed reload is not the writer's failure: see the header.
    (void)TrySendVoxcoreReload();
}

Platform::DWORD TrySendVoxcoreReload() noexcept
{
    try {
        (void)Platform::Service::ControlHostedService(media_service_name, reload_control);
        return 0;
    } catch (const Platform::Service::ServiceError& e) {
        const Platform::DWORD code = e.Code();
        const bool notRunning = code == Platform::Service::ERROR_SERVICE_NOT_ACTIVE ||
                                code == Platform::Service::ERROR_SERVICE_DOES_NOT_EXIST;
        return notRunning ? 0 : code;
    } catch (...) {
        // An exception of another type carries no code to pass on, so it is answered as a timeout.
        return Platform::Service::ERROR_SERVICE_REQUEST_TIMEOUT;
    }
}

} // namespace msc
