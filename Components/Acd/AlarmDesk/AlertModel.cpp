/*
 * Decides whether a clause is active at a counter's value and when that decision should next
 * change. Both paths first convert the value to the unit of the bounds. A prediction also runs the
 * evaluation, so it writes the clause's state and needs the same locking.
 */
#include "Components/Acd/AlarmDesk/AlertModel.h"

#include <cmath>
#include <limits>

namespace KELvo::Acd {

namespace {

constexpr double kSecondsPerDay = 86400;
// Every prediction aims this far past the crossing, so that the counter has crossed when
// the timer fires.
constexpr double kPastCrossingMs = 500;

bool Bounded(double bound) { return bound > kNoBound; }
bool Unbounded(double bound) { return bound == kNoBound; }

bool Rule(const CAlertClause& c, double v)
{
    // With bounds 10 and 20, a value of 10 is active and 20 is not.
    if (Bounded(c.min) && Bounded(c.max)) return c.min <= v && v < c.max;
    if (Unbounded(c.min) && Bounded(c.max)) return v < c.max;
    if (Bounded(c.min) && Unbounded(c.max)) return v >= c.min;
    return false;
}

} // namespace

std::optional<double> ClauseValue(const Platform::Variant& value)
{
    switch (value.Type()) {
    case Platform::VT_I4:
        return value.I4();
    case Platform::VT_DATE:
        return value.Dt() * kSecondsPerDay;
    default:
        return std::nullopt;
    }
}

bool EvaluateClause(CAlertClause& clause, const Platform::Variant& value)
{
    const auto v = ClauseValue(value);
    if (!v) return false;
    const bool active = Rule(clause, *v);
    clause.state = active ? 1 : 0;
    return active;
}

std::uint32_t PredictCrossing(CAlertClause& clause, const Platform::Variant& value, double rate)
{
    const auto v = ClauseValue(value);
    if (!v || rate == 0) return 0;
    double target;
    if (EvaluateClause(clause, value)) {
        // An active clause can only end at the bound the value is moving towards; an inactive one
        // can only start at a bound still ahead.
        if (rate > 0 && Bounded(clause.max))
            target = clause.max;
        else if (rate < 0 && Bounded(clause.min))
            target = clause.min;
        else
            return 0;
    } else {
        if (rate > 0 && Bounded(clause.min) && clause.min > *v)
            target = clause.min;
        else if (rate < 0 && Bounded(clause.max) && clause.max < *v)
            target = clause.max;
        else
            return 0;
    }
    // From 10 towards 20 at 2 per second: 5000 + 500 = 5500 ms.
    const double delay = kPastCrossingMs + std::trunc((target - *v) / rate * 1000);
    // A crossing too far off for a timer is found at the counter's next change instead.
    if (!(delay > 0) || delay > std::numeric_limits<std::uint32_t>::max()) return 0;
    return static_cast<std::uint32_t>(delay);
}

} // namespace KELvo::Acd
