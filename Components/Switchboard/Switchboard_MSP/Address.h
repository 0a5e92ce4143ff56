// The MSP address: made by the telephony client, aggregated into its address object, for
// every telephony address of a virtual PBX line. It makes one MSP call per telephony call,
// queues the call events the calls' streams post until the client takes them (GetEvent),
// offers the media streaming terminal, and gives the suite's clients the virtual PBX line
// behind the address (resolved from the GUID text the line publishes as its device-specific
// data, once until Shutdown).
//
// All addresses of a process share one connection to the virtual PBX, made with the first
// and let go with the last; an address cannot be made while the virtual PBX is out of reach
// (E_OUTOFMEMORY), and the next one tries again.
#pragma once
#include "Components/Common/Module/ModuleLock.h"
#include "Components/Switchboard/Model/KELvoSwitchboard.h"
#include "Components/Switchboard/Switchboard_MSP/KELvoTapiEx.h"
#include "Platform/Com/DispatchTable.h"
#include "Platform/Com/Object.h"
#include "Platform/Com/ObjectSafety.h"
#include "Platform/Telephony/Msp.h"

#include <deque>
#include <functional>
#include <mutex>

namespace KELvo::Msp {

using Platform::HRESULT;
using Platform::Telephony::ITMSPAddress;
using Platform::Telephony::ITStream;
using Platform::Telephony::ITTerminal;
using Platform::Telephony::ITTerminalSupport;
using Platform::Telephony::MSP_CALL_EVENT;
using Platform::Telephony::MSP_CALL_EVENT_CAUSE;
using Platform::Telephony::TERMINAL_DIRECTION;

inline constexpr Platform::GUID CLSID_SwitchboardAddress = Platform::MakeGuid("{5914309C-1391-4144-8ED8-36B40A3326A7}");
inline constexpr Platform::GUID CLSID_ActiveObjectManager = Platform::MakeGuid("{40E4E710-0222-11D3-9601-00000101371B}");

// The process's connection to the virtual PBX: the first user makes it, the last one lets it go.
class CSwitchboardConnection {
public:
    // One more user; the first makes the connection (its failure raised, the count left as it was).
    static void Acquire();
    static void Release();
    // The virtual PBX of the connection; null while there is none.
    static Platform::ComPtr<IVirtualPBX> Switchboard();
    // For tests: how the connection reaches the virtual PBX (null: through the object
    // manager at "Switchboard", as in service), and how many users it has.
    using Connector = std::function<Platform::ComPtr<IVirtualPBX>()>;
    static void SetConnector(Connector connector);
    static std::uint32_t Users();
};

class CSwitchboardAddress final
    : public Platform::ComObject<CSwitchboardAddress, ITMSPAddress, Platform::DispatchImpl<ITTerminalSupport>,
                                 Platform::DispatchImpl<ISwitchboardLineAccess>,
                                 Platform::Via<Platform::IDispatch, Platform::DispatchImpl<ISwitchboardLineAccess>>,
                                 Platform::ObjectSafetyImpl<CSwitchboardAddress>> {
public:
    CSwitchboardAddress();
    ~CSwitchboardAddress();

    // The class object's creation: only aggregated (else E_FAIL); a failed construction,
    // the virtual PBX out of reach included, gives E_OUTOFMEMORY.
    static HRESULT Create(Platform::IUnknown* outer, Platform::REFIID riid, void** ppv);

    // ITMSPAddress
    HRESULT Initialize(Platform::IUnknown* event) override;
    HRESULT Shutdown() override;
    HRESULT CreateMSPCall(std::int32_t call, std::uint32_t reserved, std::uint32_t mediaType, Platform::IUnknown* outer,
                          Platform::IUnknown** streamControl) override;
    HRESULT ShutdownMSPCall(Platform::IUnknown* streamControl) override;
    HRESULT ReceiveTSPData(Platform::IUnknown* call, const std::uint8_t* buffer, std::uint32_t size) override;
    HRESULT GetEvent(std::uint32_t* size, std::uint8_t* buffer) override;

    // ITTerminalSupport
    HRESULT get_StaticTerminals(Platform::Variant* terminals) override;
    HRESULT EnumerateStaticTerminals(Platform::Telephony::IEnumTerminal** terminals) override;
    HRESULT get_DynamicTerminalClasses(Platform::Variant* classes) override;
    HRESULT EnumerateDynamicTerminalClasses(Platform::Telephony::IEnumTerminalClass** classes) override;
    HRESULT CreateTerminal(const Platform::Bstr& terminalClass, std::int32_t mediaType, TERMINAL_DIRECTION direction,
                           ITTerminal** terminal) override;
    HRESULT GetDefaultStaticTerminal(std::int32_t mediaType, TERMINAL_DIRECTION direction,
                                     ITTerminal** terminal) override;

    // ISwitchboardLineAccess
    HRESULT get_SwitchboardLine(ISwitchboardLine** line) override;

    // A call's event, queued for GetEvent; TAPI's event is signalled (under the queue lock).
    HRESULT PostEvent(std::int32_t call, MSP_CALL_EVENT type, MSP_CALL_EVENT_CAUSE cause, ITStream* stream,
                      ITTerminal* terminal, HRESULT error);
    // The virtual PBX line, resolved when not held yet; failures raised.
    Platform::ComPtr<ISwitchboardLine> EnsureSwitchboardLine();

private:
    // First, so that it goes last: the module stays loaded while any of the object runs.
    CModuleLock moduleLock_;
    struct Event {
        std::int32_t call;
        MSP_CALL_EVENT type;
        MSP_CALL_EVENT_CAUSE cause;
        Platform::ComPtr<ITStream> stream;
        Platform::ComPtr<ITTerminal> terminal;
        HRESULT error;
    };

    std::mutex lock_; // the line's resolution
    Platform::ComPtr<ISwitchboardLine> line_;
    std::mutex queueLock_; // the queue and TAPI's event
    std::deque<Event> queue_;
    Platform::ComPtr<Platform::IUnknown> event_;
};

} // namespace KELvo::Msp
