/*
 * Carries ownership of a work item through the pool's untyped context pointer: QueueWorkItem
 * releases it, and RunOnPool takes it back on the pool thread and has it run and destroyed.
 */
#include "Components/Ostrel/OstrelStore/WorkItems.h"

#include "Components/Common/Module/ComErrors.h"
#include "Components/Crew/Crew.h"
#include "Platform/Com/ClassRegistry.h"

#include <cerrno>

namespace KELvo::Ostrel {

namespace {

std::uint32_t RunOnPool(void* context)
{
    const HRESULT hr = Platform::CoInitializeEx(nullptr, Platform::COINIT_MULTITHREADED);
    // The item is destroyed within this statement, before COM is uninitialized on the thread.
    RunAndDestroy(std::unique_ptr<CWorkItem>(static_cast<CWorkItem*>(context)));
    if (Platform::SUCCEEDED(hr)) Platform::CoUninitialize();
    return 0;
}

} // namespace

void RunAndDestroy(std::unique_ptr<CWorkItem> item)
{
    try {
        item->Run();
    } catch (const ComError&) {
        // Nobody waits for a work item's outcome.
    }
}

void QueueWorkItem(std::unique_ptr<CWorkItem> item)
{
    CWorkItem* raw = item.release();
    errno = 0;
    if (Kelvo_QueueWorkItem(&RunOnPool, raw)) return;
    // Saved first, since the item's destructor could change errno.
    const int error = errno;
    delete raw;
    ThrowComError(error != 0 ? Platform::HRESULT_FROM_WIN32(error) : Platform::E_UNEXPECTED);
}

} // namespace KELvo::Ostrel
