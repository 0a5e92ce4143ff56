// The customer-session states of outbound requests, registered by name with the distributor
// when the outbound active object loads; the module compares and sets only the identifiers
// it got back.
#pragma once
#include "Components/Acd/Common/AcdStateNames.h"

#include <string_view>

namespace KELvo::Outbound {

// The module's one table of outbound states.
Acd::CCustomStateTable& OutboundStates();

// The state's name, empty for an identifier the table does not hold (or 0).
std::u16string_view OutboundStateName(std::int32_t id);

} // namespace KELvo::Outbound
