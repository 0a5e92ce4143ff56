#include "Components/Common/Module/ModuleLock.h"

#include <atomic>

namespace KELvo {

namespace {
std::atomic<Platform::ServerLockSink*> g_module{nullptr};
}

void SetLockingModule(Platform::ServerLockSink* module) noexcept { g_module.store(module); }

Platform::ServerLockSink& ModuleLockSink() noexcept
{
    struct Forwarding final : Platform::ServerLockSink {
        long Lock() override
        {
            Platform::ServerLockSink* module = g_module.load();
            return module ? module->Lock() : 0;
        }
        long Unlock() override
        {
            Platform::ServerLockSink* module = g_module.load();
            return module ? module->Unlock() : 0;
        }
    };
    static Forwarding sink;
    return sink;
}

CModuleLock::CModuleLock() noexcept : m_module(g_module.load())
{
    if (m_module) m_module->Lock();
}

CModuleLock::~CModuleLock()
{
    if (m_module) m_module->Unlock();
}

} // namespace KELvo
