// How a toolkit line's type, and for a virtual line its service type, become the kind the
// locator reports.
#pragma once
#include "Components/Locus/KELvoLocus.h"

#include <cstdint>
#include <string_view>

namespace KELvo::Locus {

// The kind of a line that is not virtual; a virtual line gives LMLK_UNKNOWN here and is told by
// its service type.
LM_LINEKIND LineKindOfType(std::int32_t toolkitLineType);

// The kind of a virtual line by its service type, matched without regard to case; an empty or
// unknown service (the error service among them) gives LMLK_UNKNOWN.
LM_LINEKIND LineKindOfService(std::u16string_view serviceType);

} // namespace KELvo::Locus
