// Process-wide state of the ACD client accessor: the number of live agent wrappers, the
// custom agent states the administrator configures under the ACD key (kept while an agent
// wrapper lives), and the identifiers of the customer-session state "Schedule" and the
// agent-session state "Ended".
//
// Registry, below the suite's ACD key: "IdentifyWorkstation" (REG_DWORD, missing or of
// another type: 1), "CustomStatesCount" (REG_DWORD; missing or 0: no custom states) and
// "StateName0" … "StateName<N-1>" (REG_SZ or REG_EXPAND_SZ, at most 1023 characters).
#pragma once
#include "Components/Acd/QueueEngine/QueueEngine.h"
#include "Platform/Com/Variant.h"

#include <cstdint>
#include <string>
#include <vector>

namespace KELvo::Acd::Desk {

inline constexpr char kAcdKey[] = "ACD";

// Counts an agent wrapper in; the first one builds the custom-state list (as the server).
// A failure of the build raises it and leaves the count as it was.
void CountAgentWrapperIn();
// Counts one out; the last one discards the list.
void CountAgentWrapperOut();

// The list as name, identifier-in-decimal pairs; E_FAIL "Assertion failed - m_pVector"
// while no agent wrapper lives.
Platform::Variant CustomStateList();

// The customer-session state "Schedule" as registered when the list was last built; 0
// before that.
std::int32_t ScheduleStateId();
// The agent-session state "Ended", registered through the connection on first need.
std::int32_t EndedStateId(IACDConnection* connection);

// "IdentifyWorkstation"; a missing key raises its Win32 error.
bool IdentifyWorkstation();

} // namespace KELvo::Acd::Desk
