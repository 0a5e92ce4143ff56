// The outbound IVR's cases over the live distributor on the case's database (SQLite or a
// throw-away PostgreSQL cluster) on the module's virtual clock: the distributor's connection
// served in the process, the user locator in memory, and the manager's server-up event made
// unless a case holds it back.
#pragma once
#include "Components/Acd/Common/AcdStateNames.h"
#include "Components/Acd/Outbound/Announcer/AnnouncerCallConnector.h"
#include "Components/Acd/Outbound/Announcer/AnnouncerObject.h"
#include "Components/Acd/Outbound/Announcer/AnnouncerSettings.h"
#include "Components/Acd/Outbound/CampaignPlanner/tests/LiveDistributor.h"
#include "Components/Acd/QueueEngine/TimerManager.h"
#include "Components/Acd/tests/AcdDbFixture.h"
#include "Components/Common/Module/ModuleClock.h"
#include "Components/Common/Module/RegistryHelpers.h"
#include "Platform/Registry/Key.h"
#include "Platform/Sync/KernelObjects.h"
#include "Testing/FakeLocator/FakeLocator.h"
#include "Testing/VirtualClock.h"
#include "Testing/Wait.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace KELvo::Announcer::Tests {

using Acd::Tests::Backend;
using Acd::Tests::BackendName;
using Platform::Bstr;
using Platform::ComPtr;
using Platform::S_FALSE;
using Platform::S_OK;
using Platform::Variant;
using namespace std::chrono_literals;

// Holds the word "Autoinformer", by which the object picks its service agent.
inline constexpr char16_t kServiceAgent[] = u"KELVO\\Autoinformer";

// Builds the surroundings of the IVR but does not load it: a case adds the users and the agent
// first, then calls Load, then PollOnce for each period it wants. Time moves only when a case
// advances the clock, so no poll comes unasked.
class AnnouncerTest : public Acd::Tests::AcdLiveObjectsTest {
protected:
    void SetUp() override
    {
        Acd::Tests::AcdLiveObjectsTest::SetUp();
        Acd::ProcessTimers(); // made on the real clock: it outlives the case's virtual one
        // Must come before Load, because the periodic queue takes the module's clock when it is
        // constructed.
        SetModuleClock(&clock);
        // The connection created next is served by this registration, so the order matters.
        Outbound::Planner::Tests::ServeLiveConnections(&connectionCookie_);
        ASSERT_EQ(Platform::CoCreateInstance(Acd::CLSID_ACDConnection, nullptr, Platform::CLSCTX_ALL,
                                             Acd::IID_IACDConnection, connection.PutVoid()),
                  S_OK);
        ASSERT_EQ(connection->OpenAdministratorSession(admin.Put()), S_OK);
        ASSERT_EQ(connection->OpenSupervisorSession(supervisor.Put()), S_OK);
        if (ServerUpAtStart()) RaiseServerUp();
    }
    void TearDown() override
    {
        // Unloading stops the poll first; a poll still running could replace the sessions closed
        // below.
        if (ivr) ivr->Unload();
        ivr.Reset();
        // Found through the supervisor session, so this has to run before that is reset.
        for (const auto& session : IvrSessions()) session->Close();
        for (auto& session : opened) session->Close();
        opened.clear();
        for (auto& request : requests) request->Close();
        requests.clear();
        agent.Reset();
        supervisor.Reset();
        admin.Reset();
        connection.Reset();
        Outbound::Planner::Tests::StopServingLiveConnections(connectionCookie_);
        // The virtual clock is a member of this fixture, so the module must let go of it before
        // the fixture is destroyed, and after the object whose timers use it.
        SetModuleClock(nullptr);
        Acd::Tests::AcdLiveObjectsTest::TearDown();
    }
    // A case overrides this with false to load the object with no server up and calls
    // RaiseServerUp itself later.
    virtual bool ServerUpAtStart() const { return true; }

