#include "Components/Acd/CCPortal/PortalFacade.h"

#include "Components/Acd/CCPortal/AgentControl.h"
#include "Components/Acd/CCPortal/AlertControl.h"
#include "Components/Acd/CCPortal/ConfigurationDocument.h"

#include "Components/Acd/Common/AcdStateNames.h"
#include "Components/Common/Module/ComErrors.h"
#include "Components/Common/Module/ModuleClock.h"
#include "Components/Common/Module/RegistryHelpers.h"
#include "Components/Common/Module/ThreadToken.h"
#include "Components/Common/Security/Roles.h"
#include "Platform/Com/ClassRegistry.h"

namespace KELvo::Acd::Portal {

using namespace Platform;

namespace {

constexpr DWORD kDefaultUpdateIntervalMs = 3000;

DWORD ReadUpdateInterval()
{
    Registry::Key key;
    std::uint32_t interval = 0;
    if (OpenSuiteKey("CCPortal", Registry::KEY_READ, key) != 0 || key.QueryDword("ConfigurationUpdateInterval", interval) != 0)
        return kDefaultUpdateIntervalMs;
    return interval;
}

// Destroys a facade's task queue on a pool thread: the facade may be going away on the
// queue's own drain, which must not wait for itself.
class CDropQueueJob final : public CTask {
public:
    explicit CDropQueueJob(std::unique_ptr<CSerialTaskQueue> queue) : queue_(std::move(queue)) {}
    void Run() override { queue_.reset(); }

private:
    std::unique_ptr<CSerialTaskQueue> queue_;
};

} // namespace

// Every creation and deletion the watcher passes on counts as a change; the lists it
// starts with do not.
class CCPortalFacade::CChangeListener final : public ISupervisorListener {
public:
    explicit CChangeListener(CCPortalFacade* facade) : facade_(facade) {}
    void QueueCreated(const Bstr&) override { facade_->ConfigurationChangeArrived(); }
    void QueueDeleted(const Bstr&) override { facade_->ConfigurationChangeArrived(); }
    void AgentCreated(const Bstr&) override { facade_->ConfigurationChangeArrived(); }
    void AgentDeleted(const Bstr&) override { facade_->ConfigurationChangeArrived(); }
    void Init(const std::vector<Bstr>&, const std::vector<Bstr>&) override {}

private:
    CCPortalFacade* facade_;
};

// Reads the configuration and sends it; holds the facade, which outlives its tasks.
class CCPortalFacade::CNotifyTask final : public CTask {
public:
    explicit CNotifyTask(ComPtr<CCPortalFacade> facade) : facade_(std::move(facade)) {}
    void Run() override
    {
        // No caller here: the document is the one the facade's own user may see.
        Bstr configuration;
        try {
            configuration = facade_->ReadDocument(facade_->roles_.load());
        } catch (const ComError&) {
            configuration = Bstr();
        } catch (const std::bad_alloc&) {
            configuration = Bstr();
        }
        facade_->FireConfigurationChanged(configuration);
    }

private:
    ComPtr<CCPortalFacade> facade_;
};

HRESULT CCPortalFactory::CreateFacade(const Bstr& bstrUserLogonName, IDispatch** ppFacade)
{
    if (!ppFacade) return E_INVALIDARG;
    *ppFacade = nullptr;
    return ComBoundary([&] {
        // A channel call always carries its client's token; only a caller in this process
        // without one is judged as the process.
        if (!Security::IsCallerInRole(std::u16string_view(kSupervisorsRole), Security::CurrentPeerToken()))
            ThrowComError(E_ACCESSDENIED);
        ComPtr<CCPortalFacade> facade = CCPortalFacade::Make(bstrUserLogonName);
        ComPtr<IDispatch> disp(static_cast<IDispatch*>(static_cast<ZEZPortal*>(facade.Get())));
        if (!disp) ThrowComErrorDescription(E_FAIL, std::string_view("Assertion failed - spDisp"));
        *ppFacade = disp.Detach();
    });
}

CCPortalFacade::CCPortalFacade(const Bstr& userLogonName)
{
    events_ = &AddConnectionPoint(DIID_DCCPortalEvents);
    // The roles of the user the facade is made for, while the caller is still that user:
    // the documents sent later run on no caller's thread.
    roles_ = Security::GetTokenRoles(Security::CurrentPeerToken());
    // Admitted as a supervisor, the facade works with the distributor as the server: the
    // distributor would refuse an outside caller the administrator session.
    Security::CServerScope asServer;
    CheckComResult(CoCreateInstance(CLSID_ACDConnection, nullptr, CLSCTX_ALL, IID_IACDConnection, connection_.PutVoid()));
    if (!connection_) ThrowComErrorDescription(E_FAIL, std::string_view("Assertion failed - m_spConnection.p"));
    CheckComResult(connection_->OpenAdministratorSession(administrator_.Put()));
    if (!administrator_) ThrowComErrorDescription(E_FAIL, std::string_view("Assertion failed - m_spAdministrator.p"));
    CheckComResult(connection_->OpenSupervisorSession(supervisor_.Put()));
    if (!supervisor_) ThrowComErrorDescription(E_FAIL, std::string_view("Assertion failed - m_spSupervisor.p"));
    user_ = userLogonName;
    queue_ = std::make_unique<CSerialTaskQueue>();
    watcher_.emplace();
    listener_ = std::make_unique<CChangeListener>(this);
    (*watcher_)->Register(listener_.get());
    // A name the distributor refuses keeps 0 and creation goes on.
    const auto names = CustomerSessionStateNames();
    for (std::size_t i = 0; i < names.size() && i < customerStates_.size(); ++i) {
        std::int32_t id = 0;
        if (FAILED(connection_->RegisterCustomState(Bstr(names[i]), ACDObjectsType_CustomerSession, Bstr(), &id)))
            id = 0;
        customerStates_[i] = id;
    }
}

CCPortalFacade::~CCPortalFacade()
{
    // No news, then no timer, then no task: each may still call into the facade.
    if (watcher_) {
        (*watcher_)->Unregister(listener_.get());
        watcher_.reset();
    }
    Sync::TimerQueue::TimerId timer = 0;
    {
        std::lock_guard g(changeLock_);
        closing_ = true;
        timer = std::exchange(timer_, 0);
    }
    if (timer) ModuleTimerQueue().DeleteTimer(timer, /*waitForCallback*/ true);
    if (queue_) {
        try {
            QueueJob(new CDropQueueJob(std::move(queue_)));
        } catch (const ComError&) {
            // The refused job has dropped the queue already.
        }
    }
    if (events_) events_->UnadviseAll();
}

void CCPortalFacade::ConfigurationChangeArrived()
{
    const DWORD interval = ReadUpdateInterval();
    std::lock_guard g(changeLock_);
    if (closing_) return;
    if (timer_) {
        ModuleTimerQueue().ChangeTimer(timer_, interval, 0);
        return;
    }
    Sync::TimerQueue::TimerId timer = 0;
    if (SUCCEEDED(ModuleTimerQueue().CreateTimer([this] { QuietIntervalEnded(); }, interval, 0, timer))) timer_ = timer;
}

void CCPortalFacade::QuietIntervalEnded()
{
    // Declared before the lock so that a last reference is dropped after it is released.
    ComPtr<CCPortalFacade> self;
    std::lock_guard g(changeLock_);
    if (closing_ || !TryAddRef()) return;
    self = ComPtr<CCPortalFacade>::Attach(this);
    try {
        queue_->Post(new CNotifyTask(self));
    } catch (const ComError&) {
        // Not sent; the next change tries again.
    }
}

void CCPortalFacade::FireConfigurationChanged(const Bstr& configuration)
{
    const Variant argument(configuration);
    events_->FireDispatch(1, &argument, 1);
}

std::int32_t CCPortalFacade::CustomerState(std::u16string_view name) const
{
    const auto names = CustomerSessionStateNames();
    for (std::size_t i = 0; i < names.size() && i < customerStates_.size(); ++i)
        if (names[i] == name) return customerStates_[i];
    return 0;
}

std::uint32_t CCPortalFacade::CallerRoles()
{
    // Kept once known; a caller without roles is asked again at the next call.
    std::uint32_t roles = roles_.load();
    if (roles == 0) {
        roles = Security::GetTokenRoles(Security::CurrentPeerToken());
        if (roles) roles_.store(roles);
    }
    return roles;
}

DocumentContext CCPortalFacade::Context(std::uint32_t roles) const
{
    return DocumentContext{connection_.Get(), administrator_.Get(), supervisor_.Get(), &*environment_, roles};
}

Bstr CCPortalFacade::ReadDocument(std::uint32_t roles)
{
    Security::CServerScope asServer;
    return ReadConfigurationDocument(Context(roles));
}

HRESULT CCPortalFacade::Read(Bstr* pConfiguration)
{
    if (!pConfiguration) return E_INVALIDARG;
    return ComBoundary([&] { *pConfiguration = ReadDocument(CallerRoles()); });
}

HRESULT CCPortalFacade::Change(const Bstr& Configuration, Bstr* pErrors)
{
    if (!pErrors) return E_INVALIDARG;
    return ComBoundary([&] {
        const std::uint32_t roles = CallerRoles();
        Security::CServerScope asServer;
        *pErrors = ApplyChangeDocument(Context(roles), Configuration.View());
    });
}

HRESULT CCPortalFacade::ReadKelvoUsers(Bstr* pUsers)
{
    if (!pUsers) return E_INVALIDARG;
    return ComBoundary([&] {
        Security::CServerScope asServer;
        *pUsers = ReadKelvoUsersDocument(*environment_);
    });
}

HRESULT CCPortalFacade::ReadCounters(Bstr* pCounters)
{
    if (!pCounters) return E_INVALIDARG;
    return ComBoundary([&] {
        Security::CServerScope asServer;
        Variant value;
        CheckComResult(connection_->get_Property(Bstr(u"CountersConfiguration"), &value));
        Variant text;
        CheckComResult(ChangeType(text, value, VT_BSTR));
        *pCounters = text.Str();
    });
}

HRESULT CCPortalFacade::get_AgentControl(IDispatch** pVal)
{
    if (!pVal) return E_INVALIDARG;
    *pVal = nullptr;
    return ComBoundary([&] {
        // A new control for the facade's user on every read; all share the agents monitor.
        ComPtr<CAgentControl> control = CAgentControl::Make();
        {
            Security::CServerScope asServer;
            control->Initialize(user_);
        }
        *pVal = static_cast<IDispatch*>(static_cast<IAgentControl*>(control.Detach()));
    });
}

HRESULT CCPortalFacade::get_CountersControl(IDispatch** pVal)
{
    if (!pVal) return E_INVALIDARG;
    *pVal = nullptr;
    return ComBoundary([&] {
        // The control lives in the distributor's process, which hosts this module, and is
        // made there for the server: the caller is set aside for the creation and comes
        // back afterwards.
        Security::CServerScope asServer;
        CheckComResult(CoCreateInstance(kCountersControlClsid, nullptr, CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER, IID_IDispatch,
                                        reinterpret_cast<void**>(pVal)));
    });
}

HRESULT CCPortalFacade::get_AlertControl(IDispatch** pVal)
{
    if (!pVal) return E_INVALIDARG;
    *pVal = nullptr;
    return ComBoundary([&] {
        // A new control on every read; all of them share the process's alert connection.
        ComPtr<CAlertControl> control = CAlertControl::Make();
        *pVal = static_cast<IDispatch*>(static_cast<IAlertControl*>(control.Detach()));
    });
}

HRESULT CCPortalFacade::InterfaceSupportsErrorInfo(const IID& riid) { return riid == IID_ZEZPortal ? S_OK : S_FALSE; }

} // namespace KELvo::Acd::Portal
