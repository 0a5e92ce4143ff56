// The gateway control object, the one class the gateway process serves: Start creates a
// wrapper for each published server object, two channel engines (the main one and the
// journal's), registers the wrappers on them under their identifiers, starts both on their
// TCP ports and starts the discovery echo; Stop undoes all of it. Every client of the class
// gets the same instance while any holds it (the singleton class factory below).
//
// Locks: the factory's lock is taken before the object's own, never inside it; the object's
// lock serialises Start, Stop and ConnectionMonitor.
#pragma once
#include "Components/DeskGate/RemoteObject.h"
#include "Components/Common/Module/ModuleLock.h"
#include "Components/DeskGate/DeskGate.h"
#include "Components/DeskGate/EchoServer.h"
#include "Components/DeskGate/RemoteWrapper.h"
#include "Platform/Com/ClassFactory.h"
#include "Platform/Com/Dispatch.h"
#include "Platform/Com/Object.h"

#include <atomic>
#include <cstdint>
#include <mutex>

namespace KELvo::DeskGate {

using Platform::ComPtr;
using Platform::HRESULT;

inline constexpr std::uint32_t kDefaultTcpPort = 12337;
inline constexpr std::uint32_t kDefaultTcpPortJournal = 12338;
// The identifiers the wrappers are published under besides the registry forms of classes.
inline constexpr char16_t kDataManagerName[] = u"VORODHelper";
inline constexpr char16_t kMeetingBookName[] = u"TSHelper";
inline constexpr char16_t kPromptVaultName[] = u"MRHelper";
inline constexpr Platform::GUID CLSID_LineGateManagerClass = Platform::MakeGuid("{C20BBFD2-D830-4FE9-A79F-06460E31CDC0}");
inline constexpr Platform::GUID CLSID_PropertiesManagerClass = Platform::MakeGuid("{D8F4BEEB-3DD1-4551-8E69-590C9C8E6428}");
inline constexpr Platform::GUID CLSID_JournalMgrClass = Platform::MakeGuid("{5E267596-F581-433B-B928-F88FA34E400F}");

// The value of a DWORD setting of the gateway's key (HKLM ...\CurrentVersion\DeskGate): the
// default when the key or the value is missing or the value is of another type.
std::uint32_t DeskGateSetting(std::string_view name, std::uint32_t fallback);

class CDeskGateControlFactory;

class CDeskGateControl final
    : public Platform::ComObject<CDeskGateControl, Platform::DispatchImpl<IDeskGateControl>,
                                 Platform::Via<Platform::IDispatch, IDeskGateControl>> {
public:
    static constexpr bool aggregatable = false;
    CDeskGateControl() = default;
    ~CDeskGateControl() override;

    HRESULT Start() override;
    HRESULT Stop() override;
    HRESULT IsRunning(Platform::VARIANT_BOOL* pvbRunning) override;
    HRESULT get_ConnectionMonitor(Platform::IDispatch** ppCM) override;

    // The final release clears the factory's record under the factory's lock before the
    // object goes, so that a creation at the same time makes a new instance.
    Platform::ULONG Release() override;

    // For tests: the echo server.
    CEchoServerImpl& EchoServer() { return echo_; }

private:
    void StartUnderLock();
    // Stops the engines and the echo, releases the engines and the wrappers.
    void ReleaseEverything() noexcept;

    std::mutex lock_;
    ComPtr<IKelvoRemoteObject> lineGateManager_;    // comes with the line access wrappers
    ComPtr<IKelvoRemoteObject> profileStoreManager_; // comes with the user-properties wrappers
    ComPtr<IKelvoRemoteObject> journalManager_;
    ComPtr<IKelvoRemoteObject> dataManager_;
    ComPtr<IKelvoRemoteObject> meetingBook_;
    ComPtr<IKelvoRemoteObject> promptVault_;
    ComPtr<ICAFacadeEngine> mainEngine_;
    ComPtr<ICAFacadeEngine> journalEngine_;
    std::atomic<bool> running_{false};
    CEchoServerImpl echo_;
    CGatewayLock moduleLock_;
};

// The class object of DeskGateControl: one per process, not counted and never locking the
// module, with the current instance recorded without a reference.
class CDeskGateControlFactory final : public Platform::IClassFactory {
public:
    static CDeskGateControlFactory& Instance();

    HRESULT QueryInterface(Platform::REFIID riid, void** ppv) override;
    Platform::ULONG AddRef() override { return 1; }
    Platform::ULONG Release() override { return 1; }
    HRESULT CreateInstance(Platform::IUnknown* outer, Platform::REFIID riid, void** ppv) override;
    HRESULT LockServer(int lock) override;

    // When the class object is revoked: the instance's remote clients are cut off.
    void DisconnectInstance();

private:
    friend class CDeskGateControl;
    std::recursive_mutex lock_;
    CDeskGateControl* current_ = nullptr;
};

} // namespace KELvo::DeskGate
