/*
 * Sets up an in-process ACD queue for a benchmark, with one voice session per agent, and turns
 * each opened request into a callback with the address of the agent session it was given. The
 * constructor builds settings, algorithm class, connection, queue and agents in that order, and
 * the destructor takes them down and waits for the shared engine and database to go. A request
 * goes through Open, a wait until Started is true, Address or Result, then Close. The handler may
 * be called on another thread than the one that polls, so a mutex guards its results and an atomic
 * flag publishes them.
 */
#include "bench/acd_calls/Distributor.h"

#include "Components/Acd/QueueEngine/AcdDatabase.h"
#include "Components/Acd/QueueEngine/Algorithm.h"
#include "Components/Acd/QueueEngine/Connection.h"
#include "Components/Acd/QueueEngine/EngineCore.h"
#include "Components/Acd/QueueEngine/SharedInstance.h"
#include "Components/Acd/QueueEngine/TimerManager.h"
#include "Platform/Base/StateRoot.h"
#include "Platform/Com/Categories.h"
#include "Platform/Com/ClassFactory.h"
#include "Platform/Com/ClassRegistry.h"
#include "Platform/Registry/Key.h"
#include "Testing/AcdRemoteStandIns.h"
#include "Testing/Wait.h"

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <stdexcept>
#include <vector>

namespace AcdCalls {

using namespace KELvo::Acd;
using Platform::Bstr;
using Platform::ComPtr;
namespace Reg = Platform::Registry;

namespace {

// Turns a failed HRESULT into an exception that names the step: 0x80004005 with "the queue" throws
// "the queue failed: 0x80004005". Success codes other than S_OK pass.
void Check(Platform::HRESULT hr, const char* what)
{
    if (Platform::FAILED(hr)) {
        char text[160];
        std::snprintf(text, sizeof text, "%s failed: 0x%08X", what, static_cast<unsigned>(hr));
        throw std::runtime_error(text);
    }
}

// The request's handler: tells the bench the agent session's address at OnStartConnection.
class CHandler final : public Platform::ComObject<CHandler, IACDSessionHandlerNotification> {
public:
    std::function<long(const std::string&)> onStart;
    Platform::HRESULT OnAction(std::int32_t, const Bstr&, const Platform::Variant&) override { return Platform::S_OK; }
    Platform::HRESULT OnStartConnection(IACDDistribution* distribution) override
    {
        // The call goes to the first agent only; the request is made unavailable before its
        // distribution finishes, so no second one should come.
        if (started.load(std::memory_order_acquire)) return Platform::S_OK;
        ComPtr<IACDAgentSession> session;
        Bstr address;
        // Each step runs only if the one before succeeded, so hr ends as the first failure or as
        // onStart's own return value. When no address could be had, onStart is not called and the
        // failure is still published below, so a caller polling Started is not left waiting.
        long hr = distribution->get_AgentSession(session.Put());
        if (Platform::SUCCEEDED(hr)) hr = session->get_Address(&address);
        if (Platform::SUCCEEDED(hr)) hr = onStart(address.Utf8());
        {
            // Taken only after onStart has returned, so a slow callback does not hold up Address
            // or Result.
            std::lock_guard guard(lock);
            this->distribution = distribution;
            this->address = address.Utf8();
            result = hr;
        }
        // Set last: the release pairs with the acquire in Started, so whoever sees true finds the
        // distribution, address and result already stored.
        started.store(true, std::memory_order_release);
        return Platform::S_OK;
    }
    Platform::HRESULT OnSessionEnded() override { return Platform::S_OK; }