    void RaiseServerUp()
    {
        ASSERT_EQ(Platform::Sync::Event::Create(true, false, kServerUpEventName, serverUp), S_OK);
    }
    // The locator's users: the names given, each its own SID.
    void AddUsers(std::initializer_list<const char16_t*> logons)
    {
        int n = 0;
        for (const char16_t* logon : logons) {
            // The first name gets a SID ending in 1, the second in 2. The number is one character
            // and starts again with each call, so name all users in one call, nine at most.
            const std::u16string sid = u"S-1-5-21-7-7-7-" + std::u16string(1, static_cast<char16_t>(u'0' + ++n));
            LmUserInfo user{};
            Bstr id(sid), name(logon);
            user.strUserId = id;
            user.strSID = id;
            user.strLogonName = name;
            user.strDisplayName = name;
            locator.AddUser(user);
        }
    }
    void Load()
    {
        ASSERT_EQ(CreateAnnouncer(nullptr, IActiveObject::iid, ivr.PutVoid()), S_OK);
        std::int32_t flags = 0;
        ASSERT_EQ(ivr->Load(nullptr, &flags), S_OK);
        EXPECT_EQ(flags, 0x111);
    }
    // Valid only after Load, when ivr holds the object that CreateAnnouncer made.
    CAnnouncerAO& Object() { return *static_cast<CAnnouncerAO*>(ivr.Get()); }
    // One period of the poll on the virtual clock, and the poll run to its end.
    void PollOnce()
    {
        // Read before the clock moves, because the poll runs on a pool thread and may finish
        // before advance returns. If 3 polls had finished, the wait ends at 4.
        const std::uint32_t before = Object().PollsFinished();
        clock.advance(std::chrono::milliseconds(kPollingInterval));
        ASSERT_TRUE(Testing::Eventually([&] { return Object().PollsFinished() > before; }));
    }
    ComPtr<Acd::IACDAgent> MakeServiceAgent()
    {
        ComPtr<Acd::IACDAgent> made;
        EXPECT_EQ(admin->CreateAgent(Bstr(kServiceAgent), Bstr(u"IVR"), made.Put()), S_OK);
        return made;
    }
    // A session of the agent, held by the case (a session whose last reference goes ends).
    ComPtr<Acd::IACDAgentSession> OpenIvrSession(const char16_t* type = kAnnouncerType)
    {
        ComPtr<Acd::IACDAgentSession> session;
        EXPECT_EQ(agent->OpenAgentSession(Bstr(type), Bstr(), Platform::VARIANT_FALSE, session.Put()), S_OK);
        // The list keeps the session open until the teardown closes it, even if the case drops the
        // returned pointer.
        if (session) opened.push_back(session);
        return session;
    }
    // Lists the open sessions of the announcer type, whoever opened them. Any failure gives an
    // empty list, so a check for "no sessions" cannot tell the two apart.
    std::vector<ComPtr<Acd::IACDAgentSession>> IvrSessions()
    {
        std::vector<ComPtr<Acd::IACDAgentSession>> out;
        ComPtr<Acd::IACDAgentSessionCollection> sessions;
        std::int32_t count = 0;
        if (!supervisor || Platform::FAILED(supervisor->get_AgentSessions(Bstr(kAnnouncerType), sessions.Put())) ||
            !sessions || Platform::FAILED(sessions->get_Count(&count)))
            return out;
        for (std::int32_t i = 0; i < count; ++i) {
            ComPtr<Acd::IACDAgentSession> session;
            // A session may end between the count and this read; it is then left out.
            if (Platform::SUCCEEDED(sessions->get_Item(i, session.Put())) && session) out.push_back(session);
        }
        return out;
    }
    static std::string IdOf(Acd::IACDSession* session)
    {
        Bstr id;
        session->get_SessionID(&id);
        return id.Utf8();
    }
    std::vector<std::string> IvrSessionIds()
    {
        std::vector<std::string> ids;
        for (const auto& s : IvrSessions()) ids.push_back(IdOf(s.Get()));
        return ids;
    }
    static std::int32_t StateOf(Acd::IACDSession* session)
    {
        // A failed read leaves 0, just as Available below leaves false, so a wait simply tries
        // again.
        std::int32_t state = 0;
        session->get_State(&state);
        return state;
    }
    static bool Available(Acd::IACDSession* session)
    {
        Platform::VARIANT_BOOL available = Platform::VARIANT_FALSE;
        session->get_IsAvailableForDistribution(&available);
        return available == Platform::VARIANT_TRUE;
    }
    // The pointer is borrowed: the local variant gives up its reference on return, so the result
    // is good for a null check or while the session still holds the connector. Null also stands
    // for a failed read or a value of another type.
    static Platform::IUnknown* ConnectorOf(Acd::IACDSession* session)
    {
        Variant value;
        if (Platform::FAILED(session->get_Property(Bstr(u"CallConnector"), &value)) ||
            value.Type() != Platform::VT_UNKNOWN)
            return nullptr;
        return value.Unknown();
    }
    // A session the IVR has made ready: its connector published, "Idle", available.
    static bool Ready(Acd::IACDSession* session)
    {
        return ConnectorOf(session) && StateOf(session) == SessionState(u"Idle") && Available(session);
    }
    // States are looked up by display name, so the cases need not repeat the numbers.
    static std::int32_t SessionState(std::u16string_view name) { return Acd::StateDisplayNames().AgentSession(name); }
    static std::int32_t RequestState(std::u16string_view name)
    {
        return Acd::StateDisplayNames().CustomerSession(name);
    }
    // Takes effect at the next poll, so call it before PollOnce.
    static void WriteChannels(std::uint32_t channels)
    {
        namespace Reg = Platform::Registry;
        Reg::Key key;
        ASSERT_EQ(Reg::Key::Root(Reg::RootKey::LocalMachine).Create(SuiteKeyPath("Outbound"), key), 0);
        ASSERT_EQ(key.SetDword(kChannelsValueName, channels), 0);
    }
    // Opens the key for reading and creates nothing, unlike ReadAnnouncerChannels, so a case can
    // see that the value is absent as well as what a poll has written.
    static std::optional<std::uint32_t> StoredChannels()
    {
        namespace Reg = Platform::Registry;
        Reg::Key key;
        std::uint32_t value = 0;
        if (Reg::Key::Root(Reg::RootKey::LocalMachine).Open(SuiteKeyPath("Outbound"), key, Reg::KEY_READ) != 0 ||
            key.QueryDword(kChannelsValueName, value) != 0)
            return std::nullopt;
        return value;
    }

    // Declared first among these members, so it is destroyed last, after everything that may still
    // use it.
    Testing::VirtualClock clock;
    Testing::FakeLocator locator;
    // Holding this handle keeps the named event in existence, which is how the server counts as
    // up.
    Platform::Sync::Event serverUp;
    ComPtr<Acd::IACDConnection> connection;
    ComPtr<Acd::IACDAdministratorSession> admin;
    ComPtr<Acd::IACDSupervisorSession> supervisor;
    ComPtr<Acd::IACDAgent> agent;
    std::vector<ComPtr<Acd::IACDAgentSession>> opened;
    std::vector<ComPtr<Acd::IACDCustomerSession>> requests;
    ComPtr<IActiveObject> ivr;

private:
    Platform::DWORD connectionCookie_ = 0;
};

} // namespace KELvo::Announcer::Tests
