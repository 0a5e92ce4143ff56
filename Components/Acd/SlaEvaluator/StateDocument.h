// The evaluator's state document: where in the event history an evaluation stands and the
// saved state of each counter, carried by the client from one call to the next.
//
//   <counters version="1" event_id="N" event_date0=".." event_date1=".."><counter id="name">
//   escaped counter state</counter>...</counters>
//
// Doubles travel as the low and the high 32 bits of their IEEE 754 form, each a signed
// decimal, so a date comes back bit for bit.
#pragma once
#include "Platform/Com/Variant.h"

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace KELvo {
class CXmlWriter;
}

namespace KELvo::SlaEvaluator {

inline constexpr std::int32_t kTransformationServiceVersion = 1;
inline constexpr Platform::HRESULT kWrongVersion = static_cast<Platform::HRESULT>(0x80080503);

struct EvaluationState {
    std::int32_t eventId = 0;
    Platform::DATE eventDate = 0.0;
    std::map<std::u16string, std::u16string> counters; // name → the counter's own state text
};

// Writes the pair base0, base1 of a double.
void WriteDoubleAttributes(CXmlWriter& writer, std::u16string_view base, double value);

// The document of the position and the counters' texts, in the order given.
std::u16string WriteStateDocument(std::int32_t eventId, Platform::DATE eventDate,
                                  const std::vector<std::pair<std::u16string, std::u16string>>& counters);

// Reads a document; a null or element-less text gives the empty state. Raises the reader's
// errors and kWrongVersion for a document of another version.
EvaluationState ReadStateDocument(std::u16string_view text);

} // namespace KELvo::SlaEvaluator
