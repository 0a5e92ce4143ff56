#include "Components/Acd/SlaEvaluator/TimeStamp.h"

#include "Platform/Com/DateTime.h"

#include <cmath>

namespace KELvo::SlaEvaluator {

std::optional<Platform::DATE> OleDateFromTimeStamp(const TimeStamp& s)
{
    if (s.year > 9999 || s.month < 1 || s.month > 12 || s.day == 0 || s.day > Platform::DaysInMonth(s.year, s.month) ||
        s.hour > 23 || s.minute > 59 || s.second > 59)
        return std::nullopt;
    const double dayNumber = static_cast<double>(Platform::DayNumberFromCivil(s.year, s.month, s.day));
    // The fraction is in nanoseconds: a day has 86400e9 of them.
    const double time = (s.hour * 3600.0 + s.minute * 60.0 + s.second) * 1.1574074074074073e-05 +
                        s.fraction * 1.1574074074074074e-14;
    // Before the epoch day the time of day counts away from zero, as OLE dates do.
    return dayNumber < 0 ? dayNumber - time : dayNumber + time;
}

std::optional<Platform::DATE> ValidStoredDate(double stored)
{
    static const double first = *OleDateFromTimeStamp({1, 1, 1, 0, 0, 0, 0});
    static const double last = std::nextafter(*OleDateFromTimeStamp({9999, 12, 31, 0, 0, 0, 0}) + 1.0, 0.0);
    if (!std::isfinite(stored) || stored < first || stored > last) return std::nullopt;
    return stored;
}

} // namespace KELvo::SlaEvaluator
