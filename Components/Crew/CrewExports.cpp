// The library's whole interface: four C functions over the process's pool.
#include "Components/Crew/Crew.h"
#include "Components/Crew/CrewPool.h"

#include "Components/Common/Module/ComErrors.h"

#include <atomic>
#include <cerrno>

namespace KELvo::Crew {

namespace {
std::atomic<CCrewPool*> g_processPool{nullptr};
} // namespace

CCrewPool* InstallProcessPool(CCrewPool* pool)
{
    return g_processPool.exchange(pool);
}

CCrewPool* ProcessPool()
{
    return g_processPool.load();
}

} // namespace KELvo::Crew

using KELvo::Crew::ProcessPool;

// Without a pool (it could not be built, or the library is going away) nothing is queued
// and registration fails as a pool without a port would.
constexpr int kNoPoolError = static_cast<int>(Platform::ERROR_INVALID_HANDLE);

extern "C" Platform::BOOL Kelvo_QueueWorkItem(LPTHREAD_START_ROUTINE _pProc, void* context)
{
    KELvo::Crew::CCrewPool* pool = ProcessPool();
    if (!pool) {
        errno = _pProc ? kNoPoolError : 0;
        return 0;
    }
    return pool->QueueWorkItem(_pProc, context);
}

extern "C" Platform::BOOL Kelvo_RegisterWorkItemSource()
{
    KELvo::Crew::CCrewPool* pool = ProcessPool();
    if (!pool)
        KELvo::ThrowComError(KELvo::HresultFromWin32(kNoPoolError));
    return pool->RegisterSource();
}

extern "C" Platform::BOOL Kelvo_UnregisterWorkItemSource()
{
    KELvo::Crew::CCrewPool* pool = ProcessPool();
    return pool ? pool->UnregisterSource() : 1;
}

extern "C" std::uint32_t Kelvo_GetCrewSize()
{
    KELvo::Crew::CCrewPool* pool = ProcessPool();
    return pool ? pool->ThreadCount() : 0;
}
