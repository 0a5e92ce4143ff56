// The manager process's event source, "Kelvo Active Object Manager": opened by each object
// that writes events while it lives (the texts are those of the module this code is linked
// into), and the writing of one event. A failure to write an event is ignored.
#pragma once
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

namespace KELvo::Orb {

// Holds the source open for one owner; the source stays open while any holder lives.
class CEventSourceHold {
public:
    CEventSourceHold();
    ~CEventSourceHold();
    CEventSourceHold(const CEventSourceHold&) = delete;
    CEventSourceHold& operator=(const CEventSourceHold&) = delete;
};

// Writes the event with the type its id's severity gives.
void ReportOrbEvent(std::uint16_t category, std::uint32_t id, std::initializer_list<std::string_view> inserts = {}) noexcept;

} // namespace KELvo::Orb
