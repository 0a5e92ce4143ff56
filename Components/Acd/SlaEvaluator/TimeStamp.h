// Calendar time stamps as OLE DATEs (days since 30 December 1899, the time of day as the
// fraction, counted away from zero before that day). The distributor's database keeps its
// times as DATEs already; a stored DATE is valid when it lies within the years 1 to 9999.
#pragma once
#include "Platform/Com/Variant.h"

#include <cstdint>
#include <optional>

namespace KELvo::SlaEvaluator {

struct TimeStamp {
    std::int32_t year = 0;
    std::uint16_t month = 0, day = 0, hour = 0, minute = 0, second = 0;
    std::uint32_t fraction = 0; // nanoseconds
};

// The DATE of the time stamp; none when a field is out of its range (a year above 9999, a
// month outside 1..12, a day the month lacks, an hour, minute or second too large).
std::optional<Platform::DATE> OleDateFromTimeStamp(const TimeStamp& stamp);

// A DATE read from the database, when it stands for a time of the years 1 to 9999.
std::optional<Platform::DATE> ValidStoredDate(double stored);

} // namespace KELvo::SlaEvaluator
