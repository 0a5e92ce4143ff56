// The library's whole interface: four C functions over the process's pool.
#include "Components/Crew/Crew.h"
#include "Components/Crew/CrewPool.h"

#include "Platform/Com/ErrorInfo.h"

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

using KELvo::Crew::CCrewPool;
using KELvo::Crew::ProcessPool;

namespace {

// Without a pool (it could not be built, or the library is going away) nothing is queued
// and registration fails as a pool without a port would.
constexpr int kNoPoolError = static_cast<int>(Platform::ERROR_INVALID_HANDLE);

// The boundary of every export: a C caller cannot take an exception, so one becomes the
// function's failure value with errno holding its code (ERROR_NOT_ENOUGH_MEMORY when memory
// ran out) and the thread's error information set as at any interface method.
template <class Result, class Body>
Result AtCBoundary(Result failed, Body&& body) noexcept
{
    Result result = failed;
    const Platform::HRESULT hr = Platform::ComBoundary([&] { result = body(); });
    if (Platform::SUCCEEDED(hr))
        return result;
    errno = hr == Platform::E_OUTOFMEMORY ? static_cast<int>(Platform::ERROR_NOT_ENOUGH_MEMORY)
                                          : KELvo::Crew::ErrnoFromHresult(hr);
    return failed;
}

} // namespace

extern "C" Platform::BOOL Kelvo_QueueWorkItem(LPTHREAD_START_ROUTINE _pProc, void* context) noexcept
{
    return AtCBoundary<Platform::BOOL>(0, [&]() -> Platform::BOOL {
        CCrewPool* pool = ProcessPool();
        if (!pool) {
            errno = _pProc ? kNoPoolError : 0;
            return 0;
        }
        return pool->QueueWorkItem(_pProc, context);
    });
}

extern "C" Platform::BOOL Kelvo_RegisterWorkItemSource() noexcept
{
    constexpr Platform::BOOL kNotRegistered = 1;
    return AtCBoundary<Platform::BOOL>(kNotRegistered, []() -> Platform::BOOL {
        CCrewPool* pool = ProcessPool();
        if (!pool) {
            errno = kNoPoolError;
            return kNotRegistered;
        }
        return pool->RegisterSource();
    });
}

extern "C" Platform::BOOL Kelvo_UnregisterWorkItemSource() noexcept
{
    return AtCBoundary<Platform::BOOL>(0, []() -> Platform::BOOL {
        CCrewPool* pool = ProcessPool();
        return pool ? pool->UnregisterSource() : 1;
    });
}

extern "C" std::uint32_t Kelvo_GetCrewSize() noexcept
{
    return AtCBoundary<std::uint32_t>(0, [] {
        CCrewPool* pool = ProcessPool();
        return pool ? pool->ThreadCount() : 0u;
    });
}
