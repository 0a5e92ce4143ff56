// The facade engine and its broker: which clients are served, how factories are found and
// kept, that every facade is made for its caller's account, the engine's start and stop,
// and the broker fetched and called over the channel by a signed-on client.
#include "ChannelFixture.h"

#include "Components/ClientServer/RemoteLink/CallerAccount.h"
#include "Components/ClientServer/RemoteLink/FacadeEngine.h"
#include "Components/ClientServer/RemoteLink/RemoteAccessor.h"
#include "Components/Common/Module/RegistryHelpers.h"
#include "Platform/Com/ClassFactory.h"
#include "Platform/Com/ClassRegistry.h"
#include "Platform/Registry/Key.h"
#include "Platform/Security/Sid.h"

#include <atomic>
#include <cstring>

namespace {

using namespace RemoteLinkTesting;
using namespace Platform;
using KELvo::ICAFacadeFactory;

// Exercises the broker directly, then the engine that publishes it, then the same broker through a
// client's requests, and last the built module. The fixture registers the accessor and the test
// factories in this process, so the engine and the broker create them by class identifier. The
// test factory notes its number and the user it is given in a log shared by the process, which the
// tests read back to see who a facade was made for. SetUp empties that log, so factory numbers
// start at 1 in each fixture test. MakeEngine sets the package and the port before a test calls
// Start.
constexpr HRESULT kOldClient = static_cast<HRESULT>(0x80040319);
constexpr CLSID kFactoryClsid = MakeGuid("{7D0C1E55-3A2B-4C9D-8E1F-0A1B2C3D4E5F}");
// Has to spell the same identifier as kFactoryClsid: this text names the registry key and is what
// clients pass, while the binary form is what the class is registered under.
constexpr char16_t kFactoryText[] = u"{7D0C1E55-3A2B-4C9D-8E1F-0A1B2C3D4E5F}";
// Registered with the class registry but not below DeskGate.
constexpr CLSID kUnlistedClsid = MakeGuid("{7D0C1E56-3A2B-4C9D-8E1F-0A1B2C3D4E5F}");
constexpr char16_t kUnlistedText[] = u"{7D0C1E56-3A2B-4C9D-8E1F-0A1B2C3D4E5F}";

// One log for the process, because the broker creates the factories itself and the tests hold no
// pointer to them. The lock guards the list; the counter is atomic and needs none.
struct FactoryLog {
    std::mutex lock;
    std::vector<std::string> users; // "<factory number> <user>"
    std::atomic<int> factories{0};
    static FactoryLog& Get()
    {
        static FactoryLog log;
        return log;
    }
};

class CTestFacadeFactory final : public ComObject<CTestFacadeFactory, ICAFacadeFactory> {
public:
    // Takes the number after counting up, so the first factory after a reset is 1.
    CTestFacadeFactory() : number_(++FactoryLog::Get().factories) {}
    // Records the name exactly as the broker passed it, with the factory's number in front, such
    // as "1 KELVO\alice". The caller owns the one reference that Detach hands over.
    HRESULT CreateFacade(const Bstr& user, IDispatch** facade) override
    {
        auto& log = FactoryLog::Get();
        {
            std::lock_guard g(log.lock);
            log.users.push_back(std::to_string(number_) + " " + user.Utf8());
        }
        *facade = ComPtr<IDispatch>(Testing::CTestDispatchObject::Make().Get()).Detach();
        return S_OK;
    }

private:
    int number_;
};

class FacadeEngine : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Kept by the fixture so that a test can make the package fail on demand.
        package_ = Testing::ScriptedSecurityPackage::Register();
        auto& log = FactoryLog::Get();
        {
            std::lock_guard g(log.lock);
            log.users.clear();
        }
        // Without this reset the numbers in the expected log entries would depend on which tests
        // ran before.
        log.factories = 0;
        Register(KELvo::CLSID_RemoteAccessor, &CreatorOf<KELvo::RemoteLink::CRemoteAccessor>, &accessorCookie_);
        Register(kFactoryClsid, &CreatorOf<CTestFacadeFactory>, &factoryCookie_);
        Register(kUnlistedClsid, &CreatorOf<CTestFacadeFactory>, &unlistedCookie_);
        Registry::Key key;
        // Only kFactoryClsid gets a key; the unlisted class is left without one so that a test can
        // tell the two conditions apart.
        ASSERT_EQ(Registry::Key::Root(Registry::RootKey::LocalMachine)
                      .Create(KELvo::SuiteKeyPath("DeskGate\\" + Utf16ToUtf8(kFactoryText)), key),
                  0);
    }
    void TearDown() override
    {
        // Each class is revoked by the cookie from its own registration, so the next SetUp can
        // register anew.
        CoRevokeClassObject(accessorCookie_);
        CoRevokeClassObject(factoryCookie_);
        CoRevokeClassObject(unlistedCookie_);
    }
    // Returns nothing because ASSERT_EQ needs a void function. A failure leaves this helper only,
    // and SetUp goes on.
    static void Register(const CLSID& clsid, CreatorFn create, DWORD* cookie)
    {
        ASSERT_EQ(CoRegisterClassObject(clsid, MakeClassFactory(create, FactoryKind::Normal).Get(), CLSCTX_INPROC_SERVER,
                                        REGCLS_MULTIPLEUSE, cookie),
                  S_OK);
    }
    // Copies the list under the lock, so callers compare it without holding the lock.
    static std::vector<std::string> Users()
    {
        auto& log = FactoryLog::Get();
        std::lock_guard g(log.lock);
        return log.users;
    }
    // An engine whose accessor signs clients on with the scripted package on a free port.
    ComPtr<KELvo::RemoteLink::CCAFacadeEngine> MakeEngine()
    {
        // Port 0 lets the system choose, which keeps runs from colliding; the real number is known
        // from BoundPort only after Start.
        auto engine = KELvo::RemoteLink::CCAFacadeEngine::Make();
        auto& server = Server(*engine);
        server.package = Testing::ScriptedSecurityPackage::kName;
        server.port = 0;
        return engine;
    }
    static KELvo::RemoteLink::CRemoteServer& Server(KELvo::RemoteLink::CCAFacadeEngine& engine)
    {
        // The cast holds because SetUp registers CRemoteAccessor as the class behind
        // CLSID_RemoteAccessor, which is the accessor the engine creates.
        return static_cast<KELvo::RemoteLink::CRemoteAccessor*>(engine.Accessor())->Server();
    }

    std::shared_ptr<Testing::ScriptedSecurityPackage> package_;
    DWORD accessorCookie_ = 0, factoryCookie_ = 0, unlistedCookie_ = 0;
};

