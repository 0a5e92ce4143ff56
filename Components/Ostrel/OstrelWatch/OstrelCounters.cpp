#include "Components/Ostrel/OstrelWatch/OstrelCounters.h"

#include <cstring>
#include <new>

namespace KELvo::Ostrel {

COstrelCounters::COstrelCounters(std::string_view name)
{
    block_.Open(name, kCountersSize);
}

std::int32_t* COstrelCounters::Slot(Counter c) const
{
    return reinterpret_cast<std::int32_t*>(block_.Bytes()) + static_cast<std::uint32_t>(c);
}

void COstrelCounters::Reset()
{
    // Slot by slot, so that a reader in another process never sees a torn value.
    for (std::uint32_t i = 0; i < kCountersSize / 4; ++i)
        __atomic_store_n(reinterpret_cast<std::int32_t*>(block_.Bytes()) + i, 0, __ATOMIC_RELAXED);
}

void COstrelCounters::Increment(Counter c) { __atomic_add_fetch(Slot(c), 1, __ATOMIC_RELAXED); }
void COstrelCounters::Decrement(Counter c) { __atomic_sub_fetch(Slot(c), 1, __ATOMIC_RELAXED); }
void COstrelCounters::Store(Counter c, std::int32_t value) { __atomic_store_n(Slot(c), value, __ATOMIC_RELAXED); }
std::int32_t COstrelCounters::Read(Counter c) const { return __atomic_load_n(Slot(c), __ATOMIC_RELAXED); }

COstrelCounters& OstrelCounters()
{
    // Never unmapped: the writer's worker may still count while the process exits, after
    // the static destructors have run; the kernel lets go of the mapping at exit.
    alignas(COstrelCounters) static unsigned char storage[sizeof(COstrelCounters)];
    static COstrelCounters& counters = *new (storage) COstrelCounters;
    return counters;
}

} // namespace KELvo::Ostrel
