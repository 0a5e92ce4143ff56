/*
 * Reports on a record set one group at a time. The public calculations differ only in the
 * condition they give to Calculate, which counts records until that condition says the group has
 * ended, then builds an array of the key and the counter values. The record set is the shared
 * cursor: it is left on the record that ended the group, so the next call carries on from there.
 * Counters must be added beforehand, and their order fixes the order of the values.
 */
#include "Components/Acd/CallStats/StatisticsCalculator.h"

#include "Components/Common/Module/ComErrors.h"
#include "Platform/Com/SafeArray.h"

#include <memory>

namespace KELvo::CallStats {

using Platform::ComPtr;
using Platform::HRESULT;
using Platform::Variant;

namespace {

template <class T, class Itf>
T Read(ICallStatsRecordset* r, HRESULT (Itf::*get)(T*))
{
    T value{};
    CheckComResult((r->*get)(&value));
    return value;
}

// A name read from one of the record's info objects; empty when the getter fails.
template <class Info, class Itf, class Named>
Variant KeyName(ICallStatsRecordset* r, HRESULT (Itf::*info)(Info**), HRESULT (Named::*name)(Platform::Bstr*))
{
    ComPtr<Info> object;
    Platform::Bstr text;
    // The checks run left to right, so the object is dereferenced only after it was obtained and
    // found not null. A missing name costs the key, not the calculation.
    if (Platform::FAILED((r->*info)(object.Put())) || !object || Platform::FAILED(((*object).*name)(&text)))
        return Variant();
    return Variant(text);
}

} // namespace

// What one calculation groups by. Built on the group's first record, which also gives the
// key reported: once the group is counted the record set stands on the next group.
class CGroupCondition {
public:
    virtual ~CGroupCondition() = default;
    // Asked once about the group's first record before it is counted, then once after each
    // successful move. Some conditions change state when asked, so a second call for the same
    // record could give another answer.
    virtual bool IsEnd(ICallStatsRecordset* r) = 0;
    virtual Variant Key() const { return Variant(); }
    virtual void FinishCounter(ICallStatsCounter2*) {}
};

namespace {

class DateCondition final : public CGroupCondition {
public:
    explicit DateCondition(Platform::DATE date) : m_date(date) {}
    // The limit itself is outside the group: for midnight, a record at 23:59:59 is counted and one
    // at 00:00:00 ends the group.
    bool IsEnd(ICallStatsRecordset* r) override { return Read(r, &ICallStatsRecordset::get_TupleDate) >= m_date; }
    Variant Key() const override { return Variant::Date(m_date); }
    // Closes the counter's row at the limit rather than at the last record, and must come before
    // the value is read.
    void FinishCounter(ICallStatsCounter2* counter) override { CheckComResult(counter->FinishRow(m_date)); }

private:
    Platform::DATE m_date;
};

class EventCondition final : public CGroupCondition {
public:
    explicit EventCondition(std::int32_t id) : m_id(id) {}
    bool IsEnd(ICallStatsRecordset* r) override
    {
        // The previous calculation stops on the very event looked for, so the first record is let
        // through unchecked. For event 7 and the records 7, 3, 5, 7, the group is 7, 3, 5 and the
        // next one starts at the second 7.
        if (m_first) {
            m_first = false;
            return false;
        }
        return Read(r, &ICallStatsRecordset::get_EventID) == m_id;
    }

private:
    std::int32_t m_id;
    bool m_first = true;
};

// A group of the records that share one number; the key is a name of the group's object.
class NumberCondition : public CGroupCondition {
public:
    using Getter = HRESULT (ICallStatsRecordset::*)(std::int32_t*);
    NumberCondition(ICallStatsRecordset* r, Getter number, Variant key)
        : m_getter(number), m_key(std::move(key))
    {
        m_number = Read(r, number);
    }
    // Only neighbouring records join, so the order of the record set decides the groups: the
    // numbers 3, 3, 5, 3 make three groups, not two.
    bool IsEnd(ICallStatsRecordset* r) override { return Read(r, m_getter) != m_number; }
    Variant Key() const override { return m_key; }

protected:
    Getter m_getter;
    std::int32_t m_number;
    Variant m_key;
};

// The address is only what is reported; grouping goes by session number. Two sessions with the
// same address therefore stay separate groups with equal keys.
Variant RequestKey(ICallStatsRecordset* r)
{
    return KeyName(r, &ICallStatsRecordset::get_CustomerSessionInfo, &ICallStatsCustomerSessionInfo::get_SessionAddress);
}
Variant QueueKey(ICallStatsRecordset* r)
{
    return KeyName(r, &ICallStatsRecordset::get_QueueInfo, &ICallStatsQueueInfo::get_QueueName);
}
Variant AgentKey(ICallStatsRecordset* r)
{
    return KeyName(r, &ICallStatsRecordset::get_AgentInfo, &ICallStatsAgentInfo::get_AgentName);
}

std::unique_ptr<NumberCondition> Request(ICallStatsRecordset* r)
{
    return std::make_unique<NumberCondition>(r, &ICallStatsRecordset::get_CustomerSessionNumber, RequestKey(r));
}
std::unique_ptr<NumberCondition> Queue(ICallStatsRecordset* r)
{
    return std::make_unique<NumberCondition>(r, &ICallStatsRecordset::get_QueueNumber, QueueKey(r));
}
std::unique_ptr<NumberCondition> Agent(ICallStatsRecordset* r)
{
    return std::make_unique<NumberCondition>(r, &ICallStatsRecordset::get_AgentNumber, AgentKey(r));
}

// Records without a session (repeated agent states) stay with the session before them, and
// leading ones join the first session that follows.
class AgentSessionCondition final : public NumberCondition {
public:
    explicit AgentSessionCondition(ICallStatsRecordset* r)
        : NumberCondition(r, &ICallStatsRecordset::get_AgentSessionNumber, AgentKey(r))
    {
    }
    bool IsEnd(ICallStatsRecordset* r) override
    {
        const std::int32_t current = Read(r, m_getter);
        // Zero means no session has been seen yet, and the group takes the number of the current
        // record. For 0, 0, 12, 0, 12, 15 it adopts 12 at the third record, keeps the following 0
        // and ends at 15.
        if (m_number == 0) {
            m_number = current;
            return false;
        }
        return current != 0 && current != m_number;
    }
};

// Either of two groupings ends the group; both are asked on every record so that each
// knows whether it was its own key that changed.
class EitherCondition final : public CGroupCondition {
public:
    EitherCondition(std::unique_ptr<NumberCondition> first, std::unique_ptr<NumberCondition> second, bool reportBoth)
        : m_first(std::move(first)), m_second(std::move(second)), m_reportBoth(reportBoth)
    {
    }
    bool IsEnd(ICallStatsRecordset* r) override
    {
        // Two separate statements, since joining the calls with || would skip the second and leave
        // its flag stale.
        m_firstEnded = m_first->IsEnd(r);
        m_secondEnded = m_second->IsEnd(r);
        return m_firstEnded || m_secondEnded;
    }
    Variant Key() const override
    {
        if (!m_reportBoth)
            return m_second->Key();
        // The array is first key, first ended, second key, second ended. When queue 3 with agent 8
        // is followed by queue 3 with agent 9, the flags are false and true. Both stay false when
        // the records ran out, because the condition is not asked again then.
        Platform::SafeArray keys(Platform::VT_VARIANT, 4);
        CheckComResult(keys.Put({0}, m_first->Key()));
        CheckComResult(keys.Put({1}, Variant(m_firstEnded)));
        CheckComResult(keys.Put({2}, m_second->Key()));
        CheckComResult(keys.Put({3}, Variant(m_secondEnded)));
        return Variant::FromArray(std::move(keys));
    }

private:
    std::unique_ptr<NumberCondition> m_first, m_second;
    bool m_reportBoth;
    bool m_firstEnded = false, m_secondEnded = false;
};

} // namespace

// The first counter added answers at index 1 of the result, the second at index 2. Nothing filters
// duplicates: a counter added twice sees each record twice.
HRESULT CStatisticsCalculator::AddCounter(ICallStatsCounter2* counter)
{
    // A null counter would only make every later calculation fail.
    if (!counter)
        return Platform::E_INVALIDARG;
    return Platform::ComBoundary([&] {
        m_counters.emplace_back(counter);
        return Platform::S_OK;
    });
}

// Stops at the first counter that fails, leaving those after it as they were. Calculate uses the
// narrower ResetRowCounter instead.
HRESULT CStatisticsCalculator::ResetCounters()
{
    return Platform::ComBoundary([&] {
        for (auto& counter : m_counters)
            CheckComResult(counter->Reset());
        return Platform::S_OK;
    });
}

template <class Make>
HRESULT CStatisticsCalculator::Calculate(ICallStatsRecordset* records, Variant* values, Make make)
{
    if (!records)
        return Platform::E_INVALIDARG;
    if (!values)
        return Platform::E_POINTER;
    return Platform::ComBoundary([&] {
        // Runs before the end-of-records check, so the row counters are reset even when the answer
        // is S_FALSE.
        for (auto& counter : m_counters)
            CheckComResult(counter->ResetRowCounter());
        // The group is taken from the current record, so there must be one.
        Platform::VARIANT_BOOL eof = Platform::VARIANT_TRUE;
        // A failing query counts as the end too. S_FALSE leaves the output untouched, so a caller
        // must look at the code before using the values.
        if (Platform::FAILED(records->get_EOF(&eof)) || eof != Platform::VARIANT_FALSE)
            return Platform::S_FALSE;
        std::unique_ptr<CGroupCondition> condition = make();
        // A first record that is already past the limit makes an empty group: nothing is counted
        // and the record set does not move, so a later date can still take that record.
        if (condition->IsEnd(records))
            return Platform::S_FALSE;
        long counted = 0;
        for (;;) {
            for (auto& counter : m_counters)
                CheckComResult(counter->CountEx(records));
            ++counted;
            // A failing move ends the group as the end of the records does.
            if (records->MoveNext() != Platform::S_OK || condition->IsEnd(records))
                break;
        }
        if (counted == 0)
            return Platform::S_FALSE;
        Platform::SafeArray result(Platform::VT_VARIANT, static_cast<Platform::ULONG>(m_counters.size() + 1));
        // Read only after the loop, because the key of a combined grouping includes which half
        // ended it. The output is assigned last, so a failure here leaves it unset although the
        // record set has moved on.
        CheckComResult(result.Put({0}, condition->Key()));
        for (std::size_t i = 0; i < m_counters.size(); ++i) {
            condition->FinishCounter(m_counters[i].Get());
            Variant value;
            CheckComResult(m_counters[i]->get_Value(&value));
            CheckComResult(result.Put({static_cast<Platform::LONG>(i + 1)}, value));
        }
        *values = Variant::FromArray(std::move(result));
        return Platform::S_OK;
    });
}

HRESULT CStatisticsCalculator::CalculateToDate(Platform::DATE date, ICallStatsRecordset* records, Variant* values)
{
    return Calculate(records, values, [&] { return std::make_unique<DateCondition>(date); });
}
HRESULT CStatisticsCalculator::CalculateToNextRequest(ICallStatsRecordset* records, Variant* values)
{
    return Calculate(records, values, [&] { return Request(records); });
}
HRESULT CStatisticsCalculator::CalculateToNextQueue(ICallStatsRecordset* records, Variant* values)
{
    return Calculate(records, values, [&] { return Queue(records); });
}
HRESULT CStatisticsCalculator::CalculateToNextAgent(ICallStatsRecordset* records, Variant* values)
{
    return Calculate(records, values, [&] { return Agent(records); });
}
HRESULT CStatisticsCalculator::CalculateToNextAgentSession(ICallStatsRecordset* records, Variant* values)
{
    return Calculate(records, values, [&] { return std::make_unique<AgentSessionCondition>(records); });
}
HRESULT CStatisticsCalculator::CalculateToNextEvent(std::int32_t eventId, ICallStatsRecordset* records, Variant* values)
{
    return Calculate(records, values, [&] { return std::make_unique<EventCondition>(eventId); });
}
HRESULT CStatisticsCalculator::CalculateToNextQueueOrAgent(ICallStatsRecordset* records, Variant* values)
{
    // Both conditions read the same current record and neither moves it, so the order in which
    // they are built does not matter.
    return Calculate(records, values, [&] { return std::make_unique<EitherCondition>(Queue(records), Agent(records), true); });
}
HRESULT CStatisticsCalculator::CalculateToNextRequestOrAgent(ICallStatsRecordset* records, Variant* values)
{
    // Reports only the agent's name, so a new request of the same agent gives another row with the
    // same key.
    return Calculate(records, values,
                     [&] { return std::make_unique<EitherCondition>(Request(records), Agent(records), false); });
}

} // namespace KELvo::CallStats
