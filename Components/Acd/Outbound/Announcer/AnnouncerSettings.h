// The outbound IVR's one setting: AnnouncerChannels, a DWORD below the suite's Outbound key,
// the number of IVR sessions to keep open at once. It is read at every poll, so a change
// takes effect within a minute.
#pragma once
#include <cstdint>

namespace KELvo::Announcer {

inline constexpr char kChannelsValueName[] = "AnnouncerChannels";
inline constexpr std::uint32_t kDefaultChannels = 4;
// More sessions than this are never opened: a mistyped value must not make the poll open
// sessions without end.
inline constexpr std::uint32_t kMaxChannels = 1000;

// The value, written with its default when it is missing or not a DWORD; the default when
// the key cannot be opened. Values above kMaxChannels count as kMaxChannels.
std::uint32_t ReadAnnouncerChannels();

} // namespace KELvo::Announcer
