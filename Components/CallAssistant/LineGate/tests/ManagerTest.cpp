// The manager without a virtual PBX: the caller and version checks of Connect, the starter
// service that is not running, the getters before any connection, one core per process, and
// the property list.
#include "Components/CallAssistant/LineGate/LineGateManager.h"
#include "Components/CallAssistant/LineGate/PropertyList.h"
#include "Components/Common/Module/RegistryHelpers.h"
#include "Components/Common/Module/ThreadToken.h"
#include "Platform/Registry/Key.h"
#include "Platform/EventLog/EventLog.h"
#include "Platform/Security/AccountSource.h"
#include "Platform/Service/ServiceManager.h"
#include "Platform/Service/ServiceStatus.h"
#include "Testing/ErrorText.h"

#include <gtest/gtest.h>

#include <map>

namespace KELvo::LineGate::Tests {
namespace {

using namespace Platform;
namespace Log = Platform::EventLog;
namespace Svc = Platform::Service;
using Platform::Security::Token;

// The machine's services as far as the manager asks: the starter service's state.
class FakeServices final : public Svc::ServiceManager {
public:
    // Maps a service name to the state that Query reports. A name that is missing from the map
    // stands for a service the machine does not know, so clearing the map turns a stopped starter
    // into one that cannot be queried.
    std::map<std::string, DWORD> states;

    Svc::ServiceStatus Query(std::string_view name) override
    {
        // The map has no transparent comparator, so the view has to be copied into a std::string
        // for the lookup.
        auto it = states.find(std::string(name));
        if (it == states.end()) throw Svc::ServiceError(Svc::ERROR_SERVICE_DOES_NOT_EXIST, "unknown");
        Svc::ServiceStatus s;
        s.currentState = it->second;
        return s;
    }
    void Start(std::string_view) override {}
    // The control code is ignored and no state changes: the answer is whatever Query gives,
    // including its throw for an unknown name.
    Svc::ServiceStatus Control(std::string_view name, DWORD) override { return Query(name); }
    void Install(const Svc::UnitDefinition&) override {}
    void Remove(std::string_view) override {}
};

// Unix users 1001, 1002 and 1010 as CORP\alice, CORP\bob and CORP\server.
class CorpAccounts final : public Platform::Security::IAccountSource {
public:
    // Lookup by name finds nothing. Only the direction from SID to account is served, which is
    // enough to name a caller.
    std::optional<Platform::Security::Account> FindName(std::string_view, std::string_view) override { return {}; }
    // Unix user ids appear here as SIDs of the form S-1-22-1-uid, so user id 1001 arrives as
    // S-1-22-1-1001 and gives alice in CORP. Any other SID, group SIDs included, has no account.
    std::optional<Platform::Security::Account> FindSid(const Platform::Security::Sid& sid) override
    {
        const std::string text = sid.ToString();
        if (text == "S-1-22-1-1001") return Platform::Security::Account{"alice", "CORP", Platform::Security::SidType::User, sid};
        if (text == "S-1-22-1-1002") return Platform::Security::Account{"bob", "CORP", Platform::Security::SidType::User, sid};
        if (text == "S-1-22-1-1010") return Platform::Security::Account{"server", "CORP", Platform::Security::SidType::User, sid};
        return {};
    }
};

// Puts the fake services, an in-memory event sink and the CORP accounts in place for each test.
// The accounts are installed when the fixture is constructed, the other two in SetUp.
class LineGateManagerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Stopped is the default on purpose: a Connect that gets past its own checks then ends in
        // LG_E_ORB_NOT_RUNNING, which the tests read as "the checks passed".
        services_.states["KelvoBrennet"] = Svc::SERVICE_STOPPED;
        SetLineGateServiceManager(&services_);
        Log::AddSink(log_);
    }
    void TearDown() override
    {
        Log::RemoveSink(log_);
        // The hook holds a plain pointer to a member of this fixture, so it must be cleared before
        // the fixture is destroyed.
        SetLineGateServiceManager(nullptr);
    }
    // Returns copies of the entries with this id, filtered by source as well, so that events of
    // other components do not count.
    std::vector<Log::EventEntry> Events(std::uint32_t id) const
    {
        std::vector<Log::EventEntry> out;
        for (const auto& e : log_->Entries())
            if (e.id == id && e.source == "Kelvo Wicket") out.push_back(e);
        return out;
    }

    FakeServices services_;
    std::shared_ptr<Log::MemorySink> log_ = std::make_shared<Log::MemorySink>();
    Platform::Security::ScopedAccountSource accounts_{std::make_shared<CorpAccounts>()};
};

// Replaces a whole key with the given values. The ASSERT macros need a function returning void,
// and a failure leaves only this helper, not the calling test.
void WriteSuiteKey(std::string_view subKey, const std::vector<std::pair<std::string, std::string>>& values)
{
    namespace Reg = Platform::Registry;
    // Deleting first removes values left by an earlier run. The result is ignored because the key
    // may not exist yet.
    Reg::Key::Root(Reg::RootKey::LocalMachine).DeleteTree(SuiteKeyPath(subKey));
    Reg::Key key;
    ASSERT_EQ(Reg::Key::Root(Reg::RootKey::LocalMachine).Create(SuiteKeyPath(subKey), key), 0);
    for (const auto& [name, value] : values) ASSERT_EQ(key.SetString(name, value), 0);
}

