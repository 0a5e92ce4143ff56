// The call-center facade that supervisors' desktop clients get through the facade engine:
// the factory admits only callers the role "Kelvo Call Center Supervisors" admits and makes
// one facade per user, which opens its sessions with the distributor and registers the
// customer-session states it works with. Once queues or agents have been created or
// deleted and things have been quiet for "ConfigurationUpdateInterval" milliseconds (3000
// unless the CCPortal key holds another DWORD), the facade tells its clients the
// configuration as it then is, once.
#pragma once
#include "Components/Acd/CCPortal/CCPortal.h"
#include "Components/Acd/CCPortal/ConfigurationDocument.h"
#include "Components/Acd/CCPortal/FacadeEnvironment.h"
#include "Components/Acd/CCPortal/SupervisorWatcher.h"
#include "Components/Acd/QueueEngine/QueueEngine.h"
#include "Platform/Com/ConnectionPoint.h"
#include "Platform/Com/ErrorInfo.h"
#include "Platform/Com/Guid.h"
#include "Platform/Com/Object.h"

#include "Components/Crew/SerialTaskQueue.h"
#include "Platform/Sync/TimerQueue.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

namespace KELvo::Acd::Portal {

using Platform::HRESULT;

// The supervisors' counters control, served by the distributor's process.
inline constexpr Platform::CLSID kCountersControlClsid = Platform::MakeGuid("{EE9A83D3-8055-446B-93B2-D3A6D25278C6}");

// The role whose named access list admits the facade's callers.
inline constexpr char16_t kSupervisorsRole[] = u"Kelvo Call Center Supervisors";

class CCPortalFactory final : public Platform::ComObject<CCPortalFactory, ICAFacadeFactory> {
public:
    HRESULT CreateFacade(const Platform::Bstr& bstrUserLogonName, Platform::IDispatch** ppFacade) override;
};

class CCPortalFacade final
    : public Platform::ComObject<CCPortalFacade, Platform::DispatchImpl<ZEZPortal>,
                                 Platform::Via<Platform::IDispatch, ZEZPortal>, Platform::ConnectionPointContainerImpl,
                                 Platform::ISupportErrorInfo> {
public:
    // Opens the distributor's connection, its administrator and supervisor sessions, keeps
    // the user's name and registers the customer-session states; the first failure raises.
    explicit CCPortalFacade(const Platform::Bstr& userLogonName);
    ~CCPortalFacade() override;

    HRESULT Read(Platform::Bstr* pConfiguration) override;
    HRESULT Change(const Platform::Bstr& Configuration, Platform::Bstr* pErrors) override;
    HRESULT ReadKelvoUsers(Platform::Bstr* pUsers) override;
    HRESULT ReadCounters(Platform::Bstr* pCounters) override;
    HRESULT get_AgentControl(Platform::IDispatch** pVal) override;
    HRESULT get_CountersControl(Platform::IDispatch** pVal) override;
    HRESULT get_AlertControl(Platform::IDispatch** pVal) override;
    HRESULT InterfaceSupportsErrorInfo(const Platform::IID& riid) override;

    const Platform::Bstr& UserLogonName() const { return user_; }
    // The customer-session state's identifier from this facade's registration; 0 when the
    // distributor refused it.
    std::int32_t CustomerState(std::u16string_view name) const;

    // The watcher's news, on the distributor's thread: (re)starts the quiet interval.
    void ConfigurationChangeArrived();

private:
    class CChangeListener;
    class CNotifyTask;
    // The caller's roles, or the facade's user's when the caller has none.
    std::uint32_t CallerRoles();
    DocumentContext Context(std::uint32_t roles) const;
    // The configuration document for a caller with the roles, read as the server.
    Platform::Bstr ReadDocument(std::uint32_t roles);
    // The interval is over: the configuration is read and sent on the facade's queue.
    void QuietIntervalEnded();
    void FireConfigurationChanged(const Platform::Bstr& configuration);

    // Taken first, given back last: the sessions below may use it.
    CFacadeEnvironmentUse environment_;
    Platform::ComPtr<IACDConnection> connection_;
    Platform::ComPtr<IACDAdministratorSession> administrator_;
    Platform::ComPtr<IACDSupervisorSession> supervisor_;
    Platform::Bstr user_;
    std::atomic<std::uint32_t> roles_{0};
    std::array<std::int32_t, 80> customerStates_{};
    Platform::ConnectionPoint* events_ = nullptr;

    std::unique_ptr<CChangeListener> listener_;
    std::optional<CSupervisorWatcherUse> watcher_;
    std::unique_ptr<CSerialTaskQueue> queue_;
    // Guards the timer and closing_; never held while the configuration is read or sent.
    std::mutex changeLock_;
    Platform::Sync::TimerQueue::TimerId timer_ = 0;
    bool closing_ = false;
};

} // namespace KELvo::Acd::Portal
