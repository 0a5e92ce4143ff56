// A module whose fiber signals that it runs, waits until the test releases it, then signals
// that it reached its end. Loaded and unloaded by the module-lifetime test of the runtime.
#include "Platform/Fiber/Runtime.h"
#include "Platform/Sync/KernelObjects.h"

extern "C" __attribute__((visibility("default"))) int FiberPinProbeStart(Platform::Sync::Event* started,
                                                                         const Platform::Sync::Event* release,
                                                                         Platform::Sync::Event* finished)
{
    return Platform::Fiber::CreateFiber([started, release, finished] {
        started->Set();
        Platform::Fiber::WaitForObject(*release, Platform::Sync::INFINITE);
        finished->Set();
    });
}
