// The event source "Kelvo Switchboard Resource Manager": opened while a resource manager
// object lives (a source that cannot be opened makes every report a no-op) and written
// through with the module's message table.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace KELvo {

inline constexpr const char* kResourceManagerEventSource = "Kelvo Switchboard Resource Manager";

// Held by each resource manager object: the first opens the source, the last closes it.
class CResourceManagerEventSource {
public:
    CResourceManagerEventSource();
    ~CResourceManagerEventSource();
    CResourceManagerEventSource(const CResourceManagerEventSource&) = delete;
    CResourceManagerEventSource& operator=(const CResourceManagerEventSource&) = delete;
};

// Writes the event when the source is open; a failure to write is not the caller's.
void WriteResourceManagerEvent(std::uint16_t category, std::uint32_t id, const std::vector<std::string>& inserts);

} // namespace KELvo
