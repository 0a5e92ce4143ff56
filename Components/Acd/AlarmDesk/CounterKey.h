// The identity of one run-time counter of the distributor: the agent or queue that owns it
// (none for the call centre's own counters), the owner's kind and the counter's name. Both
// strings are the counter registry's single stored copies, so keys compare by the identity
// of their strings and stay valid while the registry lives.
#pragma once
#include <cstdint>
#include <string>

namespace KELvo::Acd {

struct CounterKey {
    const std::u16string* parentId = nullptr; // empty for the call centre's counters
    std::int32_t parentType = 0;              // ACDObjectsType
    const std::u16string* counterName = nullptr;

    friend bool operator==(const CounterKey&, const CounterKey&) = default;
    friend bool operator<(const CounterKey& a, const CounterKey& b)
    {
        if (a.parentId != b.parentId) return a.parentId < b.parentId;
        if (a.parentType != b.parentType) return a.parentType < b.parentType;
        return a.counterName < b.counterName;
    }
};

} // namespace KELvo::Acd
