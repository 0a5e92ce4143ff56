// The supervisors' agent control and the process's agents monitor over a live distributor:
// the update documents each flush pass sends (golden texts in tests/data, the events handed
// to the monitor's own sink as trackers send them), the clients that share them, the
// monitor's answers, and the trackers that follow the distributor's agents.
#include "Components/Acd/CCPortal/AgentControl.h"
#include "Components/Acd/CCPortal/AgentTracker.h"
#include "Components/Acd/QueueEngine/TimerManager.h"
#include "Components/Acd/tests/AcdDbFixture.h"
#include "Components/Acd/tests/PortalFacadeFixture.h"
#include "Components/Common/Module/ThreadToken.h"
#include "Components/Common/Module/ModuleClock.h"
#include "Components/Common/Module/RegistryHelpers.h"
#include "Testing/ErrorText.h"
#include "Testing/StandInDistribution.h"
#include "Testing/VirtualClock.h"
#include "Testing/Wait.h"

#include <gtest/gtest.h>

#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

namespace KELvo::Acd::Tests {
namespace {

using Platform::Bstr;
using Platform::ComPtr;
namespace Reg = Platform::Registry;

// Turns each event into a string, so that a test can compare a whole update document or search it
// for a fragment.
class CUpdateSink final : public PortalEventRecorder<CUpdateSink, std::string> {
public:
    static const Platform::IID& EventsIid() { return Portal::DIID_DAgentControlEvents; }
    // The mark travels as VT_R8.
    static std::string Read(Platform::DISPID id, Platform::DISPPARAMS* params)
    {
        // Arguments in DISPPARAMS stand last to first, so index 0, the text, is the event's second
        // argument and index 1, the mark, its first. Count and pointer are tested before the array
        // is touched.
        if (id == 11 && params && params->cArgs == 2 && params->rgvarg[0].Type() == Platform::VT_BSTR &&
            params->rgvarg[1].Type() == Platform::VT_R8)
            return params->rgvarg[0].Str().Utf8();
        // An event of another id, count or argument type reads as "?". That equals no golden text
        // and holds no record, so a comparison with it fails instead of passing over the odd
        // event.
        return "?";
    }
    // Returns the entries by value, so a caller's indexes and sizes hold for that one moment; a
    // later call may give more documents.
    std::vector<std::string> Documents() { return Entries(); }
};

// Reads the expected text whole and unchanged, so a stray line end in the data file counts as a
// difference. A missing file reads as empty text; the expectation then names the file, and the
// test goes on to its comparison.
std::string Golden(const std::string& name)
{
    std::ifstream in(std::string(KELVO_ACD_TEST_DATA) + "/" + name);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_FALSE(text.str().empty()) << name;
    return text.str();
}

// The tests drive the flush passes by hand on the virtual clock: MakeControl gives a client's
// control, Subscribe advises a sink on it, and Round lets one pass run. Events raised between two
// Rounds belong to one interval.
class CCPortalAgentsTest : public PortalFacadeFixture {
protected:
    void SetUp() override
    {
        PortalFacadeFixture::SetUp();
        ASSERT_EQ(Reg::Key::Root(Reg::RootKey::LocalMachine).Create(SuiteKeyPath("CCPortal"), key_), 0);
        // Round moves the clock by a fixed 1000 ms, so the tests run with no interval set in the
        // registry. A value left by an earlier run is removed before a test can start.
        key_.DeleteValue("AgentsUpdateInterval");
    }
    void TearDown() override
    {
        // Removed before the base fixture takes its own things down, while the key is still open.
        key_.DeleteValue("AgentsUpdateInterval");
        PortalFacadeFixture::TearDown();
    }
    // Initialize is what ties the control to the monitor: without it SetState and Spy fail on
    // m_spManager, as a test below shows. A test that wants that state calls Make directly.
    ComPtr<Portal::CAgentControl> MakeControl()
    {
        auto control = Portal::CAgentControl::Make();
        control->Initialize(Bstr(u"KELVO\\ann"));
        return control;
    }
    // Advises a new sink and hands it back for the test to read. The checks are EXPECT, not
    // ASSERT, because ASSERT can only stand in a function that returns void. The cookie is written
    // only when the caller asks for it.
    ComPtr<CUpdateSink> Subscribe(Portal::CAgentControl* control, Platform::DWORD* cookie = nullptr)
    {
        auto sink = CUpdateSink::Make();
        ComPtr<Platform::IConnectionPoint> point;
        EXPECT_EQ(control->FindConnectionPoint(Portal::DIID_DAgentControlEvents, point.Put()), Platform::S_OK);
        Platform::DWORD made = 0;
        EXPECT_EQ(point->Advise(static_cast<Platform::IDispatch*>(sink.Get()), &made), Platform::S_OK);
        if (cookie) *cookie = made;
        return sink;
    }
    // One flush pass: the interval passes and the pass is over.
    void Round()
    {
        // The clock may move only once a thread sleeps on it. If it moved earlier, a sleep begun
        // afterwards would count its interval from the new time, and no pass would fall due in
        // this Round.
        ASSERT_TRUE(clock_.waitForSleepers(1));
        // Read before the clock moves: the pass may be over and the next sleep begun before this
        // thread runs again, and a count taken then would make the wait below ask for one sleep
        // too many.
        const auto begun = clock_.sleepsBegun();
        clock_.advance(std::chrono::milliseconds(1000));
        // The beginning of the next sleep marks the end of the pass. A failed ASSERT here leaves
        // only Round; the calling test goes on.
        ASSERT_TRUE(clock_.waitForSleepsBegun(begun + 1));
    }

