/*
 * Shares one registry among its users in the process and passes the removal or reopening of a
 * group name on to the objects registered under it.
 */
#include "Components/ProfileStore/GroupRegistry.h"

#include "Components/ProfileStore/PropertyGroup.h"

namespace KELvo::ProfileStore {

namespace {
std::mutex g_instanceLock;
std::weak_ptr<CGroupRegistry> g_instance; // guarded by g_instanceLock
} // namespace

std::shared_ptr<CGroupRegistry> CGroupRegistry::Acquire()
{
    std::lock_guard lock(g_instanceLock);
    // The global reference is weak, so an Acquire after the last holder has gone starts with an
    // empty registry.
    auto registry = g_instance.lock();
    if (!registry) {
        registry = std::make_shared<CGroupRegistry>();
        g_instance = registry;
    }
    return registry;
}

void CGroupRegistry::Register(const std::u16string& name, CPropertyGroup* group)
{
    std::lock_guard lock(m_lock);
    auto& groups = m_groups[name];
    // The new group is not in the set yet, so only the older objects are told.
    for (CPropertyGroup* other : groups) other->MarkRecreated();
    groups.insert(group);
}

void CGroupRegistry::Unregister(const std::u16string& name, CPropertyGroup* group)
{
    std::lock_guard lock(m_lock);
    auto it = m_groups.find(name);
    if (it == m_groups.end()) return;
    // The set holds plain pointers, so a group has to leave it before it is destroyed.
    it->second.erase(group);
    if (it->second.empty()) m_groups.erase(it);
}

void CGroupRegistry::MarkRemoved(const std::u16string& name)
{
    std::lock_guard lock(m_lock);
    auto it = m_groups.find(name);
    if (it == m_groups.end()) return;
    for (CPropertyGroup* group : it->second) group->MarkRemoved();
}

} // namespace KELvo::ProfileStore
