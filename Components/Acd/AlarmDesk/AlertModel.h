// The alert model: one threshold range of one alert type on one counter (a clause), the
// configuration that maps counters to their clauses, the rule that decides whether a
// clause is active at a value, and the prediction of when that decision will change.
//
// Values are the counters' VARIANTs: a VT_I4 is its number, a VT_DATE (durations and
// times, in days) is taken in seconds; no other type can be evaluated.
#pragma once
#include "Components/Acd/AlarmDesk/CounterKey.h"
#include "Platform/Com/Variant.h"

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>

namespace KELvo::Acd {

// A bound of -1 is no bound.
inline constexpr double kNoBound = -1;

struct CAlertClause {
    double min = kNoBound; // inclusive
    double max = kNoBound; // exclusive
    std::int32_t state = 0;
    std::u16string typeName;
    std::int32_t colour = 0;

    bool SameType(const CAlertClause& other) const { return typeName == other.typeName && colour == other.colour; }
    bool SameBounds(const CAlertClause& other) const { return min == other.min && max == other.max; }
};

// Built once by loading, then only read, except for the clauses' states, which the
// evaluations write under the service's per-key lock. One entry per (counter, alert type);
// a key may have several, kept in the order they were loaded.
class CAlertConfiguration {
public:
    using Entries = std::multimap<CounterKey, CAlertClause>;
    Entries entries;
};
using AlertConfigurationPtr = std::shared_ptr<CAlertConfiguration>;

// The value in the unit the bounds use; nothing for a type that cannot be evaluated.
std::optional<double> ClauseValue(const Platform::Variant& value);

// The clause rule: stores the result in the clause's state and returns it. A value of
// another type is inactive and leaves the state alone.
bool EvaluateClause(CAlertClause& clause, const Platform::Variant& value);

// The delay in milliseconds after which the clause's decision is expected to change at the
// counter's rate (value units per second), 500 ms past the crossing; 0 when there is none
// (no rate, a value that cannot be evaluated, no bound ahead, or a delay that does not fit
// the timers' 32-bit range). Evaluates the clause first, storing its state.
std::uint32_t PredictCrossing(CAlertClause& clause, const Platform::Variant& value, double rate);

} // namespace KELvo::Acd
