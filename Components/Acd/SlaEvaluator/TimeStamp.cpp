#include "Components/Acd/SlaEvaluator/TimeStamp.h"

#include <cmath>

namespace KELvo::SlaEvaluator {

namespace {

bool IsLeap(std::int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

std::uint16_t DaysInMonth(std::int64_t year, std::uint16_t month)
{
    static constexpr std::uint16_t kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && IsLeap(year) ? 29 : kDays[month - 1];
}

// Days from 1 January of the year 0 of the proleptic Gregorian calendar (the civil-from-days
// inverse), so that the difference of two dates is a plain subtraction.
std::int64_t DaysFromCivil(std::int64_t y, std::int64_t m, std::int64_t d)
{
    y -= m <= 2;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const std::int64_t yoe = y - era * 400;
    const std::int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe;
}

} // namespace

std::optional<Platform::DATE> OleDateFromTimeStamp(const TimeStamp& s)
{
    if (s.year > 9999 || s.month < 1 || s.month > 12 || s.day == 0 || s.day > DaysInMonth(s.year, s.month) ||
        s.hour > 23 || s.minute > 59 || s.second > 59)
        return std::nullopt;
    const double dayNumber = static_cast<double>(DaysFromCivil(s.year, s.month, s.day) - DaysFromCivil(1899, 12, 30));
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
