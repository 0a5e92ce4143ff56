/*
 * Works on OLE dates, whose whole part counts days and whose fraction is the time of day, and on
 * values already taken from the page. Validation reads both duration texts through the same
 * parser, so it judges the numbers and not the spelling.
 */
#include "Components/Mmc/Tally/GeneralPageRules.h"

#include "Components/Mmc/Tally/TallyStrings.h"

#include <cmath>

namespace KELvo::Tally {

std::optional<PickerRange> IntervalRange(std::int32_t interval, Platform::DATE now)
{
    if (interval != kToday && interval != kThisWeek && interval != kThisMonth) return std::nullopt;
    const std::optional<Platform::CalendarTime> today = Platform::CalendarFromDate(now);
    if (!today) return std::nullopt;
    const auto midnight = static_cast<Platform::DATE>(
        Platform::DayNumberFromCivil(today->year, static_cast<unsigned>(today->month), static_cast<unsigned>(today->day)));
    // The last second of a day lies 86399 seconds after midnight, so the range ends today and does
    // not touch the next day.
    PickerRange range{midnight, midnight + 86399.0 / Platform::kSecondsPerDay};
    // With Sunday as 0, Wednesday (3) goes back 2 days to Monday and Sunday goes back 6.
    if (interval == kThisWeek) range.from -= today->dayOfWeek == 0 ? 6 : today->dayOfWeek - 1; // Sunday counts as 7
    if (interval == kThisMonth) range.from -= today->day - 1;
    return range;
}

Platform::DATE CombineDateTime(Platform::DATE date, Platform::DATE timeOfDay)
{
    // Before 1899-12-30 a DATE's fraction still counts forward from midnight, away from zero.
    const double day = Platform::DayOf(date);
    const double time = std::fabs(timeOfDay - Platform::DayOf(timeOfDay));
    // Day -2 at 06:00 is -2.25, so the time is subtracted there; adding it would give -1.75, which
    // is day -1 at 18:00.
    return day < 0 ? day - time : day + time;
}

std::int32_t DurationFromText(std::u16string_view text)
{
    // The cut comes before spaces and sign are skipped, so they use up width: two spaces and "123"
    // read 12. It also keeps the sum below far from overflow.
    text = text.substr(0, kDurationWidth);
    std::size_t i = 0;
    while (i < text.size() && (text[i] == u' ' || text[i] == u'\t')) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == u'-' || text[i] == u'+')) negative = text[i++] == u'-';
    std::int32_t value = 0;
    for (; i < text.size() && text[i] >= u'0' && text[i] <= u'9'; ++i) value = value * 10 + (text[i] - u'0');
    return negative ? -value : value;
}

unsigned ValidateGeneralPage(const GeneralPageValues& v)
{
    if (v.interval == kPeriod && v.from > v.to) return IDS_BAD_INTERVAL;
    // Equal bounds are refused too: 5 and 5 fail, 5 and 6 pass.
    if (v.ed && v.edMax && DurationFromText(v.durationMax) <= DurationFromText(v.duration)) return IDS_BAD_DURATION;
    return 0;
}

ListCaptions ListCaptionIds(ListPage page, bool considerDirection, bool inverse)
{
    const bool parties = page == ListPage::Parties;
    if (!considerDirection) return parties ? ListCaptions{IDS_PARTY_ONE, IDS_PARTY_TWO} : ListCaptions{IDS_NUMBER_ONE, IDS_NUMBER_TWO};
    if (!inverse)
        return parties ? ListCaptions{IDS_PARTY_ONE_CALLER, IDS_PARTY_TWO_CALLEE}
                       : ListCaptions{IDS_NUMBER_ONE_CALLER, IDS_NUMBER_TWO_CALLEE};
    return parties ? ListCaptions{IDS_PARTY_ONE_CALLEE, IDS_PARTY_TWO_CALLER}
                   : ListCaptions{IDS_NUMBER_ONE_CALLEE, IDS_NUMBER_TWO_CALLER};
}

} // namespace KELvo::Tally
