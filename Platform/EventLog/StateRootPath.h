// Where the event log file lives: <state root>/var/log/kelvo, the root being $KELVO_ROOT
// when set (development and tests), else "/". Read at every call so tests may move it.
#pragma once
#include <cstdlib>
#include <filesystem>

namespace Platform::EventLog {

inline std::filesystem::path LogDirPath()
{
    const char* root = std::getenv("KELVO_ROOT");
    std::filesystem::path base = root && *root ? std::filesystem::path(root) : std::filesystem::path("/");
    return base / "var/log/kelvo";
}

} // namespace Platform::EventLog
