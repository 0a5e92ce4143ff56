/*
 * Turns a report procedure's name and parameters into one SELECT over ACD_Events and runs it
 * inside a read transaction. The name is looked up in a fixed table that gives a shape, and the
 * shape decides the columns, the kind of event, the filters that apply and the sort order. SQL
 * text and bound values grow together, so the n-th placeholder belongs to the n-th value.
 * Constructing a CReportRun does all of this, after which its rows are pulled one by one.
 * GetStateId takes a separate path, a single lookup in one of three name tables.
 */
#include "Components/Acd/CallStats/ReportProcedures.h"

#include <array>
#include <vector>

namespace KELvo::CallStats {
namespace {

using Platform::Db::Value;

// The first four shapes return three columns and the last three return six; only those last three
// apply the agent session type and the mask.
enum class Shape { AgentEvents, AgentSessionEvents, MixedAgentEvents, CustomerSessionEvents, ByDate, ByAgent, ByRequest };

struct Procedure {
    std::string_view name;
    Shape shape;
};

constexpr std::array<Procedure, 7> kProcedures = {{
    {"ACD_SelectAgentEvents", Shape::AgentEvents},
    {"ACD_SelectAgentSessionEvents", Shape::AgentSessionEvents},
    {"ACD_SelectAgentSessionEventsEx", Shape::MixedAgentEvents},
    {"ACD_SelectCustomerSessionEvents", Shape::CustomerSessionEvents},
    {"ACD_GetDateStatistics", Shape::ByDate},
    {"ACD_GetAgentStatistics", Shape::ByAgent},
    {"ACD_GetRequestStatistics", Shape::ByRequest},
}};

const Procedure* Find(std::string_view name)
{
    for (const Procedure& p : kProcedures)
        if (p.name == name)
            return &p;
    return nullptr;
}

// Kind bits of the event identifiers.
constexpr const char* kAgent = "536870912";           // 0x20000000
constexpr const char* kAgentSession = "268435456";    // 0x10000000
constexpr const char* kCustomerSession = "1073741824"; // 0x40000000

// The parentheses keep the bit test whole whatever precedence the database gives & against <>, and
// let the result be joined with OR or put inside CASE.
std::string HasKind(const char* bit) { return std::string("(e.State & ") + bit + ") <> 0"; }

// A queue identifier as it compares: without braces, in lower case.
std::string QueueKey(std::string_view id)
{
    // "{AB12-CD}" becomes "ab12-cd". Build folds the QueueID column the same way in SQL, so the
    // two foldings must change together or no queue will match.
    std::string key;
    for (char c : id)
        if (c != '{' && c != '}')
            key.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
    return key;
}

// The statement and its values: a filter is written only for a parameter that is set, so
// an unset one filters nothing and the database can still use its indexes for the others.
struct Statement {
    std::string sql;
    std::vector<Value> values;

