// The per-client object a connected desktop owns (ILineGate): its line set, its event
// filter and do-not-disturb, and the delivery of its notifications to the desktop's sinks.
//
// Events reach the object on the sources' threads and become tasks on its intake queue,
// which run one at a time under the object lock; notifications leave through a second,
// delivery queue, whose tasks call the desktop without any lock of the object, so that a
// slow desktop never holds up the intake.
#pragma once
#include "Components/CallAssistant/LineGate/LineGateManager.h"

namespace KELvo::LineGate {

// The new object, started from the record; its start-up failure is the result.
HRESULT CreateLineGateClient(const ClientStartRecord& start, ILineGate** client);

// How often a desktop that answers busy is called again with the same notification (every
// 200 ms) before the notification is given up.
inline constexpr unsigned kRetryLimit = 300;

} // namespace KELvo::LineGate