    std::mutex lock;
    ComPtr<IACDDistribution> distribution;
    std::string address;
    long result = 0;
    std::atomic<bool> started{false};
};

} // namespace

void PrepareTimers()
{
    KELvo::Acd::ProcessTimers();
}

// Holds what Close needs to undo Open. The manager is another interface of the same session as
// request, and cookie is what Advise gave for the handler on point.
class Distributor::Request {
public:
    ComPtr<CHandler> handler;
    ComPtr<IACDCustomerSession> request;
    ComPtr<Platform::IConnectionPoint> point;
    ComPtr<IACDSessionManager> manager;
    Platform::DWORD cookie = 0;
};

struct Distributor::Impl {
    // Declared first, so it is made before the engine's interfaces below and destroyed after them.
    Testing::CAcdRemoteStandIns standIns;
    Platform::DWORD algorithmCookie = 0;
    ComPtr<IACDConnection> connection;
    ComPtr<IACDQueue> queue;
    std::vector<ComPtr<IACDAgentSession>> sessions;
};

Distributor::Distributor(int agents, const std::function<std::string(int)>& addressOf) : impl_(new Impl)
{
    const std::filesystem::path file = Platform::StateDir() / "acd_calls.db";
    std::filesystem::create_directories(file.parent_path());
    Reg::Key key;
    if (Reg::Key::Root(Reg::RootKey::LocalMachine).Create(kAcdSettingsKeyPath, key) != 0 ||
        key.SetString("ConnectString", "sqlite:" + file.string()) != 0 || key.SetDword("SQLEventLogging", 0) != 0)
        throw std::runtime_error("cannot write the ACD settings");
    // The default algorithm's class, as the module registers it.
    Platform::CLSID algorithm{};
    Check(Platform::GuidFromString(std::u16string_view(kDefaultAlgorithmId), &algorithm), "the algorithm's id");
    Check(Platform::CoRegisterClassObject(
              algorithm, Platform::MakeClassFactory(&CACDDefaultAlgorithm::Create, Platform::FactoryKind::Normal).Get(),
              Platform::CLSCTX_INPROC_SERVER, Platform::REGCLS_MULTIPLEUSE, &impl_->algorithmCookie),
          "registering the default algorithm");
    const Platform::CATID routers[] = {CATID_KelvoAcdRouters};
    Check(Platform::RegisterClassImplCategories(algorithm, routers), "the algorithm's category");

    Check(CACDConnection::Create(nullptr, IID_IACDConnection, impl_->connection.PutVoid()), "the connection");
    // The connection fills in the number of the new state. The queue's available status and every
    // agent's state must be this same number for the agents to count as available.
    std::int32_t ready = 0;
    Check(impl_->connection->RegisterCustomState(Bstr(u"Ready"), ACDObjectsType_Agent, Bstr(), &ready), "the Ready state");
    ComPtr<IACDAdministratorSession> admin;
    Check(impl_->connection->OpenAdministratorSession(admin.Put()), "the administrator session");
    Check(admin->CreateQueue(Bstr(u"Calls"), Bstr(), impl_->queue.Put()), "the queue");
    Check(impl_->queue->put_AgentAvailableStatus(ready), "the queue's available status");
    Check(impl_->queue->put_DistributionLimit(1000), "the queue's limit");
    // Agent 0 gets login "agent0", station "desk0" and the address addressOf(0). The session is
    // made available only once the agent is in the Ready state.
    for (int i = 0; i < agents; ++i) {
        const Bstr login = Bstr::FromUtf8("agent" + std::to_string(i));
        ComPtr<IACDAgent> agent;
        Check(admin->CreateAgent(login, login, agent.Put()), "an agent");
        ComPtr<IACDAgent> member;
        Check(admin->AddAgent(impl_->queue.Get(), login, member.Put()), "a member");
        ComPtr<IACDSessionCreationParameters> parameters;
        Check(impl_->connection->CreateSessionParameters(Bstr::FromUtf8("desk" + std::to_string(i)), Bstr(u"Voice"),
                                                         Bstr::FromUtf8(addressOf(i)), Platform::VARIANT_FALSE,
                                                         parameters.Put()),
              "the session's parameters");
        ComPtr<IACDAgentSession> session;
        Check(agent->OpenAgentSessionEx(parameters.Get(), Bstr(), session.Put()), "a session");
        Check(agent->put_State(ready), "the agent's state");
        ComPtr<IACDSessionManager> manager;
        Check(session->QueryInterface(IID_IACDSessionManager, manager.PutVoid()), "the session's manager");
        Check(manager->SetAvailableForDistribution(Platform::VARIANT_TRUE), "the session's availability");
        // Kept so that the destructor can close it; the other references of this round end with
        // it.
        impl_->sessions.push_back(session);
    }
}

Distributor::~Distributor()
{
    // Sessions are closed while queue and connection still exist. All references held here must go
    // before the waits below, or the use counts could not reach zero.
    for (auto& session : impl_->sessions) session->Close();
    impl_->sessions.clear();
    impl_->queue = nullptr;
    impl_->connection = nullptr;
    // The engine and its database go with their last uses, some on pool threads.
    Testing::Eventually([] { return SharedInstance<CEngineCore>::UseCount() == 0; }, std::chrono::minutes(1));
    // Each wait gives up after a minute and its outcome is ignored, so teardown goes on either
    // way. The algorithm's class stays registered until after both waits.
    Testing::Eventually([] { return SharedInstance<CACDDatabase>::UseCount() == 0; }, std::chrono::minutes(1));
    Platform::CoRevokeClassObject(impl_->algorithmCookie);
}

// The callback is set and the handler advised before the request becomes available, because
// distribution may start at once. The call may therefore already have started when this returns.
std::shared_ptr<Distributor::Request> Distributor::Open(std::function<long(const std::string&)> onStart)
{
    auto r = std::make_shared<Request>();
    r->handler = CHandler::Make();
    r->handler->onStart = std::move(onStart);
    Check(impl_->queue->OpenCustomerSession(Bstr(u"Inbound"), Platform::VARIANT_FALSE, r->request.Put()), "a request");
    ComPtr<Platform::IConnectionPointContainer> container;
    Check(r->request->QueryInterface(Platform::IID_IConnectionPointContainer, container.PutVoid()), "the request's points");
    Check(container->FindConnectionPoint(IID_IACDSessionHandlerNotification, r->point.Put()), "the handler point");
    Check(r->point->Advise(static_cast<IACDSessionHandlerNotification*>(r->handler.Get()), &r->cookie),
          "advising the handler");
    Check(r->request->QueryInterface(IID_IACDSessionManager, r->manager.PutVoid()), "the request's manager");
    Check(r->manager->FinishInitialization(), "the request's initialisation");
    Check(r->manager->SetAvailableForDistribution(Platform::VARIANT_TRUE), "the request's availability");
    return r;
}

bool Distributor::Started(Request& r)
{
    return r.handler->started.load(std::memory_order_acquire);
}

// Empty until Started is true; returns a copy made under the lock.
std::string Distributor::Address(Request& r)
{
    std::lock_guard guard(r.handler->lock);
    return r.handler->address;
}

// Zero before the start too, so it means success only once Started is true.
long Distributor::Result(Request& r)
{
    std::lock_guard guard(r.handler->lock);
    return r.handler->result;
}

void Distributor::Close(Request& r)
{
    // The call has been handed on: the request is not to be distributed again.
    Check(r.manager->SetAvailableForDistribution(Platform::VARIANT_FALSE), "the request's unavailability");
    ComPtr<IACDDistribution> distribution;
    {
        std::lock_guard guard(r.handler->lock);
        // Moved out under the lock and finished outside it, so Finish can call back into the
        // handler without a deadlock. It is null when no distribution arrived, and Finish is then
        // skipped.
        distribution = std::move(r.handler->distribution);
    }
    if (distribution) distribution->Finish();
    Check(r.request->Close(), "closing the request");
    // The handler stays connected until the session is closed, so it can still receive the
    // notifications that Finish and Close cause.
    r.point->Unadvise(r.cookie);
}

} // namespace AcdCalls