// The high word packs the first two parts of the version and the low word the last two. The high
// word decides first, so 2.29 is refused even with the largest low word. 0x8002001E is negative as
// a signed number and counts as older; an unsigned comparison would let it in.
TEST_F(FacadeEngine, ServesClientsFromTheOldestVersionOn)
{
    auto broker = KELvo::RemoteLink::CCAFacadeBroker::Make();
    struct Case {
        std::int32_t high, low;
        HRESULT expected;
    } cases[] = {
        {0x0002001E, 0x00730003, S_OK},      // 2.30.115.3
        {0x0002001F, 0x00000000, S_OK},      // 2.31.0.0
        {0x0002001E, 0x00730002, kOldClient}, // 2.30.115.2
        {0x0002001D, 0x7FFFFFFF, kOldClient}, // 2.29.x
        {static_cast<std::int32_t>(0x8002001E), 0x00730003, kOldClient}, // a negative high word
    };
    for (const auto& c : cases) {
        ComPtr<IDispatch> facade;
        EXPECT_EQ(broker->GetFacade(c.high, c.low, Bstr(kFactoryText), facade.Put()), c.expected) << std::hex << c.high;
        // A refusal has to leave the out pointer null, so success and a facade go together.
        EXPECT_EQ(facade.Get() != nullptr, c.expected == S_OK);
    }
    // The old client's refusal carries no text of its own.
    ComPtr<IDispatch> facade;
    ASSERT_EQ(broker->GetFacade(0x00020000, 0, Bstr(kFactoryText), facade.Put()), kOldClient);
    ComPtr<IErrorInfo> info;
    GetErrorInfo(0, info.Put());
    Bstr description;
    if (info) info->GetDescription(&description);
    EXPECT_TRUE(description.Empty());
    // The version here is one that is served, so the refusal can only come from the null out
    // pointer.
    EXPECT_EQ(broker->GetFacade(0x0002001E, 0x00730003, Bstr(kFactoryText), nullptr), E_INVALIDARG);

    std::int32_t high = 0, low = 0;
    EXPECT_EQ(broker->GetVersion(&high, &low), S_OK);
    // Same packing as the client's version: 0x00040000 is 4.0 and 0x027C0000 is 636.0.
    EXPECT_EQ(high, 0x00040000);
    EXPECT_EQ(low, 0x027C0000);
    EXPECT_EQ(broker->GetVersion(nullptr, &low), E_INVALIDARG);
}

