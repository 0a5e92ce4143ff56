// The pool's settings: DWORD values under the Crew key of the local machine hive, each
// created with its default when it is missing or not a DWORD.
#pragma once
#include <cstdint>
#include <memory>
#include <string_view>

namespace KELvo::Crew {

inline constexpr std::string_view kCrewKeyPath =
    "Software\\VORQUEN\\Kelvo Communications Suite\\CurrentVersion\\Crew";

inline constexpr std::uint32_t kDefaultThreadIdleTimeout = 10000;
inline constexpr std::uint32_t kDefaultAnalyzeTimeout = 500;
inline constexpr std::uint32_t kDefaultMaxThreads = 1024;
inline constexpr std::uint32_t kDefaultConcurrency = 0xFFFFFFFFu;
inline constexpr std::uint32_t kDefaultThreadStackSize = 0x20000;
inline constexpr std::uint32_t kDefaultPoolEnabled = 1;

// The values read once, when the library is loaded.
struct CrewSettings {
    std::uint32_t threadIdleTimeout = kDefaultThreadIdleTimeout; // ms a worker waits before it may retire
    std::uint32_t analyzeTimeout = kDefaultAnalyzeTimeout;       // ms between the watcher's checks
    std::uint32_t maxThreads = kDefaultMaxThreads;               // upper bound of the thread count
    // Kept for its place in the settings; the completion queue runs every thread that
    // takes a packet, so there is no limit of the queue's own to give it.
    std::uint32_t concurrency = kDefaultConcurrency;
    std::uint32_t threadStackSize = kDefaultThreadStackSize;     // bytes of every worker's stack
};

// One value: the stored DWORD, else the default (written back when the key could be
// opened for writing; nothing is written when it could not).
std::uint32_t ReadCrewSetting(std::string_view name, std::uint32_t def);

CrewSettings ReadCrewSettings();

// Read at every registration and unregistration, so a change applies at the next one.
std::uint32_t ReadPoolEnabled();

// ReadPoolEnabled for one pool, keeping the Crew key open between readings: a reading is one
// read of the value, not a walk of the key's path as well, and no read at all while the
// store's change stamp (Key::ChangeStamp) stands where it stood around the last reading. A key deleted meanwhile, another
// state root, or a value missing or not a DWORD takes ReadPoolEnabled's whole way again. Copies
// share the open key, which goes with the last of them.
class PoolEnabledReader {
public:
    PoolEnabledReader();
    std::uint32_t operator()() const;

private:
    struct OpenKey;
    std::shared_ptr<OpenKey> open_;
};

} // namespace KELvo::Crew
