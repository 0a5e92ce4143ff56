/*
 * Picks the rule that fits a call, and stores and describes rules. CRouterData::SelectTransition
 * tries the rules in the sequence held in order; a rule fits when all its conditions match, and a
 * list condition matches when one of its entries does. Serialize and Deserialize walk the same
 * tree through one CTextArchive, so fields must be read in the order they were written; copying a
 * rule takes that path too. The Describe methods build display text from strings supplied by
 * CRoutingTexts. Date conditions use RoutingLocalTime, whose replaceable source is shared under a
 * lock.
 */
#include "Components/Common/StateArchive/RoutingRules.h"

#include <algorithm>
#include <chrono>
#include <ctime>
#include <cwctype>
#include <mutex>
#include <stdexcept>
#include <string>

namespace KELvo::AA {

namespace {

constexpr std::int64_t kTicksPerMs = 10'000;
constexpr std::int64_t kMsPerDay = 86'400'000;
// Days from 1 January 1601 to 1 January 1970, and from 1 January 1601 to 30 December 1899.
constexpr std::int64_t kDays1601To1970 = 134'774;
constexpr std::int64_t kDays1601To1899 = 109'205;

// Days since 1 January 1970 of a proleptic Gregorian date.
std::int64_t DaysFromCivil(std::int64_t y, unsigned m, unsigned d)
{
    // The year is counted from March, so January and February belong to the year before and the
    // leap day comes last. 1 January 1970 is thus handled as month 10 of year 1969.
    y -= m <= 2;
    // An era is 400 years or 146097 days, after which the calendar repeats. The adjustment for
    // negative years makes the division round down.
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // 719468 is the day count from 1 March of year 0 to 1 January 1970. For that date era 4 gives
    // 584388 and doe is 135080, which add up to 719468, so the result is 0.
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

// The inverse of DaysFromCivil, using the same March-based years. Day 0 gives era 4, doe 135080,
// yoe 369 and doy 306, which come out as 1 January 1970.
void CivilFromDays(std::int64_t z, std::int64_t& y, unsigned& m, unsigned& d)
{
    z += 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    // The corrections take out the leap days before dividing by 365, so the last day of a leap
    // year does not spill into the next year.
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    m = mp < 10 ? mp + 3 : mp - 9;
    y = static_cast<std::int64_t>(yoe) + era * 400 + (m <= 2);
}

bool IsLeap(unsigned y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// The day of the week is not checked. The lower year bound keeps MsSince1601 from going negative,
// and the month is tested before it indexes kDays. 29 February 1900 is refused, 29 February 2000
// accepted.
bool IsValid(const CSystemTime& t)
{
    static constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (t.wYear < 1601 || t.wYear > 30827 || t.wMonth < 1 || t.wMonth > 12) return false;
    const unsigned days = kDays[t.wMonth - 1] + (t.wMonth == 2 && IsLeap(t.wYear) ? 1 : 0);
    return t.wDay >= 1 && t.wDay <= days && t.wHour < 24 && t.wMinute < 60 && t.wSecond < 60 &&
           t.wMilliseconds < 1000;
}

// Milliseconds since 1 January 1601 of a valid time.
std::int64_t MsSince1601(const CSystemTime& t)
{
    const std::int64_t days = DaysFromCivil(t.wYear, t.wMonth, t.wDay) + kDays1601To1970;
    return days * kMsPerDay + ((t.wHour * 60 + t.wMinute) * 60 + t.wSecond) * 1000 + t.wMilliseconds;
}

CSystemTime MachineLocalTime()
{
    const auto now = std::chrono::system_clock::now();
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    std::tm local{};
    localtime_r(&seconds, &local);
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
    CSystemTime t;
    t.wYear = static_cast<std::uint16_t>(local.tm_year + 1900);
    t.wMonth = static_cast<std::uint16_t>(local.tm_mon + 1);
    t.wDayOfWeek = static_cast<std::uint16_t>(local.tm_wday);
    t.wDay = static_cast<std::uint16_t>(local.tm_mday);
    t.wHour = static_cast<std::uint16_t>(local.tm_hour);
    t.wMinute = static_cast<std::uint16_t>(local.tm_min);
    // A leap second can be reported as 60, which IsValid would refuse, so it is held at 59.
    t.wSecond = static_cast<std::uint16_t>(std::min(local.tm_sec, 59));
    // The remainder is negative for a clock set before 1970 and would wrap in the unsigned field.
    t.wMilliseconds = static_cast<std::uint16_t>(ms < 0 ? 0 : ms);
    return t;
}

// Guards g_timeSource, which SetRoutingLocalTime may replace while another thread reads the time.
std::mutex g_timeLock;
LocalTimeSource g_timeSource;

// The 64-bit time goes out as two signed 32-bit numbers, high half first; ReadFileTime depends on
// that order. A low half of 0x80000000 is written as -2147483648.
void WriteFileTime(CTextArchive& archive, const CSystemTime& t)
{
    const std::uint64_t ft = SystemTimeToFileTime(t);
    archive.WriteInt(static_cast<std::int32_t>(static_cast<std::uint32_t>(ft >> 32)));
    archive.WriteInt(static_cast<std::int32_t>(static_cast<std::uint32_t>(ft)));
}

CSystemTime ReadFileTime(CTextArchive& archive)
{
    // Two separate statements fix the reading order, which the operands of a single expression
    // would not. The casts to unsigned keep a negative low half from spreading its sign into the
    // high half.
    const auto high = static_cast<std::uint32_t>(archive.ReadInt());
    const auto low = static_cast<std::uint32_t>(archive.ReadInt());
    return FileTimeToSystemTime((std::uint64_t{high} << 32) | low);
}

// Compares one UTF-16 unit at a time. Lower-casing follows the current C locale and is needed only
// where the units differ.
bool EqualsNoCase(const std::u16string& a, const std::u16string& b)
{
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (a[i] != b[i] && std::towlower(static_cast<wint_t>(a[i])) != std::towlower(static_cast<wint_t>(b[i])))
            return false;
    return true;
}

} // namespace

// Counts 100-nanosecond ticks since 1 January 1601, so 2 January 1601 gives 864,000,000,000. An
// invalid time gives 0, which is also the value of 1 January 1601 itself; written to an archive,
// it reads back as that date.
std::uint64_t SystemTimeToFileTime(const CSystemTime& time)
{
    if (!IsValid(time)) return 0;
    return static_cast<std::uint64_t>(MsSince1601(time)) * kTicksPerMs;
}

// Ticks below a millisecond are dropped. The day count gives the date and weekday, and the
// remainder of the day is split into hours, minutes, seconds and milliseconds.
CSystemTime FileTimeToSystemTime(std::uint64_t fileTime)
{
    // Beyond what a 16-bit year holds the time names no date; it reads as the zero time.
    const std::uint64_t ms = fileTime / kTicksPerMs;
    const std::int64_t days = static_cast<std::int64_t>(ms / kMsPerDay);
    std::int64_t y = 0;
    unsigned m = 0;
    unsigned d = 0;
    CivilFromDays(days - kDays1601To1970, y, m, d);
    CSystemTime t;
    if (y > 30827) return t;
    std::int64_t rest = static_cast<std::int64_t>(ms % kMsPerDay);
    t.wYear = static_cast<std::uint16_t>(y);
    t.wMonth = static_cast<std::uint16_t>(m);
    t.wDay = static_cast<std::uint16_t>(d);
    // 1 January 1601 was a Monday.
    t.wDayOfWeek = static_cast<std::uint16_t>((days + 1) % 7);
    t.wHour = static_cast<std::uint16_t>(rest / 3'600'000);
    rest %= 3'600'000;
    t.wMinute = static_cast<std::uint16_t>(rest / 60'000);
    rest %= 60'000;
    t.wSecond = static_cast<std::uint16_t>(rest / 1000);
    t.wMilliseconds = static_cast<std::uint16_t>(rest % 1000);
    return t;
}

// Days since 30 December 1899 with the time of day as the fraction: noon on 31 December 1899 is
// 1.5. An invalid time gives 0.0, the same as midnight on 30 December 1899.
double SystemTimeToOleDate(const CSystemTime& time)
{
    // Whole seconds, as date values hold them: milliseconds take no part.
    if (!IsValid(time)) return 0.0;
    const std::int64_t ms = MsSince1601(time) - time.wMilliseconds;
    return static_cast<double>(ms - kDays1601To1899 * kMsPerDay) / static_cast<double>(kMsPerDay);
}

// An empty source brings back the machine's clock.
void SetRoutingLocalTime(LocalTimeSource source)
{
    std::lock_guard<std::mutex> g(g_timeLock);
    g_timeSource = std::move(source);
}

CSystemTime RoutingLocalTime()
{
    // The source is copied under the lock and called after its release, so a source may itself
    // call SetRoutingLocalTime without blocking on the mutex.
    LocalTimeSource source;
    {
        std::lock_guard<std::mutex> g(g_timeLock);
        source = g_timeSource;
    }
    return source ? source() : MachineLocalTime();
}

// Matches the whole number, not a part of it. A question mark stands for exactly one character,
// and null on either side gives false.
bool MatchWildcard(const char16_t* pattern, const char16_t* number)
{
    if (!pattern || !number) return false;
    while (*pattern) {
        // Once the number is used up, any pattern left over fails, even a lone star: "12*" matches
        // "123" but not "12".
        if (!*number) break;
        if (*pattern == *number || *pattern == u'?') {
            ++pattern;
            ++number;
            continue;
        }
        if (*pattern != u'*') return false;
        ++pattern;
        if (!*pattern) return true;
        // Tries the rest of the pattern at each remaining position, starting with the current one,
        // so a star before other characters may stand for nothing: "*5" matches both "5" and
        // "1235".
        for (; *number; ++number)
            if (MatchWildcard(pattern, number)) return true;
        break;
    }
    return !*pattern && !*number;
}

void CCallerID::Serialize(CTextArchive& archive) const
{
    archive.WriteString(number);
    archive.WriteInt(addressType);
}

void CCallerID::Deserialize(CTextArchive& archive)
{
    number = archive.ReadString();
    addressType = archive.ReadInt();
}

// Bit n of days stands for weekday n. Both ends belong to the interval, so 0 to 1439 covers a
// whole day. The weekday range check comes first because it bounds the shift.
bool CRoutingDateTimeInterval_One::Matches(std::int16_t minute, int dayOfWeek) const
{
    if (dayOfWeek < 0 || dayOfWeek > 6 || !(days & (1u << dayOfWeek))) return false;
    return start <= minute && minute <= end;
}

void CRoutingDateTimeInterval_One::Serialize(CTextArchive& archive) const
{
    archive.WriteInt(start);
    archive.WriteInt(end);
    archive.WriteInt(days);
}

void CRoutingDateTimeInterval_One::Deserialize(CTextArchive& archive)
{
    start = static_cast<std::int16_t>(archive.ReadInt());
    end = static_cast<std::int16_t>(archive.ReadInt());
    // Nine bits are kept, though Matches looks only at the lowest seven.
    days = static_cast<std::uint16_t>(archive.ReadInt() & 0x1FF);
    text.clear();
}

void CRoutingDateInterval::Serialize(CTextArchive& archive) const
{
    WriteFileTime(archive, start);
    WriteFileTime(archive, end);
    archive.WriteInt(annual ? 1 : 0);
}

void CRoutingDateInterval::Deserialize(CTextArchive& archive)
{
    start = ReadFileTime(archive);
    end = ReadFileTime(archive);
    annual = archive.ReadInt() != 0;
}

bool CDateTimeIntervalCondition::Match(const CRoutingCallData& facts) const
{
    const auto minute = static_cast<std::int16_t>(facts.minuteOfDay);
    for (const auto& interval : m_data)
        if (interval.Matches(minute, facts.dayOfWeek)) return true;
    return false;
}

bool CCallerIDArrayBasedCondition::Match(const CRoutingCallData& facts) const
{
    // Tested supplies the ID that this kind of condition looks at; only its number is compared,
    // and the address type plays no part.
    const CCallerID& tested = Tested(facts);
    for (const auto& entry : m_data)
        if (MatchWildcard(entry.number, tested.number)) return true;
    return false;
}

// Names are compared whole, without regard to case and without wildcards.
bool CAddressIDCondition::Match(const CRoutingCallData& facts) const
{
    for (const auto& entry : m_data)
        if (EqualsNoCase(entry.name, facts.lineName)) return true;
    return false;
}

bool CDateIntervalsCondition::Match(const CRoutingCallData&) const
{
    if (m_data.empty()) return false;
    // The call facts are not used: the time is read when the rule is evaluated, once for all
    // intervals, so they are tested against the same moment. Milliseconds count on neither side,
    // which keeps the whole last second inside the interval.
    const double now = SystemTimeToOleDate(RoutingLocalTime());
    for (const auto& interval : m_data)
        if (SystemTimeToOleDate(interval.start) <= now && now <= SystemTimeToOleDate(interval.end)) return true;
    return false;
}

// These numbers are stored in archives, and CRoutingRule::Serialize writes them from GetKind, so
// each case must agree with its class and keep its meaning for stored rules to load.
std::unique_ptr<CRoutingCondition> CreateCondition(int kind)
{
    switch (kind) {
    case 0: return std::make_unique<CDateTimeIntervalCondition>();
    case 1: return std::make_unique<CCallerIDCondition>();
    case 2: return std::make_unique<CCalledIDCondition>();
    case 3: return std::make_unique<CAddressIDCondition>();
    case 4: return std::make_unique<CFaxToneCondition>();
    case 5: return std::make_unique<CRedirectionIDCondition>();
    case 6: return std::make_unique<CRedirectingIDCondition>();
    case 7: return std::make_unique<CConnectedIDCondition>();
    case 8: return std::make_unique<CDateIntervalsCondition>();
    case 9: return std::make_unique<CCallTypeCondition>();
    default: return nullptr;
    }
}

CRoutingRule::CRoutingRule(const CRoutingRule& other) { *this = other; }

// Conditions are held by unique pointers to a base class, so the copy is made by writing the other
// rule to an archive and reading it back. State that a condition does not serialize is not copied;
// the text of a time interval, for one, comes back empty.
CRoutingRule& CRoutingRule::operator=(const CRoutingRule& other)
{
    if (this == &other) return *this;
    CTextArchive archive(u'|');
    other.Serialize(archive);
    // Back to the start, so that reading begins with the condition count just written.
    archive.SetPosition(0);
    Clear();
    Deserialize(archive);
    return *this;
}

// Takes ownership; a null pointer is ignored, so the loops over the conditions need no null check.
void CRoutingRule::AddCondition(std::unique_ptr<CRoutingCondition> condition)
{
    if (condition) m_conditions.push_back(std::move(condition));
}

// Returns the first condition of the kind, or null. The rule still owns it, and the pointer dies
// when the condition is removed or the rule is assigned or loaded again.
CRoutingCondition* CRoutingRule::FindCondition(int kind) const
{
    for (const auto& c : m_conditions)
        if (c->GetKind() == kind) return c.get();
    return nullptr;
}

void CRoutingRule::RemoveConditions(int kind)
{
    std::erase_if(m_conditions, [kind](const auto& c) { return c->GetKind() == kind; });
}

bool CRoutingRule::Matches(const CRoutingCallData& facts) const
{
    // Without this test a rule with no conditions would pass the loop and fit every call.
    if (m_conditions.empty()) return false;
    for (const auto& c : m_conditions)
        if (!c->Match(facts)) return false;
    return true;
}

void CRoutingRule::Serialize(CTextArchive& archive) const
{
    archive.WriteInt(static_cast<std::int32_t>(m_conditions.size()));
    for (const auto& c : m_conditions) {
        archive.WriteInt(c->GetKind());
        c->Serialize(archive);
    }
}

void CRoutingRule::Deserialize(CTextArchive& archive)
{
    Clear();
    const std::size_t n = archive.ReadCount();
    for (std::size_t i = 0; i < n; ++i) {
        auto condition = CreateCondition(archive.ReadInt());
        if (!condition) continue;
        condition->Deserialize(archive);
        m_conditions.push_back(std::move(condition));
    }
}

void CRouterData::AddRule(const CRoutingRule& rule)
{
    // The index is taken before the rule is appended, so it is the new rule's place in rules. New
    // rules are tried last.
    order.push_back(static_cast<std::int32_t>(rules.size()));
    rules.push_back(rule);
}

// Takes the rule number counted from 1, as SelectTransition returns it, not a position in order.
void CRouterData::DeleteRule(int n)
{
    if (n < 1 || static_cast<std::size_t>(n) > rules.size()) throw std::out_of_range("no such rule");
    rules.erase(rules.begin() + (n - 1));
    const auto it = std::find(order.begin(), order.end(), n - 1);
    if (it != order.end()) order.erase(it);
    // Rules behind the erased one moved down by one, so their indexes must follow. With order {2,
    // 0, 1}, deleting rule 1 removes index 0 and turns the remaining {2, 1} into {1, 0}.
    for (auto& index : order)
        if (index >= n) --index;
}

CRoutingRule& CRouterData::RuleAt(std::size_t position)
{
    return rules.at(static_cast<std::size_t>(order.at(position)));
}

// Gives the rule number counted from 1, or 0 for a position past the end.
int CRouterData::TransitionAt(std::size_t position) const
{
    return position < order.size() ? order[position] + 1 : 0;
}

// Only the evaluation sequence changes; the rules stay in place, so their transition numbers stay
// the same.
void CRouterData::SwapPositions(std::size_t a, std::size_t b) { std::swap(order.at(a), order.at(b)); }

// The first fitting rule wins, and its number is its place in rules plus one, not its position in
// order. With order {2, 0} and a fit on the first try the result is 3. A result of 0 means no rule
// fitted or the facts are not filled in.
int CRouterData::SelectTransition(const CRoutingCallData& facts) const
{
    if (!facts.filled) return 0;
    for (const std::int32_t index : order) {
        if (index < 0 || static_cast<std::size_t>(index) >= rules.size()) continue;
        if (rules[static_cast<std::size_t>(index)].Matches(facts)) return index + 1;
    }
    return 0;
}

void CRouterData::Serialize(CTextArchive& archive) const
{
    rules.Serialize(archive);
    archive.WriteInt(static_cast<std::int32_t>(order.size()));
    for (const std::int32_t index : order) archive.WriteInt(index);
}

void CRouterData::Deserialize(CTextArchive& archive)
{
    // The rules have to be loaded first, because the indexes read below are checked against their
    // count; those out of range are dropped.
    rules.Deserialize(archive);
    order.clear();
    const std::size_t n = archive.ReadCount();
    for (std::size_t i = 0; i < n; ++i) {
        const std::int32_t index = archive.ReadInt();
        if (index >= 0 && static_cast<std::size_t>(index) < rules.size()) order.push_back(index);
    }
}

// Replaces each %s or %d with the next argument; the two letters make no difference. "%s - %s"
// with "08:00" and "17:00" gives "08:00 - 17:00". Placeholders beyond the last argument stay as
// they are, and inserted text is not searched for placeholders.
std::u16string FormatRoutingText(std::u16string format, std::initializer_list<std::u16string> args)
{
    std::u16string out;
    auto next = args.begin();
    for (std::size_t i = 0; i < format.size(); ++i) {
        if (format[i] == u'%' && i + 1 < format.size() && (format[i + 1] == u's' || format[i + 1] == u'd') &&
            next != args.end()) {
            out += *next++;
            ++i;
        } else {
            out += format[i];
        }
    }
    return out;
}

std::u16string DescribeTimeSpan(const CRoutingDateTimeInterval_One& interval, const CRoutingTexts& texts)
{
    return FormatRoutingText(texts.text(RoutingText::TimeSpan), {texts.time(interval.start), texts.time(interval.end)});
}

namespace {

std::u16string Number(std::size_t n)
{
    const std::string digits = std::to_string(n);
    return {digits.begin(), digits.end()};
}

} // namespace

// Spells out only the first interval and gives the number of others: with three intervals that
// number is 2. A first interval without any weekday reads as empty, even when others follow.
void CDateTimeIntervalCondition::Describe(std::u16string& text, const CRoutingTexts& texts) const
{
    constexpr std::uint16_t kAllDays = 0x7f;
    if (m_data.empty() || (m_data.front().days & kAllDays) == 0) {
        text = texts.text(RoutingText::EmptyInterval);
        return;
    }
    const CRoutingDateTimeInterval_One& first = m_data.front();
    text = texts.text(RoutingText::DateTime);
    if ((first.days & kAllDays) != kAllDays)
        for (int day = 0; day < 7; ++day)
            if ((first.days & (1u << day)) != 0)
                text += texts.text(static_cast<RoutingText>(static_cast<int>(RoutingText::Sunday) + day)) + u",";
    if (first.start == 0 && first.end == 1439)
        text += texts.text(RoutingText::EntireDay);
    else
        text += DescribeTimeSpan(first, texts);
    if (m_data.size() >= 2) text += FormatRoutingText(texts.text(RoutingText::MoreIntervals), {Number(m_data.size() - 1)});
}

void CCallerIDArrayBasedCondition::Describe(std::u16string& text, const CRoutingTexts& texts) const
{
    if (m_data.empty()) {
        text = texts.text(RoutingText::ListEmpty);
        return;
    }
    // Shows the first number only; further entries are hinted at without a count.
    text = texts.text(Label()) + m_data.front().number;
    if (m_data.size() >= 2) text += texts.text(RoutingText::MoreEntries);
}

void CAddressIDCondition::Describe(std::u16string& text, const CRoutingTexts& texts) const
{
    if (m_data.empty()) {
        text = texts.text(RoutingText::ListEmpty);
        return;
    }
    text = texts.text(RoutingText::AddressLabel) + m_data.front().name;
    if (m_data.size() >= 2) text += texts.text(RoutingText::MoreEntries);
}

void CDateIntervalsCondition::Describe(std::u16string& text, const CRoutingTexts& texts) const
{
    text = m_data.empty() ? texts.text(RoutingText::EmptyInterval)
                          : FormatRoutingText(texts.text(RoutingText::DateIntervals), {Number(m_data.size())});
}

void CCallTypeCondition::Describe(std::u16string& text, const CRoutingTexts& texts) const
{
    // The order must follow the RoutingText names from Consultative on, because the loop uses one
    // index for both. A mask with none of these bits gives an empty text.
    static constexpr std::uint32_t kBits[] = {kCallConsultative, kCallBlindTransfer, kCallConference, kCallInternal,
                                              kCallExternal,     kCallIncoming,      kCallOutgoing};
    text.clear();
    for (int i = 0; i < 7; ++i) {
        if ((m_data.mask & kBits[i]) == 0) continue;
        if (!text.empty()) text += u",";
        text += texts.text(static_cast<RoutingText>(static_cast<int>(RoutingText::Consultative) + i));
    }
}

void CRoutingRule::Describe(std::u16string& text, const CRoutingTexts& texts) const
{
    if (m_conditions.empty()) {
        text = texts.text(RoutingText::UnconfiguredRule);
        return;
    }
    text = texts.text(RoutingText::If);
    for (std::size_t i = 0; i < m_conditions.size(); ++i) {
        if (i > 0) text += texts.text(RoutingText::And);
        // Each condition overwrites the text it is given, so it gets its own string and the result
        // is appended.
        std::u16string one;
        m_conditions[i]->Describe(one, texts);
        text += one;
    }
}

} // namespace KELvo::AA
