// What a media stream provider hands the client object model through
// ITMSPAddress::GetEvent: one record per call, the stream and terminal it names counted
// for the receiver, who releases them.
//
// GetEvent takes the buffer's size in *size: S_OK with a record written and *size its
// size; S_FALSE when no event waits; TAPI_E_NOTENOUGHMEMORY with *size the size needed.
// The MSP signals the event object given to Initialize (ISynchronize::Signal) whenever an
// event waits; the client drains them in order on its delivery thread.
#pragma once
#include "Platform/Telephony/Telephony.h"

namespace Platform::Telephony {

enum MSP_CALL_EVENT {
    CALL_NEW_STREAM = 0, CALL_STREAM_FAIL = 1, CALL_TERMINAL_FAIL = 2, CALL_STREAM_NOT_USED = 3,
    CALL_STREAM_ACTIVE = 4, CALL_STREAM_INACTIVE = 5
};

enum MSP_CALL_EVENT_CAUSE {
    CALL_CAUSE_UNKNOWN = 0, CALL_CAUSE_BAD_DEVICE = 1, CALL_CAUSE_CONNECT_FAIL = 2, CALL_CAUSE_LOCAL_REQUEST = 3,
    CALL_CAUSE_REMOTE_REQUEST = 4, CALL_CAUSE_MEDIA_TIMEOUT = 5, CALL_CAUSE_MEDIA_RECOVERED = 6,
    CALL_CAUSE_QUALITY_OF_SERVICE = 7
};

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