TEST_F(FacadeEngine, FindsFactoriesByTheirDeskGateKeyAndKeepsOnePerIdentifierText)
{
    auto broker = KELvo::RemoteLink::CCAFacadeBroker::Make();
    ComPtr<IDispatch> facade;
    // Registered as a class, yet no factory without its key; nor an identifier that would
    // name DeskGate itself or a key below another.
    for (const char16_t* text : {kUnlistedText, u"", u"x\\y"}) {
        EXPECT_EQ(broker->GetFacade(0x0002001E, 0x00730003, Bstr(text), facade.Put()),
                  KELvo::RemoteLink::kFactoryNotRegistered)
            << Utf16ToUtf8(text);
        EXPECT_EQ(facade.Get(), nullptr);
    }
    // The refusals come before anything is created, even for the unlisted class, which the class
    // registry could have made.
    EXPECT_EQ(FactoryLog::Get().factories.load(), 0);

    ASSERT_EQ(broker->GetFacade(0x0002001E, 0x00730003, Bstr(kFactoryText), facade.Put()), S_OK);
    ComPtr<IDispatch> again;
    ASSERT_EQ(broker->GetFacade(0x0002001E, 0x00730003, Bstr(kFactoryText), again.Put()), S_OK);
    // Two calls give two facades, but the count stays at 1: the factory is kept and the facade is
    // not.
    EXPECT_NE(facade.Get(), again.Get());
    EXPECT_EQ(FactoryLog::Get().factories.load(), 1);
    // The same key in lower case, and a second factory for it.
    std::u16string lower(kFactoryText);
    // Only the letters A to F change, so "{7D0C" becomes "{7d0c"; digits, hyphens and braces stay.
    for (auto& ch : lower)
        if (ch >= u'A' && ch <= u'F') ch = static_cast<char16_t>(ch - u'A' + u'a');
    // Registry key names ignore case, so the lower-case text finds the same key, while the broker
    // keeps its factories by the exact text and makes a second one.
    ASSERT_EQ(broker->GetFacade(0x0002001E, 0x00730003, Bstr(lower), facade.Put()), S_OK);
    EXPECT_EQ(FactoryLog::Get().factories.load(), 2);
}

TEST_F(FacadeEngine, MakesEveryFacadeForItsCallersAccount)
{
    // One broker serves the three calls, so the entries below all begin with 1. A user name
    // remembered along with the factory would show up as a repeated name.
    auto broker = KELvo::RemoteLink::CCAFacadeBroker::Make();
    auto token = [](const char* sid) { return Security::Token::ForAccount(Security::Sid::Parse(sid), {}); };
    const Security::Token alice = token("S-1-5-21-1-2-3-1104"), bob = token("S-1-5-21-1-2-3-1105");
    // A sign-on name of any length is passed whole.
    const std::string alicesName = "KELVO\\alice", bobsName = "KELVO\\" + std::string(600, 'b');
    ComPtr<IDispatch> facade;
    for (const auto& [caller, name] : {std::pair{&alice, &alicesName}, std::pair{&bob, &bobsName}})
        KELvo::RemoteLink::RunAsClient(*caller, *name, [&] {
            EXPECT_EQ(broker->GetFacade(0x0002001E, 0x00730003, Bstr(kFactoryText), facade.Put()), S_OK);
        });
    // No channel client: the process's own account.
    ASSERT_EQ(broker->GetFacade(0x0002001E, 0x00730003, Bstr(kFactoryText), facade.Put()), S_OK);
    // Asked outside RunAsClient, so it names the account the test runs under and the expectation
    // needs no fixed name.
    const std::string process = KELvo::RemoteLink::CallingAccountName();
    EXPECT_FALSE(process.empty());
    EXPECT_EQ(Users(), (std::vector<std::string>{"1 " + alicesName, "1 " + bobsName, "1 " + process}));
}

