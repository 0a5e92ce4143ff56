/*
 * Turns the intervals of finished or still open objects into counter values such as sums,
 * averages, extremes, ranges, unions, overlaps and distinct counts. CreateAggregator picks the
 * implementation from function, type, discreteness and window depth; intervals then enter through
 * Count or AddInterval, and GetValue reports the result. Continuous kinds also take OpenInterval
 * and CloseInterval and add the running time of open objects, measured against CounterLocalNow,
 * the one clock they share. Windowed kinds keep their samples in a ring and work the result out at
 * each reading. Times and durations are in days, and doubles are saved bit for bit as two
 * integers.
 */
#include "Components/Acd/CallStats/Aggregators.h"

#include "Components/Common/Module/ComErrors.h"
#include "Platform/Com/DateTime.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <ctime>
#include <map>
#include <mutex>
#include <type_traits>
#include <vector>

namespace KELvo::CallStats {

using KELvo::Acd::ACDCounterValueType;
using Platform::Variant;

namespace {

// Guards g_clock, which SetCounterLocalNow may replace while a continuous counter is asking for
// the time on another thread.
std::mutex g_clockLock;
// Empty means the system clock is used.
std::function<DATE()> g_clock;

DATE SystemLocalNow()
{
    using namespace std::chrono;
    const auto now = system_clock::now();
    const std::time_t t = system_clock::to_time_t(now);
    std::tm local{};
    localtime_r(&t, &local);
    // time_t holds whole seconds only, so the part below a second is taken separately, to the
    // microsecond. Without it running totals would advance in steps of one second.
    const double fraction = static_cast<double>(duration_cast<microseconds>(now.time_since_epoch()).count() % 1000000) / 1e6;
    // The local offset moves the epoch.
    const double seconds = static_cast<double>(t + local.tm_gmtoff) + fraction;
    return Platform::DateFromUnixSeconds(seconds);
}

Variant DateValue(DATE d) { return Variant::Date(d); }
Variant NumberValue(std::int32_t n) { return Variant(n); }

ACDCounterValueType TypeOf(int type) { return static_cast<ACDCounterValueType>(type); }

// Reduces an interval to the one number that the total and window aggregators work with. A
// duration needs both ends, a date only the start, and a type not listed gives 0 rather than an
// error.
double Sample(int type, DATE from, DATE to)
{
    switch (type) {
    case AggDuration: return to - from;
    case AggDate: return from;
    case AggTime: return std::ceil(from) - from;
    default: return 0;
    }
}

// Reads the bounds in seconds and returns them in days, the unit of the durations they are
// compared with: a range_end of 60 becomes 60/86400 of a day. A missing bound leaves its side
// open. If both stay at their defaults the definition is refused, and that includes a range_begin
// of 0 given without an end.
void ReadRange(const IDefinitionAttributes& element, double& begin, double& end)
{
    begin = 0;
    end = kLargestDouble;
    double v = 0;
    if (element.ReadDouble(u"range_begin", v)) begin = v * kDaysPerSecond;
    if (element.ReadDouble(u"range_end", v)) end = v * kDaysPerSecond;
    if (begin == 0 && end == kLargestDouble) ThrowComErrorMessage(static_cast<HRESULT>(0xc0040276));
}

// The upper bound is excluded, so ranges that share a limit do not count the same duration twice:
// with 0-10 and 10-20 seconds, a duration of 10 falls only in the second.
bool InRange(double d, double begin, double end) { return begin <= d && d < end; }

// Supplies Clone and Count to a class that passes itself as Derived. The casts rely on that:
// naming another class there would make them undefined behaviour.
template <class Derived, class Base = CCounterAggregator>
class Cloneable : public Base {
public:
    using Base::Base;
    std::unique_ptr<CCounterAggregator> Clone() const override
    {
        // The copy takes the collected state along with the settings, so a clone continues from
        // the current value and not from empty.
        return std::make_unique<Derived>(static_cast<const Derived&>(*this));
    }
    // A final class's own AddInterval, called directly rather than through the table.
    void Count(DATE from, DATE to, ICallStatsRecord*) override
    {
        // The choice is made inside the body because Derived is still an incomplete type while its
        // base class is being instantiated, and is_final needs the complete one.
        if constexpr (std::is_final_v<Derived>) static_cast<Derived*>(this)->Derived::AddInterval(from, to);
        else this->AddInterval(from, to);
    }
};

class CEventCountAggregator final : public Cloneable<CEventCountAggregator> {
public:
    void AddInterval(DATE, DATE) override { ++m_count; }
    Variant GetValue() override { return NumberValue(m_count); }
    Variant GetArgument() override { return NumberValue(1); }
    void Reset() override { m_count = 0; }
    ACDCounterValueType GetValueType() const override { return TypeOf(AggNumber); }
    void LoadState(const CXmlAttributes& e) override { e.GetLong(u"value", m_count); }
    void SaveState(CXmlWriter& w) const override { w.WriteAttribute(u"value", m_count); }

private:
    std::int32_t m_count = 0;
};

// Tests each duration as it arrives and keeps only the count, so a duration outside the range
// leaves no trace.
class CRangeCountAggregator final : public Cloneable<CRangeCountAggregator> {
public:
    explicit CRangeCountAggregator(const IDefinitionAttributes& e) { ReadRange(e, m_begin, m_end); }
    void AddInterval(DATE from, DATE to) override
    {
        if (InRange(to - from, m_begin, m_end)) ++m_count;
    }
    Variant GetValue() override { return NumberValue(m_count); }
    Variant GetArgument() override { return NumberValue(1); }
    void Reset() override { m_count = 0; }
    ACDCounterValueType GetValueType() const override { return TypeOf(AggNumber); }
    void LoadState(const CXmlAttributes& e) override
    {
        e.GetLong(u"value", m_count);
        // The saved range replaces the one read from the definition, so that the restored count
        // goes on under the limits it was collected with.
        m_begin = ReadDoubleAttribute(e, u"range_begin");
        m_end = ReadDoubleAttribute(e, u"range_end");
    }
    void SaveState(CXmlWriter& w) const override
    {
        w.WriteAttribute(u"value", m_count);
        WriteDoubleAttribute(w, u"range_begin", m_begin);
        WriteDoubleAttribute(w, u"range_end", m_end);
    }

private:
    std::int32_t m_count = 0;
    double m_begin = 0;
    double m_end = kLargestDouble;
};

// Sum, minimum and maximum of a typed sample: the total and the last sample.
class CTotalAggregator : public CCounterAggregator {
public:
    explicit CTotalAggregator(int type) : m_type(type) {}
    Variant GetArgument() override { return DateValue(m_last); }
    ACDCounterValueType GetValueType() const override { return TypeOf(m_type); }
    void LoadState(const CXmlAttributes& e) override
    {
        m_total = ReadDoubleAttribute(e, u"date_val");
        m_last = ReadDoubleAttribute(e, u"last_date_val");
    }
    void SaveState(CXmlWriter& w) const override
    {
        WriteDoubleAttribute(w, u"date_val", m_total);
        WriteDoubleAttribute(w, u"last_date_val", m_last);
    }

protected:
    int m_type;
    // What this holds depends on the derived class: a running sum, the least sample or the
    // greatest one. All of them save it under the same attribute name.
    double m_total = 0;
    double m_last = 0;
};

class CDurationSumAggregator final : public Cloneable<CDurationSumAggregator, CTotalAggregator> {
public:
    CDurationSumAggregator() : Cloneable(AggDuration) {}
    void AddInterval(DATE from, DATE to) override
    {
        m_last = to - from; // the duration's sample, without asking the type it always has
        m_total += m_last;
    }
    Variant GetValue() override { return DateValue(m_total); }
    void Reset() override { m_total = m_last = 0; }
};

class CMinAggregator final : public Cloneable<CMinAggregator, CTotalAggregator> {
public:
    // The largest double marks "no sample yet" and makes the first smaller sample win the
    // comparison. It is saved bit for bit, so an aggregator saved empty is still recognised as
    // empty after loading.
    explicit CMinAggregator(int type) : Cloneable(type) { m_total = kLargestDouble; }
    void AddInterval(DATE from, DATE to) override
    {
        m_last = Sample(m_type, from, to);
        if (m_last < m_total) m_total = m_last;
    }
    // The marker for "no sample" must not reach the reader as a date, so an empty minimum shows 0.
    Variant GetValue() override { return DateValue(m_total == kLargestDouble ? 0 : m_total); }
    // The argument keeps showing the last sample.
    void Reset() override { m_total = kLargestDouble; }
};

// The maximum starts from 0, so an aggregator without samples shows 0 and a sample below 0 never
// replaces it.
class CMaxAggregator final : public Cloneable<CMaxAggregator, CTotalAggregator> {
public:
    explicit CMaxAggregator(int type) : Cloneable(type) {}
    void AddInterval(DATE from, DATE to) override
    {
        m_last = Sample(m_type, from, to);
        if (m_last > m_total) m_total = m_last;
    }
    Variant GetValue() override { return DateValue(m_total); }
    void Reset() override { m_total = m_last = 0; }
};

// Keeps the sum and the number of samples and divides only when read, so no rounding builds up
// from repeated averaging.
class CAvgAggregator final : public Cloneable<CAvgAggregator, CTotalAggregator> {
public:
    explicit CAvgAggregator(int type) : Cloneable(type) {}
    void AddInterval(DATE from, DATE to) override
    {
        ++m_number;
        m_total += Sample(m_type, from, to);
        // The argument here is the running sum and not the last sample: after samples of 2 and 4
        // the value is 3 and the argument 6.
        m_last = m_total;
    }
    // The check for zero keeps an average without samples from dividing by zero; it shows 0.
    Variant GetValue() override { return DateValue(m_number == 0 ? 0 : m_total / m_number); }
    void Reset() override { m_number = 0; m_total = 0; }
    void LoadState(const CXmlAttributes& e) override
    {
        CTotalAggregator::LoadState(e);
        // The count has to be restored together with the total, as the next average divides one by
        // the other.
        e.GetLong(u"number", m_number);
    }
    void SaveState(CXmlWriter& w) const override
    {
        CTotalAggregator::SaveState(w);
        w.WriteAttribute(u"number", m_number);
    }

private:
    std::int32_t m_number = 0;
};

// Measures the time covered by at least one interval. The held intervals never overlap, because
// AddInterval merges whatever meets before it stores; GetValue can therefore simply add up their
// lengths.
class CUnionAggregator final : public Cloneable<CUnionAggregator> {
public:
    void AddInterval(DATE from, DATE to) override
    {
        // Ends are keys: walk down from the greatest end while intervals can still overlap.
        auto it = m_intervals.end();
        while (it != m_intervals.begin()) {
            --it;
            // The remaining intervals end no later than this one, so none of them can reach the
            // new start either. An interval ending exactly at the new start does not stop the walk
            // and is merged.
            if (from > it->first) break;
            // An interval that starts after the new end lies wholly behind it and is stepped over.
            // Otherwise the two become one. With 1-3 and 5-7 held, adding 2-6 first absorbs 5-7
            // and grows to 2-7, then absorbs 1-3 and is stored as 1-7, a union of 6.
            if (it->second <= to) {
                from = std::min(from, it->second);
                to = std::max(to, it->first);
                m_intervals.erase(it);
                // The erased iterator can no longer be used, and the widened interval has to be
                // compared afresh, so the walk starts again from the greatest end.
                it = m_intervals.end();
            }
        }
        m_intervals.emplace(to, from);
    }
    Variant GetValue() override
    {
        double sum = 0;
        for (const auto& [end, start] : m_intervals) sum += end - start;
        return DateValue(sum);
    }
    Variant GetArgument() override { return GetValue(); }
    void Reset() override { m_intervals.clear(); }
    ACDCounterValueType GetValueType() const override { return TypeOf(AggDuration); }
    void LoadState(const CXmlAttributes&) override {}
    void SaveState(CXmlWriter&) const override {}

private:
    // Maps the end of an interval to its start, which is the reverse of the usual reading order of
    // a pair.
    std::multimap<double, double> m_intervals;
};

// Counts distinct numbers taken from the call records. They are held as runs of consecutive
// values, so memory grows with the gaps between the numbers and not with how many were seen.
class CUniqueCountAggregator final : public Cloneable<CUniqueCountAggregator> {
public:
    explicit CUniqueCountAggregator(const IDefinitionAttributes& e)
    {
        std::u16string text;
        // Without the attribute the selector stays 0 and queue numbers are counted; a text that
        // matches none of the names below has the same effect.
        if (!e.ReadString(u"unique", text)) return;
        std::u16string lower;
        // Only ASCII letters are folded. Passing a larger char16_t to tolower could go outside the
        // range it is defined for.
        for (char16_t c : text) lower.push_back(c < 128 ? static_cast<char16_t>(std::tolower(c)) : c);
        if (lower == u"customer session") m_selector = 1;
        else if (lower == u"agent session") m_selector = 2;
        else if (lower == u"agent") m_selector = 3;
    }
    // An interval alone does not say whose it is, so the work is done in Count, which receives the
    // record.
    void AddInterval(DATE, DATE) override {}
    void Count(DATE, DATE, ICallStatsRecord* record) override
    {
        if (record == nullptr) return;
        std::int32_t n = 0;
        HRESULT hr = Platform::S_OK;
        switch (m_selector) {
        case 0: hr = record->get_QueueNumber(&n); break;
        case 1: hr = record->get_CustomerSessionNumber(&n); break;
        case 2: hr = record->get_AgentSessionNumber(&n); break;
        default: hr = record->get_AgentNumber(&n); break;
        }
        // The result is checked before the number is used, so that a failed read does not enter
        // the set as a 0.
        CheckComResult(hr);
        Add(static_cast<std::int32_t>(n));
    }
    Variant GetValue() override
    {
        std::int64_t count = 0;
        // A run counts both of its ends, hence the + 1. Widening to 64 bits first keeps a run that
        // spans most of the 32-bit range from overflowing.
        for (const auto& [lo, hi] : m_runs) count += static_cast<std::int64_t>(hi) - lo + 1;
        return NumberValue(static_cast<std::int32_t>(count));
    }
    Variant GetArgument() override { return NumberValue(1); }
    void Reset() override { m_runs.clear(); }
    ACDCounterValueType GetValueType() const override { return TypeOf(AggNumber); }
    void LoadState(const CXmlAttributes&) override {}
    void SaveState(CXmlWriter&) const override {}
    // The runs (lo, hi) held; for tests.
    const std::map<std::int32_t, std::int32_t>& Runs() const { return m_runs; }
    // Inserts n and joins it with the runs it touches, so that stored runs stay apart by at least
    // one missing number. With 1-3 and 5-7 held, adding 4 takes in 5-7, then 1-3, and stores 1-7.
    // A number already inside a run gives back the same run, which is why duplicates do not change
    // the count.
    void Add(std::int32_t n)
    {
        std::int64_t lo = n, hi = n;
        // A run that starts at or below n + 1 and ends at or above n - 1 touches n.
        auto it = m_runs.upper_bound(n == INT32_MAX ? n : n + 1);
        while (it != m_runs.begin()) {
            auto prev = std::prev(it);
            // Runs are ordered and disjoint, so once one ends too far below, the earlier ones do
            // too. The sum is done in 64 bits because a run may end at the greatest 32-bit number.
            if (static_cast<std::int64_t>(prev->second) + 1 < lo) break;
            lo = std::min<std::int64_t>(lo, prev->first);
            hi = std::max<std::int64_t>(hi, prev->second);
            it = m_runs.erase(prev);
        }
        m_runs[static_cast<std::int32_t>(lo)] = static_cast<std::int32_t>(hi);
    }

private:
    int m_selector = 0;
    std::map<std::int32_t, std::int32_t> m_runs; // lo -> hi
};

// The continuous sum: completed durations plus the running time of objects inside.
class CContinuousSumAggregator : public CTotalAggregator {
public:
    CContinuousSumAggregator() : CTotalAggregator(AggDuration) {}
    void AddInterval(DATE from, DATE to) override
    {
        m_last = to - from;
        m_total += m_last;
    }
    Variant GetValue() override { return DateValue(Sum()); }
    // Objects still inside stay counted across a reset. Clearing their number here would let the
    // CloseInterval that follows for each of them take it below zero.
    void Reset() override { m_total = m_last = 0; }
    // Brings the running time of those already inside up to t before the new object joins, since
    // the count is constant only between two openings. Opened at 1 and 3, the objects have 2
    // accumulated at time 3; at time 5 the running part is 2 + (5 - 3) * 2 = 6, which is 4 for the
    // first and 2 for the second.
    void OpenInterval(DATE t) override
    {
        m_inProgressTime += (t - m_lastChange) * GetRate();
        m_lastChange = t;
        ++m_inProgress;
    }
    // Removes the running time of the leaving object; its finished duration enters the total
    // separately, through AddInterval.
    void CloseInterval(DATE entryStart, DATE) override
    {
        --m_inProgress;
        // Takes out just what the object had contributed by the last opening. m_lastChange stays
        // put, so the others go on accruing from there. With openings at 1 and 3, closing the
        // first leaves 2 - (3 - 1) = 0 accumulated and one object running since 3. An object that
        // was the last to open has contributed nothing yet.
        if (m_lastChange > entryStart) m_inProgressTime -= m_lastChange - entryStart;
    }
    double GetRate() override { return static_cast<double>(m_inProgress); }
    DATE GetRateTime() override { return m_lastChange; }
    bool IsContinuous() const override { return true; }
    std::unique_ptr<CCounterAggregator> Clone() const override { return std::make_unique<CContinuousSumAggregator>(*this); }

protected:
    double Sum()
    {
        double value = m_total;
        // The qualified call bypasses the average's GetRate, which returns a fraction; the sum
        // needs the plain number of objects inside. With nobody inside, the clock is not asked at
        // all.
        if (m_inProgress > 0) value += m_inProgressTime + (CounterLocalNow() - m_lastChange) * CContinuousSumAggregator::GetRate();
        return value;
    }
    // The moment up to which m_inProgressTime has been accumulated. Only an opening moves it.
    DATE m_lastChange = 0;
    // Running time of the objects now inside, summed over them up to m_lastChange; the time since
    // then is added when the sum is read.
    double m_inProgressTime = 0;
    std::int32_t m_inProgress = 0;
};

// Divides the continuous sum by completed and open objects together, so an object counts in the
// average from the moment it enters.
class CContinuousAvgAggregator final : public CContinuousSumAggregator {
public:
    void AddInterval(DATE from, DATE to) override
    {
        CContinuousSumAggregator::AddInterval(from, to);
        ++m_completed;
    }
    Variant GetValue() override
    {
        const double sum = Sum();
        // Added in 64 bits, so that two large 32-bit counts cannot overflow.
        const std::int64_t n = static_cast<std::int64_t>(m_completed) + m_inProgress;
        return DateValue(n >= 1 ? sum / static_cast<double>(n) : sum);
    }
    // The running time grows with every object inside, whatever the average's rate says.
    void OpenInterval(DATE t) override
    {
        m_inProgressTime += (t - m_lastChange) * m_inProgress;
        m_lastChange = t;
        ++m_inProgress;
    }
    double GetRate() override
    {
        const std::int64_t n = static_cast<std::int64_t>(m_completed) + m_inProgress;
        // Each open object adds time at the pace of the clock, but the result is shared among all:
        // with three completed and one open, the average grows by 0.25 for each unit of time.
        return m_completed == 0 || n == 0 ? 0 : static_cast<double>(m_inProgress) / static_cast<double>(n);
    }
    void Reset() override { CContinuousSumAggregator::Reset(); }
    void LoadState(const CXmlAttributes& e) override
    {
        CTotalAggregator::LoadState(e);
        e.GetLong(u"count", m_completed);
    }
    void SaveState(CXmlWriter& w) const override
    {
        CTotalAggregator::SaveState(w);
        w.WriteAttribute(u"count", m_completed);
    }
    // The inherited Clone would create a plain sum and lose the completed count, so the class
    // needs its own.
    std::unique_ptr<CCounterAggregator> Clone() const override { return std::make_unique<CContinuousAvgAggregator>(*this); }

private:
    std::int32_t m_completed = 0;
};

// A ring of the last `capacity` samples.
class CWindowAggregator : public CCounterAggregator {
public:
    explicit CWindowAggregator(int type, int valueType) : m_type(type), m_valueType(valueType) {}
    // Completed intervals are stored as samples, and the derived classes decide at reading time
    // what to make of them.
    void AddInterval(DATE from, DATE to) override { Push(Sample(m_type == AggNumber ? AggDuration : m_type, from, to)); }
    Variant GetArgument() override { return m_valueType == AggNumber ? NumberValue(0) : DateValue(0); }
    void Reset() override { m_size = 0; m_current = 0; }
    ACDCounterValueType GetValueType() const override { return TypeOf(m_valueType); }
    void SetDepth(std::int32_t n) override
    {
        // The new buffer is allocated before a member is touched, so a failed allocation leaves
        // the ring as it was.
        std::vector<double> samples(static_cast<std::size_t>(std::max(n, 0)));
        if (m_size != 0) {
            const auto keep = static_cast<std::size_t>(std::min(m_size, n));
            std::copy_n(m_samples.begin(), keep, samples.begin());
            m_size = static_cast<std::int32_t>(keep);
        }
        m_samples = std::move(samples);
        m_capacity = n;
        // Pulls the position back inside the new capacity, so that the next Push wraps to slot 0:
        // going from depth 5 to 3 with the position at 4 sets it to 2. A depth of 0 gives -1.
        if (m_current >= m_capacity) m_current = m_capacity - 1;
    }
    void LoadState(const CXmlAttributes& e) override
    {
        std::int32_t depth = 0, size = 0, current = 0;
        e.GetLong(u"depth", depth);
        if (depth < 0) ThrowComErrorMessage(Platform::E_INVALIDARG);
        // Drops the samples held so far, so that SetDepth does not carry them into the ring being
        // loaded.
        m_size = 0;
        SetDepth(depth);
        e.GetLong(u"size", size);
        e.GetLong(u"current", current);
        // A saved ring that does not fit its own depth is refused rather than read past.
        if (size < 0 || size > depth || current < -1 || current >= std::max(depth, 1)) ThrowComErrorMessage(Platform::E_FAIL);
        for (std::int32_t i = 0; i < size; ++i) m_samples[static_cast<std::size_t>(i)] = ReadDoubleAttribute(e, SampleName(i));
        // Set after the samples are in place, so an error while reading them leaves an empty ring
        // and not one half filled.
        m_size = size;
        m_current = current;
    }
    void SaveState(CXmlWriter& w) const override
    {
        w.WriteAttribute(u"depth", m_capacity);
        w.WriteAttribute(u"size", m_size);
        w.WriteAttribute(u"current", m_current);
        // The samples go out in slot order, not by age. Together with the saved position this lets
        // a loaded ring overwrite the same slot next as the saved one would have.
        for (std::int32_t i = 0; i < m_size; ++i) WriteDoubleAttribute(w, SampleName(i), m_samples[static_cast<std::size_t>(i)]);
    }
    std::int32_t Size() const { return m_size; }

protected:
    // WriteDoubleAttribute adds its own digit to the name, so sample 3 is stored as dateVal3_0 and
    // dateVal3_1.
    static std::u16string SampleName(std::int32_t i)
    {
        std::u16string name = u"dateVal";
        for (char c : std::to_string(i)) name.push_back(static_cast<char16_t>(c));
        name.push_back(u'_');
        return name;
    }
    void Push(double s)
    {
        // A ring is created with capacity 0 and ignores samples until SetDepth is called; this
        // check also keeps the modulo below from dividing by zero.
        if (m_capacity <= 0) return;
        // Moves on before writing, so m_current is the slot of the newest sample, and the starting
        // value of -1 leads to slot 0. With a capacity of 3 the slots used are 0, 1, 2 and 0
        // again, and the fourth sample replaces the first.
        m_current = (m_current + 1) % m_capacity;
        if (m_size != m_capacity) ++m_size;
        m_samples[static_cast<std::size_t>(m_current)] = s;
    }
    // Visits samples by slot and not by time, so it suits only results that do not depend on
    // order, such as sums and extremes.
    template <class F> void ForEach(F f) const
    {
        for (std::int32_t i = 0; i < m_size; ++i) f(m_samples[static_cast<std::size_t>(i)]);
    }
    double SumOfSamples() const
    {
        double sum = 0;
        ForEach([&](double s) { sum += s; });
        return sum;
    }

