// The bodies of the distributor's procedures; what each does is said in the header.
#include "Components/Acd/QueueEngine/QueueEngineProcedures.h"

#include "Components/Acd/QueueEngine/RegistryKey.h"
#include "Platform/Com/Bstr.h"

namespace KELvo::Acd::Procedures {

using Platform::Db::Value;

namespace {

Value TextOrNull(const std::string* text)
{
    return text ? Value(*text) : Value();
}
Value NumberOrNull(std::int32_t n)
{
    return n ? Value(n) : Value();
}
std::int32_t Flag(bool b)
{
    return b ? -1 : 0;
}
// The next free number of a key column: one above the highest.
std::int32_t NextNumber(Connection& c, const char* sql)
{
    const Recordset rs = c.Query(sql);
    return rs.Empty() || rs[0][0].IsNull() ? 1 : rs[0][0].AsInt32() + 1;
}

constexpr const char* kQueueColumns =
    "QueueID, QueueNumber, DisplayName, Prioritizer, PrioritizerData, AvailableStatus, \"Limit\", Enabled, "
    "QueueType, Properties";
constexpr const char* kAgentColumns = "AgentNumber, LoginName, DisplayName, PersonalQueueID, AgentType, Properties";

} // namespace

Recordset AddQueue(Connection& c, const std::string& displayName, const std::string& prioritizer,
                   const std::string& queueId)
{
    if (!c.Query("SELECT 1 FROM ACD_Queue WHERE QueueID = ?", {queueId}).Empty()) return {};
    const std::int32_t number = NextNumber(c, "SELECT MAX(QueueNumber) FROM ACD_Queue");
    c.Execute("INSERT INTO ACD_Queue (QueueID, QueueNumber, DisplayName, Prioritizer) VALUES (?, ?, ?, ?)",
              {queueId, number, displayName, prioritizer});
    return c.Query(std::string("SELECT ") + kQueueColumns + " FROM ACD_Queue WHERE QueueID = ?", {queueId});
}

void RemoveQueue(Connection& c, const std::string& queueId, double now)
{
    c.Execute("UPDATE ACD_Queue SET Deleted = ? WHERE QueueID = ? AND Deleted IS NULL", {now, queueId});
    c.Execute("DELETE FROM ACD_QueueAgent WHERE QueueID = ?", {queueId});
    c.Execute("UPDATE ACD_Agent SET PersonalQueueID = NULL WHERE PersonalQueueID = ?", {queueId});
}

std::int64_t SetQueueDisplayName(Connection& c, const std::string& queueId, const std::string& displayName)
{
    return c.Execute("UPDATE ACD_Queue SET DisplayName = ? WHERE QueueID = ? AND Deleted IS NULL",
                     {displayName, queueId});
}

void SetPrioritizer(Connection& c, const std::string& queueId, const std::string& prioritizer,
                    const std::string& data)
{
    c.Execute("UPDATE ACD_Queue SET Prioritizer = ?, PrioritizerData = ? WHERE QueueID = ?",
              {prioritizer, data, queueId});
}

void AddAgent(Connection& c, std::int32_t agentNumber, const std::string& queueId)
{
    if (!c.Query("SELECT 1 FROM ACD_QueueAgent WHERE QueueID = ? AND AgentNumber = ?", {queueId, agentNumber})
             .Empty())
        return;
    c.Execute("INSERT INTO ACD_QueueAgent (QueueID, AgentNumber) VALUES (?, ?)", {queueId, agentNumber});
}

void RemoveAgent(Connection& c, std::int32_t agentNumber, const std::string& queueId)
{
    c.Execute("DELETE FROM ACD_QueueAgent WHERE QueueID = ? AND AgentNumber = ?", {queueId, agentNumber});
}

Recordset CreateAgent(Connection& c, const std::string& loginName, const std::string& displayName,
                      const std::string& personalQueueId)
{
    if (!c.Query("SELECT 1 FROM ACD_Agent WHERE LoginName = ?", {loginName}).Empty()) return {};
    const std::int32_t number = NextNumber(c, "SELECT MAX(AgentNumber) FROM ACD_Agent");
    c.Execute("INSERT INTO ACD_Agent (AgentNumber, LoginName, DisplayName, PersonalQueueID) VALUES (?, ?, ?, ?)",
              {number, loginName, displayName, personalQueueId.empty() ? Value() : Value(personalQueueId)});
    return c.Query(std::string("SELECT ") + kAgentColumns + " FROM ACD_Agent WHERE AgentNumber = ?", {number});
}

Recordset SelectAllAgents(Connection& c)
{
    return c.Query(std::string("SELECT ") + kAgentColumns + " FROM ACD_Agent ORDER BY AgentNumber");
}

Recordset SelectQueueAgents(Connection& c, const std::string& queueId)
{
    return c.Query(std::string("SELECT a.AgentNumber, a.LoginName, a.DisplayName, a.PersonalQueueID, a.AgentType, "
                               "a.Properties FROM ACD_Agent a JOIN ACD_QueueAgent m ON m.AgentNumber = a.AgentNumber "
                               "WHERE m.QueueID = ? ORDER BY a.AgentNumber"),
                   {queueId});
}

void DeleteAgent(Connection& c, std::int32_t agentNumber)
{
    c.Execute("DELETE FROM ACD_QueueAgent WHERE AgentNumber = ?", {agentNumber});
    c.Execute("DELETE FROM ACD_Agent WHERE AgentNumber = ?", {agentNumber});
}

void SetAgentDisplayName(Connection& c, std::int32_t agentNumber, const std::string& displayName)
{
    c.Execute("UPDATE ACD_Agent SET DisplayName = ? WHERE AgentNumber = ?", {displayName, agentNumber});
}

Recordset GetWorkstation(Connection& c, const std::string& name)
{
    if (c.Query("SELECT 1 FROM ACD_Workstation WHERE Name = ?", {name}).Empty())
        c.Execute("INSERT INTO ACD_Workstation (Name) VALUES (?)", {name});
    else
        c.Execute("UPDATE ACD_Workstation SET Deleted = NULL WHERE Name = ?", {name});
    return c.Query("SELECT Name, Address, DisplayName, Properties FROM ACD_Workstation WHERE Name = ?", {name});
}

std::int32_t GetHostNumber(Connection& c, const std::string& hostName)
{
    const Recordset rs = c.Query("SELECT HostNumber FROM ACD_Host WHERE HostName = ?", {hostName});
    if (!rs.Empty()) return rs[0][0].AsInt32();
    const std::int32_t number = NextNumber(c, "SELECT MAX(HostNumber) FROM ACD_Host");
    c.Execute("INSERT INTO ACD_Host (HostNumber, HostName) VALUES (?, ?)", {number, hostName});
    return number;
}

void CloseSessions(Connection& c, std::int32_t hostNumber, double now)
{
    c.Execute("UPDATE ACD_AgentSession SET SessionEnd = ? WHERE HostNumber = ? AND SessionEnd IS NULL "
              "AND Restorable = 0",
              {now, hostNumber});
    c.Execute("UPDATE ACD_CustomerSession SET SessionEnd = ? WHERE HostNumber = ? AND SessionEnd IS NULL "
              "AND Restorable = 0",
              {now, hostNumber});
}

LastSessionIds GetLastSessionIds(Connection& c)
{
    LastSessionIds ids;
    const Recordset a = c.Query("SELECT MAX(SessionNumber) FROM ACD_AgentSession");
    const Recordset s = c.Query("SELECT MAX(SessionNumber) FROM ACD_CustomerSession");
    if (!a[0][0].IsNull()) ids.agentSession = a[0][0].AsInt32();
    if (!s[0][0].IsNull()) ids.customerSession = s[0][0].AsInt32();
    return ids;
}

void AddAgentSessionEx(Connection& c, const AgentSessionRow& r)
{
    const Recordset agent = c.Query("SELECT AgentNumber FROM ACD_Agent WHERE LoginName = ?", {r.loginName});
    c.Execute("INSERT INTO ACD_AgentSession (SessionNumber, SessionID, SessionType, SessionStart, Address, "
              "WorkstationName, AgentNumber, HostNumber, Restorable, Properties) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
              {r.sessionNumber, r.sessionId, r.sessionType, r.sessionStart, r.address, r.workstationName,
               agent.Empty() ? Value() : agent[0][0], r.hostNumber, Flag(r.restorable), TextOrNull(r.properties)});
}

void AddCustomerSessionEx(Connection& c, const CustomerSessionRow& r)
{
    c.Execute("INSERT INTO ACD_CustomerSession (SessionNumber, SessionID, CustomerID, Address, Properties, "
              "SessionType, SessionStart, QueueID, HostNumber, Priority, RestoreOrder, Restorable) "
              "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, 0, ?)",
              {r.sessionNumber, r.sessionId, r.customerId, r.address, TextOrNull(r.properties), r.sessionType,
               r.sessionStart, r.queueId.empty() ? Value() : Value(r.queueId), r.hostNumber, r.priority,
               Flag(r.restorable)});
}

void CloseAgentSession(Connection& c, std::int32_t sessionNumber, double eventTime)
{
    c.Execute("UPDATE ACD_AgentSession SET SessionEnd = ? WHERE SessionNumber = ? AND SessionEnd IS NULL",
              {eventTime, sessionNumber});
}

void CloseCustomerSession(Connection& c, std::int32_t sessionNumber, double eventTime)
{
    c.Execute("UPDATE ACD_CustomerSession SET SessionEnd = ?, RestoreOrder = 0, ActivationTime = NULL "
              "WHERE SessionNumber = ? AND SessionEnd IS NULL",
              {eventTime, sessionNumber});
}

void TerminateRequest(Connection& c, std::int32_t sessionNumber, double eventTime)
{
    CloseCustomerSession(c, sessionNumber, eventTime);
    c.Execute("UPDATE ACD_CustomerSession SET Restorable = 0 WHERE SessionNumber = ?", {sessionNumber});
}

void SetQueueId(Connection& c, std::int32_t sessionNumber, const std::string& queueId)
{
    c.Execute("UPDATE ACD_CustomerSession SET QueueID = ? WHERE SessionNumber = ?",
              {queueId.empty() ? Value() : Value(queueId), sessionNumber});
}

void SetRestorableAgentSession(Connection& c, std::int32_t sessionNumber, bool restorable)
{
    c.Execute("UPDATE ACD_AgentSession SET Restorable = ? WHERE SessionNumber = ?", {Flag(restorable), sessionNumber});
}

void SetRestorableCustomerSession(Connection& c, std::int32_t sessionNumber, bool restorable)
{
    c.Execute("UPDATE ACD_CustomerSession SET Restorable = ? WHERE SessionNumber = ?",
              {Flag(restorable), sessionNumber});
}

void SetAgentSessionProperties(Connection& c, std::int32_t sessionNumber, const std::string* text)
{
    c.Execute("UPDATE ACD_AgentSession SET Properties = ? WHERE SessionNumber = ?", {TextOrNull(text), sessionNumber});
}

void SetCustomerSessionProperties(Connection& c, std::int32_t sessionNumber, const std::string* text)
{
    c.Execute("UPDATE ACD_CustomerSession SET Properties = ? WHERE SessionNumber = ?",
              {TextOrNull(text), sessionNumber});
}

void SetAgentSessionAddress(Connection& c, std::int32_t sessionNumber, const std::string& address)
{
    c.Execute("UPDATE ACD_AgentSession SET Address = ? WHERE SessionNumber = ?", {address, sessionNumber});
}

void SetCustomerSessionAddress(Connection& c, std::int32_t sessionNumber, const std::string& address)
{
    c.Execute("UPDATE ACD_CustomerSession SET Address = ? WHERE SessionNumber = ?", {address, sessionNumber});
}

Recordset GetAgentSessionProperties(Connection& c, std::int32_t sessionNumber)
{
    return c.Query("SELECT Properties FROM ACD_AgentSession WHERE SessionNumber = ?", {sessionNumber});
}

Recordset GetCustomerSessionProperties(Connection& c, std::int32_t sessionNumber)
{
    return c.Query("SELECT Properties FROM ACD_CustomerSession WHERE SessionNumber = ?", {sessionNumber});
}

void AddEvent(Connection& c, const EventRow& r)
{
    // History is written most often of all: the statement stays prepared on the connection.
    // The database numbers the event (EventID).
    c.Cached("INSERT INTO ACD_Events (EventTime, State, AgentNumber, AgentSessionNumber, CustomerSessionNumber, "
             "QueueNumber) VALUES (?, ?, ?, ?, ?, ?)")
        .Execute({r.eventTime, r.state, NumberOrNull(r.agentNumber), NumberOrNull(r.agentSessionNumber),
               NumberOrNull(r.customerSessionNumber), NumberOrNull(r.queueNumber)});
}

std::int32_t StateKindBits(StateTable table)
{
    switch (table) {
    case StateTable::Agent: return 0x20000000;
    case StateTable::AgentSession: return 0x10000000;
    case StateTable::CustomerSession: return 0x40000000;
    }
    return 0;
}

const char* StateTableName(StateTable table)
{
    switch (table) {
    case StateTable::Agent: return "ACD_AgentStateID";
    case StateTable::AgentSession: return "ACD_AgentSessionStateID";
    case StateTable::CustomerSession: return "ACD_CustomerSessionStateID";
    }
    return "";
}

std::int32_t RegisterState(Connection& c, StateTable table, const std::string& name, const std::string& displayName)
{
    const std::string tableName = StateTableName(table);
    const std::string key = Platform::Utf16ToUtf8(FoldRegistryKey(Platform::Utf8ToUtf16(name)));
    const Recordset known = c.Query("SELECT StateID FROM " + tableName + " WHERE NameKey = ?", {key});
    if (!known.Empty()) {
        const std::int32_t id = known[0][0].AsInt32();
        if (!displayName.empty())
            c.Execute("UPDATE " + tableName + " SET DisplayName = ? WHERE StateID = ?", {displayName, id});
        return id;
    }
    const std::int32_t bits = StateKindBits(table);
    const Recordset highest = c.Query("SELECT MAX(StateID) FROM " + tableName);
    const std::int32_t n = highest[0][0].IsNull() ? 1 : (highest[0][0].AsInt32() & ~bits) + 1;
    const std::int32_t id = bits | n;
    c.Execute("INSERT INTO " + tableName + " (StateID, Name, NameKey, DisplayName) VALUES (?, ?, ?, ?)",
              {id, name, key, displayName.empty() ? Value() : Value(displayName)});
    return id;
}

} // namespace KELvo::Acd::Procedures
