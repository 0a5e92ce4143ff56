/*
 * Compares two times by their distance and by their UTC hours.
 */
#include "Components/Mmc/Tally/ItemListAge.h"

#include <cstdlib>

namespace KELvo::Tally {

bool ItemListsStale(std::time_t loaded, std::time_t now)
{
    constexpr std::time_t kTwoHours = 2 * 3600;
    if (now - loaded >= kTwoHours) return true;
    std::tm a{}, b{};
    if (!gmtime_r(&loaded, &a) || !gmtime_r(&now, &b)) return true;
    // 23:50 and 00:10 differ by 23 here, which counts as stale.
    return std::abs(a.tm_hour - b.tm_hour) >= 2;
}

} // namespace KELvo::Tally