    // The type that Sample extracts. It can differ from the reported type: the counting windows
    // store durations but report a number.
    int m_type;
    int m_valueType;
    std::int32_t m_capacity = 0;
    std::int32_t m_size = 0;
    std::int32_t m_current = -1;
    std::vector<double> m_samples;
};

template <class Derived>
class WindowCloneable : public CWindowAggregator {
public:
    using CWindowAggregator::CWindowAggregator;
    std::unique_ptr<CCounterAggregator> Clone() const override
    {
        return std::make_unique<Derived>(static_cast<const Derived&>(*this));
    }
};

class CWindowCountAggregator final : public WindowCloneable<CWindowCountAggregator> {
public:
    CWindowCountAggregator() : WindowCloneable(AggDuration, AggNumber) {}
    Variant GetValue() override { return NumberValue(m_size); }
};

// Applies the range when read, so durations outside it still take up slots of the window. The
// value is how many of the last samples match, not the number of matches among all intervals.
class CWindowRangeCountAggregator final : public WindowCloneable<CWindowRangeCountAggregator> {
public:
    explicit CWindowRangeCountAggregator(const IDefinitionAttributes& e) : WindowCloneable(AggDuration, AggNumber)
    {
        ReadRange(e, m_begin, m_end);
    }
    Variant GetValue() override
    {
        std::int32_t n = 0;
        ForEach([&](double s) { n += InRange(s, m_begin, m_end) ? 1 : 0; });
        return NumberValue(n);
    }
    void LoadState(const CXmlAttributes& e) override
    {
        CWindowAggregator::LoadState(e);
        m_begin = ReadDoubleAttribute(e, u"range_begin");
        m_end = ReadDoubleAttribute(e, u"range_end");
    }
    void SaveState(CXmlWriter& w) const override
    {
        CWindowAggregator::SaveState(w);
        WriteDoubleAttribute(w, u"range_begin", m_begin);
        WriteDoubleAttribute(w, u"range_end", m_end);
    }

private:
    double m_begin = 0;
    double m_end = kLargestDouble;
};

class CWindowSumAggregator final : public WindowCloneable<CWindowSumAggregator> {
public:
    CWindowSumAggregator() : WindowCloneable(AggDuration, AggDuration) {}
    Variant GetValue() override { return DateValue(SumOfSamples()); }
};

class CWindowAvgAggregator final : public WindowCloneable<CWindowAvgAggregator> {
public:
    explicit CWindowAvgAggregator(int type) : WindowCloneable(type, type) {}
    Variant GetValue() override { return DateValue(m_size == 0 ? 0 : SumOfSamples() / m_size); }
};

class CWindowMinAggregator final : public WindowCloneable<CWindowMinAggregator> {
public:
    explicit CWindowMinAggregator(int type) : WindowCloneable(type, type) {}
    Variant GetValue() override
    {
        double v = kLargestDouble;
        ForEach([&](double s) { v = std::min(v, s); });
        // An empty window would otherwise show the starting value of the search, the largest
        // double.
        return DateValue(m_size == 0 ? 0 : v);
    }
};

class CWindowMaxAggregator final : public WindowCloneable<CWindowMaxAggregator> {
public:
    explicit CWindowMaxAggregator(int type) : WindowCloneable(type, type) {}
    Variant GetValue() override
    {
        double v = 0;
        ForEach([&](double s) { v = std::max(v, s); });
        return DateValue(v);
    }
};

class CWindowUnionAggregator final : public Cloneable<CWindowUnionAggregator> {
public:
    void AddInterval(DATE, DATE) override {}
    Variant GetValue() override { return DateValue(0); }
    Variant GetArgument() override { return GetValue(); }
    void Reset() override {}
    ACDCounterValueType GetValueType() const override { return TypeOf(AggDuration); }
    void LoadState(const CXmlAttributes&) override {}
    void SaveState(CXmlWriter&) const override {}
};

// The windowed continuous sum: held samples plus the running time of objects inside.
class CContinuousWindowSumAggregator : public WindowCloneable<CContinuousWindowSumAggregator> {
public:
    CContinuousWindowSumAggregator() : WindowCloneable(AggDuration, AggDuration) {}
    Variant GetValue() override { return DateValue(Sum()); }
    void OpenInterval(DATE t) override
    {
        // Uses the number inside directly and not GetRate, because the average derived from this
        // class returns a fraction there.
        m_inProgressTime += (t - m_lastChange) * m_inProgress;
        m_lastChange = t;
        ++m_inProgress;
    }
    void CloseInterval(DATE entryStart, DATE) override
    {
        --m_inProgress;
        if (m_lastChange > entryStart) m_inProgressTime -= m_lastChange - entryStart;
    }
    double GetRate() override { return static_cast<double>(m_inProgress); }
    DATE GetRateTime() override { return m_lastChange; }
    bool IsContinuous() const override { return true; }

protected:
    double Sum()
    {
        double value = SumOfSamples();
        // Open objects come on top of the held samples: they take no slot, and the depth does not
        // limit how many of them are added.
        if (m_inProgress > 0) value += m_inProgressTime + (CounterLocalNow() - m_lastChange) * m_inProgress;
        return value;
    }
    DATE m_lastChange = 0;
    double m_inProgressTime = 0;
    std::int32_t m_inProgress = 0;
};

// Divides by the samples held in the window (with the objects inside), so the average is
// over the same intervals as the sum.
class CContinuousWindowAvgAggregator final : public CContinuousWindowSumAggregator {
public:
    Variant GetValue() override
    {
        const double sum = Sum();
        // With four samples held and one object inside, the sum is divided by 5 and the rate is
        // 0.2. Intervals that have left the ring count in neither the sum nor the divisor.
        const std::int64_t n = static_cast<std::int64_t>(m_size) + m_inProgress;
        return DateValue(n >= 1 ? sum / static_cast<double>(n) : sum);
    }
    double GetRate() override
    {
        const std::int64_t n = static_cast<std::int64_t>(m_size) + m_inProgress;
        return m_size == 0 || n == 0 ? 0 : static_cast<double>(m_inProgress) / static_cast<double>(n);
    }
    void LoadState(const CXmlAttributes& e) override
    {
        CWindowAggregator::LoadState(e);
        std::int32_t count = 0;
        e.GetLong(u"count", count); // written for readers of the saved state; the window holds the number
    }
    void SaveState(CXmlWriter& w) const override
    {
        CWindowAggregator::SaveState(w);
        w.WriteAttribute(u"count", m_size);
    }
    // Without this override a copy would be made by the base class and come out as a windowed sum.
    std::unique_ptr<CCounterAggregator> Clone() const override { return std::make_unique<CContinuousWindowAvgAggregator>(*this); }
};

// The greatest number of counted intervals open at one moment, in whole seconds.
class COverlapCountAggregator final : public Cloneable<COverlapCountAggregator> {
public:
    void AddInterval(DATE from, DATE to) override
    {
        // Seconds are counted from the first interval seen, which keeps them small enough for 32
        // bits. An earlier start arriving later simply gets a negative key.
        if (m_origin == 0) m_origin = from;
        const auto s = static_cast<std::int32_t>((from - m_origin) * 86400.0);
        const auto d = static_cast<std::int32_t>((to - from) * 86400.0);
        m_timeline[s][d] += 1;
        // Once the earliest start is more than 900 seconds behind the new one, the starts before
        // that limit are folded into the peak, which bounds the memory used.
        if (static_cast<std::int64_t>(s) - m_timeline.begin()->first > m_window) Fold(s - m_window);
    }
    Variant GetValue() override
    {
        if (!m_timeline.empty()) {
            // Reading has to sweep the whole timeline, but intervals still to come may overlap
            // those in it, so the timeline is put back afterwards. The raised peak stays, as the
            // overlap it counts was really found.
            auto copy = m_timeline;
            // Fold stops before its threshold; the + 1 includes the last start.
            Fold(m_timeline.rbegin()->first + 1);
            m_timeline = std::move(copy);
        }
        return NumberValue(m_peak);
    }
    Variant GetArgument() override { return NumberValue(1); }
    // The keys are relative to the origin, so the timeline has to be emptied whenever the origin
    // is cleared.
    void Reset() override { m_peak = 0; m_origin = 0; m_timeline.clear(); }
    ACDCounterValueType GetValueType() const override { return TypeOf(AggNumber); }
    void LoadState(const CXmlAttributes&) override {}
    void SaveState(CXmlWriter&) const override {}

private:
    // Sweeps the starts below the threshold, carrying what is still open to the next start. With
    // starts 0 (10 s long), 4 (3 s) and 20 (5 s), the interval from 0 reaches 4 with 6 s left, so
    // two are open there; neither reaches 20, and the peak is 2.
    void Fold(std::int32_t threshold)
    {
        while (!m_timeline.empty() && m_timeline.begin()->first < threshold) {
            const std::int32_t s0 = m_timeline.begin()->first;
            // Taken out before the erase, which destroys the entry together with its durations.
            const auto durations = std::move(m_timeline.begin()->second);
            m_timeline.erase(m_timeline.begin());
            // When no later start exists, an empty entry at the threshold receives what is carried
            // over and also ends the loop.
            if (m_timeline.empty()) m_timeline[threshold];
            auto& next = *m_timeline.begin();
            const std::int64_t gap = static_cast<std::int64_t>(next.first) - s0;
            std::int64_t open = 0;
            for (const auto& [d, count] : durations) open += count;
            if (open > m_peak) m_peak = static_cast<std::int32_t>(open);
            // An interval ending exactly at the next start is carried with 0 seconds left, so two
            // that only touch count as overlapping.
            for (const auto& [d, count] : durations)
                if (d >= gap) next.second[static_cast<std::int32_t>(d - gap)] += count;
        }
    }

