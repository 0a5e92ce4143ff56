// The facade factory: who may get a connection object, what every call gives, what the
// module registers and leaves behind, and its event source.
#include "Components/Ostrel/OstrelStore/Connection.h"
#include "Components/Ostrel/OstrelStore/FacadeFactory.h"

#include "Components/Common/Module/ThreadToken.h"
#include "Platform/Com/ClassRegistry.h"
#include "Platform/Com/ErrorInfo.h"
#include "Platform/Registry/Key.h"
#include "Platform/Security/Token.h"

#ifdef KELVO_FAKE_EVENT_REGISTRAR
#include "Platform/Com/RegistrationStore.h"
#include "Platform/Ipc/Client.h"
#include "Platform/Ipc/Connection.h"
#include "Platform/Ipc/RemoteObject.h"
#include "Testing/FakeEventRegistrar.h"
#include "Testing/Wait.h"

#include <poll.h>
#include <sys/syscall.h>
#endif

#include <gtest/gtest.h>

#include <optional>
#include <unistd.h>

namespace KELvo::Ostrel::Tests {
namespace {

using namespace Platform;
namespace Reg = Platform::Registry;
using Platform::Security::Token;

// The tests append "\\Roles" or "\\DeskGate" to this path, so it carries no trailing backslash. It
// is relative to the LocalMachine root.
constexpr char kSuiteKey[] = "Software\\VORQUEN\\Kelvo Communications Suite\\CurrentVersion";

// Creates the Roles key when it is missing and replaces the value when it is there, so a case can
// call it again to change who holds the role. The ASSERT macros return from this helper and not
// from the test: a failed write is reported and the test still runs on.
void WriteRole(const std::string& name, const std::string& acl)
{
    Reg::Key roles;
    ASSERT_EQ(Reg::Key::Root(Reg::RootKey::LocalMachine).Create(std::string(kSuiteKey) + "\\Roles", roles), 0);
    ASSERT_EQ(roles.SetString(name, acl), 0);
}

// The keys live in the program's own state root (Testing/TestMain.cpp), not one per case:
// the roles cache keeps its key open for the life of the process.
class FacadeFactoryTest : public ::testing::Test {
protected:
    // Runs before each case, so a role that an earlier case rewrote for its own uid is set back to
    // these two accounts.
    void SetUp() override
    {
        // Alice holds all five letters, Bob lacks D, Carol is not named.
        WriteRole("OstrelUsers", "S-1-22-1-1001, S-1-22-1-1002(RWXC)");
    }
    // Removes the value and leaves the Roles key, which the cache may still hold open. Open is
    // used and not Create, so that cleaning up does not make a key that a failed SetUp never
    // wrote.
    void TearDown() override
    {
        Reg::Key roles;
        if (Reg::Key::Root(Reg::RootKey::LocalMachine).Open(std::string(kSuiteKey) + "\\Roles", roles) == 0)
            roles.DeleteValue("OstrelUsers");
    }

    // Returns a value, so it can use EXPECT but not ASSERT, which needs a void function. When
    // creation fails the failure is recorded and the caller gets whatever the call left in the
    // pointer, which is why the first case asserts on it before use.
    ComPtr<ICAFacadeFactory> MakeFactory()
    {
        ComPtr<ICAFacadeFactory> factory;
        EXPECT_EQ(COstrelDBFacadeFactory::CreateInstance(nullptr, ICAFacadeFactory::iid, factory.PutVoid()), S_OK);
        return factory;
    }

