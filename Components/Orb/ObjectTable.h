// The manager's tables of active objects: one entry per configuration object identifier,
// holding the running instance, the proxies clients hold, the register flags its Load
// returned, the objects that read it (its referrers) and its place in the restart order.
// The object table holds the running objects; the restart table, of the same type, the
// objects loaded for a configuration being committed.
#pragma once
#include "Components/Orb/Orb.h"
#include "Platform/Com/EventObject.h"

#include <cstdint>
#include <cstring>
#include <map>
#include <set>
#include <vector>

namespace KELvo::Orb {

// Register flags that Load of IActiveObject returns. 0: the instance is handed out and
// never kept; any other value keeps it in the table.
inline constexpr std::uint32_t kRegisterReferrers = 0x1;     // readers of this object are reloaded with it
inline constexpr std::uint32_t kRegisterReloadInPlace = 0x10; // BeforeReload and Reload instead of a new instance
inline constexpr std::uint32_t kRegisterRestartOrder = 0x100; // reloaded in ascending load order
// Set by the manager on entries copied into the restart table; not a value for Load.
inline constexpr std::uint32_t kRegisterRestartCopy = 0x80000000;
// The restart order of an entry that was given none: such entries come last.
inline constexpr std::uint32_t kNoRestartOrder = 0xFFFFFFFF;

// Identifiers are ordered by the bytes of the GUID as stored in memory.
struct GuidBytewiseLess {
    bool operator()(const Platform::GUID& a, const Platform::GUID& b) const
    {
        return std::memcmp(&a, &b, sizeof(Platform::GUID)) < 0;
    }
};
using GuidSet = std::set<Platform::GUID, GuidBytewiseLess>;

struct CObjectEntry {
    Platform::ComPtr<Platform::IUnknown> object;          // identity of the instance
    Platform::ComPtr<IActiveProxy> proxy;                 // made with the instance: what clients get
    std::vector<Platform::ComPtr<IActiveProxy>> further;  // proxies of replaced instances, redirected too
    Platform::ComPtr<Platform::ISynchronize> loadEvent;   // only while the first Load runs
    std::uint32_t registerFlags = 0;
    GuidSet referrers;
    std::uint32_t restartOrder = kNoRestartOrder;
};

using CObjectTable = std::map<Platform::GUID, CObjectEntry, GuidBytewiseLess>;

} // namespace KELvo::Orb
