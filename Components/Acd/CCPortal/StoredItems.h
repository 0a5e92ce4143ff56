// How the call-center facade keeps agent buttons, supervisor statuses and queue exit codes
// in the distributor's objects. Clients see them as lists of state ids, which are valid
// for one distributor only; the objects keep XML records of the state names, so that the
// lists survive a renumbering of the states, and every read registers the names again to
// learn today's ids. The agent and queue item handlers apply one entry of a change
// document to an existing agent or queue.
#pragma once
#include "Components/Acd/QueueEngine/QueueEngine.h"
#include "Components/Common/PropertyMap/PropertyMap.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace KELvo::Acd::Portal {

class CFacadeEnvironment;

// Element names shared by the writers and readers of the record lists.
inline constexpr std::u16string_view kAgentButtonsElement = u"agent_buttons";
inline constexpr std::u16string_view kAgentButtonElement = u"agent_button";
inline constexpr std::u16string_view kStatusesElement = u"statuses";
inline constexpr std::u16string_view kStatusElement = u"status";
inline constexpr std::u16string_view kExitCodesElement = u"QueueExitCodes";
inline constexpr std::u16string_view kExitCodeElement = u"QueueExitCode";

enum class RecordList {
    AgentButtons,       // "agent_buttons" of an agent or of the connection
    SupervisorStatuses, // "supervisor_statuses" of the connection
    ExitCodes,          // "QueueExitCodes" of a queue
};

struct StateRecord {
    std::u16string name;
    std::u16string display;
};

// The stored text of the records. Agent buttons and statuses stand in state-name order,
// one per name (a later one replacing an earlier); exit codes keep the order given, each
// with the queue's identifier and the state id beside it.
std::u16string WriteRecordList(RecordList kind, const std::vector<StateRecord>& records, std::u16string_view queueId = {},
                               const std::vector<std::int32_t>& ids = {});
// The records of a stored text, in stored order. Raises the reader's errors, and 0x80041006
// for a record of another version than 2.
std::vector<StateRecord> ReadRecordList(RecordList kind, std::u16string_view text);

// The document form of a stored list: the text of a map with one Int per record, named by
// the id the distributor gives the record's name now. An empty or broken stored value, or a
// name the distributor refuses, gives the empty text.
std::u16string StateIdListText(IACDConnection* connection, RecordList kind, const Platform::Variant& stored);

// The stored form of a document list of ids (agent states, or customer-session states for
// exit codes), looked up in the distributor; an empty text or an empty map gives an empty
// value. Raises a non-Int item and the distributor's failures.
Platform::Variant StoredStateList(IACDConnection* connection, RecordList kind, std::u16string_view idListText,
                                  std::u16string_view queueId = {});

// What the caller may see and change of the items that hold secrets.
struct CallerRights {
    bool administrator = false;
};

// Whether an option is a secret only administrators see and set: an agent's "PIN".
bool IsAgentSecret(std::u16string_view option);

// Apply one entry of a change document to the agent or queue; fields that fail are written
// into result as Int HRESULTs under their names, and an option that cannot be applied at
// all raises (the entry fails as a whole).
void ApplyAgentFields(IACDConnection* connection, IACDAgent* agent, CPropertyMap& entry, CPropertyMap& result,
                      const CallerRights& rights);
void ApplyQueueFields(IACDConnection* connection, IACDQueue* queue, CPropertyMap& entry, CPropertyMap& result);
// The options of an "OP" node, applied in order.
void ApplyAgentOptions(IACDConnection* connection, IACDAgent* agent, CPropertyMap& options, CPropertyMap& result,
                       const CallerRights& rights);
void ApplyQueueOptions(IACDConnection* connection, IACDQueue* queue, CPropertyMap& options);

// The "Extension" of an agent as the document shows it: the dialable address the user
// locator holds for the agent's identifier as a logon name; empty when there is none.
std::u16string AgentExtension(const CFacadeEnvironment& environment, IACDAgent* agent);

} // namespace KELvo::Acd::Portal
