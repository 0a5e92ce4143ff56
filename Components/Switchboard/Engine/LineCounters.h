// The per-line counters in shared memory, so that a monitoring tool can read every line's
// counters without calling the engine. Slots live in blocks of 96 named "Global\{GUID}",
// chained by their names (next: newer, previous: older); the directory
// "Global\KelvoVirtualPBXLineCounters" names the newest and the oldest block, and the
// mutex of that name with "-mutex" guards the directory, the chain and slot allocation.
// The layout is shared with other processes and is kept to the byte:
//
//   directory (192): current block name, first block name (48 UTF-16 units each)
//   block (16336):   next name, previous name, free head, used head, used tail, used count,
//                    96 slots of 168 bytes from offset 208
//   slot (168):      previous used, next used (or next free), 156 bytes of counters,
//                    in-use byte, 3 bytes padding
//
// A name read from the directory or a block is opened only when it has the form the
// engine writes ("Global\" and a GUID in registry form); anything else counts as empty.
#pragma once
#include "Components/Switchboard/Engine/EngineCounters.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace KELvo {

inline constexpr std::string_view kLineCounterDirectoryName = "Global\\KelvoVirtualPBXLineCounters";
inline constexpr std::size_t kLineCounterDirectorySize = 192;
inline constexpr std::size_t kLineCounterBlockSize = 16336;
inline constexpr std::uint32_t kSlotsPerBlock = 96;
inline constexpr std::size_t kSlotSize = 168;
inline constexpr std::size_t kFirstSlotOffset = 208;
inline constexpr std::size_t kSlotCountersOffset = 8;
inline constexpr std::size_t kSlotCountersSize = 156;
inline constexpr std::size_t kCounterNameUnits = 48;
inline constexpr std::uint32_t kNoSlot = 0xFFFFFFFF;

// The slot's counters, at their offsets inside the 156 bytes.
inline constexpr std::size_t kLineNameOffset = 0;      // 64 UTF-16 units, unterminated when full
inline constexpr std::size_t kLineNameUnits = 64;
inline constexpr std::size_t kLineKindOffset = 128;
inline constexpr std::size_t kLineBusyOffset = 132;
inline constexpr std::size_t kLineLiveCallsOffset = 136;
inline constexpr std::size_t kLineIncomingCallsOffset = 140;
inline constexpr std::size_t kLineOutgoingCallsOffset = 144;

// True for "Global\{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}".
bool IsLineCounterBlockName(std::u16string_view name);

// One line's slot, taken when built and given back when destroyed. The slot keeps its own
// mapping of its block, so a block lives while any line of any process uses it.
class CLineCounterSlot {
public:
    CLineCounterSlot();
    ~CLineCounterSlot();
    CLineCounterSlot(const CLineCounterSlot&) = delete;
    CLineCounterSlot& operator=(const CLineCounterSlot&) = delete;

    const std::string& BlockName() const { return blockName_; }
    std::uint32_t Index() const { return index_; }
    // The 156 bytes of this slot's counters.
    std::uint8_t* Counters() const;

    // The line's name (the first 64 units) and kind, written when the line loads.
    void WriteName(std::u16string_view name);
    void WriteValue(std::size_t offset, std::int32_t value);
    void AddToValue(std::size_t offset, std::int32_t delta);

private:
    std::string blockName_; // empty for a private block
    CCounterBlock block_;
    std::uint32_t index_ = kNoSlot;
};

// Opens (or creates) the directory and its mutex for the process; the module does it when
// it is loaded, so that monitoring tools find the directory before any line exists.
void OpenLineCounterDirectory();

// Empties both names of the directory, so that the lines taken afterwards start a new
// chain; the blocks of the earlier chain stay while lines use them.
void ResetLineCounterDirectory();

} // namespace KELvo
