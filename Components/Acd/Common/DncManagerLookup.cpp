/*
 * Hands out the do-not-call list manager from a process-wide pointer when one is published, and
 * otherwise by binding the outbound object's display name and asking its pool. A manager found by
 * binding is returned without being stored, so PublishDncListManager alone changes the shared
 * pointer, and a publication takes effect at the next lookup.
 */
#include "Components/Acd/Common/DncManagerLookup.h"

#include "Components/Common/Module/ComErrors.h"
#include "Components/Orb/Orb.h"
#include "Components/Orb/OrbDisplayName.h"
#include "Platform/Com/ClassRegistry.h"

#include <mutex>

namespace KELvo::Outbound {

namespace {
std::mutex g_lock;
Platform::ComPtr<ZEZOutboundDNCListManager> g_manager;
} // namespace

Platform::ComPtr<ZEZOutboundDNCListManager> FindDncListManager()
{
    {
        // The guard ends with this block, so the COM calls below run without g_lock.
        std::lock_guard guard(g_lock);
        if (g_manager) return g_manager;
    }
    Platform::ComPtr<IActiveObjectManager> orb;
    CheckComResult(Platform::CoCreateInstance(CLSID_ActiveObjectManager, nullptr, Platform::CLSCTX_ALL,
                                              IID_IActiveObjectManager, orb.PutVoid()));
    Platform::ComPtr<IWorkingObjectPool> pool;
    CheckComResult(Orb::BindOrbDisplayName(orb.Get(), u"KELvo.ORB:StartUp\\1\\OutDialer", IWorkingObjectPool::iid,
                                           pool.PutVoid()));
    if (!pool) ThrowComError(Platform::E_POINTER);
    Platform::ComPtr<ZEZOutboundDNCListManager> manager;
    CheckComResult(pool->Get2(ZEZOutboundDNCListManager::iid, manager.PutVoid()));
    return manager;
}

void PublishDncListManager(ZEZOutboundDNCListManager* manager)
{
    // Declared before the guard and so destroyed after it: if this is the last reference, the
    // former manager's teardown runs with g_lock already free.
    Platform::ComPtr<ZEZOutboundDNCListManager> old;
    std::lock_guard guard(g_lock);
    old = std::move(g_manager);
    g_manager = Platform::ComPtr<ZEZOutboundDNCListManager>(manager);
}

} // namespace KELvo::Outbound