    // The first number is the uid behind the S-1-22-1-... accounts of the role, the second a group
    // that the role does not name, so access here depends on the uid alone. The tokens are fixture
    // members because a CPeerTokenScope refers to its token by address; as members they outlive
    // the scopes opened in a case.
    const Token alice_ = Token::ForIds(1001, 5001, {});
    const Token bob_ = Token::ForIds(1002, 5001, {});
    const Token carol_ = Token::ForIds(1003, 5001, {});
};

// Runs one factory under three callers in turn and then four times under Alice. Rights are judged
// at each CreateFacade call, so the same factory object may refuse one caller and serve the next.
TEST_F(FacadeFactoryTest, OnlyCallersHoldingEveryLetterOfTheRoleGetAFreshConnectionWhateverTheName)
{
    ComPtr<ICAFacadeFactory> factory = MakeFactory();
    ASSERT_TRUE(factory);
    // No scope is open yet, so the process itself is the caller. The answer is still about the
    // argument: a missing result pointer is reported before the role is looked at.
    EXPECT_EQ(factory->CreateFacade(Bstr(u"alice"), nullptr), E_INVALIDARG);

    // The text in who is used for the failure message alone; the name passed to CreateFacade stays
    // "alice" for all three, so the token is what decides.
    struct Case {
        const char* who;
        const Token* token;
        HRESULT expected;
    } cases[] = {
        {"alice, all five letters", &alice_, S_OK},
        {"bob, D missing", &bob_, E_ACCESSDENIED},
        {"carol, not named", &carol_, E_ACCESSDENIED},
    };
    for (const Case& c : cases) {
        // The scope ends with each turn of the loop, so one caller's token is gone before the next
        // is set.
        Security::CPeerTokenScope as(*c.token);
        ComPtr<IDispatch> facade;
        EXPECT_EQ(factory->CreateFacade(Bstr(u"alice"), facade.Put()), c.expected) << c.who;
        // The pointer must be filled exactly when the call succeeds; a refused caller gets an
        // error and no object.
        EXPECT_EQ(static_cast<bool>(facade), c.expected == S_OK) << c.who;
    }

    // Every call makes its own connection object, whatever name is passed, the name of
    // another user, an empty one or none at all.
    Security::CPeerTokenScope asAlice(alice_);
    // Holding a reference to each facade keeps them all alive. If an earlier one were released, a
    // new object could land on its address and the comparison below would fail for no reason.
    std::vector<ComPtr<IDispatch>> facades;
    for (const Bstr& name : {Bstr(u"alice"), Bstr(u"bob"), Bstr(u""), Bstr()}) {
        ComPtr<IDispatch> facade;
        ASSERT_EQ(factory->CreateFacade(name, facade.Put()), S_OK);
        ComPtr<IOstrelDBConnection> connection;
        // CreateFacade hands out a plain IDispatch, so the query shows that the object behind it
        // really is a connection.
        ASSERT_EQ(facade->QueryInterface(IOstrelDBConnection::iid, connection.PutVoid()), S_OK);
        for (const auto& earlier : facades) EXPECT_NE(earlier.Get(), facade.Get());
        facades.push_back(facade);
    }
}

// The first call is refused because the role from SetUp gives all five letters to uid 1001 alone,
// so this case expects not to run under that uid.
TEST_F(FacadeFactoryTest, TheProcessIsTheCallerOutsideAnyCall)
{
    // With no caller of its own (the snap-in's case) the process is the caller: a role
    // naming its uid lets it in.
    const std::string self = "S-1-22-1-" + std::to_string(::geteuid());
    ComPtr<ICAFacadeFactory> factory = MakeFactory();
    ComPtr<IDispatch> facade;
    EXPECT_EQ(factory->CreateFacade(Bstr(u"x"), facade.Put()), E_ACCESSDENIED);
    // The factory made before this change is used again. It must see the new value, which shows
    // that the role is not fixed when the factory is created.
    WriteRole("OstrelUsers", self);
    EXPECT_EQ(factory->CreateFacade(Bstr(u"x"), facade.Put()), S_OK);
}

// Covers the class's own CreateInstance, without registration or class lookup in between.
TEST_F(FacadeFactoryTest, AggregationAndANullResultAreRefused)
{
    ComPtr<IUnknown> outer;
    ASSERT_EQ(COstrelDBFacadeFactory::CreateInstance(nullptr, IID_IUnknown, outer.PutVoid()), S_OK);
    ComPtr<IUnknown> inner;
    // COM lets an aggregating caller ask for IUnknown and nothing else. Asking for just that makes
    // sure the refusal comes from the outer object and not from the interface id.
    EXPECT_EQ(COstrelDBFacadeFactory::CreateInstance(outer.Get(), IID_IUnknown, inner.PutVoid()),
              CLASS_E_NOAGGREGATION);
    EXPECT_FALSE(inner);
    // CreateInstance reports a missing result pointer as E_POINTER, while CreateFacade answers
    // E_INVALIDARG for the same mistake. The two codes are not interchangeable.
    EXPECT_EQ(COstrelDBFacadeFactory::CreateInstance(nullptr, ICAFacadeFactory::iid, nullptr), E_POINTER);
}

#if defined(KELVO_OSTREL_STORE_MODULE) && defined(KELVO_FAKE_EVENT_REGISTRAR)
// An empty name reads the key's default value. A missing key and a missing value both give
// nullopt, which compares unequal to any text, so an entry that was never written fails its EXPECT
// and cannot pass as an empty one.
std::optional<std::string> ValueOf(Reg::RootKey root, const std::string& path, const std::string& name)
{
    Reg::Key key;
    if (Reg::Key::Root(root).Open(path, key, Reg::KEY_READ) != 0) return std::nullopt;
    std::string text;
    if (key.QueryString(name, text) != 0) return std::nullopt;
    return text;
}

// Any failure to open counts as absent, not just a key that was not found.
bool KeyExists(Reg::RootKey root, const std::string& path)
{
    Reg::Key key;
    return Reg::Key::Root(root).Open(path, key, Reg::KEY_READ) == 0;
}

// Registers the module, checks what it wrote, makes the factory through those entries, and
// unregisters twice: once with a neighbour's key under DeskGate and once with DeskGate empty.
TEST_F(FacadeFactoryTest, TheModuleRegistersTheClassTheDeskGateKeyAndTheEventSourceAndKeepsDeskGate)
{
    // The registrar has to be chosen before RegisterModule, which uses it to write the event
    // source.
    ASSERT_TRUE(Testing::UseEventRegistrar(KELVO_FAKE_EVENT_REGISTRAR));
    const std::string clsid = "CLSID\\{F5FE6C75-6518-44D0-B1B2-A37D82AE9CF8}";
    const std::string deskGate = std::string(kSuiteKey) + "\\DeskGate";
    // The DeskGate key spells the class id with 44d0 where the CLSID key has 44D0, so the two
    // strings are written out separately and neither is built from the other.
    const std::string facadeKey = deskGate + "\\{F5FE6C75-6518-44d0-B1B2-A37D82AE9CF8}";
    const auto cr = Reg::RootKey::ClassesRoot;
    const auto lm = Reg::RootKey::LocalMachine;

    ASSERT_EQ(RegisterModule(KELVO_OSTREL_STORE_MODULE), S_OK);
    EXPECT_EQ(ValueOf(cr, clsid, ""), "Kelvo Ostrel DBFacadeFactory");
    // The stored path must equal the one given to RegisterModule, since this is what class
    // creation loads later.
    EXPECT_EQ(ValueOf(cr, clsid + "\\InprocServer32", ""), KELVO_OSTREL_STORE_MODULE);
    // "Both" lets COM create the object directly in a single-threaded or a multithreaded
    // apartment, without a proxy in between.
    EXPECT_EQ(ValueOf(cr, clsid + "\\InprocServer32", "ThreadingModel"), "Both");
    EXPECT_EQ(ValueOf(cr, clsid + "\\ProgID", ""), "Kelvo.Ostrel.DBFacadeFactory.1");
    EXPECT_EQ(ValueOf(cr, clsid + "\\VersionIndependentProgID", ""), "Kelvo.Ostrel.DBFacadeFactory");
    EXPECT_EQ(ValueOf(cr, clsid + "\\TypeLib", ""), "{2D5072F2-92D7-4A47-91B7-E5F913BFFDCE}");
    // CurVer leads from the name without a version to the one ending in .1, and that name's CLSID
    // key leads on to the class.
    EXPECT_EQ(ValueOf(cr, "Kelvo.Ostrel.DBFacadeFactory\\CurVer", ""), "Kelvo.Ostrel.DBFacadeFactory.1");
    EXPECT_EQ(ValueOf(cr, "Kelvo.Ostrel.DBFacadeFactory.1\\CLSID", ""), "{F5FE6C75-6518-44D0-B1B2-A37D82AE9CF8}");
    EXPECT_EQ(ValueOf(lm, facadeKey, ""), "Kelvo Ostrel DBFacadeFactory");

    Reg::Key source = Testing::RegisteredEventSource("Kelvo Ostrel DB Facade");
    ASSERT_TRUE(source.IsOpen());
    std::uint32_t number = 0;
    std::string text;
    EXPECT_EQ(source.QueryDword("TypesSupported", number), 0);
    // TypesSupported is a bit mask: 7 is 1 + 2 + 4, the error, warning and information types.
    EXPECT_EQ(number, 7u);
    EXPECT_EQ(source.QueryDword("DisplayNameID", number), 0);
    EXPECT_EQ(number, 128u);
    EXPECT_EQ(source.QueryDword("CategoryCount", number), 0);
    EXPECT_EQ(number, 1u);
    EXPECT_EQ(source.QueryString("CategoryMessageFile", text), 0);
    EXPECT_EQ(text, KELVO_OSTREL_STORE_MODULE);
    std::string none;
    // The source must have no parameter message file, so here the query has to fail.
    EXPECT_NE(source.QueryString("ParameterMessageFile", none), 0);

    // Clients make the factory by name; it refuses an outer object.
    CLSID byName{};
    // Goes through the name, so it also proves that the entries checked above work together and
    // lead to a class that can be created.
    ASSERT_EQ(CLSIDFromProgID(u"Kelvo.Ostrel.DBFacadeFactory", &byName), S_OK);
    ComPtr<ICAFacadeFactory> factory;
    ASSERT_EQ(CoCreateInstance(byName, nullptr, CLSCTX_INPROC_SERVER, ICAFacadeFactory::iid, factory.PutVoid()),
              S_OK);
    ComPtr<IUnknown> inner;
    // The factory serves as the outer object merely because it is an object at hand; what counts
    // is that the outer pointer is not null.
    EXPECT_EQ(CoCreateInstance(byName, factory.Get(), CLSCTX_INPROC_SERVER, IID_IUnknown, inner.PutVoid()),
              CLASS_E_NOAGGREGATION);
    ComPtr<IDispatch> facade;
    // The role still names the accounts from SetUp, so the process is refused until the next line
    // writes its own uid.
    EXPECT_EQ(factory->CreateFacade(Bstr(u"alice"), facade.Put()), E_ACCESSDENIED);
    WriteRole("OstrelUsers", "S-1-22-1-" + std::to_string(::geteuid()));
    EXPECT_EQ(factory->CreateFacade(Bstr(u"alice"), facade.Put()), S_OK);
    // Lets go of the module's objects before the module is unregistered.
    facade = nullptr;
    factory = nullptr;

    // Another facade's key keeps DeskGate; ours goes, and so does the event source.
    Reg::Key other;
    // Stands for another facade that is registered under the same parent key.
    ASSERT_EQ(Reg::Key::Root(lm).Create(deskGate + "\\{00000000-0000-0000-0000-000000000001}", other), 0);
    other.Close();
    ASSERT_EQ(UnregisterModule(KELVO_OSTREL_STORE_MODULE), S_OK);
    EXPECT_FALSE(KeyExists(cr, clsid));
    EXPECT_FALSE(KeyExists(lm, facadeKey));
    EXPECT_TRUE(KeyExists(lm, deskGate + "\\{00000000-0000-0000-0000-000000000001}"));
    EXPECT_FALSE(Testing::RegisteredEventSource("Kelvo Ostrel DB Facade").IsOpen());

    // DeskGate stays even when nothing is left in it.
    ASSERT_EQ(Reg::Key::Root(lm).Open(deskGate, other), 0);
    // Removes the neighbour, so the second round of registering and unregistering leaves DeskGate
    // with no subkey at all.
    ASSERT_EQ(other.DeleteSubKey("{00000000-0000-0000-0000-000000000001}"), 0);
    ASSERT_EQ(RegisterModule(KELVO_OSTREL_STORE_MODULE), S_OK);
    ASSERT_EQ(UnregisterModule(KELVO_OSTREL_STORE_MODULE), S_OK);
    EXPECT_TRUE(KeyExists(lm, deskGate));
    EXPECT_FALSE(KeyExists(lm, facadeKey));
}

#ifdef KELVO_OSTREL_STORE_IPC
// Works through proxies. Registration comes first, then the application id, then creation out of
// process; at the end the proxies and the channel go before the host is waited for.
TEST_F(FacadeFactoryTest, AFactoryInAnotherProcessChecksTheCallingProcess)
{
    // The remote accessor's case: the factory served by another process, where the caller is
    // the peer the channel authenticated. The class is given an application id that runs it
    // in the generic surrogate.
    ASSERT_TRUE(Testing::UseEventRegistrar(KELVO_FAKE_EVENT_REGISTRAR));
    ASSERT_EQ(RegisterModule(KELVO_OSTREL_STORE_MODULE), S_OK);
    const std::string appId = "{5C7E93A1-0B4D-4E2F-9A61-3D8F2B7C1E05}";
    auto store = GetRegistrationStore();
    // Two entries are needed: the class points to the application id, and the key of that id
    // carries DllSurrogate, which makes COM host the DLL in a separate process.
    ASSERT_EQ(store->SetValue("CLSID\\{F5FE6C75-6518-44D0-B1B2-A37D82AE9CF8}", "AppID", appId), S_OK);
    ASSERT_EQ(store->SetValue("AppID\\" + appId, "DllSurrogate", ""), S_OK);

    ComPtr<ICAFacadeFactory> factory;
    // Asks for a local server alone, so the module cannot be loaded into this process instead.
    ASSERT_EQ(CoCreateInstance(CLSID_OstrelDBFacadeFactory, nullptr, CLSCTX_LOCAL_SERVER, ICAFacadeFactory::iid,
                               factory.PutVoid()),
              S_OK);
    EXPECT_TRUE(factory.As<Ipc::RemoteObject>()) << "served by the surrogate";
    std::shared_ptr<Ipc::Connection> surrogate;
    // This extra connection serves to learn the host's process id from its peer. It makes the test
    // a client of the surrogate, so it must be closed before the host can be expected to end.
    ASSERT_EQ(Ipc::Connect("kelvo-surrogate", &surrogate), S_OK);
    const pid_t host = surrogate->Peer().Pid();
    EXPECT_NE(host, ::getpid());
    // The descriptor is opened while the host runs. It stays bound to that process even if the
    // number is used again later, and it becomes readable when the process ends.
    const int ended = static_cast<int>(::syscall(SYS_pidfd_open, host, 0));
    ASSERT_GE(ended, 0);

    // Bob's token on this thread does not travel: the calling process is the caller.
    Security::CPeerTokenScope asBob(bob_);
    ComPtr<IDispatch> facade;
    EXPECT_EQ(factory->CreateFacade(Bstr(u"bob"), facade.Put()), E_ACCESSDENIED);
    EXPECT_FALSE(facade);
    // Tells the two possible callers apart. Bob still lacks D, while the uid of this process now
    // has all five letters, so the success below can come only from the process being the caller.
    WriteRole("OstrelUsers", "S-1-22-1-1002(RWXC), S-1-22-1-" + std::to_string(::geteuid()));
    ASSERT_EQ(factory->CreateFacade(Bstr(u"bob"), facade.Put()), S_OK);
    ComPtr<IOstrelDBConnection> connection;
    ASSERT_EQ(facade->QueryInterface(IOstrelDBConnection::iid, connection.PutVoid()), S_OK);
    // The connection checks the calling process at each call too.
    Variant ids;
    // The caller is accepted here and the kind is refused. After the role is taken away the same
    // call gives E_ACCESSDENIED, so the caller is checked before the argument, and holding a
    // connection gives no lasting right.
    EXPECT_EQ(connection->GetRecordableObjects(RecordableObjectType_Global, &ids), E_INVALIDARG);
    WriteRole("OstrelUsers", "S-1-22-1-1002(RWXC)");
    EXPECT_EQ(connection->GetRecordableObjects(RecordableObjectType_Global, &ids), E_ACCESSDENIED);
    WriteRole("OstrelUsers", "S-1-22-1-" + std::to_string(::geteuid()));
    ComPtr<IDispatch> second;
    ASSERT_EQ(factory->CreateFacade(Bstr(), second.Put()), S_OK);
    // The first facade is still held, so two different proxies mean two objects.
    EXPECT_NE(second.Get(), facade.Get());
    EXPECT_EQ(factory->CreateFacade(Bstr(u"bob"), nullptr), E_INVALIDARG);

    // The order matters: the references go first, then the test's own channel is closed and
    // joined. Until then the host still has a client and the wait below would run out.
    connection = nullptr;
    facade = nullptr;
    second = nullptr;
    factory = nullptr;
    surrogate->Close();
    surrogate->Join();
    // The host ends once its last client has gone, before the state root goes.
    pollfd wait{ended, POLLIN, 0};
    // poll gives 1 when the process has ended and 0 when the time runs out.
    EXPECT_EQ(::poll(&wait, 1, static_cast<int>(Testing::kPatience.count())), 1) << "the surrogate still runs";
    ::close(ended);
    ASSERT_EQ(UnregisterModule(KELVO_OSTREL_STORE_MODULE), S_OK);
    // The test wrote the application id itself, so it removes it itself.
    store->DeleteTree("AppID\\" + appId);
}
#endif

// A registrar that cannot be loaded must make RegisterModule fail with the loader's own error and
// leave no class key behind.
TEST_F(FacadeFactoryTest, ARegistrarFailureEndsTheRegistrationWithItsResult)
{
    ASSERT_TRUE(Testing::UseEventRegistrar("/nonexistent/EventRegistrar.so"));
    EXPECT_EQ(RegisterModule(KELVO_OSTREL_STORE_MODULE), HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND));
    EXPECT_FALSE(KeyExists(Reg::RootKey::ClassesRoot, "CLSID\\{F5FE6C75-6518-44D0-B1B2-A37D82AE9CF8}"));
    // The path set above outlasts the call, so it is changed again here and the bad one is not
    // left for the next case.
    EXPECT_TRUE(Testing::UseEventRegistrar(""));
}
#endif

} // namespace
} // namespace KELvo::Ostrel::Tests