    Reg::Key key_;
};

// Takes two sinks on one control through four passes, the second of them quiet, so the three
// documents expected are those of the first, third and fourth pass.
TEST_P(CCPortalAgentsTest, EachPassSendsTheIntervalsRecordsAsOneDocumentToEveryClient)
{
    auto control = MakeControl();
    auto events = Portal::AgentsMonitorEvents();
    ASSERT_TRUE(events);
    // Nothing is collected before the first client.
    events->OnStateChanged(Bstr(u"A0"), 1, 0);
    auto first = Subscribe(control.Get());
    auto second = Subscribe(control.Get());
    // Two events of different kinds within one interval; they are to arrive as one document, not
    // as two.
    events->OnStateChanged(Bstr(u"A1"), 2, 0);
    events->OnQueueAdded(Bstr(u"A1"), Bstr(u"Q7"));
    Round();
    ASSERT_TRUE(first->WaitFor(1));
    ASSERT_TRUE(second->WaitFor(1));
    EXPECT_EQ(first->Documents()[0], Golden("agents-state-and-queue.txt"));
    EXPECT_EQ(second->Documents()[0], first->Documents()[0]);

    // A quiet pass sends nothing: the next document is the next interval's alone.
    Round();
    // Adds Q0 to Q11. Records are numbered from "0" within a document, so twelve of them take the
    // numbers past one digit.
    for (int i = 0; i < 12; ++i) {
        const std::string name = "Q" + std::to_string(i);
        events->OnQueueAdded(Bstr(u"A1"), Bstr::FromUtf8(name));
    }
    Round();
    ASSERT_TRUE(first->WaitFor(2));
    // Three passes have run by now, yet only two documents have come: the quiet pass added none,
    // not even an empty one.
    EXPECT_EQ(first->Documents().size(), 2u);
    EXPECT_EQ(first->Documents()[1], Golden("agents-twelve-records.txt"));

    events->OnAgentTypeChanged(Bstr(u"a3"), 2);
    events->OnSessionCreated(Bstr(u"B2"), Bstr(u"s1"), Bstr(u"Voice"), Bstr(), 5, Platform::VARIANT_TRUE);
    // The address and the name carry angle brackets, an ampersand and quotes, which need escaping
    // inside the document. The start time is a DATE, days with the time as a fraction, so the .5
    // is noon.
    events->OnRequestAdded(Bstr(u"B2"), Bstr(u"r1"), Bstr(u"sip:<7>"), Bstr(u"Smith & \"Sons\""), Bstr(u"Inbound"),
                           Bstr(u"Q7"), 46000.5);
    events->OnRequestConnected(Bstr(u"B2"), Bstr(u"r1"));
    Round();
    // Waits on the second sink this time, so the later documents are checked on both clients of
    // the control.
    ASSERT_TRUE(second->WaitFor(3));
    EXPECT_EQ(second->Documents()[2], Golden("agents-session-and-request.txt"));
}

// Covers a control without a monitor, an agent and a cookie the monitor does not know, and the
// monitor's lifetime, which follows the controls that use it.
TEST_P(CCPortalAgentsTest, TheMonitorIsSharedAndAnswersForWhatItDoesNotKnow)
{
    auto uninitialised = Portal::CAgentControl::Make();
    EXPECT_EQ(uninitialised->SetState(Bstr(u"A1"), 2), Platform::E_FAIL);
    // The error text is read straight after the failed call, before another call can replace it.
    EXPECT_EQ(Testing::ErrorDescription(), "Assertion failed - m_spManager");
    EXPECT_EQ(uninitialised->Spy(Bstr(u"A1"), Bstr(u"r1")), Platform::E_FAIL);
    EXPECT_EQ(Testing::ErrorDescription(), "Assertion failed - m_spManager");

    auto one = MakeControl();
    auto two = MakeControl();
    // An initialised control gets as far as looking for the agent, so the failure is now on
    // spAgent and no longer on m_spManager.
    EXPECT_EQ(one->SetState(Bstr(u"nobody"), 2), Platform::E_FAIL);
    EXPECT_EQ(Testing::ErrorDescription(), "Assertion failed - spAgent");
    // A cookie that is not held is no error: the answer is S_FALSE, a success code, so a caller
    // testing only for failure does not notice.
    EXPECT_EQ(Portal::AgentsMonitorUnadvise(12345), Platform::S_FALSE);

    // Each control registers on its own: both hear one event once.
    auto sinkOne = Subscribe(one.Get());
    auto sinkTwo = Subscribe(two.Get());
    // Raised once on the shared sink. The two controls have their own registrations, and each
    // passes the record on to its own client.
    Portal::AgentsMonitorEvents()->OnSessionClosed(Bstr(u"A1"), Bstr(u"s1"));
    Round();
    ASSERT_TRUE(sinkOne->WaitFor(1));
    ASSERT_TRUE(sinkTwo->WaitFor(1));
    EXPECT_EQ(sinkOne->Documents()[0], sinkTwo->Documents()[0]);
    one = nullptr;
    EXPECT_TRUE(Portal::AgentsMonitorExists());
    two = nullptr;
    // Polled, since the monitor need not be gone at the moment the last control is let go. The
    // sinks this test still holds do not keep it alive.
    EXPECT_TRUE(Testing::Eventually([] { return !Portal::AgentsMonitorExists(); }));
}

// Whether the document holds the record kind, as its "AET" item.
bool HasRecord(const std::string& document, const std::string& kind)
{
    // The closing tag is part of the search, so a kind matches only in full: "AETS" is not found
    // in a document that holds only "AETSC", nor "AETQ" in one with only "AETQR".
    return document.find("<String Name=\"AET\">" + kind + "</String>") != std::string::npos;
}

// Q1 is reported before the second control exists and Q2 after it, both in one interval. The first
// client must get both records, the second only Q2.
TEST_P(CCPortalAgentsTest, AControlAdvisedWithinAnIntervalSendsOnlyWhatCameAfterItsStart)
{
    auto one = MakeControl();
    auto oneSink = Subscribe(one.Get());
    auto events = Portal::AgentsMonitorEvents();
    ASSERT_TRUE(events);
    events->OnQueueAdded(Bstr(u"A1"), Bstr(u"Q1"));
    auto two = MakeControl();
    auto twoSink = Subscribe(two.Get());
    events->OnQueueAdded(Bstr(u"A1"), Bstr(u"Q2"));
    Round();
    ASSERT_TRUE(oneSink->WaitFor(1));
    ASSERT_TRUE(twoSink->WaitFor(1));
    // Builds the opening of one queue record of agent A1, with its number in the document, so a
    // search checks the queue id and its position together.
    const auto queue = [](const std::string& node, const std::string& id) {
        return "<Node Name=\"" + node + "\"><String Name=\"AEAI\">A1</String><String Name=\"AEQI\">" + id + "</String>";
    };
    const std::string first = oneSink->Documents()[0], late = twoSink->Documents()[0];
    EXPECT_NE(first.find(queue("0", "Q1")), std::string::npos) << first;
    EXPECT_NE(first.find(queue("1", "Q2")), std::string::npos) << first;
    EXPECT_EQ(late.find(">Q1<"), std::string::npos) << late;
    // Q2 is record "1" for the first client but "0" for the late one: the numbers count within the
    // document a client receives, not across the interval.
    EXPECT_NE(late.find(queue("0", "Q2")), std::string::npos) << late;

    // From the next interval on both send the same, and a quiet one nothing.
    Round();
    events->OnQueueRemoved(Bstr(u"A1"), Bstr(u"Q1"));
    events->OnStateChanged(Bstr(u"B2"), 3, 0);
    Round();
    ASSERT_TRUE(oneSink->WaitFor(2));
    ASSERT_TRUE(twoSink->WaitFor(2));
    // Exactly two, because the quiet pass before these events sent nothing.
    EXPECT_EQ(oneSink->Documents().size(), 2u);
    EXPECT_EQ(oneSink->Documents()[1], twoSink->Documents()[1]);
    EXPECT_TRUE(HasRecord(oneSink->Documents()[1], "AETQR"));
    EXPECT_TRUE(HasRecord(oneSink->Documents()[1], "AETS"));
}

// Runs the way from the facade to the distributor and back: the control changes a live agent, and
// the sink hears what the trackers report of it.
TEST_P(CCPortalAgentsTest, TrackersFollowTheAgentsAndTheLogoffStateClosesTheirSessions)
{
    ComPtr<IACDConnection> connection;
    ASSERT_EQ(CACDConnection::Create(nullptr, IID_IACDConnection, connection.PutVoid()), Platform::S_OK);
    ComPtr<IACDAdministratorSession> admin;
    ASSERT_EQ(connection->OpenAdministratorSession(admin.Put()), Platform::S_OK);
    ComPtr<IACDAgent> ann, service;
    ASSERT_EQ(admin->CreateAgent(Bstr(u"ann"), Bstr(u"Ann"), ann.Put()), Platform::S_OK);
    ASSERT_EQ(admin->CreateAgent(Bstr(u"svc"), Bstr(u"Service"), service.Put()), Platform::S_OK);
    ASSERT_EQ(service->put_AgentType(ACDAgentType_Service), Platform::S_OK);
    // Both sessions are opened before this test makes a control, so the client can learn of them
    // only from a picture of the agent as she stands.
    ComPtr<IACDAgentSession> first, second;
    ASSERT_EQ(ann->OpenAgentSession(Bstr(u"Voice"), Bstr(), Platform::VARIANT_FALSE, first.Put()), Platform::S_OK);
    ASSERT_EQ(ann->OpenAgentSession(Bstr(u"Mail"), Bstr(), Platform::VARIANT_FALSE, second.Put()), Platform::S_OK);
    std::int32_t ready = 0;
    ASSERT_EQ(connection->RegisterCustomState(Bstr(u"Ready"), ACDObjectsType_Agent, Bstr(), &ready), Platform::S_OK);

    // The facade hands its user a new control on every read.
    ComPtr<Platform::IDispatch> facade;
    {
        // The peer token is in force for this block alone; the calls after it run without it.
        KELvo::Security::CPeerTokenScope as(kSupervisor);
        ASSERT_EQ(Portal::CCPortalFactory::Make()->CreateFacade(Bstr(u"KELVO\\ann"), facade.Put()), Platform::S_OK);
    }
    ComPtr<Portal::ZEZPortal> portal;
    ASSERT_EQ(facade->QueryInterface(Portal::IID_ZEZPortal, portal.PutVoid()), Platform::S_OK);
    ComPtr<Platform::IDispatch> made, again;
    ASSERT_EQ(portal->get_AgentControl(made.Put()), Platform::S_OK);
    ASSERT_EQ(portal->get_AgentControl(again.Put()), Platform::S_OK);
    // Compared while both are held. Had the first been released before the second read, a new
    // object could have taken the same address and looked like the old one.
    EXPECT_NE(made.Get(), again.Get());
    again = nullptr;
    ComPtr<Portal::IAgentControl> agentControl;
    ASSERT_EQ(made->QueryInterface(Portal::IID_IAgentControl, agentControl.PutVoid()), Platform::S_OK);
    // The object lives in this process and is no proxy, so the interface pointer can be cast to
    // its class, which Subscribe needs.
    ComPtr<Portal::CAgentControl> control(static_cast<Portal::CAgentControl*>(agentControl.Get()));
    agentControl = nullptr;
    made = nullptr;
    // A service agent is not watched.
    EXPECT_EQ(control->SetState(Bstr(u"svc"), ready), Platform::E_FAIL);
    // The same answer as for an id nobody has: the agent exists in the distributor, but the lookup
    // goes over the watched agents only.
    EXPECT_EQ(Testing::ErrorDescription(), "Assertion failed - spAgent");

    // The client hears the agent as it is, its state and both sessions: replayed, or from
    // the distributor's first report when that comes after the client.
    auto sink = Subscribe(control.Get());
    // The records may come spread over several passes, so each try runs one more pass and searches
    // all documents so far, joined together.
    ASSERT_TRUE(Testing::Eventually([&] {
        Round();
        std::string all;
        for (const auto& d : sink->Documents()) all += d;
        return HasRecord(all, "AETS") && all.find("<String Name=\"AEST\">Mail</String>") != std::string::npos &&
               all.find("<String Name=\"AEST\">Voice</String>") != std::string::npos;
    })) << ::testing::PrintToString(sink->Documents());

    // Any other id sets the state; the Logoff id closes both sessions and logs her off.
    EXPECT_EQ(control->SetState(Bstr(u"ann"), ready), Platform::S_OK);
    // Asked of the agent herself, so the check shows that the state reached the distributor and
    // not just the monitor.
    std::int32_t state = 0;
    EXPECT_EQ(ann->get_State(&state), Platform::S_OK);
    EXPECT_EQ(state, ready);
    EXPECT_EQ(control->SetState(Bstr(u"ann"), Portal::LogoffStateId().load()), Platform::S_OK);
    ComPtr<IACDAgentSessionCollection> sessions;
    ASSERT_EQ(ann->get_Sessions(sessions.Put()), Platform::S_OK);
    std::int32_t count = -1;
    EXPECT_EQ(sessions->get_Count(&count), Platform::S_OK);
    // Checked without a wait: the sessions must be closed when SetState returns. Only the records
    // that tell of it need further passes.
    EXPECT_EQ(count, 0);
    ASSERT_TRUE(Testing::Eventually([&] {
        Round();
        // Counts occurrences, not documents, since one pass may report both closings. The count
        // must be exactly two; a third record would keep the condition false until the wait gives
        // up.
        std::size_t closed = 0;
        for (const auto& d : sink->Documents())
            for (std::size_t at = d.find(">AETSC<"); at != std::string::npos; at = d.find(">AETSC<", at + 1)) ++closed;
        return closed == 2;
    }));
    // Let go by hand to set the order. At the end of the scope the locals would go in reverse
    // order of declaration, the control before these two sessions.
    first = nullptr;
    second = nullptr;
    control = nullptr;
    portal = nullptr;
    facade = nullptr;
}

TEST_P(CCPortalAgentsTest, ALateClientsFirstDocumentCarriesTheAgentsAsTheyStand)
{
    ComPtr<IACDConnection> connection;
    ASSERT_EQ(CACDConnection::Create(nullptr, IID_IACDConnection, connection.PutVoid()), Platform::S_OK);
    ComPtr<IACDAdministratorSession> admin;
    ASSERT_EQ(connection->OpenAdministratorSession(admin.Put()), Platform::S_OK);
    ComPtr<IACDAgent> ann;
    ASSERT_EQ(admin->CreateAgent(Bstr(u"ann"), Bstr(u"Ann"), ann.Put()), Platform::S_OK);
    ComPtr<IACDAgentSession> session;
    ASSERT_EQ(ann->OpenAgentSession(Bstr(u"Voice"), Bstr(), Platform::VARIANT_FALSE, session.Put()), Platform::S_OK);
    std::int32_t ready = 0;
    ASSERT_EQ(connection->RegisterCustomState(Bstr(u"Ready"), ACDObjectsType_Agent, Bstr(), &ready), Platform::S_OK);
    // Comes after the session is opened, because an agent without one is logged off and refuses a
    // change of state, as the tracker test below shows.
    ASSERT_EQ(ann->put_State(ready), Platform::S_OK);

    // The first client's control watches her until her state, session and queue have come:
    // the queue is the tracker's last first report. A session the new tracker reports while
    // this control's own replay runs comes twice, once with each.
    auto early = MakeControl();
    auto earlySink = Subscribe(early.Get());
    // The whole element with its closing tag, so a state id of 5 would not be found in one of 51.
    const std::string state = "<Int Name=\"AEAS\">" + std::to_string(ready) + "</Int>";
    ASSERT_TRUE(Testing::Eventually([&] {
        Round();
        std::string all;
        for (const auto& d : earlySink->Documents()) all += d;
        return all.find(state) != std::string::npos && all.find(">Voice<") != std::string::npos &&
               HasRecord(all, "AETQ");
    })) << ::testing::PrintToString(earlySink->Documents());
    // Marks where the early client's documents end before the late one exists; the loop at the end
    // looks only at those from this index on.
    const std::size_t heard = earlySink->Documents().size();

    // Nothing changes; the late client's first document is her picture, replayed to it alone.
    auto late = MakeControl();
    auto lateSink = Subscribe(late.Get());
    // A single pass, with no retry: the picture must be complete in the late client's first
    // document.
    Round();
    ASSERT_TRUE(lateSink->WaitFor(1));
    const std::string first = lateSink->Documents()[0];
    EXPECT_TRUE(HasRecord(first, "AETS")) << first;
    EXPECT_NE(first.find(state), std::string::npos) << first;
    EXPECT_TRUE(HasRecord(first, "AESO")) << first;
    EXPECT_NE(first.find("<String Name=\"AEST\">Voice</String>"), std::string::npos) << first;
    // One more pass gives a replay wrongly sent to the early client time to arrive before its
    // documents are read.
    Round();
    const auto earlyDocuments = earlySink->Documents();
    for (std::size_t i = heard; i < earlyDocuments.size(); ++i)
        EXPECT_FALSE(HasRecord(earlyDocuments[i], "AESO")) << "the replay goes to the late control only";
    session = nullptr;
    early = nullptr;
    late = nullptr;
}

// Writes each event down as "<kind> <agent> <subject>".
class CEventLines final : public Platform::ComObject<CEventLines, Portal::IAgentEvents> {
public:
    // The line keeps the agent and the new state; the third argument is dropped, as are the type,
    // name and other details in the events below.
    HRESULT OnStateChanged(const Bstr& a, std::int32_t s, std::int32_t) override { return Add("state", a, std::to_string(s)); }
    HRESULT OnSessionCreated(const Bstr& a, const Bstr& s, const Bstr&, const Bstr&, std::int32_t,
                             Platform::VARIANT_BOOL) override
    {
        return Add("session", a, s.Utf8());
    }
    HRESULT OnSessionAvailabilityChanged(const Bstr& a, const Bstr& s, Platform::VARIANT_BOOL) override
    {
        return Add("available", a, s.Utf8());
    }
    HRESULT OnSessionClosed(const Bstr& a, const Bstr& s) override { return Add("closed", a, s.Utf8()); }
    HRESULT OnRequestAdded(const Bstr& a, const Bstr& r, const Bstr&, const Bstr&, const Bstr&, const Bstr&,
                           Platform::DATE) override
    {
        return Add("request", a, r.Utf8());
    }
    HRESULT OnRequestConnected(const Bstr& a, const Bstr& r) override { return Add("connected", a, r.Utf8()); }
    HRESULT OnRequestDisconnected(const Bstr& a, const Bstr& r) override { return Add("disconnected", a, r.Utf8()); }
    HRESULT OnRequestRemoved(const Bstr& a, const Bstr& r) override { return Add("removed", a, r.Utf8()); }
    HRESULT OnQueueAdded(const Bstr& a, const Bstr& q) override { return Add("queue", a, q.Utf8()); }
    HRESULT OnQueueRemoved(const Bstr& a, const Bstr& q) override { return Add("unqueue", a, q.Utf8()); }
    // Writes no line, so the comparisons do not depend on how often a flush comes.
    HRESULT Flush() override { return Platform::S_OK; }
    HRESULT OnAgentTypeChanged(const Bstr& a, std::int32_t t) override { return Add("type", a, std::to_string(t)); }
    // The lines without what the distributor's first report sends on its own thread (the
    // state, and the agent's personal queue, named by a GUID).
    std::vector<std::string> Lines()
    {
        // The distributor's reports may add lines on another thread while the test reads, so the
        // copy is made under the lock.
        std::lock_guard g(lock_);
        std::vector<std::string> lines;
        for (const auto& l : lines_)
            if (l.rfind("state ", 0) != 0 && l.find(" {") == std::string::npos) lines.push_back(l);
        return lines;
    }

