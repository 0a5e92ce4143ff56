/*
 * Decides when an event opens a new row of a table by date and writes each row's label.
 * ChooseRowNamer picks a namer from the row size and period; the caller then passes event times to
 * Accepts with the number of completed rows, and asks Name for rows counted from 1. The range
 * namer learns its label from the times passed to Accepts, while the others work from the start
 * and step alone.
 */
#include "Components/Acd/CallStats/RowNamers.h"

#include "Platform/Com/DateTime.h"
#include "Platform/EventLog/Format.h"

#include <cmath>
#include <vector>

namespace KELvo::CallStats {
namespace {

using Platform::DATE;
using Platform::EventLog::Insert;

// A date that can't be converted gives a default CalendarTime instead of an error.
Platform::CalendarTime Calendar(DATE d) { return Platform::CalendarFromDate(d).value_or(Platform::CalendarTime{}); }

// A failed format gives an empty name. The formats are ASCII with integers only, so cutting at
// 1024 bytes can't split a character.
std::u16string Format(int format, const std::vector<Insert>& inserts)
{
    std::string text;
    if (Platform::FAILED(Platform::EventLog::FormatText(RowNameFormat(format), inserts, &text)))
        return {};
    if (text.size() > 1024)
        text.resize(1024);
    return Platform::Utf8ToUtf16(text);
}

// Numbers months consecutively, so that year ends need no special case: March 2024 is 2024 * 12 +
// 2 = 24290.
int MonthNumber(DATE d)
{
    const Platform::CalendarTime c = Calendar(d);
    return c.year * 12 + c.month - 1;
}

// One row for the whole period, named after its first and latest event.
class RangeRowNamer final : public RowNamer {
public:
    // Returning false keeps everything in one row. Zero marks "no event yet", and the latest time
    // is simply the last one passed, so events must arrive in time order.
    bool Accepts(DATE t, int) override
    {
        if (first_ == 0)
            first_ = t;
        latest_ = t;
        return false;
    }
    std::u16string Name(int) const override
    {
        if (first_ == 0 || latest_ == 0)
            return {};
        const Platform::CalendarTime a = Calendar(first_), b = Calendar(latest_);
        return Format(1, {a.year, a.month, a.day, a.hour, a.minute, b.year, b.month, b.day, b.hour, b.minute});
    }

private:
    DATE first_ = 0, latest_ = 0;
};

class MonthRowNamer final : public RowNamer {
public:
    explicit MonthRowNamer(DATE start) : start_(MonthNumber(start)) {}
    // Rows follow calendar months, whatever day the start falls on: from March 2024 (24290), with
    // no completed rows, the first April event (24291) opens a new row.
    bool Accepts(DATE t, int rows) override { return MonthNumber(t) > start_ + rows; }
    std::u16string Name(int k) const override
    {
        // Row 11 from March 2024 is 24290 + 10 = 24300, which splits into year 2025 and month 1.
        const int m = start_ + k - 1;
        return Format(2, {m / 12, m % 12 + 1});
    }

private:
    int start_;
};

// Rows of a fixed step from the start.
class StepRowNamer : public RowNamer {
public:
    StepRowNamer(DATE start, DATE step) : start_(start), step_(step) {}
    // An event exactly on a boundary opens the next row. With start 100 and step 7, a time of 120
    // is accepted after 0 or 1 completed rows (107, 114) but not after 2 (121).
    bool Accepts(DATE t, int rows) override { return t >= start_ + (rows + 1) * step_; }

protected:
    DATE End(int k) const { return start_ + k * step_; }
    DATE start_, step_;
};

class DayRangeRowNamer final : public StepRowNamer {
public:
    using StepRowNamer::StepRowNamer;
    std::u16string Name(int k) const override
    {
        // The end is exclusive, so a day is taken off to name the last day covered: seven days
        // from 1 May read 5/1-5/7.
        const Platform::CalendarTime a = Calendar(End(k) - step_), b = Calendar(End(k) - 1);
        return Format(3, {a.month, a.day, b.month, b.day});
    }
};

class DateTimeRangeRowNamer final : public StepRowNamer {
public:
    using StepRowNamer::StepRowNamer;
    std::u16string Name(int k) const override
    {
        // Here the end is shown as the boundary itself, and only the start carries a date.
        const Platform::CalendarTime a = Calendar(End(k) - step_), b = Calendar(End(k));
        return Format(4, {a.month, a.day, a.hour, a.minute, b.hour, b.minute});
    }
};

class TimeRangeRowNamer final : public StepRowNamer {
public:
    using StepRowNamer::StepRowNamer;
    std::u16string Name(int k) const override
    {
        const Platform::CalendarTime a = Calendar(End(k) - step_), b = Calendar(End(k));
        return Format(5, {a.hour, a.minute, b.hour, b.minute});
    }
};

class DayRowNamer final : public StepRowNamer {
public:
    using StepRowNamer::StepRowNamer;
    std::u16string Name(int k) const override
    {
        const Platform::CalendarTime a = Calendar(start_ + (k - 1) * step_);
        return Format(6, {a.year, a.month, a.day});
    }
};

} // namespace

const char* RowNameFormat(int format)
{
    // Inserts are numbered from 1 and must match the order of the lists the Name methods pass; 02d
    // pads minutes, as in 9:05.
    switch (format) {
    case 1: return "%1!d!/%2!d!/%3!d! %4!d!:%5!02d!-%6!d!/%7!d!/%8!d! %9!d!:%10!02d!";
    case 2: return "%1!d!/%2!d!";
    case 3: return "%1!d!/%2!d!-%3!d!/%4!d!";
    case 4: return "%1!d!/%2!d! %3!d!:%4!02d! - %5!d!:%6!02d!";
    case 5: return "%1!d!:%2!02d!-%3!d!:%4!02d!";
    case 6: return "%1!d!/%2!d!/%3!d!";
    default: return "";
    }
}

std::unique_ptr<RowNamer> ChooseRowNamer(const RowLayout& l)
{
    if (l.rowSize == 0 || l.startTime == 0)
        return std::make_unique<RangeRowNamer>();
    // Only whole days choose the namer, so 30.5 also gives calendar months; the step namers still
    // receive the untruncated size.
    const double k = std::trunc(l.rowSize);
    if (k == 30)
        return std::make_unique<MonthRowNamer>(l.startTime);
    if (k == 1)
        return std::make_unique<DayRowNamer>(l.startTime, l.rowSize);
    if (k < 1) {
        // A period is long from two whole days on: 1.5 days truncates to 1 and gets names without
        // a date, while 10 rows of 0.5 make 5 days and get one.
        const bool longPeriod = (l.endTime != 0 && std::trunc(l.endTime - l.startTime) > 1) ||
                                (l.maxRowCount != 0 && std::trunc(l.maxRowCount * l.rowSize) > 1);
        if (longPeriod)
            return std::make_unique<DateTimeRangeRowNamer>(l.startTime, l.rowSize);
        return std::make_unique<TimeRangeRowNamer>(l.startTime, l.rowSize);
    }
    return std::make_unique<DayRangeRowNamer>(l.startTime, l.rowSize);
}

} // namespace KELvo::CallStats
