// A synthetic history of the distributor for report tests and benchmarks: agents that log
// on, take calls from the queues and log off, day after day, as rows of the distributor's
// tables on either backend. The same shape always gives the same events, in time order
// within each day.
#pragma once
#include "Platform/Db/Db.h"

#include <cstdint>
#include <string>

namespace Testing {

struct HistoryEvent {
    double time = 0;
    std::int32_t state = 0;
    std::int32_t agent = 0, agentSession = 0, customerSession = 0, queue = 0;
};

struct HistoryShape {
    int agents = 10;
    int days = 1;
    double firstDay = 40399; // 9 August 2010
    int callsPerDay = 12;
    int queues = 8;
    // The event ids the history uses (agent states, an agent-session state, a customer-session state).
    std::int32_t ready = 0x20000001, logoff = 0x20000002, wrapUp = 0x20000003;
    std::int32_t talking = 0x10000001, queued = 0x40000001;

    int EventsPerAgentDay() const { return 2 + 4 * callsPerDay; }
    static std::string LoginName(int agent) { return "agent" + std::to_string(agent); }
};

// Calls f(event) for every event, day by day; within a day in time order. Agent n (from 1)
// has agent session day*agents + n; each call its own customer session.
template <class F>
void ForEachHistoryEvent(const HistoryShape& shape, F&& f)
{
    const int perDay = shape.EventsPerAgentDay();
    const double step = (9.0 / 24) / perDay; // the working day, 8:00 to 17:00
    for (int day = 0; day < shape.days; ++day)
        for (int k = 0; k < perDay; ++k)
            for (int agent = 1; agent <= shape.agents; ++agent) {
                HistoryEvent e;
                e.time = shape.firstDay + day + 8.0 / 24 + k * step + agent * (step / (shape.agents + 1));
                e.agent = agent;
                e.agentSession = day * shape.agents + agent;
                if (k == 0) {
                    e.state = shape.ready;
                } else if (k == perDay - 1) {
                    e.state = shape.logoff;
                } else {
                    const int call = (k - 1) / 4;
                    e.customerSession = (day * shape.callsPerDay + call) * shape.agents + agent;
                    e.queue = 1 + (agent + call) % shape.queues;
                    switch ((k - 1) % 4) {
                    case 0: e.state = shape.queued; break;
                    case 1: e.state = shape.talking; break;
                    case 2: e.state = shape.wrapUp; break;
                    default: e.state = shape.ready; e.customerSession = 0; e.queue = 0; break;
                    }
                }
                f(e);
            }
}

// Writes queues, agents, their sessions, the state names and the events into a database
// that holds the distributor's schema, in transactions of `rowsPerTransaction` rows.
void WriteAcdHistory(Platform::Db::Connection& c, const HistoryShape& shape, int rowsPerTransaction = 10000);

} // namespace Testing
