// The outbound session handler as an active object: when it loads it makes the process's
// do-not-call list manager, registers the distributor's states, builds the predictive pacer
// and follows the distributor's queues (their campaign properties go to the pacer and set
// the outbound IVR agent's membership), agents (their availability goes to the pacer) and
// customer sessions (a request handler for each outbound request). A request starts its
// call through ConnectOutboundCall, which starts the configured block's run on a thread of
// its own and returns once the run has begun.
#include "Components/Acd/Outbound/OutDialer/OutDialerObject.h"

#include "Components/Acd/Common/AcdStateNames.h"
#include "Components/Acd/Common/CampaignSettings.h"
#include "Components/Acd/Common/DncManagerLookup.h"
#include "Components/Acd/Outbound/OutDialer/AvailabilityWatcher.h"
#include "Components/Acd/Outbound/OutDialer/DncLists.h"
#include "Components/Acd/Outbound/OutDialer/OutDialerClasses.h"
#include "Components/Acd/Outbound/OutDialer/OutboundCounters.h"
#include "Components/Acd/Outbound/OutDialer/OutboundRequestHandler.h"
#include "Components/Acd/Outbound/OutDialer/OutboundStates.h"
#include "Components/Acd/Outbound/OutDialer/PredictivePacer.h"
#include "Components/Acd/Outbound/OutDialer/PreviewCall.h"
#include "Components/Common/Module/ComErrors.h"
#include "Components/Common/Module/ModuleClock.h"
#include "Components/Loom/Loom.h"
#include "Components/Orb/Orb.h"
#include "Components/Orb/WorkingObjectPool.h"
#include "Platform/Com/ClassRegistry.h"
#include "Platform/Com/Dispatch.h"
#include "Platform/EventLog/EventLog.h"
#include "Platform/Registry/Key.h"
#include "Platform/Service/ServiceManager.h"

#include <future>
#include <list>
#include <map>
#include <thread>

