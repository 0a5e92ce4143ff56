// Reading the alert configuration text: the alert types ("AT": a name and its colour "AC")
// and, per counter of the agents ("AN"), the queues ("QU") and the call centre ("CA"), one
// clause per alert type with its bounds "Mi" and "Ma". A text that does not load is
// reported to the event log once; the clauses read before the fault stay.
#pragma once
#include "Components/Acd/AlarmDesk/AlertModel.h"
#include "Platform/Com/Bstr.h"

#include <string_view>

namespace KELvo::Acd {

class CCounterRegistry;

// The event source of the alert service.
inline constexpr std::string_view kAlertServiceEventSource = "Kelvo Alert Service";
inline constexpr std::uint32_t kAlertServiceLoadingEventId = 0xC0040200;

// Adds the clauses of the text to the configuration, with keys of the registry's strings.
// Never raises.
void LoadAlertConfiguration(const Platform::Bstr& text, CAlertConfiguration& configuration,
                            CCounterRegistry& registry);

} // namespace KELvo::Acd