    void Filter(const std::string& column, const char* op, Value v)
    {
        // A null value adds neither text nor value, which keeps placeholders and values in step.
        if (v.IsNull())
            return;
        // The text begins with AND, so the statement must already hold a WHERE condition. Column
        // and operator are pasted in as they are and must come from constants in the code; only
        // the value is bound.
        sql += " AND " + column + " " + op + " ?";
        values.push_back(std::move(v));
    }
};

template <class T>
Value Optional(const std::optional<T>& v)
{
    // An unset parameter becomes the null Value that Filter skips.
    return v ? Value(*v) : Value();
}

Statement Build(Shape shape, const ReportParameters& p)
{
    Statement s;
    const bool statistics = shape == Shape::ByDate || shape == Shape::ByAgent || shape == Shape::ByRequest;
    if (statistics) {
        s.sql = "SELECT e.EventTime, e.State, COALESCE(e.AgentNumber, 0), COALESCE(e.AgentSessionNumber, 0), "
                "COALESCE(e.CustomerSessionNumber, 0), COALESCE(e.QueueNumber, 0)";
    } else {
        std::string number;
        switch (shape) {
        case Shape::AgentEvents: number = "e.AgentNumber"; break;
        case Shape::AgentSessionEvents: number = "e.AgentSessionNumber"; break;
        case Shape::MixedAgentEvents:
            // An event carrying both kind bits yields its agent number, because that bit is tested
            // first.
            number = "CASE WHEN " + HasKind(kAgent) + " THEN e.AgentNumber ELSE e.AgentSessionNumber END";
            break;
        default: number = "e.CustomerSessionNumber"; break;
        }
        s.sql = "SELECT e.EventTime, e.State, " + number;
    }
    // Left joins keep an event that has no agent, session or queue row. Once a filter names a
    // joined column, such events drop out, since a null never compares equal. WHERE 1 = 1 gives
    // each later condition something to follow with AND.
    s.sql += " FROM ACD_Events e"
             " LEFT JOIN ACD_Agent a ON a.AgentNumber = e.AgentNumber"
             " LEFT JOIN ACD_AgentSession s ON s.SessionNumber = e.AgentSessionNumber"
             " LEFT JOIN ACD_CustomerSession c ON c.SessionNumber = e.CustomerSessionNumber"
             " LEFT JOIN ACD_Queue q ON q.QueueNumber = e.QueueNumber"
             " WHERE 1 = 1";
    switch (shape) {
    case Shape::AgentEvents: s.sql += " AND " + HasKind(kAgent); break;
    case Shape::AgentSessionEvents: s.sql += " AND " + HasKind(kAgentSession); break;
    case Shape::MixedAgentEvents: s.sql += " AND (" + HasKind(kAgent) + " OR " + HasKind(kAgentSession) + ")"; break;
    case Shape::CustomerSessionEvents: s.sql += " AND " + HasKind(kCustomerSession); break;
    default: break;
    }
    // The end is exclusive, so an event exactly on the boundary of two adjoining periods is
    // reported in the later one only.
    s.Filter("e.EventTime", ">=", Optional(p.startTime));
    s.Filter("e.EventTime", "<", Optional(p.endTime));
    s.Filter("a.LoginName", "=", Optional(p.agentId));
    // Agent events ignore the customer, queue and customer session type parameters even when they
    // are set.
    if (shape != Shape::AgentEvents) {
        s.Filter("c.CustomerID", "=", Optional(p.customerId));
        s.Filter("LOWER(REPLACE(REPLACE(q.QueueID, '{', ''), '}', ''))", "=",
                 p.queueId ? Value(QueueKey(*p.queueId)) : Value());
        s.Filter("c.SessionType", "=", Optional(p.customerSessionType));
    }
    if (statistics) {
        s.Filter("s.SessionType", "=", Optional(p.agentSessionType));
        // A mask of 0 shares no bit with any State and would select nothing, so it stands for no
        // filter. The condition isn't of the column-operator-placeholder form Filter writes, hence
        // the value is pushed by hand, right after its text.
        if (p.mask != 0) {
            s.sql += " AND (e.State & CAST(? AS INTEGER)) <> 0";
            s.values.push_back(p.mask);
        }
    }
    // Each group the tables cut comes once: by agent, by request, or the whole period.
    switch (shape) {
    // Sorting on the same COALESCE as the select list puts events without a number into one group,
    // 0.
    case Shape::ByAgent: s.sql += " ORDER BY COALESCE(e.AgentNumber, 0), e.EventTime, e.State"; break;
    case Shape::ByRequest: s.sql += " ORDER BY COALESCE(e.CustomerSessionNumber, 0), e.EventTime, e.State"; break;
    default: s.sql += " ORDER BY e.EventTime, e.State"; break;
    }
    return s;
}

// Hands the values back through the reference, in placeholder order, for the caller to pass when
// it reads the command. An unknown name throws before anything is prepared.
Platform::Db::Command Prepared(Platform::Db::Connection& c, std::string_view procedure, const ReportParameters& p,
                               std::vector<Value>& values)
{
    const Procedure* found = Find(procedure);
    if (!found)
        throw Platform::Db::Error(Platform::Db::ErrorKind::Other, "no report procedure is named " + std::string(procedure));
    Statement s = Build(found->shape, p);
    values = std::move(s.values);
    return c.Prepare(s.sql);
}

} // namespace

bool IsReportProcedure(std::string_view procedure) { return Find(procedure) != nullptr; }

// Members initialise in the order the class declares them: m_values must exist before Prepared
// assigns to it, and must be filled before Read uses it. If a later step throws, the members
// already built, the transaction among them, are destroyed.
CReportRun::CReportRun(Platform::Db::Connection& connection, std::string_view procedure, const ReportParameters& parameters)
    : m_transaction(connection, Platform::Db::TransactionMode::Read),
      m_command(Prepared(connection, procedure, parameters, m_values)),
      m_rows(m_command.Read(m_values))
{
}

std::optional<std::int32_t> GetStateId(Platform::Db::Connection& connection, std::string_view procedure, std::string_view name)
{
    // A table name can't be a bound value, so it is picked from literals here, while the name
    // searched for is bound.
    const char* table = nullptr;
    if (procedure == "ACD_GetAgentStateID")
        table = "ACD_AgentStateID";
    else if (procedure == "ACD_GetAgentSessionStateID")
        table = "ACD_AgentSessionStateID";
    else if (procedure == "ACD_GetCustomerSessionStateID")
        table = "ACD_CustomerSessionStateID";
    else
        throw Platform::Db::Error(Platform::Db::ErrorKind::Other, "no state procedure is named " + std::string(procedure));
    const Platform::Db::Recordset rs = Platform::Db::RunProcedure(
        connection,
        [&](Platform::Db::Connection& c) {
            return c.Query(std::string("SELECT StateID FROM ") + table + " WHERE Name = ?", {Value(name)});
        },
        Platform::Db::TransactionMode::Read);
    // No row and a null identifier both come back as nullopt; if several rows match, the first is
    // used.
    if (rs.Empty() || rs[0][0].IsNull())
        return std::nullopt;
    return rs[0][0].AsInt32();
}

} // namespace KELvo::CallStats
