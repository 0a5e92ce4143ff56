// The interfaces between an MSP call, its streams and the terminals selected on them, inside
// the module only. A stream is initialised and shut down by its call and reports through the
// call's event sink; a terminal selected on a stream is connected to it, started with the
// stream's control while the data path is open and stopped when it closes.
#pragma once
#include "Components/Switchboard/Model/KELvoSwitchboard.h"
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

struct IMSPEventSink : Platform::IUnknown {
    static constexpr Platform::GUID iid = Platform::MakeGuid("{82B4F8AE-7C65-4AD4-8EEC-9CC14E34D244}");
    virtual HRESULT PostEvent(MSP_CALL_EVENT type, MSP_CALL_EVENT_CAUSE cause, ITStream* stream,
                              ITTerminal* terminal, HRESULT error) = 0;

protected:
    ~IMSPEventSink() = default;
};

struct IMSPStreamInit : Platform::IUnknown {
    static constexpr Platform::GUID iid = Platform::MakeGuid("{38B6D696-12A9-4C8D-80B1-7C67E35ABF9C}");
    virtual HRESULT Initialize(ISwitchboardCall* call, const Platform::Bstr& name, IMSPEventSink* sink,
                               TERMINAL_DIRECTION direction) = 0;
    virtual HRESULT Shutdown() = 0;

protected:
    ~IMSPStreamInit() = default;
};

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
