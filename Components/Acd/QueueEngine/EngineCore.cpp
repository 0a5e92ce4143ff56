/*
 * Assembles the engine, loads its directories from the database and takes them down again. The
 * constructor wires registers, settings, callbacks and generation into the directories first, and
 * only then loads rows, so that objects made by the load find them in place. News of sessions and
 * property changes goes out through the shared connection list. The destructor works in the
 * opposite sense: it quiets the queues, waits for the database's worker and then ends the
 * generation. Requests can hold the engine through HoldEngineRequests, so its last use may be
 * given back long after the connections are gone.
 */
#include "Components/Acd/QueueEngine/EngineCore.h"

#include "Components/Acd/QueueEngine/SqlOperationQueue.h"
#include "Components/Acd/QueueEngine/TimerManager.h"
#include "Components/Common/Module/ComErrors.h"
#include "Platform/EventLog/EventLog.h"
#include "Platform/Registry/Key.h"

#include <algorithm>
#include <future>

namespace KELvo::Acd {

namespace {

using Platform::Bstr;
using Platform::HRESULT;

constexpr std::uint32_t kEngineStarted = 0x40040265;

} // namespace

CEngineSettings CEngineSettings::ReadOrWriteDefaults()
{
    namespace Reg = Platform::Registry;
    CEngineSettings settings;
    // Each pointer leads to a field that already holds its default, so the field is both what gets
    // written for a missing value and where a value that was read ends up.
    const std::pair<const char*, std::uint32_t*> values[] = {
        {"DistributionAttemptsLimit", &settings.distributionAttemptsLimit},
        {"MinimumQueuedItems", &settings.requests.minimumQueuedItems},
        {"MaximumQueuedItems", &settings.requests.maximumQueuedItems},
        {"MaximumQueuedItemsPerAgent", &settings.requests.maximumQueuedItemsPerAgent},
        {"MinimumQueuedItemsPerAgent", &settings.requests.minimumQueuedItemsPerAgent},
        {"LoadStoppedQueues", &settings.requests.loadStoppedQueues},
        {"SQLEventLogging", &settings.sqlEventLogging},
        {"ForceRequestEndTime", &settings.requests.forceRequestEndTime},
    };
    Reg::Key key;
    // Without full access every default holds and nothing is written.
    if (Reg::Key::Root(Reg::RootKey::LocalMachine).Open(kAcdSettingsKeyPath, key, Reg::KEY_ALL_ACCESS) !=
        Reg::ERROR_SUCCESS)
        return settings;
    for (auto [name, field] : values) {
        std::uint32_t value = 0;
        if (key.QueryDword(name, value) == Reg::ERROR_SUCCESS)
            *field = value;
        else
            key.SetDword(name, *field); // replaces a value of another type too
    }
    return settings;
}

void CConnectionList::Add(IConnectionNotifier* notifier)
{
    std::lock_guard g(lock_);
    notifiers_.push_back(notifier);
}

void CConnectionList::Remove(IConnectionNotifier* notifier)
{
    std::lock_guard g(lock_);
    auto it = std::find(notifiers_.begin(), notifiers_.end(), notifier);
    if (it != notifiers_.end()) notifiers_.erase(it);
}

std::size_t CConnectionList::Size()
{
    std::lock_guard g(lock_);
    return notifiers_.size();
}

namespace {
class CEngineReleaseTask final : public CTask {
public:
    // Gives back the use that HoldEngineRequests took; when it is the last one, the engine ends on
    // the pool thread that runs this task.
    void Run() override { SharedInstance<CEngineCore>::ReleaseInstance(); }
};

// A use of the live engine with its directory of requests. The use may be the engine's
// last, and the engine's end waits for the database's worker, where activations let it
// go, and for the directory's holds, which a distribution's finish keeps: the last use is
// given back on the pool.
std::shared_ptr<CRequestDirectory> HoldEngineRequests()
{
    // Only an engine that is already live is used: without one the result is null, and no engine
    // is started.
    if (!SharedInstance<CEngineCore>::TryAddRefInstance()) return nullptr;
    // The pointer gives access to the directory, which is a member of the engine, so its deleter
    // releases a use of the engine and deletes nothing.
    return std::shared_ptr<CRequestDirectory>(&SharedInstance<CEngineCore>::Instance().Requests(), [](CRequestDirectory*) {
        if (SharedInstance<CEngineCore>::ReleaseInstanceIfNotLast()) return;
        try {
            QueueTask(new CEngineReleaseTask());
        } catch (const ComError&) {
            // If the task cannot be queued, the use is given back on this thread, since otherwise
            // the engine would never end.
            SharedInstance<CEngineCore>::ReleaseInstance();
        }
    });
}
} // namespace

CEngineCore::CEngineCore()
{
    // The index is the object type that Register(type) takes: 0 agent, 1 agent session, 2 customer
    // session. The names record holds plain pointers to the registers, and its owners list keeps
    // them alive for whoever still shares the record.
    for (int type = 0; type < 3; ++type) registers_[type] = std::make_shared<CStateRegister>(*db_, type);
    auto names = std::make_shared<CStateRegisters>();
    names->agent = registers_[0].get();
    names->agentSession = registers_[1].get();
    names->customerSession = registers_[2].get();
    names->owners.assign(std::begin(registers_), std::end(registers_));
    stateNames_ = names;
    agents_.stateNames = stateNames_;
    requests_.stateNames = stateNames_;
    // Fills in the state identifiers of both directories, so it needs the registers above and must
    // come before Load.
    RegisterBuiltInStates();
    settings_ = CEngineSettings::ReadOrWriteDefaults();
    requests_.settings = settings_.requests;
    requests_.attemptsLimit = settings_.distributionAttemptsLimit;
    SetSqlEventLogging(settings_.sqlEventLogging != 0);
    agents_.requests = &requests_;
    agents_.workstations = &workstations_;
    // Runs under the connection list's lock, so a notifier that called back into the list from
    // here would deadlock.
    agents_.sessionCreated = [this](IACDAgentSession* session) {
        connections_->ForEach([&](IConnectionNotifier& connection) { connection.AgentSessionCreated(session); });
    };
    requests_.queues = &queues_;
    requests_.holdOwner = HoldEngineRequests;
    // Both directories carry the same generation, so the single End in the destructor covers
    // agents and requests alike.
    requests_.generation = CDirectoryLife::Begin();
    agents_.generation = requests_.generation;
    requests_.created = [this](IACDCustomerSession* session) {
        connections_->ForEach([&](IConnectionNotifier& connection) { connection.CustomerSessionCreated(session); });
    };
    // A constructor that throws never reaches its own destructor, so the queues loaded so far have
    // to be released here.
    try {
        Load();
    } catch (...) {
        // The queues and their member agents hold each other; nothing of a failed load stays.
        for (auto& queue : queues_.Snapshot()) queue->ReleaseMembers();
        throw;
    }
}

CEngineCore::~CEngineCore()
{
    // The loop runs over a snapshot of the queues, and their timers are cancelled before the
    // members go.
    for (auto& queue : queues_.Snapshot()) {
        queue->EngineGone();
        queue->CancelActivationTimer();
        queue->CancelRecountTimer();
        queue->ReleaseMembers();
    }
    // Work the queues left on the database's worker (a reload) reads the engine's
    // directories: it runs before they go.
    std::promise<void> done;
    // The barrier sets the promise once the worker reaches it. The lambda refers to the local
    // promise, so this function has to wait for it before returning. Run on the worker itself, the
    // wait would block the very thread that has to reach the barrier.
    db_->Operations().Post(RCPtr::Ptr<CSqlOperation>(new CBarrierOperation({}, [&done] { done.set_value(); })), true);
    done.get_future().wait();
    // Requests released from here on (the directory's own references, a client's later) let
    // the directory be.
    CDirectoryLife::End(requests_.generation);
}

// Each name is registered in the register of its type, so "Unknown" and "Ended" are registered
// separately for agent sessions and customer sessions. The identifiers that come back are kept in
// the directories; "Ready" is registered without keeping its identifier.
void CEngineCore::RegisterBuiltInStates()
{
    auto add = [this](std::int32_t type, const char16_t* name) { return registers_[type]->Register(Bstr(name), Bstr()); };
    constexpr std::int32_t kAgent = 0, kAgentSession = 1, kCustomerSession = 2;
    requests_.unknown = add(kCustomerSession, u"Unknown");
    requests_.ended = add(kCustomerSession, u"Ended");
    requests_.entered = add(kCustomerSession, u"Entered in Queue");
    requests_.leftQueue = add(kCustomerSession, u"Left Queue");
    requests_.restored = add(kCustomerSession, u"Restored");
    requests_.waiting = add(kCustomerSession, u"Waiting");
    requests_.waitingStopped = add(kCustomerSession, u"Waiting Stopped");
    requests_.distributed = add(kCustomerSession, u"Distributed");
    requests_.unloaded = add(kCustomerSession, u"Unloaded");
    requests_.scheduled = add(kCustomerSession, u"Scheduled");
    requests_.delayed = add(kCustomerSession, u"Delayed");
    requests_.connected = add(kCustomerSession, u"Connected with Agent");
    requests_.disconnected = add(kCustomerSession, u"Disconnected from Agent");
    agents_.sessionUnknown = add(kAgentSession, u"Unknown");
    agents_.sessionEnded = add(kAgentSession, u"Ended");
    agents_.sessionRestored = add(kAgentSession, u"Restored");
    agents_.logoffState = add(kAgent, u"Logoff");
    agents_.logonState = add(kAgent, u"Logon");
    add(kAgent, u"Ready");
    requests_.forceEnded = add(kCustomerSession, u"ForceEnded");
    // A copy, so it has to follow the registration of "Logoff" above.
    requests_.agentLogoff = agents_.logoffState;
}

// Agents are loaded before queues because creating a queue looks up its member agents in that
// directory. The started event is reported last, with the numbers of queues and agents then
// registered, so a load that throws reports no start.
void CEngineCore::Load()
{
    {
        std::lock_guard g(hostLock_);
        host_.Read(db_->LoadHost());
    }
    for (const auto& row : db_->ReadWorkstations()) {
        Platform::ComPtr<CACDWorkstation> workstation = CACDWorkstation::Create(row);
        workstations_.Add(workstation.Get());
    }
    for (const auto& row : db_->ReadAllAgents()) agents_.FindOrCreate(row);
    for (const auto& row : db_->ReadAllQueues()) {
        Platform::ComPtr<CACDQueue> queue;
        FindOrCreateQueue(row, &queue);
    }
    Platform::EventLog::ReportEvent("Kelvo ACD", Platform::EventLog::CategoryStartup, kEngineStarted,
                                    {std::to_string(queues_.Size()), std::to_string(agents_.registry.Size())});
}

bool CEngineCore::FindOrCreateQueue(const Platform::Db::Row& row, Platform::ComPtr<CACDQueue>* queue)
{
    const std::u16string id = Platform::Utf8ToUtf16(RecordText(row, "QueueID"));
    // The registry answers whether the queue was already there, hence the negation. The row is
    // turned into a queue only when its identifier is not registered yet.
    return !queues_.FindOrCreate(id.c_str(), [&] { return CACDQueue::Create(row, &agents_); }, queue);
}

CStateRegister& CEngineCore::Register(std::int32_t type)
{
    // The check guards the array index: -1 or 3 raises here before registers_ is touched.
    if (type < 0 || type > 2) ThrowComError(Platform::E_INVALIDARG);
    return *registers_[type];
}

Platform::Variant CEngineCore::GetProperty(std::u16string_view name)
{
    std::lock_guard g(hostLock_);
    return host_.GetProperty(name);
}

void CEngineCore::ChangeProperties(const PropertyMap& changes)
{
    SetObjectProperties(&changes, nullptr, nullptr);
}

void CEngineCore::GetAll(PropertyMap& persistent, PropertyMap& runtime)
{
    std::lock_guard g(hostLock_);
    host_.GetAll(persistent, runtime);
}

// The owner argument is ignored, as the set belongs to the whole engine. ChangeProperties enters
// here with persistent values only.
void CEngineCore::SetObjectProperties(const PropertyMap* persistent, const PropertyMap* runtime, Platform::IUnknown*)
{
    // The set's lock is held while every connection is told: it is also the lock of the
    // connections' properties points, so a new subscriber's picture and the changes told
    // after it never cross. Lock order: the set's lock, then the connection list's.
    std::lock_guard g(hostLock_);
    // The qualified name is needed because the member of the same name hides the free function. An
    // empty set of changes is not told to the connections.
    KELvo::Acd::SetObjectProperties(host_, *db_, persistent, runtime, [&](const PropertyMap& changes) {
        if (changes.empty()) return;
        connections_->ForEach([&](IConnectionNotifier& connection) { connection.PropertiesChanged(changes); });
    });
}

} // namespace KELvo::Acd
