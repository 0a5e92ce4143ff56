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
    CounterValue() = default;
    CounterValue(const Platform::Variant& value, Platform::DATE time, std::int32_t agent, std::int32_t agentSession,
                 std::int32_t customerSession, std::int32_t queue)
        : value(value), time(time), agent(agent), agentSession(agentSession),
          customerSession(customerSession), queue(queue)
    {
    }

    Platform::Variant value; // the argument of the counting step
    Platform::DATE time = 0;
    std::int32_t agent = 0, agentSession = 0, customerSession = 0, queue = 0;
};

using CounterValueCollection = std::map<std::u16string, std::vector<CounterValue>>;

// Counters without values are left out. The text is written into room handed back by an
// earlier batch's result where there is some.
std::u16string WriteCounterValues(const CounterValueCollection& values);

// Takes back a finished values document once its result has gone, so that the next batch
// writes into pages already in use instead of having each new page cleared and mapped.
void GiveBackValuesRoom(std::u16string&& text) noexcept;

} // namespace KELvo::SlaEvaluator
