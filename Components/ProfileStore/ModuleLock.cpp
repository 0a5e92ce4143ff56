/*
 * Locks the module currently set for the lifetime of each CModuleLock.
 */
#include "Components/ProfileStore/ModuleLock.h"

#include <atomic>

namespace KELvo::ProfileStore {

namespace {
std::atomic<Platform::ServerLockSink*> g_module{nullptr};
}

void SetLockingModule(Platform::ServerLockSink* module) noexcept
{
    g_module.store(module);
}

// The pointer is read once and kept, so the destructor unlocks the same module even if another has
// been set since.
CModuleLock::CModuleLock() noexcept : m_module(g_module.load())
{
    if (m_module) m_module->Lock();
}

CModuleLock::~CModuleLock()
{
    if (m_module) m_module->Unlock();
}

} // namespace KELvo::ProfileStore
