// The live group objects of the process by exact group name, so that removing a group can
// make every object standing for it refuse writes, and opening the group again revives
// them. The registry lock is held while an object is told; telling only sets a flag.
#pragma once
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>

namespace KELvo::ProfileStore {

class CPropertyGroup;

class CGroupRegistry {
public:
    // The process's registry, made on first use; it goes with the last reference.
    static std::shared_ptr<CGroupRegistry> Acquire();

    // Revives every object already registered under the name, then adds the group.
    void Register(const std::u16string& name, CPropertyGroup* group);
    void Unregister(const std::u16string& name, CPropertyGroup* group);
    // Marks every object registered under the name removed.
    void MarkRemoved(const std::u16string& name);

private:
    std::mutex m_lock;
    std::map<std::u16string, std::set<CPropertyGroup*>> m_groups; // guarded by m_lock
};

} // namespace KELvo::ProfileStore