namespace KELvo::Outbound {

namespace {

using Platform::DWORD;

constexpr char kAcdKeyPath[] = "Software\\VORQUEN\\Kelvo Communications Suite\\CurrentVersion\\ACD";
// Serves three purposes: the value written when the key lacks an entry, the fallback of each read,
// and the review delay reported before any handler has loaded.
constexpr std::uint32_t kDefaultDelaySeconds = 60;
constexpr Platform::HRESULT kServiceNotActive = Platform::HRESULT_FROM_WIN32(1062); // 0x80070426
// The event id of the entry CRateLimitedWarning::Report writes; its one insert is the number of
// requests ignored.
constexpr std::uint32_t kIgnoredInboundRequests = 0x80040309u;

// --- The server service ---------------------------------------------------------------------

std::mutex g_servicesLock;
// Not owned. While it is null the machine's own service manager is asked; SetServerServiceManager
// replaces it under g_servicesLock.
Platform::Service::ServiceManager* g_services = nullptr;
// Shared by all handlers of the process and guarded by g_servicesLock. Once true it stays so until
// SetServerServiceManager clears it.
bool g_serverRunning = false;

// Call with g_servicesLock held, as WaitForServer does, since g_services is read here without a
// lock of its own.
Platform::Service::ServiceManager& Services()
{
    static Platform::Service::SystemServiceManager machine;
    return g_services ? *g_services : machine;
}

// --- Settings -------------------------------------------------------------------------------

// The ACD key of the suite, made with the handler's values where they are missing.
class CAcdSettings {
public:
    CAcdSettings() : key_(kAcdKeyPath, {{"OutboundCallReviewDelayTime", kDefaultDelaySeconds},
                                        {"OutboundCallPreviewTimeout", kDefaultDelaySeconds}})
    {
    }
    std::uint32_t ReviewDelay() const { return key_.Read("OutboundCallReviewDelayTime", kDefaultDelaySeconds); }
    std::uint32_t PreviewTimeout() const { return key_.Read("OutboundCallPreviewTimeout", kDefaultDelaySeconds); }

private:
    // Constructed with the handler, so the missing values are written when the handler is created,
    // before Load reads them.
    COutboundSettingsKey key_;
};

// Written by Load and read through OutboundCallReviewDelayTime without a lock, hence atomic. With
// several handlers the latest load wins.
std::atomic<std::uint32_t> g_reviewDelay{kDefaultDelaySeconds};

template <class I>
ComPtr<I> Create(const Platform::CLSID& clsid)
{
    ComPtr<I> out;
    CheckComResult(Platform::CoCreateInstance(clsid, nullptr, Platform::CLSCTX_ALL, Platform::IidOf<I>(), out.PutVoid()));
    // Covers a creation that reports success yet leaves no object, so callers may use the result
    // without a null test.
    if (!out) ThrowComError(Platform::E_NOINTERFACE);
    return out;
}

// A null agent or a failed query both give an empty login. Callers take empty as "no match" and
// need no error path.
Bstr LoginOf(Acd::IACDAgent* agent)
{
    Bstr login;
    if (agent) agent->get_LoginName(&login);
    return login;
}

// The login of the first agent the outbound IVR's sessions belong to; empty when none.
Bstr FindIvrAgent(Acd::IACDConnection* connection)
{
    ComPtr<Acd::IACDSupervisorSession> supervisor;
    CheckComResult(connection->OpenSupervisorSession(supervisor.Put()));
    ComPtr<Acd::IACDAgentCollection> agents;
    CheckComResult(supervisor->get_Agents(agents.Put()));
    std::int32_t count = 0;
    if (agents) CheckComResult(agents->get_Count(&count));
    for (std::int32_t i = 0; i < count; ++i) {
        ComPtr<Acd::IACDAgent> agent;
        // An agent that cannot be fetched is skipped, so one bad entry does not end the search.
        // Failing to open the session or to count the agents does raise, and with it fails the
        // load.
        if (Platform::FAILED(agents->get_Item(i, agent.Put())) || !agent) continue;
        Bstr login = LoginOf(agent.Get());
        if (Acd::IsOutboundIvrServiceAgent(login.View())) return login;
    }
    return Bstr();
}

// An empty login matches nothing, not even another empty one. Otherwise, with no IVR agent found,
// a member whose login could not be read would pass for the IVR agent.
bool Matches(const Bstr& login, const Bstr& ivr) { return !login.View().empty() && !ivr.View().empty() && login.View() == ivr.View(); }

// Automatic campaigns are served by the IVR agent alone; any other mode without it. Errors
// leave the membership as far as it got.
void SetIvrMembership(Acd::IACDConnection* connection, Acd::IACDQueue* queue, const Bstr& ivr, bool automatic)
{
    ComPtr<Acd::IACDAdministratorSession> admin;
    if (Platform::FAILED(connection->OpenAdministratorSession(admin.Put())) || !admin) return;
    ComPtr<Acd::IACDAgentCollection> agents;
    if (Platform::FAILED(queue->get_Agents(agents.Put())) || !agents) return;
    std::int32_t count = 0;
    if (Platform::FAILED(agents->get_Count(&count))) return;
    // The members are gathered before any is removed, so the removals below cannot disturb the
    // walk by index.
    std::vector<ComPtr<Acd::IACDAgent>> members;
    for (std::int32_t i = 0; i < count; ++i) {
        ComPtr<Acd::IACDAgent> agent;
        if (Platform::SUCCEEDED(agents->get_Item(i, agent.Put())) && agent) members.push_back(agent);
    }
    bool present = false;
    for (const auto& agent : members) {
        const bool ivrAgent = Matches(LoginOf(agent.Get()), ivr);
        present = present || ivrAgent;
        // One test covers both modes. For an automatic campaign (true) a member that is not the
        // IVR agent differs and is removed, while the IVR agent stays. For other modes (false) the
        // IVR agent differs and is removed, and the human agents stay.
        if (ivrAgent != automatic) admin->RemoveAgent(queue, agent.Get());
    }
    // Added only when the walk did not find it, so settings that arrive again do not add the agent
    // twice.
    if (automatic && !present && !ivr.View().empty()) {
        ComPtr<Acd::IACDAgent> added;
        admin->AddAgent(queue, ivr, added.Put());
    }
}

// The properties subscriber of one queue: its campaign properties go to the pacer and set
// the IVR agent's membership.
// Open while the handler is loaded. The pacer writes the handler's counters, so a queue's
// notification already under way when the handler withdraws must not reach the pacer once the
// handler may be gone: the handler closes the gate, waiting for a notification inside it.
struct CPacerGate {
    // Held for the whole of an Apply, not just for the test of open; that is what makes closing
    // the gate wait. One gate serves all queues of a handler, so their settings are applied one at
    // a time.
    std::mutex lock;
    bool open = true;
};

// Holds its own references to the connection, queue, pacer and gate but none to the handler, so it
// can outlive the handler if the distributor still has it. The closed gate then keeps it from the
// pacer.
class CQueueProperties final : public Platform::ComObject<CQueueProperties, Acd::IACDPropertiesNotification> {
public:
    CQueueProperties(ComPtr<Acd::IACDConnection> connection, ComPtr<Acd::IACDQueue> queue, Bstr ivr,
                     std::shared_ptr<CPredictivePacer> pacer, std::shared_ptr<CPacerGate> gate)
        : connection_(std::move(connection)), queue_(std::move(queue)), ivr_(std::move(ivr)), pacer_(std::move(pacer)),
          gate_(std::move(gate))
    {
    }
    HRESULT OnPropertiesChanged(std::uint32_t count, const Bstr* names, const Variant* values) override
    {
        return Platform::ComBoundary([&] {
            if (!names || !values) return;
            for (std::uint32_t i = 0; i < count; ++i) {
                // Other properties of the queue arrive through the same call and are passed over,
                // as is a campaign value that is not a string.
                if (names[i].IsNull() || names[i].View() != u"CampaignProperties") continue;
                if (values[i].Type() != Platform::VT_BSTR) continue;
                Apply(values[i].Str());
            }
        });
    }
    HRESULT OnDisplayNameChanged(const Bstr&) override { return Platform::S_OK; }

private:
    void Apply(const Bstr& text)
    {
        // Taken before open is read and kept to the end: a test without the lock could pass just
        // before Withdraw closes the gate, and the pacer would then be used too late.
        std::lock_guard gate(gate_->lock);
        if (!gate_->open) return;
        // Fresh for each text. A name the text leaves out keeps the default of this object, not
        // the value from the queue's earlier settings.
        Acd::CCampaignSettings settings;
        Acd::ParseCampaignSettings(text, settings, Acd::AbsentName::KeepsValue);
        Acd::ACDQueueType type = Acd::ACDQueueType_Inbound;
        CheckComResult(queue_->get_QueueType(&type));
        SetIvrMembership(connection_.Get(), queue_.Get(), ivr_, settings.dialingMode == OCM_DM_AUTOMATIC);
        CampaignParameters parameters;
        // Both must agree: a predictive dialling mode on a queue that is not of the predictive
        // type is registered as not predictive.
        parameters.predictive = settings.dialingMode == OCM_DM_PREDICTIVE && type == Acd::ACDQueueType_OutboundPredictive;
        // Negative settings become 0 before the cast. Without this, -1 would turn into 4294967295,
        // the greatest intensity instead of the least.
        parameters.intensity = static_cast<std::uint32_t>(std::max(0, settings.predictiveIntensity));
        parameters.abandonLimit = static_cast<std::uint32_t>(std::max(0, settings.maxAbandonedRate));
        parameters.waitSeconds = static_cast<std::uint32_t>(std::max(0, settings.maxAgentAnswerWaitTime));
        // Registered for other modes too, with predictive false, so a campaign that leaves
        // predictive dialling is reported to the pacer as well.
        pacer_->RegisterCampaign(queue_.Get(), parameters);
    }

