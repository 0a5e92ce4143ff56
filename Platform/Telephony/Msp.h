// What a media stream provider hands the client object model through
// ITMSPAddress::GetEvent: one record per call, the stream and terminal it names counted
// for the receiver, who releases them.
//
// GetEvent takes the buffer's size in *size: S_OK with a record written and *size its
// size; TAPI_E_NOEVENT when no event waits; TAPI_E_NOTENOUGHMEMORY with *size the size needed.
// The MSP signals the event object given to Initialize (ISynchronize::Signal) whenever an
// event waits; the client drains them in order on its delivery thread.
#pragma once
#include "Platform/Telephony/Telephony.h"

namespace Platform::Telephony {

struct MSP_EVENT_INFO {
    DWORD dwSize;
    MSP_EVENT Event;
    std::int32_t hCall; // the call handle given to CreateMSPCall
    struct {
        MSP_CALL_EVENT Type;
        MSP_CALL_EVENT_CAUSE Cause;
        IUnknown* pStream;
        IUnknown* pTerminal;
        HRESULT hrError;
    } MSP_CALL_EVENT_INFO;
};

} // namespace Platform::Telephony
