// The agent facade's cases over a live distributor on SQLite: the distributor's connection
// served in the process with stand-ins of the remote link whose connection monitor lists the
// desktops' connections a case gives, the user locator in memory, the module clock virtual,
// the supervisors' and the administrators' roles held by one account each; and the
// factory with its root, made once the case has set the distributor up.
#pragma once
#include "Components/Acd/AgentDesk/AgentFactory.h"
#include "Components/Acd/AgentDesk/AgentTracker.h"
#include "Components/Acd/AgentDesk/CallCenterAgent.h"
#include "Components/Acd/AgentDesk/DeskTime.h"
#include "Components/Acd/AgentDesk/tests/DeskEventSink.h"
#include "Components/Acd/QueueEngine/Connection.h"
#include "Components/Acd/QueueEngine/TimerManager.h"
#include "Components/Acd/tests/AcdDbFixture.h"
#include "Components/Acd/tests/PortalLocator.h"
#include "Components/ClientServer/RemoteLink/CallerAccount.h"
#include "Components/Common/Module/ModuleClock.h"
#include "Components/Common/Module/RegistryHelpers.h"
#include "Platform/Com/ClassFactory.h"
#include "Platform/Com/SafeArray.h"
#include "Platform/Security/Sid.h"
#include "Platform/Security/Token.h"
#include "Testing/AcdRemoteStandIns.h"
#include "Testing/VirtualClock.h"

#include <mutex>
#include <string>
#include <vector>