// Packs two version parts into the high and low 16 bits: V(2, 30) is 0x0002001E. The second part
// must stay below 65536 or it would spill into the first.
constexpr std::uint32_t V(std::uint32_t a, std::uint32_t b) { return (a << 16) | b; }

TEST_F(LineGateManagerTest, OldClientsAreRefusedBeforeTheServerIsAsked)
{
    // With the starter stopped, a client that passes the version check meets the server's
    // absence next: the two results tell which side of the check a version falls on.
    struct Case {
        std::uint32_t ms, ls;
        HRESULT expected;
    } cases[] = {
        {V(2, 30), V(115, 3), LG_E_ORB_NOT_RUNNING}, {V(2, 31), V(0, 0), LG_E_ORB_NOT_RUNNING},
        {V(3, 0), V(0, 0), LG_E_ORB_NOT_RUNNING},    {V(2, 30), V(115, 2), LG_E_OLD_CLIENT},
        {V(2, 29), V(999, 9), LG_E_OLD_CLIENT},      {V(2, 29), V(0, 0), LG_E_OLD_CLIENT},
    };
    auto manager = CLineGateManager::Make();
    for (const auto& c : cases) {
        ComPtr<ILineGate> client;
        EXPECT_EQ(manager->Connect(Bstr(u"CORP\\alice"), Bstr(u"ws1"), c.ms, c.ls, nullptr, client.Put()), c.expected)
            << std::hex << c.ms << "." << c.ls;
        EXPECT_FALSE(client);
        if (c.expected == LG_E_OLD_CLIENT)
            EXPECT_EQ(::Testing::ErrorDescription(),
                      "You are using old version of Kelvo Tessel for connect to Kelvo Call Center Server\r\n");
    }
}

// The starter stays stopped, so E_ACCESSDENIED means the caller check refused and
// LG_E_ORB_NOT_RUNNING means it let the call through.
TEST_F(LineGateManagerTest, TheCallerMustBeTheUserOrTheServer)
{
    static const Token alice = Token::ForIds(1001, 5001, {});
    static const Token bob = Token::ForIds(1002, 5001, {});
    // Unlike the two users, this token carries group 5003, the group that the Identities key below
    // lists as LineBridge.
    static const Token server = Token::ForIds(1010, 5003, {5003});
    WriteSuiteKey("Identities", {{"KelvoUsers", "S-1-22-2-5001"}, {"KelvoAdmins", "S-1-22-2-5002"}, {"LineBridge", "S-1-22-2-5003"}});
    WriteSuiteKey("Roles", {{"KelvoUsers", "KelvoUsers"}, {"KelvoAdmins", "KelvoAdmins"}, {"LineBridge", "LineBridge"}});
    auto manager = CLineGateManager::Make();
    auto connect = [&](const char16_t* user) {
        ComPtr<ILineGate> client;
        // Version 3.0 is above the oldest accepted one, so the version check cannot be what
        // refuses these calls.
        return manager->Connect(Bstr(user), Bstr(u"ws1"), V(3, 0), 0, nullptr, client.Put());
    };
    {
        // The token counts as the caller's only until the block ends, which keeps the three
        // callers apart.
        Security::CPeerTokenScope call(alice);
        EXPECT_EQ(connect(u"corp\\ALICE"), LG_E_ORB_NOT_RUNNING) << "the same user in other letter case";
        EXPECT_EQ(connect(u"CORP\\bob"), E_ACCESSDENIED);
        EXPECT_EQ(connect(nullptr), E_ACCESSDENIED);
    }
    {
        Security::CPeerTokenScope call(bob);
        EXPECT_EQ(connect(u"CORP\\alice"), E_ACCESSDENIED);
    }
    {
        Security::CPeerTokenScope call(server);
        EXPECT_EQ(connect(u"CORP\\alice"), LG_E_ORB_NOT_RUNNING) << "the server connects any user";
    }
    // The process itself, with no caller, is not compared.
    EXPECT_EQ(connect(u"CORP\\bob"), LG_E_ORB_NOT_RUNNING);
}

TEST_F(LineGateManagerTest, AStoppedStarterServiceIsAWarningAndNoConnection)
{
    auto manager = CLineGateManager::Make();
    ComPtr<ILineGate> client;
    EXPECT_EQ(manager->Connect(Bstr(u"CORP\\alice"), Bstr(u"ws1"), V(3, 0), 0, nullptr, client.Put()),
              LG_E_ORB_NOT_RUNNING);
    EXPECT_EQ(::Testing::ErrorDescription(), "Client tried to connect while ORB is not running.\r\n");
    const auto warnings = Events(0x80040311u);
    // An ASSERT, because the lines below index the first element.
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0].type, Log::EventType::Warning);
    EXPECT_TRUE(warnings[0].inserts.empty());

    // A starter that cannot be asked at all is a plain failure.
    services_.states.clear();
    // With the map empty, Query throws a ServiceError. Connect must turn it into a result and not
    // let the exception out.
    EXPECT_EQ(manager->Connect(Bstr(u"CORP\\alice"), Bstr(u"ws1"), V(3, 0), 0, nullptr, client.Put()), E_FAIL);
}

