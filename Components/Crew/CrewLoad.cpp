// The process's pool lives from the loading of the library to its unloading.
#include "Components/Crew/CrewPool.h"

#include <chrono>

namespace {

// How long unloading waits for jobs that are still running. A pool whose threads have not
// all ended by then is left in place (never freed under them), so a job that hangs cannot
// hold the process's exit forever.
constexpr auto kUnloadWait = std::chrono::seconds(10);

__attribute__((constructor)) void LoadCrew()
{
    using namespace KELvo::Crew;
    try {
        // The load-time settings come first: the pool is built with them.
        const CrewSettings settings = ReadCrewSettings();
        InstallProcessPool(new CCrewPool(settings, Platform::Sync::SteadyClock::instance()));
    } catch (...) {
        // A loader cannot refuse the library here; without a pool the exports report failure.
    }
}

__attribute__((destructor)) void UnloadCrew()
{
    using namespace KELvo::Crew;
    CCrewPool* pool = InstallProcessPool(nullptr);
    if (pool && pool->Shutdown(kUnloadWait))
        delete pool;
}

} // namespace