TEST_F(FacadeEngine, StartsStopsAndPublishes)
{
    auto engine = MakeEngine();
    ComPtr<IDispatch> monitor;
    EXPECT_EQ(engine->get_ConnectionMonitor(monitor.Put()), E_FAIL);
    // Starts as true so that a call that succeeds without writing the result fails the next check.
    VARIANT_BOOL running = VARIANT_TRUE;
    EXPECT_EQ(engine->IsRunning(&running), S_OK);
    EXPECT_EQ(running, VARIANT_FALSE);
    // Stopping an engine that isn't running is a success, not an error.
    EXPECT_EQ(engine->Stop(), S_OK);

    // Published while stopped, callable once started, forgotten at the stop.
    auto remote = Testing::CTestRemoteObject::Make();
    EXPECT_EQ(engine->RegisterInstance(Bstr(u"Older"), remote.Get()), S_OK);
    ASSERT_EQ(engine->Start(0), S_OK);
    auto& server = Server(*engine);
    const std::uint16_t port = server.BoundPort();
    // A different port is passed on purpose: had the second start bound again, BoundPort would
    // change.
    EXPECT_EQ(engine->Start(4242), S_OK); // running already: nothing touched
    EXPECT_EQ(server.BoundPort(), port);
    EXPECT_EQ(engine->IsRunning(&running), S_OK);
    EXPECT_EQ(running, VARIANT_TRUE);
    EXPECT_TRUE(server.FindRemoteObject(u"Older"));
    EXPECT_TRUE(server.FindDispatchObject(std::u16string(KELvo::RemoteLink::kFacadeBrokerName)));
    ASSERT_EQ(engine->get_ConnectionMonitor(monitor.Put()), S_OK);
    ComPtr<KELvo::IKelvoConnectionMonitor> typed;
    EXPECT_EQ(monitor->QueryInterface(KELvo::IKelvoConnectionMonitor::iid, typed.PutVoid()), S_OK);

    // Held across the stop for two reasons: its count shows whether the channel let go, and a
    // living object keeps its address from being reused, without which the last comparison of this
    // test would prove nothing.
    ComPtr<Platform::IUnknown> firstBroker = server.FindDispatchObject(std::u16string(KELvo::RemoteLink::kFacadeBrokerName));
    EXPECT_EQ(engine->Stop(), S_OK);
    EXPECT_EQ(engine->IsRunning(&running), S_OK);
    EXPECT_EQ(running, VARIANT_FALSE);
    EXPECT_FALSE(server.FindRemoteObject(u"Older"));
    // The stopped channel holds no broker: the case's reference is its last.
    EXPECT_FALSE(server.FindDispatchObject(std::u16string(KELvo::RemoteLink::kFacadeBrokerName)));
    // The count of 2 is the reference held here plus the one just added; 3 would mean that
    // something else still holds the broker. The Release takes the added one back.
    EXPECT_EQ(firstBroker->AddRef(), 2u);
    firstBroker->Release();
    EXPECT_EQ(engine->get_ConnectionMonitor(monitor.Put()), E_FAIL);
    // A new start publishes a new broker under the same name.
    ASSERT_EQ(engine->Start(0), S_OK);
    EXPECT_NE(server.FindDispatchObject(std::u16string(KELvo::RemoteLink::kFacadeBrokerName)).Get(), firstBroker.Get());
}

TEST_F(FacadeEngine, AFailedStartLeavesTheEngineStopped)
{
    auto engine = MakeEngine();
    // Makes the sign-on package fail, and with it the start.
    package_->failAcquire = true;
    EXPECT_TRUE(FAILED(engine->Start(0)));
    VARIANT_BOOL running = VARIANT_TRUE;
    engine->IsRunning(&running);
    EXPECT_EQ(running, VARIANT_FALSE);
    package_->failAcquire = false;
    // The same engine starts once the package works again, so the failed attempt left nothing
    // behind that blocks it.
    EXPECT_EQ(engine->Start(0), S_OK);
}