    // Every line of the kind, in order.
    std::vector<std::string> LinesOf(const std::string& kind)
    {
        // A search with rfind from position 0 matches only at the start of the line. So
        // "connected" does not pick up a "disconnected" line, nor "queue" an "unqueue" one.
        std::lock_guard g(lock_);
        std::vector<std::string> lines;
        for (const auto& l : lines_)
            if (l.rfind(kind + " ", 0) == 0) lines.push_back(l);
        return lines;
    }

private:
    HRESULT Add(const char* kind, const Bstr& agent, const std::string& subject)
    {
        std::lock_guard g(lock_);
        lines_.push_back(std::string(kind) + " " + agent.Utf8() + " " + subject);
        return Platform::S_OK;
    }
    std::mutex lock_;
    std::vector<std::string> lines_;
};

// Drives a tracker directly, without the monitor. Its events must be the changes to the set it
// holds, and a replay must tell that set and not its history.
TEST_P(CCPortalAgentsTest, ATrackerPassesOnOnlyWhatChangesWhatItHoldsAndReplaysIt)
{
    ComPtr<IACDConnection> connection;
    ASSERT_EQ(CACDConnection::Create(nullptr, IID_IACDConnection, connection.PutVoid()), Platform::S_OK);
    ComPtr<IACDAdministratorSession> admin;
    ASSERT_EQ(connection->OpenAdministratorSession(admin.Put()), Platform::S_OK);
    ComPtr<IACDAgent> ann;
    ASSERT_EQ(admin->CreateAgent(Bstr(u"ann"), Bstr(u"Ann"), ann.Put()), Platform::S_OK);
    // The events name the agent by this id, so the expected lines are built from it.
    Bstr id;
    ASSERT_EQ(ann->get_AgentID(&id), Platform::S_OK);
    auto events = CEventLines::Make();
    {
        Portal::CAgentTracker tracker(ann, ComPtr<Portal::IAgentEvents>(events.Get()));
        // Of these nine calls three change something: q1 and q2 are added and q1 is removed at the
        // end. The repeated q1 and the unknown q9, s9 and r9 produce no event and no error.
        tracker.OnQueueAdded(Bstr(u"q1"));
        tracker.OnQueueAdded(Bstr(u"q2"));
        tracker.OnQueueAdded(Bstr(u"q1"));
        tracker.OnQueueRemoved(Bstr(u"q9"));
        tracker.OnSessionClosed(Bstr(u"s9"));
        tracker.OnRequestRemoved(Bstr(u"r9"));
        tracker.OnRequestConnected(Bstr(u"r9"), true);
        tracker.OnRequestConnected(Bstr(u"r9"), false);
        tracker.OnQueueRemoved(Bstr(u"q1"));
        const std::string agent = id.Utf8();
        EXPECT_EQ(events->Lines(), (std::vector<std::string>{"queue " + agent + " q1", "queue " + agent + " q2",
                                                             "unqueue " + agent + " q1"}));
        auto late = CEventLines::Make();
        // Goes to the sink passed in and not to the tracker's own. Only q2 is told, since q1 was
        // added and removed again.
        tracker.Replay(*late);
        EXPECT_EQ(late->Lines(), (std::vector<std::string>{"queue " + agent + " q2"}));
        EXPECT_EQ(tracker.SetState(0x12345), static_cast<HRESULT>(ACD_E_CannotChangeStateOfLoggedOfAgent))
            << "any other id goes to the agent, whose answer comes back";
    }
}

TEST_P(CCPortalAgentsTest, ATrackerKeepsARequestOnlyWithItsQueueAndReplaysAConnectedOneAsAddedThenConnected)
{
    ComPtr<IACDConnection> connection;
    ASSERT_EQ(CACDConnection::Create(nullptr, IID_IACDConnection, connection.PutVoid()), Platform::S_OK);
    ComPtr<IACDAdministratorSession> admin;
    ASSERT_EQ(connection->OpenAdministratorSession(admin.Put()), Platform::S_OK);
    ComPtr<IACDAgent> ann;
    ASSERT_EQ(admin->CreateAgent(Bstr(u"ann"), Bstr(u"Ann"), ann.Put()), Platform::S_OK);
    Bstr id;
    ASSERT_EQ(ann->get_AgentID(&id), Platform::S_OK);
    const std::string agent = id.Utf8();
    // Each call builds a new session with its own queue, so a case can spoil that queue without
    // touching the next request.
    auto request = [](const char16_t* sessionId) {
        auto made = Testing::StandInCustomerSession::Make();
        made->described = true;
        made->sessionId = Bstr(sessionId);
        made->address = Bstr(u"sip:301@pbx");
        made->type = Bstr(u"Inbound");
        made->startTime = 46000.5;
        made->queue->queueId = Bstr(u"q7");
        return made;
    };
    auto events = CEventLines::Make();
    Portal::CAgentTracker tracker(ann, ComPtr<Portal::IAgentEvents>(events.Get()));

    // A request the tracker cannot place in a queue is not kept; the error goes back to the
    // distributor's sink that brought it.
    struct Unplaced {
        const char* what;
        // True keeps the queue but empties its id; false takes the queue away altogether.
        bool queue;
        std::string error;
    };
    for (const Unplaced& c : {Unplaced{"no queue", false, "Assertion failed - spQueue"},
                              Unplaced{"a queue without an id", true, "Assertion failed - queue.Length()"}}) {
        auto unplaced = request(u"r0");
        if (c.queue)
            unplaced->queue->queueId = Bstr();
        else
            unplaced->queue = nullptr;
        EXPECT_EQ(Raised([&] { tracker.OnRequestAdded(unplaced.Get()); }), std::make_pair(Platform::E_FAIL, c.error))
            << c.what;
    }
    EXPECT_TRUE(events->Lines().empty()) << ::testing::PrintToString(events->Lines());

    // Its queue q7 was never added to the tracker: a request needs a queue with an id, not one the
    // tracker already holds. No queue line comes with it either.
    auto placed = request(u"r1");
    tracker.OnRequestAdded(placed.Get());
    // The same session id again adds no second line, so one "request" line stands before
    // "connected".
    tracker.OnRequestAdded(placed.Get());
    tracker.OnRequestConnected(Bstr(u"r1"), true);
    const std::vector<std::string> connected{"request " + agent + " r1", "connected " + agent + " r1"};
    EXPECT_EQ(events->Lines(), connected);
    auto late = CEventLines::Make();
    tracker.Replay(*late);
    EXPECT_EQ(late->Lines(), connected) << "r0 was never kept";
    // Once disconnected, a replay tells the request alone.
    tracker.OnRequestConnected(Bstr(u"r1"), false);
    // A new sink, because the one above still holds the lines of the first replay.
    auto later = CEventLines::Make();
    tracker.Replay(*later);
    EXPECT_EQ(later->Lines(), (std::vector<std::string>{"request " + agent + " r1"}));
}

// Three sessions are opened and the closing order is compared with the agent's own list read
// backwards, not with the order in which they were opened.
TEST_P(CCPortalAgentsTest, TheLogoffIdClosesTheAgentsSessionsFromTheLastToTheFirst)
{
    ComPtr<IACDConnection> connection;
    ASSERT_EQ(CACDConnection::Create(nullptr, IID_IACDConnection, connection.PutVoid()), Platform::S_OK);
    ComPtr<IACDAdministratorSession> admin;
    ASSERT_EQ(connection->OpenAdministratorSession(admin.Put()), Platform::S_OK);
    ComPtr<IACDAgent> ann;
    ASSERT_EQ(admin->CreateAgent(Bstr(u"ann"), Bstr(u"Ann"), ann.Put()), Platform::S_OK);
    Bstr id;
    ASSERT_EQ(ann->get_AgentID(&id), Platform::S_OK);
    std::vector<ComPtr<IACDAgentSession>> opened;
    for (const char16_t* type : {u"Voice", u"Mail", u"Chat"}) {
        ComPtr<IACDAgentSession> session;
        ASSERT_EQ(ann->OpenAgentSession(Bstr(type), Bstr(), Platform::VARIANT_FALSE, session.Put()), Platform::S_OK);
        opened.push_back(session);
    }
    // The agent's own order of her sessions, closed backwards.
    ComPtr<IACDAgentSessionCollection> sessions;
    ASSERT_EQ(ann->get_Sessions(sessions.Put()), Platform::S_OK);
    std::vector<std::string> expected;
    // Items count from 0, so with three sessions the loop takes 2, 1, 0, and the first expected
    // line is that of the last item.
    for (std::int32_t i = 2; i >= 0; --i) {
        ComPtr<IACDAgentSession> session;
        ASSERT_EQ(sessions->get_Item(i, session.Put()), Platform::S_OK);
        Bstr sessionId;
        ASSERT_EQ(session->get_SessionID(&sessionId), Platform::S_OK);
        expected.push_back("closed " + id.Utf8() + " " + sessionId.Utf8());
    }
    sessions = nullptr;
    auto events = CEventLines::Make();
    Portal::CAgentTracker tracker(ann, ComPtr<Portal::IAgentEvents>(events.Get()));
    // The tracker knows her sessions once the distributor's first report has come.
    ASSERT_TRUE(Testing::Eventually([&] { return events->LinesOf("session").size() == 3; }));
    // Sent only after all three sessions are known to the tracker.
    EXPECT_EQ(tracker.SetState(Portal::LogoffStateId().load()), Platform::S_OK);
    EXPECT_TRUE(Testing::Eventually([&] { return events->LinesOf("closed").size() == 3; }));
    EXPECT_EQ(events->LinesOf("closed"), expected);
    // The references are held until the closings have been compared, so none of those can come
    // from the test letting its sessions go.
    opened.clear();
}

// TEST_P bodies run only for the parameters a suite is instantiated with; without this line none
// of the tests above would run.
KELVO_ACD_ON_BOTH_BACKENDS(CCPortalAgentsTest);

} // namespace
} // namespace KELvo::Acd::Tests
