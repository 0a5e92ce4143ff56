// The MSP call: one per telephony call, aggregated into the client's call object. It gives
// the client the call's two fixed audio streams (capture and render, made together on first
// use) and the suite's clients the virtual PBX call behind the telephony call (found by the
// GUID text the provider publishes as the call's device-specific data). Its streams report
// through a small forwarder into the address's event queue; the forwarder is cut off when
// the call is shut down, so streams that still hold it reach no one.
#pragma once
#include "Components/Common/Module/ModuleLock.h"
#include "Components/Switchboard/Model/KELvoSwitchboard.h"
#include "Components/Switchboard/Switchboard_MSP/KELvoTapiEx.h"
#include "Platform/Com/DispatchTable.h"
#include "Platform/Com/Object.h"
#include "Platform/Com/ObjectSafety.h"
#include "Platform/Telephony/Telephony.h"

#include <mutex>

namespace KELvo::Msp {

using Platform::HRESULT;
using Platform::Telephony::ITStream;
using Platform::Telephony::ITStreamControl;
using Platform::Telephony::ITTerminal;
using Platform::Telephony::MSP_CALL_EVENT;
using Platform::Telephony::MSP_CALL_EVENT_CAUSE;
using Platform::Telephony::TERMINAL_DIRECTION;

class CSwitchboardAddress;
class CSwitchboardCall;

// The call's event sink as its streams hold it.
class CEventProxy final : public Platform::ComObject<CEventProxy, IMSPEventSink> {
public:
    static constexpr bool aggregatable = false;
    explicit CEventProxy(CSwitchboardCall* call) : call_(call) {}
    HRESULT PostEvent(MSP_CALL_EVENT type, MSP_CALL_EVENT_CAUSE cause, ITStream* stream, ITTerminal* terminal,
                      HRESULT error) override;
    // No event reaches the address once this returns.
    void Disconnect();

private:
    // First, so that it goes last: the module stays loaded while any of the object runs.
    CModuleLock moduleLock_;
    std::mutex lock_;
    CSwitchboardCall* call_;
};

class CSwitchboardCall final
    : public Platform::ComObject<CSwitchboardCall, Platform::DispatchImpl<ISwitchboardCallAccess>,
                                 Platform::Via<Platform::IDispatch, Platform::DispatchImpl<ISwitchboardCallAccess>>,
                                 Platform::DispatchImpl<ITStreamControl>,
                                 Platform::ObjectSafetyImpl<CSwitchboardCall>> {
public:
    // The address makes its calls and outlives them (the client holds it as long as them).
    CSwitchboardCall(std::int32_t call, CSwitchboardAddress* address) : call_(call), address_(address) {}
    ~CSwitchboardCall();

    // The call behind an access interface, when it is one of ours; null otherwise.
    static CSwitchboardCall* FromAccess(ISwitchboardCallAccess* access);

    // ITStreamControl
    HRESULT CreateStream(std::int32_t mediaType, TERMINAL_DIRECTION direction, ITStream** stream) override;
    HRESULT RemoveStream(ITStream* stream) override;
    HRESULT EnumerateStreams(Platform::Telephony::IEnumStream** streams) override;
    HRESULT get_Streams(Platform::Variant* streams) override;

    // ISwitchboardCallAccess: S_FALSE with null when no virtual PBX call belongs to the call.
    HRESULT get_SwitchboardCall(ISwitchboardCall** call) override;

    // The address's ShutdownMSPCall: events are cut off and both streams shut down; the
    // streams stay, so enumerations still list them.
    void Shutdown();

private:
    // First, so that it goes last: the module stays loaded while any of the object runs.
    CModuleLock moduleLock_;
    friend class CEventProxy;
    // Makes the event proxy and both streams when there are none; failures raised, and
    // leave no stream.
    void EnsureStreams();

    const std::int32_t call_;
    CSwitchboardAddress* const address_;
    std::mutex lock_;
    Platform::ComPtr<ITStream> render_;
    Platform::ComPtr<ITStream> capture_;
    Platform::ComPtr<CEventProxy> proxy_;
};

} // namespace KELvo::Msp
