// The engine's event source, "Kelvo Virtual PBX": opened while a virtual PBX object lives
// (a source that cannot be opened makes every event a no-op) and written through with the
// engine's message table. Lines write their events through it too.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace KELvo {

inline constexpr const char* kEngineEventSource = "Kelvo Virtual PBX";

// Held by each virtual PBX object: the first opens the source, the last closes it.
class CEngineEventSource {
public:
    CEngineEventSource();
    ~CEngineEventSource();
    CEngineEventSource(const CEngineEventSource&) = delete;
    CEngineEventSource& operator=(const CEngineEventSource&) = delete;
};

// The type follows the id's severity; a failure to write is not the caller's.
void WriteEngineEvent(std::uint16_t category, std::uint32_t id, const std::vector<std::string>& inserts = {});

} // namespace KELvo