TEST_F(FacadeEngine, AClientFetchesTheBrokerAndCallsItsFacade)
{
    auto engine = MakeEngine();
    ASSERT_EQ(engine->Start(0), S_OK);
    CRemoteClient client("127.0.0.1", Server(*engine).BoundPort());
    // The sign-on comes first; its account is the one that the facade and the log report further
    // down.
    ASSERT_EQ(client.SignOn(kAlice), S_OK);

    Message fetched = client.Request(MK_GetDispatch, 0, CRemoteClient::NameBody(std::u16string(KELvo::RemoteLink::kFacadeBrokerName)));
    ASSERT_EQ(fetched.header.kind, MK_DispatchObject);
    // The fixed part is two identifiers of 16 bytes and two numbers of 2 bytes, 36 in all.
    // Checking the size first keeps the reads below inside the body.
    ASSERT_GE(fetched.body.size(), 36u);
    GUID library, type;
    std::memcpy(&library, fetched.body.data(), 16);
    std::memcpy(&type, fetched.body.data() + 16, 16);
    EXPECT_EQ(library, MakeGuid("{3A669B89-F8E9-48C0-9365-DE523B11278E}"));
    EXPECT_EQ(type, MakeGuid("{EA696140-CE42-4A67-9A3E-DB1B3A9EAA35}"));
    // Low byte first: bytes 01 00 give 1. The shift binds tighter than the or, so no brackets are
    // needed.
    EXPECT_EQ(fetched.body[32] | fetched.body[33] << 8, 1);
    EXPECT_EQ(fetched.body[34] | fetched.body[35] << 8, 0);
    CClientTable table;
    BodyReader in(std::span<const std::uint8_t>(fetched.body).subspan(36));
    Variant brokerValue;
    ReadValue(in, table, &brokerValue);
    // The broker's number on this connection, which later requests name as their target.
    const std::uint32_t broker = IdIn(brokerValue);

    // GetFacade(high, low, clsid, out facade): arguments in DISPPARAMS order, last first.
    Message made = client.Request(
        MK_Invoke, broker,
        CRemoteClient::InvokeBody(1, DISPATCH_METHOD, true, {1, 1, 1},
                                  {Variant(Bstr(kFactoryText)), Variant(std::int32_t(0x00730003)),
                                   Variant(std::int32_t(0x0002001E))}));
    ASSERT_EQ(made.header.kind, MK_InvokeResult);
    // No out arguments, then the facade as a dispatch object: its type and identifier.
    BodyReader result(made.body);
    // The reader moves on with each call, so these reads have to stay in the order of the body:
    // count, type, identifier.
    EXPECT_EQ(result.U32(), 0u);
    EXPECT_EQ(result.U16(), VT_DISPATCH);
    const std::uint32_t facade = result.U32();
    ASSERT_NE(facade, 0u);
    Message who = client.Request(MK_Invoke, facade, CRemoteClient::InvokeBody(4, DISPATCH_METHOD, true, {}, {}));
    ASSERT_EQ(who.header.kind, MK_InvokeResult);
    // The facade reports the account its call runs under, and the log shows the sign-on name it
    // was made for. Together they show that both the creation and the later call ran as the
    // client.
    EXPECT_EQ(ValueOf(who, false).Str().Utf8(), "S-1-5-21-1-2-3-1104");
    EXPECT_EQ(Users(), (std::vector<std::string>{"1 KELVO\\alice"}));

    // An old client is refused over the channel with the same code, as the exception's.
    Message old = client.Request(
        MK_Invoke, broker,
        CRemoteClient::InvokeBody(1, DISPATCH_METHOD, true, {1, 1, 1},
                                  {Variant(Bstr(kFactoryText)), Variant(std::int32_t(0)),
                                   Variant(std::int32_t(0x0002001D))}));
    ASSERT_EQ(old.header.kind, MK_InvokeException);
    // The code is the first four bytes of the exception's body. The version sent is 0x0002001D,
    // which is 2.29.
    EXPECT_EQ(static_cast<HRESULT>(BodyReader(old.body).U32()), kOldClient);
}

// The distributor makes the engine by its class: the module registers and serves it beside
// the accessor the engine makes.
TEST(FacadeEngineModule, ServesTheEngineByItsNames)
{
    // Uses no fixture, so the classes found below come from the module's own registration, which
    // has to happen before the lookup by name.
    ASSERT_EQ(RegisterModule(KELVO_REMOTE_LINK_MODULE), S_OK);
    CLSID byName{};
    ASSERT_EQ(CLSIDFromProgID(u"KELvo.DeskGate.CAFacadeEngine", &byName), S_OK);
    EXPECT_EQ(byName, KELvo::CLSID_CAFacadeEngine);
    ComPtr<KELvo::ICAFacadeEngine> engine;
    ASSERT_EQ(CoCreateInstance(KELvo::CLSID_CAFacadeEngine, nullptr, CLSCTX_INPROC_SERVER, KELvo::ICAFacadeEngine::iid,
                               engine.PutVoid()),
              S_OK);
    VARIANT_BOOL running = VARIANT_TRUE;
    EXPECT_EQ(engine->IsRunning(&running), S_OK);
    EXPECT_EQ(running, VARIANT_FALSE);
    ComPtr<IDispatch> monitor;
    EXPECT_EQ(engine->get_ConnectionMonitor(monitor.Put()), E_FAIL);
    // The engine's code lives in the module, so the last reference goes before the module is
    // unregistered.
    engine = nullptr;
    EXPECT_EQ(UnregisterModule(KELVO_REMOTE_LINK_MODULE), S_OK);
}

} // namespace
