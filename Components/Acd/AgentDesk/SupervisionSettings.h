// The settings that shape the desktops, all read from the distributor: the registered agent
// statuses, the supervisor statuses an agent may not leave by himself, the agent buttons,
// the status on disconnect, the queue records and the queue exit codes. None is stored
// here; each is read when the Part of the facade that needs it runs.
#pragma once
#include "Components/Acd/AgentDesk/ClientDataXml.h"
#include "Components/Acd/QueueEngine/QueueEngine.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace KELvo::Acd::Desk {

// The registered agent statuses as flat triples {name, display name, id}; an empty display
// name shows the name. A malformed answer raises E_FAIL with the failed check.
StatusTable ReadRegisteredStatuses(IACDConnection* connection);

// The ids of the "supervisor_statuses" of the connection, each name registered; none when
// the value is not a non-empty string. A failed read or registration raises.
std::vector<std::int32_t> ReadSupervisorStatuses(IACDConnection* connection);

// The `statuses` text of the statuses the agent's buttons allow: the agent's own
// "agent_buttons", else the connection's, else "Ready" and "Not Ready"; each registered
// and shown with the distributor's display name, in order of name.
std::u16string AllowedStatusesText(IACDAgent* agent, IACDConnection* connection);

// The state an agent falls into when his desktop goes: "AgentLostConnectionStatus" of the
// connection registered, else the well-known "Connection Lost". False when none is known.
bool LostConnectionState(IACDConnection* connection, std::int32_t& state);

// A queue's record; a failed call raises.
QueueRecord ReadQueueRecord(IACDQueue* queue);

// Whether "KelvoExitCodes" of the connection lists the id, each listed id followed by
// "~;~". Any failure answers no.
bool IsListedExitCode(IACDConnection* connection, std::u16string_view id);
// The exit-code table from the queues of a new supervisor session.
ExitCodeTable ReadExitCodes(IACDConnection* connection);

// Whether a distributor agent belongs in the call-center picture: a login name that is
// empty or names the outbound IVR's agent does not.
bool IsCallCenterAgent(std::u16string_view loginName);

} // namespace KELvo::Acd::Desk
