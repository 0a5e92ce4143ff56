// The distributor's procedures, written once in C++ over Platform/Db. Each function is the
// body of one procedure: it runs on the connection it is given, inside the caller's
// transaction (RunAcdProcedure opens one when none is open). Output parameters are return
// values; procedures that return rows give the Recordset, and an empty one where the
// procedure found nothing (the caller decides which error that is). Texts are UTF-8; dates
// are OLE dates in the distributor's local time, which the caller passes wherever the
// procedure needs "now", so rows follow the distributor's clock.
#pragma once
#include "Platform/Db/Db.h"

#include <cstdint>
#include <string>

namespace KELvo::Acd::Procedures {

using Platform::Db::Connection;
using Platform::Db::Recordset;

// Runs `body(connection)` as one procedure: in a transaction of its own (retried on a busy
// database) or, when the connection already has a transaction open, inside it.
template <class Body>
auto RunAcdProcedure(Connection& connection, Body&& body)
{
    if (connection.InTransaction()) return body(connection);
    return Platform::Db::RunProcedure(connection, std::forward<Body>(body));
}

// The default agent-selection algorithm every new queue starts with.
inline constexpr const char* kDefaultPrioritizer = "{8A88FEA7-B8EC-4525-8280-08E996438C79}";

// ACD_AddQueue: adds a queue with the next free QueueNumber, enabled, of type 0, and gives
// its row; no row when the identifier is in use (deleted queues included, since their
// history keeps the identifier).
Recordset AddQueue(Connection& c, const std::string& displayName, const std::string& prioritizer,
                   const std::string& queueId);
// ACD_RemoveQueue: marks the queue deleted at `now`, drops its memberships and clears the
// personal-queue link of its owner.
void RemoveQueue(Connection& c, const std::string& queueId, double now);
// ACD_SetQueueDisplayName: gives the result row count 1; 0 when the queue is missing or
// deleted.
std::int64_t SetQueueDisplayName(Connection& c, const std::string& queueId, const std::string& displayName);
// ACD_SetPrioritizer: sets the algorithm and its settings.
void SetPrioritizer(Connection& c, const std::string& queueId, const std::string& prioritizer,
                    const std::string& data);
// ACD_AddAgent, ACD_RemoveAgent: queue membership (adding twice keeps one row).
void AddAgent(Connection& c, std::int32_t agentNumber, const std::string& queueId);
void RemoveAgent(Connection& c, std::int32_t agentNumber, const std::string& queueId);
// ACD_CreateAgent: adds an agent with the next free AgentNumber and gives its row; no row
// when the login name is in use. An empty personal queue identifier stores NULL.
Recordset CreateAgent(Connection& c, const std::string& loginName, const std::string& displayName,
                      const std::string& personalQueueId);
// ACD_SelectAllAgents, ACD_SelectQueueAgents: agent rows by AgentNumber.
Recordset SelectAllAgents(Connection& c);
Recordset SelectQueueAgents(Connection& c, const std::string& queueId);
// ACD_DeleteAgent: removes the agent and its memberships.
void DeleteAgent(Connection& c, std::int32_t agentNumber);
// ACD_SetAgentDisplayName.
void SetAgentDisplayName(Connection& c, std::int32_t agentNumber, const std::string& displayName);
// ACD_GetWorkstation: the workstation of that name, added (without address or display
// name) when missing and brought back when it was deleted.
Recordset GetWorkstation(Connection& c, const std::string& name);

// ACD_GetHostNumber: this host's number, its row added when missing.
std::int32_t GetHostNumber(Connection& c, const std::string& hostName);
// ACD_CloseSessions: ends, at `now`, the open sessions of this host that are not
// restorable (those of a distributor that stopped without ending them).
void CloseSessions(Connection& c, std::int32_t hostNumber, double now);
// ACD_GetLastSessionIDs: the highest agent- and customer-session numbers in use (0 when
// none), so that numbers continue after a restart.
struct LastSessionIds {
    std::int32_t agentSession = 0;
    std::int32_t customerSession = 0;
};
LastSessionIds GetLastSessionIds(Connection& c);

// ACD_AddAgentSessionEx: the agent is found by login name (NULL AgentNumber when unknown).
struct AgentSessionRow {
    std::string sessionId, loginName, sessionType;
    double sessionStart = 0;
    bool restorable = false;
    std::string workstationName;
    std::int32_t hostNumber = 0;
    std::string address;
    const std::string* properties = nullptr; // null: NULL
    std::int32_t sessionNumber = 0;
};
void AddAgentSessionEx(Connection& c, const AgentSessionRow& row);
// ACD_AddCustomerSessionEx.
struct CustomerSessionRow {
    std::string sessionId, customerId, sessionType;
    double sessionStart = 0;
    bool restorable = false;
    std::string queueId;
    std::int32_t hostNumber = 0;
    std::int32_t priority = 0;
    std::string address;
    const std::string* properties = nullptr; // null: NULL
    std::int32_t sessionNumber = 0;
};
void AddCustomerSessionEx(Connection& c, const CustomerSessionRow& row);
// ACD_CloseAgentSession, ACD_CloseCustomerSession: set SessionEnd (an ended session keeps
// its first end). Closing a customer session also ends its persisted waiting.
void CloseAgentSession(Connection& c, std::int32_t sessionNumber, double eventTime);
void CloseCustomerSession(Connection& c, std::int32_t sessionNumber, double eventTime);
// TerminateRequest: ends a restored request that cannot continue (as closing it, and it is
// no longer restorable).
void TerminateRequest(Connection& c, std::int32_t sessionNumber, double eventTime);
// ACD_SetQueueID: moves a customer session to another queue.
void SetQueueId(Connection& c, std::int32_t sessionNumber, const std::string& queueId);
// ACD_SetRestorableAS, ACD_SetRestorableCS.
void SetRestorableAgentSession(Connection& c, std::int32_t sessionNumber, bool restorable);
void SetRestorableCustomerSession(Connection& c, std::int32_t sessionNumber, bool restorable);
// ACD_SetAgentSessionProperties, ACD_SetCustomerSessionProperties, ACD_SetAgentSessionAddress,
// ACD_SetCustomerSessionAddress. A null text stores NULL.
void SetAgentSessionProperties(Connection& c, std::int32_t sessionNumber, const std::string* text);
void SetCustomerSessionProperties(Connection& c, std::int32_t sessionNumber, const std::string* text);
void SetAgentSessionAddress(Connection& c, std::int32_t sessionNumber, const std::string& address);
void SetCustomerSessionAddress(Connection& c, std::int32_t sessionNumber, const std::string& address);
// ACD_GetAgentSessionProperties, ACD_GetCustomerSessionProperties (for the statistics
// module): the Properties column of the session; no row when the session is unknown.
Recordset GetAgentSessionProperties(Connection& c, std::int32_t sessionNumber);
Recordset GetCustomerSessionProperties(Connection& c, std::int32_t sessionNumber);

// ACD_AddEvent: one history row; a number of 0 is stored as NULL.
struct EventRow {
    std::int32_t agentNumber = 0, agentSessionNumber = 0, customerSessionNumber = 0, queueNumber = 0;
    std::int32_t state = 0;
    double eventTime = 0;
};
void AddEvent(Connection& c, const EventRow& row);

// The kinds of state registers and their identifier bits: a registration gives kind | n,
// n one above the kind's highest.
enum class StateTable { Agent = 0, AgentSession = 1, CustomerSession = 2 };
std::int32_t StateKindBits(StateTable table);
const char* StateTableName(StateTable table);
// ACD_RegisterAgentState, ACD_RegisterAgentSessionState, ACD_RegisterCustomerSessionState:
// the identifier of the name (matched without regard to case); a new name gets the next
// identifier; a known one keeps its identifier and takes the display name when it is not
// empty.
std::int32_t RegisterState(Connection& c, StateTable table, const std::string& name, const std::string& displayName);

} // namespace KELvo::Acd::Procedures