TEST_F(LineGateManagerTest, GettersBeforeAnyConnection)
{
    auto manager = CLineGateManager::Make();
    DATE date = 0;
    EXPECT_EQ(manager->get_Date(&date), LG_E_ORB_NOT_RUNNING);
    ComPtr<IUnknown> properties;
    EXPECT_EQ(manager->get_PropertyManager(properties.Put()), LG_E_PROPERTY_MANAGER);
    EXPECT_FALSE(properties);
    EXPECT_TRUE(Events(0xC0040309u).empty());
    // No locator or prompt store class in this process: each failure is an error event
    // naming it, and the caller gets its result.
    ComPtr<IUnknown> made;
    // Both getters write to the same pointer, so the one check after them covers both failures.
    const HRESULT noLocator = manager->get_Locus(made.Put());
    EXPECT_TRUE(FAILED(noLocator));
    const HRESULT noVault = manager->get_PromptVault(made.Put());
    EXPECT_TRUE(FAILED(noVault));
    EXPECT_FALSE(made);
    for (auto [id, hr] : {std::pair{0xC0040313u, noLocator}, std::pair{0xC0040315u, noVault}}) {
        const auto events = Events(id);
        ASSERT_EQ(events.size(), 1u) << std::hex << id;
        EXPECT_EQ(events[0].type, Log::EventType::Error);
        ASSERT_EQ(events[0].inserts.size(), 1u);
        char code[16];
        // The cast is needed because HRESULT is signed and %x takes an unsigned value. E_FAIL
        // would give "(0x80004005)", 13 bytes with the terminator, which fits the buffer.
        std::snprintf(code, sizeof code, "(%#x)", static_cast<unsigned>(hr));
        EXPECT_NE(events[0].inserts[0].find(code), std::string::npos) << events[0].inserts[0];
    }
    std::uint32_t ms = 0, ls = 0;
    ASSERT_EQ(manager->GetVersion(&ms, &ls), S_OK);
    EXPECT_EQ(ms, 0x00040000u);
    // Packed as in V: 0x027C is 636, so together with the value above the version reads 4.0.636.0.
    EXPECT_EQ(ls, 0x027C0000u);
    EXPECT_EQ(manager->GetVersion(nullptr, &ls), E_INVALIDARG);
    EXPECT_EQ(manager->get_WhoAmI(nullptr), E_INVALIDARG);
    static const Token alice = Token::ForIds(1001, 5001, {});
    // Set only now, so the calls above ran without a caller. The name expected below comes from
    // this token's user id by way of CorpAccounts.
    Security::CPeerTokenScope call(alice);
    Bstr who;
    ASSERT_EQ(manager->get_WhoAmI(&who), S_OK);
    EXPECT_EQ(who.Utf8(), "CORP\\alice");
}

TEST_F(LineGateManagerTest, ManagersShareOneCoreWhileAnyLives)
{
    auto first = CLineGateManager::Make();
    auto second = CLineGateManager::Make();
    EXPECT_EQ(first->Core(), second->Core());
    first = nullptr;
    // Both references have to go: either manager alone would keep the shared core alive.
    second = nullptr;
    // The earlier core is gone: its connection state went with it.
    auto third = CLineGateManager::Make();
    DATE date = 0;
    EXPECT_EQ(third->get_Date(&date), LG_E_ORB_NOT_RUNNING);
    ComPtr<IUnknown> properties;
    EXPECT_EQ(third->get_PropertyManager(properties.Put()), LG_E_PROPERTY_MANAGER);
}

TEST_F(LineGateManagerTest, ThePropertyListIsAMemberlessDispatchObject)
{
    auto list = CPropertyList::Make();
    ComPtr<IPropertyList> asList;
    ComPtr<IDispatch> asDispatch;
    ASSERT_EQ(list->QueryInterface(IID_IPropertyList, asList.PutVoid()), S_OK);
    ASSERT_EQ(list->QueryInterface(IID_IDispatch, asDispatch.PutVoid()), S_OK);
    // Compared as void pointers, because comparing the interface pointers directly could convert
    // one to the other's type and hide an offset. Equal addresses show that one interface pointer
    // serves both.
    EXPECT_EQ(static_cast<void*>(asList.Get()), static_cast<void*>(asDispatch.Get()));
    const char16_t* names[] = {u"Item"};
    DISPID id = 0;
    EXPECT_EQ(asDispatch->GetIDsOfNames(GUID_NULL, names, 1, 0, &id), DISP_E_UNKNOWNNAME);
}

} // namespace
} // namespace KELvo::LineGate::Tests
