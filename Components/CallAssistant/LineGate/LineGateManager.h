// The manager desktop client access servers create (KELvo.DeskGate.Manager.1): every
// manager object is a thin wrapper over the one core of the process, so that all clients
// share one virtual PBX, one user properties manager and one location manager.
//
// The core keeps the shared objects as plain references under its lock (there is no global
// interface table to marshal them through: every object here is free-threaded).
#pragma once
#include "Components/CallAssistant/LineGate/KELvoLineGate.h"
#include "Components/Switchboard/Model/KELvoSwitchboard.h"
#include "Platform/Com/DispatchTable.h"
#include "Platform/Com/ErrorInfo.h"
#include "Platform/Com/Object.h"

namespace Platform::Service {
class ServiceManager;
}

namespace KELvo::LineGate {

using Platform::Bstr;
using Platform::ComPtr;
using Platform::HRESULT;

// Client versions below 2.30.115.3 are refused; the server answers 4.0.636.0.
inline constexpr Platform::DWORD kMinClientVersionMS = 0x0002001E;
inline constexpr Platform::DWORD kMinClientVersionLS = 0x00730003;
inline constexpr Platform::DWORD kServerVersionMS = 0x00040000;
inline constexpr Platform::DWORD kServerVersionLS = 0x027C0000;

inline constexpr HRESULT LG_E_ORB_NOT_RUNNING = KELVO_HR(0x80040311);
inline constexpr HRESULT LG_E_ADVISE_FAILED = KELVO_HR(0xC0040305);
inline constexpr HRESULT LG_E_SINK_QUERY_FAILED = KELVO_HR(0xC0040307);
inline constexpr HRESULT LG_E_CONNECT_FAILED = KELVO_HR(0xC0040308);
inline constexpr HRESULT LG_E_PROPERTY_MANAGER = KELVO_HR(0xC0040309);
inline constexpr HRESULT LG_E_LOCATOR = KELVO_HR(0xC0040313);
inline constexpr HRESULT LG_E_PROMPT_VAULT = KELVO_HR(0xC0040315);
inline constexpr HRESULT LG_E_OLD_CLIENT = KELVO_HR(0xC0040319);

// The services the core asks about the server starter; null puts the machine's back. For
// tests, which set it before the first Connect.
void SetLineGateServiceManager(Platform::Service::ServiceManager* services) noexcept;

// The server's time as an Automation date in UTC.
Platform::DATE UtcNow();

// What Connect hands the per-client object it creates.
struct ClientStartRecord {
    Bstr userID;
    Bstr machineID;
    ComPtr<IVirtualPBX> pbx;
    ComPtr<Platform::IUnknown> propertyManager;
    ComPtr<Platform::IUnknown> locator;
    ComPtr<Platform::IUnknown> sink;
};

// The caller check of Connect: S_OK when the principal is the user (ignoring case) or holds
// the server role, else E_FAIL; E_FAIL for a null string.
HRESULT CheckConnectingCaller(const Bstr& principal, const Bstr& userID);

class CLineGateManager final
    : public Platform::ComObject<CLineGateManager, Platform::DispatchImpl<ILineGateManager>,
                                 Platform::Via<Platform::IDispatch, Platform::DispatchImpl<ILineGateManager>>,
                                 Platform::ISupportErrorInfo> {
public:
    static constexpr bool aggregatable = false;

    // Takes the process's core (a new one when none lives); raises when it cannot.
    CLineGateManager();
    ~CLineGateManager() override;

    HRESULT Connect(const Bstr& _userID, const Bstr& _machineID, std::uint32_t _dwClientVersionMS,
                    std::uint32_t _dwClientVersionLS, Platform::IUnknown* _sink, ILineGate** _cookie) override;
    HRESULT get_Date(Platform::DATE* _date) override;
    HRESULT get_PropertyManager(Platform::IUnknown** _manager) override;
    HRESULT get_Locus(Platform::IUnknown** _locator) override;
    HRESULT get_WhoAmI(Bstr* Caller) override;
    HRESULT GetVersion(std::uint32_t* _pdwServerVersionMS, std::uint32_t* _pdwServerVersionLS) override;
    HRESULT get_PromptVault(Platform::IUnknown** _vault) override;

    HRESULT InterfaceSupportsErrorInfo(Platform::REFIID riid) override;

    // The core this wrapper forwards to (tests compare them).
    ILineGateManager* Core() const { return m_core.Get(); }

private:
    ComPtr<ILineGateManager> m_core;
};

} // namespace KELvo::LineGate
