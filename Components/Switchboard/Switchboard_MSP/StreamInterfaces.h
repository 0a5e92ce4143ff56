// The interfaces between a stream and the terminal selected on it, inside the module only
// (those between an MSP call and its streams are the type library's): a terminal selected
// on a stream is connected to it, started with the stream's control while the data path is
// open and stopped when it closes.
#pragma once
#include "Components/Switchboard/Model/KELvoSwitchboard.h"
#include "Components/Switchboard/Switchboard_MSP/KELvoTapiEx.h"
#include "Components/Switchboard/Switchboard_MSP/SampleInterfaces.h"
#include "Platform/Com/Bstr.h"
#include "Platform/Telephony/Msp.h"

namespace KELvo::Msp {

using Platform::Telephony::ITStream;
using Platform::Telephony::ITTerminal;
using Platform::Telephony::MSP_CALL_EVENT;
using Platform::Telephony::MSP_CALL_EVENT_CAUSE;
using Platform::Telephony::TERMINAL_DIRECTION;
using Platform::Telephony::TD_CAPTURE;
using Platform::Telephony::TD_RENDER;

// What a started terminal may ask of its stream.
struct _IStreamControl : Platform::IUnknown {
    static constexpr Platform::GUID iid = Platform::MakeGuid("{6B0C9E54-3B0D-4E53-9C8A-0D5C1E2B7A41}");
    virtual HRESULT Stop() = 0;
    virtual HRESULT Start() = 0;
    virtual HRESULT EndOfStream() = 0;
    virtual HRESULT IsActive(Platform::VARIANT_BOOL* active) = 0;
    virtual HRESULT GetSamplesSink(_ISamplesSink** sink) = 0;

protected:
    ~_IStreamControl() = default;
};

// The terminal's side of a selection.
struct _IStreamConnector : Platform::IUnknown {
    static constexpr Platform::GUID iid = Platform::MakeGuid("{6B0C9E55-3B0D-4E53-9C8A-0D5C1E2B7A41}");
    virtual HRESULT Connect(_IStreamConnectionInit* stream) = 0;
    virtual HRESULT Disconnect() = 0;
    virtual HRESULT Start(_IStreamControl* control) = 0;
    virtual HRESULT Stop() = 0;

protected:
    ~_IStreamConnector() = default;
};

} // namespace KELvo::Msp
