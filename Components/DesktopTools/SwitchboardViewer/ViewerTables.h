// The rows the viewer's list views show for the engine's records: a line's capabilities
// and a call's information record, key and value each, in the viewer's order.
#pragma once
#include "Components/Switchboard/Model/KELvoSwitchboard.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace KELvo::SwitchboardViewer {

using Rows = std::vector<std::pair<std::u16string, std::u16string>>;

// Every field but the phone flag; numbers in decimal, the operations as "0x" and hex digits.
Rows CapabilityRows(const SwitchboardLineCapabilities& capabilities);

// "Outgoing" for exactly 256; else by the low four bits ("Incoming", "Parked", "Unpark",
// "Pickup", "Transfer", "<???>") with " (external)" when bit 4 is set.
std::u16string OriginText(std::int32_t origin);
// "Music" for 0, "Ringback" for 1, else empty.
std::u16string TreatmentText(std::int32_t treatment);

// What a call's record names by reference, read by the window: the parent line's name, the
// hub's Guid (empty without a hub) and the related call's Guid (empty without one).
struct CallReferences {
    std::u16string line;
    std::u16string hub;
    std::u16string related;
};
Rows CallRecordRows(const SwitchboardCallInfo& info, const CallReferences& references);

// The media types of the advanced place-call dialog, in its list's order, and the number
// of a type's text (0 for any other text).
std::vector<std::u16string> MediaTypeTexts();
std::int32_t MediaTypeOf(const std::u16string& text);

} // namespace KELvo::SwitchboardViewer
