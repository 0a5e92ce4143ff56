// What happens to an agent session whose binding to a line failed: the error chooses the
// message that is written to the event log and shown to the agent, the session's state
// and the reason it is closed with; the close itself follows after a delay (the agent's
// desktop shows the state meanwhile) and is retried while the distributor refuses it.
#pragma once
#include "Components/Acd/QueueEngine/QueueEngine.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace KELvo::Acd {

// Immediate: on the distributor's notification thread; deferred: the "Ex" session types,
// bound on the thread pool through the agent's proxy line.
enum class BindingPath { Immediate, Deferred };

// How often a refused close is tried again before the monitor gives up on the session.
inline constexpr int kCloseRetries = 60;

// The message id reported for an error of the binding.
Platform::HRESULT ReportedMessageId(Platform::HRESULT error, BindingPath path);
// The close reason that goes with a reported message id.
std::int32_t CloseReasonOf(Platform::HRESULT messageId);
// The agent-session state shown for a reported message id.
std::u16string_view FailureStateName(Platform::HRESULT messageId, BindingPath path);

// The binding's facts that the texts quote.
struct CFailureFacts {
    std::u16string phoneAddress;  // the phone the binding tried
    std::u16string workstation;   // the session's workstation
    std::u16string currentOwner;  // the agent already on that phone, for 0x80040555
};

// Shows the failure state on the session, writes the warning under "ACD Agent Handler"
// and schedules the delayed close on the module's timer queue. Returns the reported id.
Platform::HRESULT ReportBindingFailure(IACDAgentSession* session, Platform::HRESULT error,
                                       std::u16string_view description, BindingPath path, const CFailureFacts& facts);

} // namespace KELvo::Acd