    DATE m_origin = 0;
    std::int32_t m_peak = 0;
    std::int32_t m_window = 900;
    // Start second to duration in seconds to the number of intervals having both; identical
    // intervals share one entry.
    std::map<std::int32_t, std::map<std::int32_t, std::int32_t>> m_timeline;
};

// Creates the kinds without a window. A combination of function and type that has no meaning here
// gives null and not an error.
std::unique_ptr<CCounterAggregator> CreateDiscrete(int f, int t, const IDefinitionAttributes& e)
{
    switch (f) {
    case AggSum:
        if (t == AggNumber) return std::make_unique<CEventCountAggregator>();
        if (t == AggDuration) return std::make_unique<CDurationSumAggregator>();
        return nullptr;
    case AggAvg: return t == AggNumber ? nullptr : std::make_unique<CAvgAggregator>(t);
    case AggMin: return t == AggNumber ? nullptr : std::make_unique<CMinAggregator>(t);
    case AggMax: return t == AggNumber ? nullptr : std::make_unique<CMaxAggregator>(t);
    case AggCount: return t == AggNumber ? std::make_unique<CRangeCountAggregator>(e) : nullptr;
    case AggUnion: return t == AggDuration ? std::make_unique<CUnionAggregator>() : nullptr;
    case AggOverlappedCount: return t == AggNumber ? std::make_unique<COverlapCountAggregator>() : nullptr;
    case AggUniqueCount: return t == AggNumber ? std::make_unique<CUniqueCountAggregator>(e) : nullptr;
    default: return nullptr;
    }
}

// Creates the kinds limited to the last samples. They come back with capacity 0, so the caller
// must set the depth before the first interval is counted.
std::unique_ptr<CCounterAggregator> CreateWindowed(int f, int t, const IDefinitionAttributes& e)
{
    const bool timed = t == AggDuration || t == AggDate || t == AggTime;
    switch (f) {
    case AggSum:
        if (t == AggNumber) return std::make_unique<CWindowCountAggregator>();
        if (t == AggDuration) return std::make_unique<CWindowSumAggregator>();
        return nullptr;
    case AggAvg: return timed ? std::make_unique<CWindowAvgAggregator>(t) : nullptr;
    case AggMin: return timed ? std::make_unique<CWindowMinAggregator>(t) : nullptr;
    case AggMax: return timed ? std::make_unique<CWindowMaxAggregator>(t) : nullptr;
    case AggCount: return t == AggNumber ? std::make_unique<CWindowRangeCountAggregator>(e) : nullptr;
    case AggOverlappedCount:
    case AggUniqueCount: return t == AggNumber ? std::make_unique<CWindowCountAggregator>() : nullptr;
    case AggUnion: return t == AggDuration ? std::make_unique<CWindowUnionAggregator>() : nullptr;
    default: return nullptr;
    }
}

} // namespace

// Copies the clock under the lock and calls it after the lock is released. A clock that itself
// calls SetCounterLocalNow would otherwise deadlock, since the mutex is not recursive.
DATE CounterLocalNow()
{
    std::function<DATE()> clock;
    {
        std::lock_guard<std::mutex> g(g_clockLock);
        clock = g_clock;
    }
    return clock ? clock() : SystemLocalNow();
}

// An empty function brings back the system clock.
void SetCounterLocalNow(std::function<DATE()> now)
{
    std::lock_guard<std::mutex> g(g_clockLock);
    g_clock = std::move(now);
}

// Splits the bit pattern into a low half under the name with 0 appended and a high half under the
// name with 1, so the value returns exactly, with no rounding through text. The value 1.0 is
// written as 0 and 1072693248.
void WriteDoubleAttribute(CXmlWriter& writer, std::u16string_view name, double value)
{
    std::uint64_t bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    std::u16string attr(name);
    attr.push_back(u'0');
    writer.WriteAttribute(attr, static_cast<std::int32_t>(static_cast<std::uint32_t>(bits)));
    attr.back() = u'1';
    writer.WriteAttribute(attr, static_cast<std::int32_t>(static_cast<std::uint32_t>(bits >> 32)));
}

double ReadDoubleAttribute(const CXmlAttributes& element, std::u16string_view name)
{
    std::u16string attr(name);
    attr.push_back(u'0');
    // The attributes are signed, so each half is made unsigned before it is widened; a negative
    // low half would otherwise extend its sign over the high one.
    const auto low = static_cast<std::uint32_t>(element.GetLong(attr));
    attr.back() = u'1';
    const auto high = static_cast<std::uint32_t>(element.GetLong(attr));
    const std::uint64_t bits = (static_cast<std::uint64_t>(high) << 32) | low;
    double value = 0;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

// A depth of 0 means no window, a larger one the number of samples to keep, and a negative one is
// refused. The result is null for an unsupported combination, which the caller has to check.
// Continuous aggregators exist only for the sum and the average of durations.
std::unique_ptr<CCounterAggregator> CreateAggregator(int function, int type, bool discrete, std::int32_t depth,
                                                     const IDefinitionAttributes& element)
{
    if (depth < 0) ThrowComErrorFormat(Platform::E_INVALIDARG, u"The window size must be positive: %1.", u"depth");
    std::unique_ptr<CCounterAggregator> aggregator;
    if (depth == 0) {
        if (discrete) return CreateDiscrete(function, type, element);
        if (type != AggDuration) return nullptr;
        if (function == AggSum) return std::make_unique<CContinuousSumAggregator>();
        if (function == AggAvg) return std::make_unique<CContinuousAvgAggregator>();
        return nullptr;
    }
    if (discrete) {
        aggregator = CreateWindowed(function, type, element);
    } else if (type == AggDuration && function == AggSum) {
        aggregator = std::make_unique<CContinuousWindowSumAggregator>();
    } else if (type == AggDuration && function == AggAvg) {
        aggregator = std::make_unique<CContinuousWindowAvgAggregator>();
    }
    // Gives the ring its capacity before the aggregator is handed out; without this step it would
    // drop its samples.
    if (aggregator) aggregator->SetDepth(depth);
    return aggregator;
}

} // namespace KELvo::CallStats
