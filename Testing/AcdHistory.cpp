/*
 * Fills the ACD tables with a generated history: state names, queues and agents first, then the
 * events with their customer sessions, and the agent sessions last. Every row goes through one
 * batcher, whose count runs on across the tables, so a transaction can hold rows of several of
 * them. The last rows are committed only as the function is left.
 */
#include "Testing/AcdHistory.h"

#include <optional>
#include <vector>

namespace Testing {

namespace Db = Platform::Db;

namespace {

// Runs queued rows in transactions of n.
class Batches {
public:
    // n must not be zero, since Add divides the row count by it.
    Batches(Db::Connection& c, int n) : c_(c), n_(n) {}
    // Commits the rows left over from the last full batch: with n = 1000 and 2500 rows, Add
    // commits at 1000 and 2000 and the last 500 are committed here.
    ~Batches()
    {
        if (t_) t_->Commit();
    }
    void Add(Db::Command& command, std::vector<Db::Value> values)
    {
        if (!t_) t_.emplace(c_);
        command.Queue(values);
        if (++count_ % n_ == 0) {
            t_->Commit();
            t_.reset();
        }
    }

private:
    Db::Connection& c_;
    int n_;
    long count_ = 0;
    std::optional<Db::Transaction> t_;
};

// Zero stands for "none" in an event's numbers and is stored as NULL.
Db::Value NumberOrNull(std::int32_t n) { return n ? Db::Value(n) : Db::Value(); }

} // namespace

void WriteAcdHistory(Db::Connection& c, const HistoryShape& shape, int rowsPerTransaction)
{
    Db::Command queue = c.Prepare("INSERT INTO ACD_Queue (QueueID, QueueNumber, DisplayName) VALUES (?, ?, ?)");
    Db::Command agent = c.Prepare("INSERT INTO ACD_Agent (AgentNumber, LoginName, DisplayName) VALUES (?, ?, ?)");
    Db::Command session = c.Prepare("INSERT INTO ACD_AgentSession (SessionNumber, SessionType, SessionStart, AgentNumber) VALUES (?, ?, ?, ?)");
    Db::Command customer = c.Prepare("INSERT INTO ACD_CustomerSession (SessionNumber, CustomerID, SessionType, SessionStart, QueueID) "
                                     "VALUES (?, ?, ?, ?, ?)");
    Db::Command event = c.Prepare("INSERT INTO ACD_Events (EventTime, State, AgentNumber, AgentSessionNumber, CustomerSessionNumber, "
                                  "QueueNumber) VALUES (?, ?, ?, ?, ?, ?)");
    Db::Command agentState = c.Prepare("INSERT INTO ACD_AgentStateID (StateID, Name, NameKey) VALUES (?, ?, ?)");
    Db::Command sessionState = c.Prepare("INSERT INTO ACD_AgentSessionStateID (StateID, Name, NameKey) VALUES (?, ?, ?)");
    Db::Command customerState = c.Prepare("INSERT INTO ACD_CustomerSessionStateID (StateID, Name, NameKey) VALUES (?, ?, ?)");
    // Pads the number to the GUID's last twelve digits, 7 giving 000000000007, so customer
    // sessions carry the same QueueID as the queue's own row.
    auto queueId = [](int n) { return "{00000000-0000-0000-0000-" + std::string(12 - std::to_string(n).size(), '0') + std::to_string(n) + "}"; };
    // Declared after the commands, so it is destroyed, and commits, before they are.
    Batches rows(c, rowsPerTransaction);
    rows.Add(agentState, {shape.ready, "Ready", "ready"});
    rows.Add(agentState, {shape.logoff, "Logoff", "logoff"});
    rows.Add(agentState, {shape.wrapUp, "WrapUp", "wrapup"});
    rows.Add(sessionState, {shape.talking, "Talking", "talking"});
    rows.Add(customerState, {shape.queued, "Queued", "queued"});
    for (int q = 1; q <= shape.queues; ++q)
        rows.Add(queue, {queueId(q), q, "Queue " + std::to_string(q)});
    for (int a = 1; a <= shape.agents; ++a)
        rows.Add(agent, {a, HistoryShape::LoginName(a), "Agent " + std::to_string(a)});
    // A queued event also makes its customer session's row, starting at the event's time.
    ForEachHistoryEvent(shape, [&](const HistoryEvent& e) {
        if (e.state == shape.queued)
            rows.Add(customer, {e.customerSession, "customer" + std::to_string(e.customerSession % 997), e.queue % 2 ? "voice" : "email",
                                e.time, queueId(e.queue)});
        rows.Add(event, {e.time, e.state, NumberOrNull(e.agent), NumberOrNull(e.agentSession), NumberOrNull(e.customerSession),
                         NumberOrNull(e.queue)});
    });
    // Session numbers run without gaps from 1: with 10 agents, agent 3 on day 2 gets 23.
    for (int day = 0; day < shape.days; ++day)
        for (int a = 1; a <= shape.agents; ++a)
            rows.Add(session, {day * shape.agents + a, a % 2 ? "voice" : "chat", shape.firstDay + day + 8.0 / 24, a});
}

} // namespace Testing
