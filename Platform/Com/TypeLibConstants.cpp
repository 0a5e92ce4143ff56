/*
 * Keeps one process-wide list of constant tables, searched by library identifier and version. A
 * registration object adds its entry when constructed and removes it when destroyed. The list is
 * read and changed only under the registry's mutex.
 */
#include "Platform/Com/TypeLibConstants.h"

#include <algorithm>
#include <cstring>
#include <mutex>

namespace Platform {

namespace {

struct Entry {
    // Identifies the entry to remove, so two registrations of the same library and version stay
    // independent.
    const TypeLibConstantsRegistration* owner;
    GUID libid;
    std::uint16_t major, minor;
    // A view, not a copy: the table must outlive its registration.
    std::span<const TypeLibConstant> constants;
};

struct Registry {
    std::mutex lock;
    std::vector<Entry> entries;
};

Registry& TheRegistry()
{
    static Registry* registry = new Registry; // never destroyed: libraries unregister at exit
    return *registry;
}

} // namespace

TypeLibConstantsRegistration::TypeLibConstantsRegistration(const GUID& libid, std::uint16_t major,
                                                           std::uint16_t minor,
                                                           std::span<const TypeLibConstant> constants)
{
    Registry& r = TheRegistry();
    std::lock_guard guard(r.lock);
    r.entries.push_back({this, libid, major, minor, constants});
}

TypeLibConstantsRegistration::~TypeLibConstantsRegistration()
{
    Registry& r = TheRegistry();
    std::lock_guard guard(r.lock);
    std::erase_if(r.entries, [&](const Entry& e) { return e.owner == this; });
}

bool FindTypeLibConstants(const GUID& libid, std::uint16_t major, std::uint16_t minor,
                          std::vector<TypeLibConstant>* constants)
{
    Registry& r = TheRegistry();
    std::lock_guard guard(r.lock);
    for (const Entry& e : r.entries) {
        if (std::memcmp(&e.libid, &libid, sizeof(GUID)) != 0 || e.major != major || e.minor != minor) continue;
        // The array is copied under the lock, but name and text still point into the registrant's
        // data. A null constants only asks whether the version is registered.
        if (constants) constants->assign(e.constants.begin(), e.constants.end());
        return true;
    }
    return false;
}

} // namespace Platform
