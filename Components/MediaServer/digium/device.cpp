#include "Components/MediaServer/digium/device.h"

#include "Platform/Fiber/Offload.h"
#include "Platform/Fiber/Runtime.h"
#include "Platform/Sync/KernelObjects.h"

namespace Digium {

Platform::HRESULT wait_request(Device& device, Request request, const std::function<Platform::HRESULT()>& work)
{
    for (;;) {
        const Platform::HRESULT hr = Platform::Fiber::Offload(work);
        if (hr != kPending)
            return hr;
        // The ready event is auto-reset and set after the state changed, so a change that came
        // between the answer and this wait is not missed.
        if (Platform::Fiber::WaitForObject(device.ready(request), Platform::Sync::INFINITE) != Platform::Sync::WAIT_OBJECT_0)
            return Platform::E_FAIL;
    }
}

} // namespace Digium
