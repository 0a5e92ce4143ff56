/*
 * Keeps one process-wide list of account sources behind a mutex. Lookups work on a copy whose
 * shared pointers keep each source alive, even if it is unregistered meanwhile.
 */
#include "Platform/Security/AccountSource.h"

#include <algorithm>
#include <mutex>
#include <vector>

namespace Platform::Security {
namespace {

struct SourceRegistry {
    std::mutex lock;
    std::vector<std::shared_ptr<IAccountSource>> sources;
};

SourceRegistry& Registry()
{
    // Built on first use, so a source registered during static initialization already finds the
    // list and its lock.
    static SourceRegistry registry;
    return registry;
}

} // namespace

void RegisterAccountSource(std::shared_ptr<IAccountSource> source)
{
    if (!source)
        return;
    auto& r = Registry();
    std::lock_guard guard(r.lock);
    r.sources.push_back(std::move(source));
}

void UnregisterAccountSource(const IAccountSource* source)
{
    auto& r = Registry();
    std::lock_guard guard(r.lock);
    // Matches by address and removes every entry for it, so a source registered twice goes in one
    // call; an unknown pointer changes nothing.
    std::erase_if(r.sources, [&](const auto& s) { return s.get() == source; });
}

std::vector<std::shared_ptr<IAccountSource>> RegisteredAccountSources()
{
    auto& r = Registry();
    std::lock_guard guard(r.lock);
    return r.sources;
}

} // namespace Platform::Security
