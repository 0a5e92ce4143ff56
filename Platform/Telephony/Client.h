// The client object model: the telephony object a client makes (ITTAPI), its addresses
// (one per line of the loaded providers), their calls and the events it hands its sink.
//
// Initialize starts the provider host (Platform/Telephony/ProviderHost.h) on the calling
// thread when this is the process's first telephony object. Each telephony object has a
// delivery thread of its own: provider messages are queued there, never blocking the
// provider's thread, and turned into events in the order they came, filtered by the
// object's event filter.
#pragma once
#include "Platform/Telephony/Telephony.h"

namespace Platform::Telephony {

HRESULT CreateTapiObject(ITTAPI** tapi);

// The call state a client sees for a line call state and its mode. reported: the call
// was already reported disconnected (an idle call then reports nothing: valid false).
struct ClientCallState {
    bool valid;
    CALL_STATE state;
    CALL_STATE_EVENT_CAUSE cause;
};
ClientCallState MapClientCallState(DWORD lineState, DWORD mode, bool reported);
// The client's HRESULT for a line error code.
HRESULT HresultFromLineError(LONG error);

} // namespace Platform::Telephony
