// The event source of the directory, "Kelvo User Directory", whose texts are the message
// table of the module the directory code is linked into. Each directory object holds the
// source open for its life; events written while nobody holds it are skipped.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace KELvo::AccountBook {

inline constexpr std::string_view kEventSourceName = "Kelvo User Directory";

// Categories of the source's events.
inline constexpr std::uint16_t kCategoryNone = 0;
inline constexpr std::uint16_t kCategoryGeneral = 1;
inline constexpr std::uint16_t kCategoryStartup = 3;

// One opening of the source; the source is registered with the first and removed with the
// last.
class CEventSourceOpening {
public:
    CEventSourceOpening();
    ~CEventSourceOpening();
    CEventSourceOpening(const CEventSourceOpening&) = delete;
    CEventSourceOpening& operator=(const CEventSourceOpening&) = delete;
};

// Writes the event with the type its id's severity gives; nothing when the source is not
// open. Never throws. Callers put no secret into the inserts.
void WriteDirectoryEvent(std::uint16_t category, std::uint32_t id, const std::vector<std::string>& inserts);

} // namespace KELvo::AccountBook