namespace KELvo::Acd::Desk::Tests {

using Platform::Bstr;
using Platform::ComPtr;
using Platform::HRESULT;
using Platform::Variant;
using Platform::Security::Token;
namespace Reg = Platform::Registry;

inline const Token kSupervisor = Token::ForAccount(Platform::Security::Sid::Parse("S-1-5-21-1-2-3-3001"), {});
inline const Token kAdministrator = Token::ForAccount(Platform::Security::Sid::Parse("S-1-5-21-1-2-3-3002"), {});
inline const Token kAgentToken = Token::ForAccount(Platform::Security::Sid::Parse("S-1-5-21-1-2-3-3003"), {});

// One desktop connection the monitor lists.
class CDeskConnection final : public Platform::ComObject<CDeskConnection, Platform::DispatchImpl<IKelvoConnectionInfo>,
                                                         Platform::Via<Platform::IDispatch, IKelvoConnectionInfo>> {
public:
    CDeskConnection(std::u16string login, std::u16string name, std::u16string address)
        : login_(std::move(login)), name_(std::move(name)), address_(std::move(address))
    {
    }
    HRESULT get_ConnectionNumber(std::int32_t*) override { return Platform::E_NOTIMPL; }
    HRESULT get_ConnectionState(std::int32_t*) override { return Platform::E_NOTIMPL; }
    HRESULT get_LoginName(Bstr* v) override { return *v = Bstr(login_), Platform::S_OK; }
    HRESULT get_WorkstationName(Bstr* v) override { return *v = Bstr(name_), Platform::S_OK; }
    HRESULT get_WorkstationAddress(Bstr* v) override { return *v = Bstr(address_), Platform::S_OK; }
    HRESULT get_AuthenticationPackage(Bstr*) override { return Platform::E_NOTIMPL; }
    HRESULT get_TransportVersion(std::int16_t*) override { return Platform::E_NOTIMPL; }
    HRESULT get_ConnectTime(Platform::DATE*) override { return Platform::E_NOTIMPL; }
    HRESULT get_QOS(Bstr*) override { return Platform::E_NOTIMPL; }
    // Defined below CDeskObjects, because its body needs that type complete.
    HRESULT get_Objects(IKelvoObjectCollection** out) override;

    // An object the connection holds, as the channel holds what it hands to its client.
    void Hold(Platform::IUnknown* object)
    {
        std::lock_guard g(lock_);
        // The connection keeps its own reference, so the object stays alive until the connection
        // itself goes, even if the case drops its pointer.
        objects_.emplace_back(object);
    }
    // Returns a copy whose pointers carry their own references, so the caller can walk it without
    // the lock while another thread calls Hold.
    std::vector<ComPtr<Platform::IUnknown>> Objects()
    {
        std::lock_guard g(lock_);
        return objects_;
    }

private:
    std::u16string login_, name_, address_;
    std::mutex lock_;
    std::vector<ComPtr<Platform::IUnknown>> objects_;
};

// A snapshot of what a connection held when get_Objects was called. It has no lock because its
// vector does not change after construction; an object held later appears in the next collection
// asked for.
class CDeskObjects final : public Platform::ComObject<CDeskObjects, Platform::DispatchImpl<IKelvoObjectCollection>,
                                                      Platform::Via<Platform::IDispatch, IKelvoObjectCollection>> {
public:
    explicit CDeskObjects(std::vector<ComPtr<Platform::IUnknown>> objects) : objects_(std::move(objects)) {}
    HRESULT Item(std::int32_t i, Platform::IUnknown** item) override
    {
        // Indexes start at zero: with two objects, 0 and 1 are answered, while 2 and -1 give
        // E_INVALIDARG and leave *item unwritten.
        if (i < 0 || static_cast<std::size_t>(i) >= objects_.size()) return Platform::E_INVALIDARG;
        *item = ComPtr<Platform::IUnknown>(objects_[static_cast<std::size_t>(i)]).Detach();
        return Platform::S_OK;
    }
    HRESULT get__NewEnum(Platform::IUnknown**) override { return Platform::E_NOTIMPL; }
    HRESULT get_Count(std::int32_t* n) override
    {
        *n = static_cast<std::int32_t>(objects_.size());
        return Platform::S_OK;
    }

private:
    std::vector<ComPtr<Platform::IUnknown>> objects_;
};

// The ComPtr built from the raw pointer takes a reference of its own, which Detach hands to the
// caller. The temporary from Make gives up its reference at the end of the statement, so the
// caller is left as the sole owner.
inline HRESULT CDeskConnection::get_Objects(IKelvoObjectCollection** out)
{
    *out = ComPtr<IKelvoObjectCollection>(CDeskObjects::Make(Objects()).Get()).Detach();
    return Platform::S_OK;
}

// Shared by the whole process because the monitors are created through class registration, where a
// case has no way to pass them its desktops. Take `lock` around each use of `list`: the collection
// may be read on another thread than the case's.
struct DeskConnections {
    static DeskConnections& Get()
    {
        static DeskConnections c;
        return c;
    }
    std::mutex lock;
    std::vector<ComPtr<CDeskConnection>> list;
};

// A live view of the shared list, unlike the snapshot in CDeskObjects. Item and get_Count lock
// separately, so an index taken from an earlier count can give E_INVALIDARG if the list has shrunk
// in between.
class CDeskConnectionList final
    : public Platform::ComObject<CDeskConnectionList, Platform::DispatchImpl<IKelvoConnectionInfoCollection>,
                                 Platform::Via<Platform::IDispatch, IKelvoConnectionInfoCollection>> {
public:
    HRESULT Item(std::int32_t i, IKelvoConnectionInfo** item) override
    {
        std::lock_guard g(DeskConnections::Get().lock);
        auto& list = DeskConnections::Get().list;
        if (i < 0 || static_cast<std::size_t>(i) >= list.size()) return Platform::E_INVALIDARG;
        *item = ComPtr<IKelvoConnectionInfo>(list[static_cast<std::size_t>(i)].Get()).Detach();
        return Platform::S_OK;
    }
    HRESULT get__NewEnum(Platform::IUnknown**) override { return Platform::E_NOTIMPL; }
    HRESULT get_Count(std::int32_t* n) override
    {
        std::lock_guard g(DeskConnections::Get().lock);
        *n = static_cast<std::int32_t>(DeskConnections::Get().list.size());
        return Platform::S_OK;
    }
};

class CDeskMonitor final : public Platform::ComObject<CDeskMonitor, Platform::DispatchImpl<IKelvoConnectionMonitor>,
                                                      Platform::Via<Platform::IDispatch, IKelvoConnectionMonitor>> {
public:
    // The monitor has no state; each call makes a new collection object over the same shared list,
    // so a desktop added later is seen even through a collection obtained earlier.
    HRESULT get_Connections(IKelvoConnectionInfoCollection** out) override
    {
        *out = ComPtr<IKelvoConnectionInfoCollection>(CDeskConnectionList::Make().Get()).Detach();
        return Platform::S_OK;
    }
};

// The facade engine the distributor starts, whose monitor lists the desktops.
class CDeskFacadeEngine final
    : public Platform::ComObject<CDeskFacadeEngine, Platform::DispatchImpl<ICAFacadeEngine>,
                                 Platform::Via<Platform::IDispatch, ICAFacadeEngine>> {
public:
    HRESULT Start(std::int32_t) override { return Platform::S_OK; }
    HRESULT Stop() override { return Platform::E_NOTIMPL; }
    HRESULT IsRunning(Platform::VARIANT_BOOL*) override { return Platform::E_NOTIMPL; }
    // Hands the monitor out as plain IDispatch, where the remote accessor below gives the typed
    // interface; a caller of this one must query for IKelvoConnectionMonitor.
    HRESULT get_ConnectionMonitor(Platform::IDispatch** out) override
    {
        *out = ComPtr<Platform::IDispatch>(static_cast<Platform::IDispatch*>(CDeskMonitor::Make().Get())).Detach();
        return Platform::S_OK;
    }
    HRESULT RegisterInstance(const Bstr&, IKelvoRemoteObject*) override { return Platform::E_NOTIMPL; }
};

// The remote accessor the distributor starts, whose monitor lists the desktops too.
class CDeskRemoteAccessor final
    : public Platform::ComObject<CDeskRemoteAccessor, Platform::DispatchImpl<IKelvoRemoteAccessor>,
                                 Platform::Via<Platform::IDispatch, IKelvoRemoteAccessor>> {
public:
    HRESULT Shutdown() override { return Platform::S_OK; }
    HRESULT Start(std::int32_t, std::int32_t, const Bstr&) override { return Platform::S_OK; }
    HRESULT get_ActiveConnections(std::int32_t*) override { return Platform::E_NOTIMPL; }
    HRESULT RegisterInstance(const Bstr&, IKelvoRemoteObject*) override { return Platform::E_NOTIMPL; }
    HRESULT RegisterInstance2(const Bstr&, Platform::IDispatch*) override { return Platform::E_NOTIMPL; }
    HRESULT get_ConnectionMonitor(IKelvoConnectionMonitor** monitor) override
    {
        *monitor = ComPtr<IKelvoConnectionMonitor>(CDeskMonitor::Make().Get()).Detach();
        return Platform::S_OK;
    }
};

// Cases derive from this fixture and first set up agents, queues and properties, then touch the
// facade. The order matters because the factory is made on first use and reads the distributor as
// it stands then.
class DeskFixture : public Acd::Tests::AcdLiveObjectsTest {
protected:
    void SetUp() override
    {
        AcdLiveObjectsTest::SetUp();
        ProcessTimers(); // made on the real clock: it outlives the case's virtual one
        SetModuleClock(&clock_);
        // The lambda captures the fixture, so TearDown has to remove it before the object is
        // destroyed. A case moves the desk's local time by storing into now_.
        SetDeskLocalNow([this] { return now_.load(); });
        // The three classes must be registered before the connection is created below, because
        // CoCreateInstance finds the connection class through its registration and the distributor
        // creates the other two itself.
        Acd::Tests::RegisterClassObject(Acd::CLSID_ACDConnection, &Acd::CACDConnection::Create, &connectionCookie_);
        Acd::Tests::RegisterClassObject(CLSID_RemoteAccessor, &Platform::CreatorOf<CDeskRemoteAccessor>,
                                        &accessorCookie_);
        Acd::Tests::RegisterClassObject(CLSID_CAFacadeEngine, &Platform::CreatorOf<CDeskFacadeEngine>, &engineCookie_);
        Reg::Key roles;
        ASSERT_EQ(Reg::Key::Root(Reg::RootKey::LocalMachine).Create(SuiteKeyPath("Roles"), roles), 0);
        // These strings must stay equal to the accounts in kSupervisor and kAdministrator, ending
        // in 3001 and 3002. The agent account, 3003, is left out of both roles.
        ASSERT_EQ(roles.SetString("Kelvo Call Center Supervisors", "S-1-5-21-1-2-3-3001"), 0);
        ASSERT_EQ(roles.SetString("KelvoAdmins", "S-1-5-21-1-2-3-3002"), 0);
        // A failed ASSERT here ends SetUp and skips the case body, but TearDown still runs, so its
        // steps have to cope with null pointers and cookies that are still zero.
        ASSERT_EQ(Platform::CoCreateInstance(Acd::CLSID_ACDConnection, nullptr, Platform::CLSCTX_ALL,
                                             Acd::IID_IACDConnection, connection_.PutVoid()),
                  Platform::S_OK);
        ASSERT_EQ(connection_->OpenAdministratorSession(admin_.Put()), Platform::S_OK);
    }
    void TearDown() override
    {
        // Released in the reverse of the order they were made: the factory works on the
        // distributor, so it goes before the session and the connection.
        factory_.Reset();
        admin_.Reset();
        connection_.Reset();
        {
            std::lock_guard g(DeskConnections::Get().lock);
            // The list is static and outlives the fixture. Without this, the next case would start
            // with this case's desktops and the objects they hold.
            DeskConnections::Get().list.clear();
        }
        Platform::CoRevokeClassObject(connectionCookie_);
        Platform::CoRevokeClassObject(accessorCookie_);
        Platform::CoRevokeClassObject(engineCookie_);
        Reg::Key roles;
        // Opens the key instead of creating it, so a SetUp that stopped before writing the roles
        // leaves nothing new behind.
        if (Reg::Key::Root(Reg::RootKey::LocalMachine).Open(SuiteKeyPath("Roles"), roles) == 0) {
            roles.DeleteValue("Kelvo Call Center Supervisors");
            roles.DeleteValue("KelvoAdmins");
        }
        // Both hooks point into this fixture, one through the captured `this` and one at clock_,
        // so they are cleared while those members still exist. The base class, set up first, is
        // torn down last.
        SetDeskLocalNow(nullptr);
        SetModuleClock(nullptr);
        AcdLiveObjectsTest::TearDown();
    }