    ComPtr<Acd::IACDConnection> connection_;
    ComPtr<Acd::IACDQueue> queue_;
    Bstr ivr_;
    std::shared_ptr<CPredictivePacer> pacer_;
    std::shared_ptr<CPacerGate> gate_;
};

// One block run started by ConnectOutboundCall.
struct CRun {
    ComPtr<IEventObject> stop;
    std::thread thread;
    std::atomic<bool> done{false};
};

// Connects the distributor's notifications with the pacer, the request handlers and the block
// runs. mutex_ guards the pointers and maps, runsLock_ the runs and g_servicesLock the wait for
// the server. Calls that advise, unadvise or join are made with none of them held, because the
// threads they wait on may need the same locks.
class COutDialer final
    : public Platform::ComObject<COutDialer, IActiveObject, Platform::DispatchImpl<IWorkingObjectPool>,
                                 Platform::ISupportErrorInfo, Acd::IACDCustomerSessionConnectionNotification,
                                 Acd::IACDSupervisorNotification, IOutboundCallConnect, IOutDialerPacing> {
public:
    static constexpr bool aggregatable = false;

    // The module counters start from zero with every handler.
    COutDialer() : lock_(BlockModule())
    {
        // A handler whose counters cannot be opened still works; just the zeroing is skipped.
        if (Platform::SUCCEEDED(counters_.Open())) counters_.Zero();
    }
    // The request handlers hold the handler: the pacer they were given outlives them.
    ~COutDialer() override
    {
        // Covers a handler released without Unload or after a Load that failed half way. After an
        // Unload it runs a second time and finds the maps and runs already empty.
        Withdraw();
        // The pacer holds pointers to the counters of this object. Queue subscribers may still
        // keep it alive after this reference goes, which is why Withdraw closes the gate and stops
        // the pacer first.
        pacer_.reset();
    }

    HRESULT Load(IConfigObjectReader* reader, std::int32_t* flags) override
    {
        return Platform::ComBoundary([&] {
            if (flags) *flags = 0x111;
            g_reviewDelay = settings_.ReviewDelay();
            SetDefaultPreviewTimeout(settings_.PreviewTimeout());
            ComPtr<ZEZOutboundDNCListManager> manager;
            Check(CreateDncListManager(manager.Put()));
            {
                // The member and the published pointer change together under this lock, here and
                // in Withdraw. This happens before the configuration is read, so the manager is
                // published even when the rest of the load fails, and Withdraw takes it back.
                std::lock_guard guard(mutex_);
                manager_ = manager;
                PublishDncListManager(manager.Get());
            }
            if (!reader) ThrowComError(Platform::E_POINTER);
            ReadObject(reader, u"ServiceBlock", kRequired, serviceBlock_);
            ReadString(reader, u"SessionType", kRequired, sessionType_);
            connection_ = OpenConnection();
            locator_ = Create<IServiceLocator>(CLSID_ServiceLocator);
            // Done before the two lookups below, which read names from the same
            // StateDisplayNames() tables this call registers.
            RegisterHandlerStates(connection_.Get());
            PacerSettings pacing = ReadPacerSettings();
            pacing.waitingState = Acd::StateDisplayNames().CustomerSession(u"Waiting");
            pacing.wrapupState = Acd::StateDisplayNames().Agent(u"Wrapup");
            ComPtr<Acd::IACDSupervisorSession> supervisor;
            CheckComResult(connection_->OpenSupervisorSession(supervisor.Put()));
            {
                // Everything the notifications use has to be in place before the first Advise:
                // OnQueueCreated and OnAgentCreated return without doing anything while pacer_ is
                // null, and a queue's subscriber copies ivr_ when it is made.
                std::lock_guard guard(mutex_);
                pacer_ = std::make_shared<CPredictivePacer>(pacing, ModuleClock(), &counters_, &campaignCounters_);
                // Replaces the gate the member started with. Subscribers made from now on share
                // this one, and it is the one Withdraw will close.
                gate_ = std::make_shared<CPacerGate>();
                ivr_ = FindIvrAgent(connection_.Get());
                supervisor_ = supervisor;
            }
            // The distributor may answer on its own threads while it advises: no lock is held.
            supervisorSubscription_.Advise(supervisor.Get(), Acd::IACDSupervisorNotification::iid,
                                           static_cast<Acd::IACDSupervisorNotification*>(this));
            // Comes after pacer_ and connection_ are set, since OnCustomerSessionCreated passes
            // over sessions while there is no pacer.
            sessionsSubscription_.Advise(connection_.Get(), Acd::IACDCustomerSessionConnectionNotification::iid,
                                         static_cast<Acd::IACDCustomerSessionConnectionNotification*>(this));
        });
    }
    // A changed configuration takes effect at the next load.
    HRESULT BeforeReload(IConfigObjectReader*) override { return Platform::S_OK; }
    HRESULT Reload(IConfigObjectReader*) override { return Platform::S_OK; }
    HRESULT Unload() override
    {
        Withdraw();
        return Platform::S_OK;
    }
    HRESULT Ping() override { return Platform::S_OK; }

    HRESULT Get(IUnknown** out) override
    {
        if (!out) return Platform::E_POINTER;
        *out = static_cast<IActiveObject*>(this);
        // The caller receives a reference of its own and has to release it.
        AddRef();
        return Platform::S_OK;
    }
    HRESULT Get2(REFIID riid, void** out) override
    {
        if (!out) return Platform::E_POINTER;
        *out = nullptr;
        {
            std::lock_guard guard(mutex_);
            // The list manager is a separate object, so QueryInterface on the handler would not
            // find it. Before Load and after Withdraw there is none, and the answer is
            // E_NOINTERFACE.
            if (riid == ZEZOutboundDNCListManager::iid)
                return manager_ ? manager_->QueryInterface(riid, out) : Platform::E_NOINTERFACE;
        }
        return QueryInterface(riid, out);
    }
    HRESULT InterfaceSupportsErrorInfo(REFIID riid) override
    {
        return riid == IActiveObject::iid || riid == Platform::IID_IDispatch ? Platform::S_OK : Platform::S_FALSE;
    }

    // --- Customer sessions ---
    HRESULT OnCustomerSessionCreated(Acd::IACDCustomerSession* session) override
    {
        if (!session) return Platform::S_OK;
        Bstr type;
        // Sessions of other types belong to somebody else; they are left alone with S_OK, as are
        // those whose type, queue or queue type cannot be read.
        if (Platform::FAILED(session->get_Type(&type)) || type.View() != sessionType_.View()) return Platform::S_OK;
        ComPtr<Acd::IACDQueue> queue;
        Acd::ACDQueueType queueType = Acd::ACDQueueType_Inbound;
        if (Platform::FAILED(session->get_Queue(queue.Put())) || !queue || Platform::FAILED(queue->get_QueueType(&queueType)))
            return Platform::S_OK;
        // An outbound request placed on an inbound queue gets no handler. It is counted, and the
        // log entry is limited in rate so a flood of such requests does not fill the log.
        if (queueType == Acd::ACDQueueType_Inbound) {
            InboundRequestsWarning().Report();
            return Platform::S_OK;
        }
        if (queueType != Acd::ACDQueueType_Outbound && queueType != Acd::ACDQueueType_OutboundPredictive &&
            queueType != Acd::ACDQueueType_Personal)
            return Platform::S_OK;
        // A plain pointer is enough: the pacer stays until the handler is destroyed, and the
        // request handlers keep the handler alive.
        CPredictivePacer* pacer = nullptr;
        ComPtr<Acd::IACDConnection> connection;
        {
            std::lock_guard guard(mutex_);
            pacer = pacer_.get();
            connection = connection_;
        }
        if (!pacer) return Platform::S_OK;
        return Platform::ComBoundary([&] {
            auto handler = COutboundRequestHandler::Make();
            // The local reference ends with this block, so the request handler lives on by
            // whatever Initialize has set up.
            handler->Initialize(session, static_cast<IOutboundCallConnect*>(this), pacer, connection.Get());
        });
    }

    // --- The supervisor's notifications ---
    HRESULT InitOnAdvise(Acd::IACDQueueCollection* queues, Acd::IACDAgentCollection* agents) override
    {
        return Platform::ComBoundary([&] {
            std::int32_t count = 0;
            if (queues && Platform::SUCCEEDED(queues->get_Count(&count)))
                for (std::int32_t i = 0; i < count; ++i) {
                    ComPtr<Acd::IACDQueue> queue;
                    // The result is not looked at, so one queue that fails does not keep the
                    // others, the agents or the pacer's start from going ahead.
                    if (Platform::SUCCEEDED(queues->get_Item(i, queue.Put())) && queue) OnQueueCreated(queue.Get());
                }
            count = 0;
            if (agents && Platform::SUCCEEDED(agents->get_Count(&count)))
                for (std::int32_t i = 0; i < count; ++i) {
                    ComPtr<Acd::IACDAgent> agent;
                    if (Platform::SUCCEEDED(agents->get_Item(i, agent.Put())) && agent) OnAgentCreated(agent.Get());
                }
            ComPtr<Acd::IACDConnection> connection;
            {
                std::lock_guard guard(mutex_);
                // The handler may have begun to withdraw while the queues and agents were walked.
                // Starting under the lock matters: Withdraw takes the same lock after setting
                // unloading_ and before stopping the pacer, so a start cannot follow the stop.
                if (!pacer_ || unloading_) return;
                pacer_->Start();
                connection = connection_;
            }
            ComPtr<Acd::IACDCustomerSessionCollection> restored;
            // Asked for last, when the campaigns and agents are known and the pacer runs, and
            // without the lock. The collection returned is not used here.
            CheckComResult(connection->RestoreCustomerSessions(sessionType_, restored.Put()));
        });
    }
    HRESULT OnQueueCreated(Acd::IACDQueue* queue) override
    {
        return Platform::ComBoundary([&] {
            if (!queue) return;
            Bstr id;
            CheckComResult(queue->get_QueueID(&id));
            auto entry = std::make_unique<QueueEntry>();
            {
                std::lock_guard guard(mutex_);
                if (!pacer_ || unloading_) return;
                entry->sink = CQueueProperties::Make(connection_, ComPtr<Acd::IACDQueue>(queue), ivr_, pacer_, gate_);
            }
            // The distributor answers at once with the queue's properties: the campaign's
            // settings are applied before this returns.
            entry->subscription.Advise(queue, Acd::IACDPropertiesNotification::iid,
                                       static_cast<Acd::IACDPropertiesNotification*>(entry->sink.Get()));
            // Declared before the guard so that it is destroyed after the unlock. A queue
            // announced twice, once in InitOnAdvise and once on its own, has its earlier entry
            // replaced, and that entry's subscription must not end under mutex_.
            std::unique_ptr<QueueEntry> replaced;
            std::lock_guard guard(mutex_);
            // Withdraw may have emptied the map during the Advise; an entry added now would be
            // left behind. The entry is dropped instead, after the guard is released.
            if (unloading_) return;
            replaced = std::exchange(queues_[std::u16string(id.View())], std::move(entry));
        });
    }
    HRESULT OnQueueDeleted(Acd::IACDQueue* queue) override
    {
        return Platform::ComBoundary([&] {
            if (!queue) return;
            Bstr id;
            CheckComResult(queue->get_QueueID(&id));
            std::unique_ptr<QueueEntry> gone;
            std::shared_ptr<CPredictivePacer> pacer;
            {
                std::lock_guard guard(mutex_);
                if (auto it = queues_.find(std::u16string(id.View())); it != queues_.end()) {
                    gone = std::move(it->second);
                    queues_.erase(it);
                }
                pacer = pacer_;
            }
            // The subscriber goes before the campaign is unregistered, and outside the lock. In
            // the opposite order a notification in between could register the campaign again.
            gone.reset();
            if (pacer) pacer->UnregisterCampaign(queue);
        });
    }
    HRESULT OnAgentCreated(Acd::IACDAgent* agent) override
    {
        return Platform::ComBoundary([&] {
            if (!agent) return;
            auto entry = std::make_unique<AgentEntry>();
            {
                std::lock_guard guard(mutex_);
                if (!pacer_ || unloading_) return;
                // The watcher reports to the pacer, so it is made while the lock guarantees that
                // pacer_ is set.
                entry->watcher = CreateAvailabilityWatcher(pacer_->AgentReports());
            }
            entry->subscription.Advise(agent, Acd::IACDAgentNotification::iid, entry->watcher.Get());
            std::unique_ptr<AgentEntry> replaced;
            {
                std::lock_guard guard(mutex_);
                if (unloading_) {
                    // Too late to keep: the new entry is handed to Forget below, which takes back
                    // what the watcher reported while it was being advised.
                    replaced = std::move(entry);
                } else {
                    replaced = std::exchange(agents_[AgentKey(agent)], std::move(entry));
                }
            }
            // Done after the unlock, because Unadvise calls the distributor. It serves both an
            // agent announced twice and an entry that came too late.
            if (replaced) Forget(*replaced);
        });
    }
    HRESULT OnAgentDeleted(Acd::IACDAgent* agent) override
    {
        if (!agent) return Platform::S_OK;
        std::unique_ptr<AgentEntry> gone;
        {
            std::lock_guard guard(mutex_);
            if (auto it = agents_.find(AgentKey(agent)); it != agents_.end()) {
                gone = std::move(it->second);
                agents_.erase(it);
            }
        }
        if (gone) Forget(*gone);
        return Platform::S_OK;
    }

    CPredictivePacer* Pacer() override
    {
        std::lock_guard guard(mutex_);
        // Null until Load has built the pacer. The pointer is good for as long as the caller keeps
        // the handler alive.
        return pacer_.get();
    }

    // --- The outbound connection ---
    HRESULT ConnectOutboundCall(Acd::IACDDistribution* distribution, Acd::IACDSessionHandlerNotification* callMonitor,
                                ZEZOutboundCampaignRequest* request) override
    {
        return Platform::ComBoundary([&] {
            // First of all, and with no handler lock held, since it can block for up to a minute.
            // A failed wait is raised before the connection is counted, while a call with a null
            // distribution is counted and then refused.
            WaitForServer();
            counters_.Increment(kOutboundConnectionsCounter);
            if (!distribution) ThrowComError(Platform::E_INVALIDARG);
            ComPtr<IServiceLocator> locator;
            ComPtr<IWorkingObjectPool> pool;
            {
                // Copies are taken so that the slow calls below run without the lock. Both are
                // null before Load and after Withdraw, which ends in E_UNEXPECTED.
                std::lock_guard guard(mutex_);
                locator = locator_;
                pool = serviceBlock_;
            }
            if (!locator || !pool) ThrowComError(Platform::E_UNEXPECTED);
            ComPtr<Platform::IDispatchEx> service;
            CheckComResult(locator->FindServiceCtx(Bstr(u"OutboundDialer"), Platform::VARIANT_TRUE, service.Put()));
            if (!service) ThrowComError(Platform::E_POINTER);
            auto session = Create<Platform::IDispatchEx>(CLSID_ContextObject);
            auto params = Create<Platform::IDispatchEx>(CLSID_ContextObject);
            auto stop = Create<IEventObject>(CLSID_EventObject);
            PutByName(params.Get(), Bstr(u"Distribution"), Variant(static_cast<Platform::IDispatch*>(distribution)));
            PutByName(session.Get(), Bstr(u"OutboundRequest"), Variant(static_cast<Platform::IDispatch*>(request)));
            PutByName(session.Get(), Bstr(u"OutboundCallMonitor"), Variant(static_cast<Platform::IUnknown*>(callMonitor)));
            // Stays 0 for a null request, for properties that cannot be read and for every mode
            // but predictive, which gives 1.
            std::int32_t connectionType = 0;
            if (request) {
                ComPtr<ZEZOutboundCampaignProperties> properties;
                OCM_DialingMode mode = OCM_DM_PROGRESSIVE;
                if (Platform::SUCCEEDED(request->get_Properties(properties.Put())) && properties &&
                    Platform::SUCCEEDED(properties->get_DialingMode(&mode)) && mode == OCM_DM_PREDICTIVE)
                    connectionType = 1;
            }
            PutByName(session.Get(), Bstr(u"AgentConnectionType"), Variant(connectionType));
            ComPtr<IServiceBlock> block;
            CheckComResult(Orb::WorkingObjectPoolGet2(pool.Get(), IID_IServiceBlock, block.PutVoid()));
            if (!block) ThrowComError(Platform::E_NOINTERFACE);
            ComPtr<Acd::IACDCustomerSession> customer;
            // A failure is let pass: customer is then null, and StartRun has no session to hand
            // back if the run fails.
            distribution->get_CustomerSession(customer.Put());
            StartRun(std::move(block), std::move(service), std::move(session), std::move(params), std::move(stop),
                     std::move(customer));
        });
    }

private:
    struct QueueEntry {
        ComPtr<CQueueProperties> sink;
        Subscription subscription;
    };
    struct AgentEntry {
        ComPtr<Acd::IACDAgentNotification> watcher;
        Subscription subscription;
    };
    static std::u16string AgentKey(Acd::IACDAgent* agent)
    {
        Bstr login = LoginOf(agent);
        return std::u16string(login.View());
    }
    static void Forget(AgentEntry& entry)
    {
        // Unadvised first, so that no new availability is reported after the removal and the pacer
        // does not go on counting an agent that has gone.
        entry.subscription.Unadvise();
        ReportAllRemoved(entry.watcher.Get());
    }

    // Waits until the server's starter service runs, asking every second on the module
    // clock for at most a minute; once it has been seen running nobody asks again.
    void WaitForServer()
    {
        {
            std::lock_guard guard(g_servicesLock);
            if (g_serverRunning) return;
        }
        Platform::Sync::Clock& clock = ModuleClock();
        const auto start = clock.now();
        const auto deadline = start + std::chrono::milliseconds(kServerServiceWaitMs);
        std::int64_t asked = 0;
        // Pairs attach with detach on every way out, including the raised errors. It is built
        // before the guard and so destroyed after it: the clock is called both times without
        // g_servicesLock held.
        struct Attached {
            Platform::Sync::Clock& clock;
            std::condition_variable& cv;
            Attached(Platform::Sync::Clock& c, std::condition_variable& v) : clock(c), cv(v) { clock.attach(g_servicesLock, cv); }
            ~Attached() { clock.detach(g_servicesLock, cv); }
        } attached(clock, serviceWake_);
        std::unique_lock guard(g_servicesLock);
        for (;;) {
            if (g_serverRunning) return;
            Platform::Service::ServiceStatus status;
            try {
                status = Services().Query(kServerServiceName);
            } catch (const Platform::Service::ServiceError& e) {
                ThrowComError(Platform::HRESULT_FROM_WIN32(e.Code()));
            }
            if (status.currentState == Platform::Service::SERVICE_RUNNING) {
                g_serverRunning = true;
                return;
            }
            // Tested after the query, so the service is asked once more at the deadline before the
            // wait is given up. An unload ends the wait with the same error.
            if (unloading_ || clock.now() >= deadline) ThrowComError(kServiceNotActive);
            // The asks keep to a schedule from the first, however late each is answered.
            ++asked;
            // Counted from start, not from the last answer. If the first query takes 2.5 seconds,
            // the slots at 1 and 2 seconds have passed and two queries follow at once, then the
            // wait runs to second 3. The min keeps the last wait from passing the deadline.
            const auto next = std::min(deadline, start + asked * std::chrono::milliseconds(kServerServicePollMs));
            while (!unloading_ && clock.now() < next) clock.waitUntil(guard, serviceWake_, next);
        }
    }

    // The run goes on a thread of its own with its own stop event; this returns once it has
    // begun. A run that fails hands its request back to the distributor.
    void StartRun(ComPtr<IServiceBlock> block, ComPtr<Platform::IDispatchEx> service, ComPtr<Platform::IDispatchEx> session,
                  ComPtr<Platform::IDispatchEx> params, ComPtr<IEventObject> stop, ComPtr<Acd::IACDCustomerSession> customer)
    {
        std::unique_lock guard(runsLock_);
        // Tested under runsLock_. Withdraw sets unloading_ before it takes this lock, so a run is
        // either refused here or already in the list Withdraw stops and joins.
        if (unloading_) ThrowComError(Platform::E_ABORT);
        // Ended threads are collected here, when the next run starts, or else in Withdraw; there
        // is no timer for it.
        Reap(guard);
        runs_.push_back(std::make_unique<CRun>());
        CRun* run = runs_.back().get();
        // A second reference to the event the thread is given, so that Withdraw can fire it from
        // outside.
        run->stop = stop;
        std::promise<void> begun;
        std::future<void> started = begun.get_future();
        run->thread = std::thread([run, block = std::move(block), service = std::move(service),
                                   session = std::move(session), params = std::move(params), stop = std::move(stop),
                                   customer = std::move(customer), begun = std::move(begun)]() mutable {
            // Success includes S_FALSE, which also has to be balanced by CoUninitialize. After a
            // failure the run goes on, but the balancing call is left out.
            const bool initialised = Platform::SUCCEEDED(Platform::CoInitializeEx(nullptr, Platform::COINIT_MULTITHREADED));
            // Signalled before Run, so the caller waits for the thread to begin and not for the
            // call's outcome, which it does not learn.
            begun.set_value();
            // Starts as a failure so that a run ending in an exception, swallowed below, also
            // marks its session unloadable.
            HRESULT hr = Platform::E_FAIL;
            try {
                hr = block->Run(service.Get(), session.Get(), params.Get(), stop.Get());
            } catch (...) {
            }
            if (Platform::FAILED(hr) && customer) customer->put_Unloadable(Platform::VARIANT_TRUE);
            // The captured references are let go by hand because the lambda itself is destroyed
            // after CoUninitialize, when releasing COM objects is no longer allowed.
            block.Reset();
            service.Reset();
            session.Reset();
            params.Reset();
            stop.Reset();
            customer.Reset();
            if (initialised) Platform::CoUninitialize();
            // The thread's last step: once Reap sees it, the join has next to nothing to wait for.
            run->done = true;
        });
        // Unlocked before the wait so that other calls can start their runs meanwhile.
        guard.unlock();
        started.wait();
    }
    // Joins the runs that have ended (the runs' lock held).
    void Reap(std::unique_lock<std::mutex>&)
    {
        for (auto it = runs_.begin(); it != runs_.end();) {
            if ((*it)->done) {
                (*it)->thread.join();
                // Erased only after the join above; erase returns the next run, so the loop does
                // not step further in this branch.
                it = runs_.erase(it);
            } else {
                ++it;
            }
        }
    }

    // Shuts down in a fixed order: refuse new work, close the gate, end the runs, drop the
    // subscriptions, empty the maps, stop the pacer, release the rest. It may run twice, from
    // Unload and from the destructor.
    void Withdraw()
    {
        {
            // The flag is atomic, yet set under the lock WaitForServer waits with. Otherwise a
            // waiter that had just tested it could miss the notify below and sleep on to its next
            // poll.
            std::lock_guard g(g_servicesLock);
            unloading_ = true;
        }
        std::shared_ptr<CPacerGate> gate;
        {
            std::lock_guard guard(mutex_);
            gate = gate_;
        }
        {
            // Blocks until an Apply under way has finished. mutex_ was released first, so nothing
            // that needs it is held up by this wait.
            std::lock_guard closing(gate->lock);
            gate->open = false;
        }
        serviceWake_.notify_all();
        // The runs are told to stop and waited for.
        std::list<std::unique_ptr<CRun>> runs;
        {
            // The list is moved out so that the joins happen without runsLock_; a run that calls
            // back into StartRun then gets E_ABORT instead of blocking for good.
            std::lock_guard guard(runsLock_);
            runs = std::move(runs_);
        }
        // All are told to stop before the first is joined, so they wind down side by side and not
        // one after another.
        for (auto& run : runs)
            if (run->stop) run->stop->Fire();
        // An entry is listed before its thread is created, so one whose thread could not be
        // started is still here without a thread; hence the joinable test.
        for (auto& run : runs)
            if (run->thread.joinable()) run->thread.join();

        ComPtr<ZEZOutboundDNCListManager> released;
        std::map<std::u16string, std::unique_ptr<QueueEntry>> queues;
        std::map<std::u16string, std::unique_ptr<AgentEntry>> agents;
        std::shared_ptr<CPredictivePacer> pacer;
        // Called without mutex_, since a notification still being delivered may be waiting for
        // that lock.
        supervisorSubscription_.Unadvise();
        sessionsSubscription_.Unadvise();
        {
            std::lock_guard guard(mutex_);
            queues = std::move(queues_);
            agents = std::move(agents_);
            pacer = pacer_;
            supervisor_.Reset();
            // Nothing is unpublished unless this handler still has its manager, so a second pass,
            // from the destructor after Unload, leaves alone a manager that a newer handler has
            // published meanwhile.
            if (manager_) {
                released = std::move(manager_);
                PublishDncListManager(nullptr);
            }
        }
        queues.clear();
        // The agents are reported as removed while the pacer still runs; it is stopped after that.
        for (auto& [login, entry] : agents) Forget(*entry);
        agents.clear();
        // Stopped, the pacer stays for the request handlers still bound to it.
        if (pacer) pacer->Stop();
        std::lock_guard guard(mutex_);
        connection_.Reset();
        locator_.Reset();
        serviceBlock_.Reset();
    }

    // Declared first and so destroyed last: the module stays locked until all other members are
    // gone.
    Platform::ServerLock lock_;
    CAcdSettings settings_;
    std::recursive_mutex mutex_;
    ComPtr<ZEZOutboundDNCListManager> manager_;
    // Both counter sets are declared before pacer_, which points at them, and so are destroyed
    // after it.
    COutboundCounters counters_;
    CCampaignCounters campaignCounters_;
    ComPtr<IWorkingObjectPool> serviceBlock_;
    Bstr sessionType_;
    ComPtr<Acd::IACDConnection> connection_;
    ComPtr<IServiceLocator> locator_;
    ComPtr<Acd::IACDSupervisorSession> supervisor_;
    Bstr ivr_;
    std::shared_ptr<CPredictivePacer> pacer_;
    // Not null even before Load, because Withdraw locks it without a test when a handler is
    // destroyed that was never loaded.
    std::shared_ptr<CPacerGate> gate_ = std::make_shared<CPacerGate>();
    Subscription supervisorSubscription_, sessionsSubscription_;
    // Keyed by queue id, and the agents below by login name, so the same queue or agent is found
    // again through another interface pointer.
    std::map<std::u16string, std::unique_ptr<QueueEntry>> queues_;
    std::map<std::u16string, std::unique_ptr<AgentEntry>> agents_;
    std::mutex runsLock_;
    std::list<std::unique_ptr<CRun>> runs_;
    // Waited on with the process-wide g_servicesLock, though each handler has its own, so an
    // unload wakes its own waiters alone.
    std::condition_variable serviceWake_;
    // Set by Withdraw and not cleared again: from then on this object takes no more queues, agents
    // or runs.
    std::atomic<bool> unloading_{false};
};

} // namespace

// The caller keeps ownership and has to keep the object alive while it is set; null returns to the
// machine's own. Clearing the flag makes the next call ask the new manager instead of trusting the
// old one's answer.
void SetServerServiceManager(Platform::Service::ServiceManager* services)
{
    std::lock_guard guard(g_servicesLock);
    g_services = services;
    g_serverRunning = false;
}

void RegisterHandlerStates(Acd::IACDConnection* connection)
{
    Acd::CCustomStates& states = Acd::StateDisplayNames();
    states.TableOf(Acd::ACDObjectsType_CustomerSession).Register(connection);
    states.TableOf(Acd::ACDObjectsType_Agent).Register(connection);
    // The dialler core's own table of the same customer-session names.
    OutboundStates().Register(connection);
}

bool CRateLimitedWarning::Report()
{
    // Counted before any test, so calls that write no entry still show up in the number of the
    // next one.
    count_.fetch_add(1);
    // The unsigned subtraction below holds across the tick's wrap: with last 0xFFFFFF00 and now
    // 0x00000100 the difference is 0x200, or 512 ms.
    const std::uint32_t now = ModuleTickCount();
    std::uint32_t last = lastEntry_.load();
    // The time since the last entry, modulo 2^32 like the tick (0 at start).
    if (static_cast<std::uint32_t>(now - last) <= kPeriodMs) return false;
    // Of several threads that read the same last value one wins the exchange and writes the entry.
    // The others return false, and their calls are counted in this entry or the next.
    if (!lastEntry_.compare_exchange_strong(last, now)) return false;
    // Takes the count and restarts it in one step, so a call arriving in between is not lost. The
    // number includes this call.
    const std::uint32_t count = count_.exchange(0);
    const std::string inserts[] = {std::to_string(count)};
    Platform::EventLog::ReportEvent(kEventSource, Platform::EventLog::EventType::Warning, 0, kIgnoredInboundRequests,
                                    inserts);
    return true;
}

CRateLimitedWarning& InboundRequestsWarning()
{
    // One instance for the whole process, so the limit holds across all handlers.
    static CRateLimitedWarning warning;
    return warning;
}

std::uint32_t OutboundCallReviewDelayTime() { return g_reviewDelay; }

HRESULT CreateOutDialer(IUnknown* outer, REFIID riid, void** ppv)
{
    return COutDialer::CreateInstance(outer, riid, ppv);
}

} // namespace KELvo::Outbound
