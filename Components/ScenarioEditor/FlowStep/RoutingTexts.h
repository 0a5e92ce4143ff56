// The router's rule and condition texts from this module's string table, in the language
// chosen for its texts, with times in the system's short time format.
#pragma once
#include "Components/Common/StateArchive/RoutingRules.h"

namespace KELvo::AA {

const CRoutingTexts& ModuleRoutingTexts();

// "HH:MM" as the user reads a time of day: the locale's short format, seconds left out.
std::u16string FormatMinuteOfDay(int minute);

} // namespace KELvo::AA