    // The factory and its root, made from the distributor as it now is.
    CCallCenterCS& Root()
    {
        // The first call makes the factory, and a call through AgentFor or AgentReady counts as
        // the first too. Later calls reuse that factory until TearDown resets it.
        if (!factory_) factory_ = CAgentFactory::Make();
        return *factory_->Facade();
    }
    ComPtr<Acd::IACDAgent> MakeAgent(const char16_t* login, const char16_t* display)
    {
        ComPtr<Acd::IACDAgent> agent;
        // EXPECT instead of ASSERT, since a gtest ASSERT cannot be used in a function that returns
        // a value. A failure is reported and the case goes on with whatever pointer came back, so
        // check it before use if that matters.
        EXPECT_EQ(admin_->CreateAgent(Bstr(login), Bstr(display), agent.Put()), Platform::S_OK);
        return agent;
    }
    ComPtr<Acd::IACDQueue> MakeQueue(const char16_t* name, const char16_t* id)
    {
        ComPtr<Acd::IACDQueue> queue;
        EXPECT_EQ(admin_->CreateQueue(Bstr(name), Bstr(id), queue.Put()), Platform::S_OK);
        return queue;
    }
    void SetConnectionProperty(const char16_t* name, Variant value)
    {
        // ASSERT leaves this helper and not the calling case, which runs on after a failure.
        ASSERT_EQ(connection_->put_Property(Bstr(name), &value), Platform::S_OK);
    }
    // The caller's agent object, taken as the account with the token.
    HRESULT AgentFor(const std::string& account, ComPtr<ICallCenterAgentCS>& out, const Token& token = kAgentToken)
    {
        // Starts as a failure, so the result does not read as success unless get_Agent has run and
        // set it.
        HRESULT hr = Platform::E_FAIL;
        // Root() is called inside the lambda, so if no factory exists yet it is made while running
        // as this client. A case that wants it made under its own account calls Root() beforehand.
        RemoteLink::RunAsClient(token, account, [&] { hr = Root().get_Agent(out.Put()); });
        return hr;
    }
    // Waits until the root's picture has the agent ready.
    bool AgentReady(const std::string& account)
    {
        // Each try asks again with a new pointer and drops the agent object it got, so a true
        // result leaves the caller to fetch its own through AgentFor. False means that no try
        // succeeded within the wait.
        return Testing::Eventually([&] {
            ComPtr<ICallCenterAgentCS> agent;
            return Platform::SUCCEEDED(AgentFor(account, agent));
        });
    }
    // The sink is made for exactly the interface asked for, and the returned pointer lets the case
    // cue answers and read events. Pass `cookie` if the case will unadvise later; otherwise the
    // subscription lasts until the point drops it.
    ComPtr<CDeskEventSink> Subscribe(Platform::IConnectionPointContainer* container, const Platform::IID& events,
                                     Platform::DWORD* cookie = nullptr)
    {
        auto sink = CDeskEventSink::Make(events);
        ComPtr<Platform::IConnectionPoint> point;
        EXPECT_EQ(container->FindConnectionPoint(events, point.Put()), Platform::S_OK);
        // Advise gets a local cookie even if the caller wants none, because a connection point
        // needs somewhere to write it.
        Platform::DWORD c = 0;
        EXPECT_EQ(point->Advise(sink.Get(), &c), Platform::S_OK);
        if (cookie) *cookie = c;
        return sink;
    }
    // Gives the first argument of the first recorded event with DISPID 1, or an empty string if
    // none has arrived. It does not wait, so a case waits on the sink's counter first; otherwise a
    // late event looks the same as an empty text.
    static std::string OnInitText(CDeskEventSink& sink)
    {
        for (const ReceivedEvent& e : sink.Received())
            if (e.id == 1) return e.args.at(0).Str().Utf8();
        return {};
    }

    Testing::VirtualClock clock_;
    Acd::Tests::CPortalLocator locator_;
    // Atomic because the local-time lambda may be called from another thread while the case
    // changes the value.
    std::atomic<double> now_{45000.0};
    ComPtr<Acd::IACDConnection> connection_;
    ComPtr<Acd::IACDAdministratorSession> admin_;
    ComPtr<CAgentFactory> factory_;
    Platform::DWORD connectionCookie_ = 0, accessorCookie_ = 0, engineCookie_ = 0;
};

} // namespace KELvo::Acd::Desk::Tests
