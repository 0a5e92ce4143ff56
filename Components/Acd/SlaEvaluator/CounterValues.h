// The counter changes one batch collected, by counter name, and the document that takes them
// to the client:
//   <values version="1"><counter id="name"><value agent_id=".." agent_session_id=".."
//   customer_session_id=".." queue_id=".." date0=".." date1=".." value_type="n" .../>...
#pragma once
#include "Platform/Com/Variant.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace KELvo::SlaEvaluator {

struct CounterValue {
    Platform::Variant value; // the argument of the counting step
    Platform::DATE time = 0;
    std::int32_t agent = 0, agentSession = 0, customerSession = 0, queue = 0;
};

using CounterValueCollection = std::map<std::u16string, std::vector<CounterValue>>;

// Counters without values are left out.
std::u16string WriteCounterValues(const CounterValueCollection& values);

} // namespace KELvo::SlaEvaluator
