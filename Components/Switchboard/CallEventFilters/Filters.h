// The four event filters and their pools. A line of the telephony event handler names a
// pool; the handler takes one filter per session and shows it every event of the session's
// call and hub. Held suspends a session while the other parties hold (and may stop it after
// a time), Disconnect stops one whose hub has no users left (and may report the held state),
// RAFilter steers a recording assistant by its owner and the third parties of the hub, and
// Dummy does nothing. Timers run on the module's timer queue.
#pragma once
#include "Components/Switchboard/CallEventFilters/CallEventFilters.h"
#include "Components/Switchboard/CallEventHub/KELvoTAPIContext.h"

namespace KELvo {

// The pools' creators (aggregation refused).
Platform::HRESULT CreateHeldFilterPool(Platform::IUnknown* outer, Platform::REFIID riid, void** ppv);
Platform::HRESULT CreateDummyFilterPool(Platform::IUnknown* outer, Platform::REFIID riid, void** ppv);
Platform::HRESULT CreateRAFilterPool(Platform::IUnknown* outer, Platform::REFIID riid, void** ppv);
Platform::HRESULT CreateDisconnectFilterPool(Platform::IUnknown* outer, Platform::REFIID riid, void** ppv);

// The key under which a recording assistant's owner scheduled the assistant's call.
inline constexpr const char16_t* kRecordingAssistantKey = u"{F6477794-D53B-44a2-A0C1-58C870E76828}";

} // namespace KELvo
