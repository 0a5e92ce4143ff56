// A desktop client connected to a virtual PBX loaded in the test process: its line set,
// the event filter and do-not-disturb, delivery with a desktop that is busy or gone, and
// what a virtual PBX shutdown and a released client leave.
#include "Components/CallAssistant/LineGate/LineGateClient.h"
#include "Components/Common/Module/ModuleClock.h"
#include "Platform/EventLog/EventLog.h"
#include "Platform/Service/ServiceManager.h"
#include "Platform/Service/ServiceStatus.h"
#include "Testing/DeskGateStandIn/DeskGateStandIn.h"
#include "Testing/ErrorText.h"
#include "Testing/SwitchboardScenario/SwitchboardScenario.h"
#include "Components/CallAssistant/LineGate/tests/LineGateTestSupport.h"

#include <gtest/gtest.h>

#include <set>
#include <tuple>

namespace KELvo::LineGate::Tests {
namespace {

using namespace Platform;
namespace Log = Platform::EventLog;
namespace Svc = Platform::Service;
using ::Testing::CDesktopSink;
using ::Testing::DeskGateStandIn;
using Strings = std::vector<std::string>;

constexpr HRESULT kRetryLater = KELVO_HR(0x8001010A);
constexpr HRESULT kDisconnected = KELVO_HR(0x80010108);

// Alice (logon CORP\alice, directory id U-ALICE) with two virtual lines, L2 and then L10,
// both known to the virtual PBX.
class LineGateClientTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        SetLineGateServiceManager(&starter_);
        Log::AddSink(log_);
        scenario_ = std::make_unique<::Testing::SwitchboardScenario>();
        LmUserInfo alice;
        alice.strUserId = Bstr(u"U-ALICE");
        alice.strLogonName = Bstr(u"CORP\\alice");
        alice.strDisplayName = Bstr(u"Alice");
        alice.strDialableAddress = Bstr(u"301");
        scenario_->Locator().AddUser(alice);
        scenario_->Locator().AddLine(Line(LMLK_EXTERNAL_LINE, u"302", u"Line two", u"L2", u"U-ALICE"));
        scenario_->Locator().AddLine(Line(LMLK_IVR_LINE, u"310", u"Line ten", u"L10", u"U-ALICE"));
        scenario_->AddLine(u"L2", u"302");
        scenario_->AddLine(u"L10", u"310");
    }
    void TearDown() override
    {
        client_ = nullptr;
        gate_.reset();
        scenario_.reset();
        Log::RemoveSink(log_);
        SetLineGateServiceManager(nullptr);
    }
    void Connect()
    {
        scenario_->Load();
        gate_.emplace();
        ASSERT_EQ(gate_->Connect(u"CORP\\alice", sink_->ControllingUnknown(), &client_), S_OK)
            << ::Testing::ErrorDescription();
    }

    RunningStarter starter_;
    std::shared_ptr<Log::MemorySink> log_ = std::make_shared<Log::MemorySink>();
    std::unique_ptr<::Testing::SwitchboardScenario> scenario_;
    std::optional<DeskGateStandIn> gate_;
    ComPtr<CDesktopSink> sink_ = CDesktopSink::Make();
    ComPtr<ILineGate> client_;
};

const std::string kL10 = "OnLineAdded L10 'Line ten' 310 0x1 kind 11";
const std::string kL2 = "OnLineAdded L2 'Line two' 302 0x1 kind 2";

TEST_F(LineGateClientTest, TheFilterAnnouncesNewlySelectedClassesOnly)
{
    Connect();
    // The default mask is call events only; newly asked line events announce the line set in
    // the order of the ids, not the order of loading; call events already on are not reset.
    ASSERT_EQ(client_->SetEventFilter(LGEM_LINE_EVENTS | LGEM_CALL_EVENTS), S_OK);
    EXPECT_EQ(sink_->Wait(2), (Strings{kL10, kL2}));
    ASSERT_EQ(client_->SetEventFilter(LGEM_LINE_EVENTS | LGEM_CALL_EVENTS), S_OK);
    ASSERT_EQ(client_->SetEventFilter(0), S_OK);
    ASSERT_EQ(client_->SetEventFilter(LGEM_CALL_EVENTS), S_OK);
    EXPECT_EQ(sink_->Wait(3), (Strings{kL10, kL2, "OnAllCallsRemoved"}));
    // A data class is never accepted, and the mask in force stays: asking for lines and calls
    // again announces the lines and not the calls.
    EXPECT_EQ(client_->SetEventFilter(LGEM_CALL_EVENTS | LGEM_DATA_EVENTS), E_INVALIDARG);
    EXPECT_EQ(client_->SetEventFilter(LGEM_DATA_EVENTS), E_INVALIDARG);
    ASSERT_EQ(client_->SetEventFilter(LGEM_LINE_EVENTS | LGEM_CALL_EVENTS | LGEM_DEPARTEDCALLS), S_OK);
    EXPECT_EQ(sink_->Wait(5), (Strings{kL10, kL2, "OnAllCallsRemoved", kL10, kL2}));
    // The data channel takes anything and says nothing.
    EXPECT_EQ(client_->PutUserData(Bstr(u"no such call"), nullptr), S_OK);
    EXPECT_EQ(client_->PutSessionData(Bstr(), nullptr), S_OK);
}

TEST_F(LineGateClientTest, FilterStepsAsATable)
{
    Connect();
    // Each step: the mask asked for, the answer, and what it newly queues (after the default
    // mask, call events only).
    struct Step {
        std::int32_t mask;
        HRESULT result;
        Strings queued;
    };
    const std::vector<Step> steps = {
        {LGEM_LINE_EVENTS, S_OK, {kL10, kL2}},
        {LGEM_LINE_EVENTS, S_OK, {}},
        {LGEM_LINE_EVENTS | LGEM_CALL_EVENTS, S_OK, {"OnAllCallsRemoved"}},
        {LGEM_CALL_EVENTS | LGEM_DATA_EVENTS, E_INVALIDARG, {}},
        {LGEM_DATA_EVENTS, E_INVALIDARG, {}},
        {0x7FFF, E_INVALIDARG, {}},
        {0, S_OK, {}},
        {LGEM_CALL_EVENTS, S_OK, {"OnAllCallsRemoved"}},
        {LGEM_CALL_EVENTS | LGEM_DEPARTEDCALLS, S_OK, {}},
        {LGEM_DEPARTEDCALLS, S_OK, {}},
        {LGEM_USER_EVENTS | 0x100, S_OK, {}},
        {LGEM_LINE_EVENTS | LGEM_CALL_EVENTS, S_OK, {kL10, kL2, "OnAllCallsRemoved"}},
    };
    Strings expected;
    for (std::size_t i = 0; i < steps.size(); ++i) {
        EXPECT_EQ(client_->SetEventFilter(steps[i].mask), steps[i].result) << "step " << i;
        expected.insert(expected.end(), steps[i].queued.begin(), steps[i].queued.end());
        // A refused mask leaves the one in force: the next step's announcements tell.
        EXPECT_EQ(sink_->Wait(expected.size() + (steps[i].queued.empty() ? 1 : 0),
                              steps[i].queued.empty() ? std::chrono::milliseconds(50) : ::Testing::kPatience),
                  expected)
            << "step " << i;
    }
}

TEST_F(LineGateClientTest, DoNotDisturbIsStoredUntilThePbxShutsDown)
{
    Connect();
    ASSERT_EQ(client_->SetEventFilter(LGEM_LINE_EVENTS | LGEM_CALL_EVENTS), S_OK);
    sink_->Wait(2);
    ASSERT_EQ(client_->put_DoNotDisturb(5), S_OK);
    Variant stored = scenario_->Properties().Value(u"U-ALICE", u"", u"DndMode");
    EXPECT_EQ(stored.Type(), VT_BOOL);
    EXPECT_EQ(stored.Bool(), VARIANT_TRUE);
    ASSERT_EQ(client_->put_DoNotDisturb(VARIANT_FALSE), S_OK);
    EXPECT_EQ(scenario_->Properties().Value(u"U-ALICE", u"", u"DndMode").Bool(), VARIANT_FALSE);
    DATE date = 0;
    EXPECT_EQ(gate_->Manager().get_Date(&date), S_OK);

    // The virtual PBX stops its lines as it shuts down, but the lines and the virtual PBX
    // report it on their own threads, in no fixed order: each line that reports first
    // leaves, and whichever report empties the client - the last line's or the virtual
    // PBX's own - empties its calls before its lines and detaches it for good. Reports
    // still queued then change nothing: nothing is removed twice or announced again.
    scenario_->Unload();
    ASSERT_TRUE(::Testing::Eventually([&] {
        const Strings calls = sink_->Calls();
        return !calls.empty() && calls.back() == "OnAllLinesRemoved";
    }));
    // The manager hears of the shutdown on the virtual PBX's own event thread.
    EXPECT_TRUE(::Testing::Eventually([&] { return gate_->Manager().get_Date(&date) == LG_E_ORB_NOT_RUNNING; }));
    // The client hears that its lines went just before the object lets go of its properties.
    EXPECT_TRUE(::Testing::Eventually([&] { return client_->put_DoNotDisturb(VARIANT_TRUE) == E_FAIL; }));
    EXPECT_EQ(::Testing::ErrorDescription(), "Assertion failed - spZOZ");
    ASSERT_EQ(client_->SetEventFilter(0), S_OK);
    ASSERT_EQ(client_->SetEventFilter(LGEM_LINE_EVENTS), S_OK);
    const Strings calls = sink_->Wait(11, std::chrono::milliseconds(200));
    ASSERT_GE(calls.size(), 4u) << ::testing::PrintToString(calls);
    ASSERT_LE(calls.size(), 6u) << ::testing::PrintToString(calls);
    const Strings removed(calls.begin() + 2, calls.end() - 2);
    EXPECT_EQ(std::set<std::string>(removed.begin(), removed.end()).size(), removed.size()) << ::testing::PrintToString(calls);
    for (const auto& call : removed) EXPECT_TRUE(call == "OnLineRemoved L10" || call == "OnLineRemoved L2") << call;
    EXPECT_EQ(calls[calls.size() - 2], "OnAllCallsRemoved");
    EXPECT_EQ(calls.back(), "OnAllLinesRemoved");
}

TEST_F(LineGateClientTest, ThePhoneSetLineIsTheDefaultLine)
{
    // Bob works at the phone set whose line is L5 (nobody's virtual line) and has two dial
    // assistant lines; Carol's phone set is also one of her virtual lines.
    scenario_->AddInternalLine(u"L5", u"305");
    scenario_->AddLine(u"L6", u"306");
    scenario_->AddLine(u"L7", u"307");
    scenario_->AddLine(u"L8", u"308");
    auto& locator = scenario_->Locator();
    for (auto [id, logon, proxy] : {std::tuple{u"U-BOB", u"CORP\\bob", u"305"}, std::tuple{u"U-CAROL", u"CORP\\carol", u"308"}}) {
        LmUserInfo user;
        user.strUserId = Bstr(id);
        user.strLogonName = Bstr(logon);
        user.strProxy = Bstr(proxy);
        locator.AddUser(user);
    }
    locator.AddLine(Line(LMLK_INTERNAL_LINE, u"305", u"Desk", u"L5", u""));
    locator.AddLine(Line(LMLK_DIAL_ASSISTANT_LINE, u"306", u"Dial one", u"L6", u"U-BOB"));
    locator.AddLine(Line(LMLK_DIAL_ASSISTANT_LINE, u"307", u"Dial two", u"L7", u"U-BOB"));
    locator.AddLine(Line(LMLK_EXTERNAL_LINE, u"308", u"Carol's", u"L8", u"U-CAROL"));
    scenario_->Load();
    gate_.emplace();
    ASSERT_EQ(gate_->Connect(u"CORP\\bob", sink_->ControllingUnknown(), &client_), S_OK) << ::Testing::ErrorDescription();
    ASSERT_EQ(client_->SetEventFilter(LGEM_LINE_EVENTS), S_OK);
    const Strings bob = sink_->Wait(3);
    ASSERT_EQ(bob.size(), 3u);
    // A line outside any pickup group: phone set and default, without group pickup.
    EXPECT_EQ(bob[0], "OnLineAdded L5 'Desk' 305 0x102 kind 1");
    EXPECT_EQ(bob[1], "OnLineAdded L6 'Dial one' 306 0x1 kind 10");
    EXPECT_EQ(bob[2], "OnLineAdded L7 'Dial two' 307 0x1 kind 10");

    auto carolSink = CDesktopSink::Make();
    ComPtr<ILineGate> carol;
    ASSERT_EQ(gate_->Connect(u"CORP\\carol", carolSink->ControllingUnknown(), &carol), S_OK);
    ASSERT_EQ(carol->SetEventFilter(LGEM_LINE_EVENTS), S_OK);
    EXPECT_EQ(carolSink->Wait(2, std::chrono::milliseconds(200)), (Strings{"OnLineAdded L8 'Carol's' 308 0x1 kind 2"}));
}

TEST_F(LineGateClientTest, LinesOfThisUserJoinWhileConnected)
{
    scenario_->AddLine(u"L3", u"303");
    scenario_->AddLine(u"L4", u"304");
    scenario_->Locator().AddUser(u"U-BOB", u"Bob", u"309");
    scenario_->Locator().AddLine(Line(LMLK_EXTERNAL_LINE, u"303", u"Line three", u"L3", u"U-BOB"));
    Connect();
    ASSERT_EQ(client_->SetEventFilter(LGEM_LINE_EVENTS), S_OK);
    sink_->Wait(2);
    auto& locator = scenario_->Locator();
    // Another user's line is ignored; the owner is compared without regard to case; an
    // internal line joins as the phone set's would, any other as a plain line.
    locator.Fire(LME_LINE_ADDED, {}, u"L3", {});
    locator.SetOwner(u"L3", u"u-alice");
    locator.Fire(LME_LINE_ADDED, {}, u"L3", {});
    locator.AddLine(Line(LMLK_INTERNAL_LINE, u"304", u"Desk phone", u"L4", u"U-ALICE"));
    locator.Fire(LME_LINE_ADDED, {}, u"L4", {});
    // A line already in the set, and a deleted one, change nothing.
    locator.Fire(LME_LINE_ADDED, {}, u"L2", {});
    locator.Fire(LME_LINE_DELETED, {}, u"L10", {});
    ASSERT_EQ(sink_->Wait(4).size(), 4u);
    // The whole set, announced again, is in the order of the ids.
    ASSERT_EQ(client_->SetEventFilter(0), S_OK);
    ASSERT_EQ(client_->SetEventFilter(LGEM_LINE_EVENTS), S_OK);
    EXPECT_EQ(sink_->Wait(8), (Strings{kL10, kL2, "OnLineAdded L3 'Line three' 303 0x1 kind 2",
                                       "OnLineAdded L4 'Desk phone' 304 0x102 kind 1", kL10, kL2,
                                       "OnLineAdded L3 'Line three' 303 0x1 kind 2",
                                       "OnLineAdded L4 'Desk phone' 304 0x102 kind 1"}));
}

TEST_F(LineGateClientTest, ABusyDesktopIsCalledAgainEvery200MsAndHoldsItsLaterNotifications)
{
    auto& clock = scenario_->Clock();
    std::mutex m;
    std::vector<std::chrono::steady_clock::time_point> when;
    sink_->OnCall([&](const std::string&) {
        std::lock_guard g(m);
        when.push_back(clock.now());
    });
    Connect();
    sink_->Answer({kRetryLater, kRetryLater, kRetryLater});
    ASSERT_EQ(client_->SetEventFilter(LGEM_LINE_EVENTS), S_OK);
    for (int round = 0; round < 100 && sink_->Calls().size() < 5; ++round) {
        const std::size_t seen = sink_->Calls().size();
        clock.advance(std::chrono::milliseconds(50));
        sink_->Wait(seen + 1, std::chrono::milliseconds(20));
    }
    ASSERT_EQ(sink_->Calls(), (Strings{kL10, kL10, kL10, kL10, kL2}));
    std::lock_guard g(m);
    for (std::size_t i = 1; i < 4; ++i) EXPECT_GE(when[i] - when[i - 1], std::chrono::milliseconds(200)) << i;
}

TEST_F(LineGateClientTest, ADesktopThatStaysBusyLosesTheNotificationAfter300Retries)
{
    auto& clock = scenario_->Clock();
    Connect();
    sink_->Answer(std::vector<HRESULT>(301, kRetryLater));
    ASSERT_EQ(client_->SetEventFilter(LGEM_LINE_EVENTS), S_OK);
    for (std::size_t seen = 1; seen <= 301; ++seen) {
        ASSERT_GE(sink_->Wait(seen).size(), seen);
        if (seen < 301) {
            // The retry waits on the module clock; move it until the next call comes.
            while (sink_->Wait(seen + 1, std::chrono::milliseconds(1)).size() == seen)
                clock.advance(std::chrono::milliseconds(200));
        }
    }
    // One call and 300 retries of the first line, then the next notification.
    const Strings calls = sink_->Wait(302);
    ASSERT_EQ(calls.size(), 302u);
    EXPECT_EQ(calls[300], kL10);
    EXPECT_EQ(calls[301], kL2);
    bool warned = false;
    for (const auto& e : log_->Entries())
        warned = warned || (e.id == 0x8004031Au && e.type == Log::EventType::Warning && e.inserts.size() == 2 &&
                            e.inserts[0] == "CORP\\alice" && e.inserts[1] == "DESK-7");
    EXPECT_TRUE(warned);
}

TEST_F(LineGateClientTest, ADisconnectedAnswerLosesThatNotificationOnly)
{
    Connect();
    sink_->Answer({kDisconnected});
    ASSERT_EQ(client_->SetEventFilter(LGEM_LINE_EVENTS), S_OK);
    EXPECT_EQ(sink_->Wait(2), (Strings{kL10, kL2}));
    ASSERT_EQ(client_->SetEventFilter(0), S_OK);
    ASSERT_EQ(client_->SetEventFilter(LGEM_LINE_EVENTS), S_OK);
    EXPECT_EQ(sink_->Wait(4), (Strings{kL10, kL2, kL10, kL2})) << "the sink stays registered";
}

TEST_F(LineGateClientTest, NothingReachesAReleasedClient)
{
    Connect();
    ASSERT_EQ(client_->SetEventFilter(LGEM_LINE_EVENTS | LGEM_CALL_EVENTS), S_OK);
    sink_->Wait(2);
    client_ = nullptr;
    scenario_->Unload();
    EXPECT_EQ(sink_->Wait(3, std::chrono::milliseconds(200)), (Strings{kL10, kL2}));
}

TEST_F(LineGateClientTest, SinksAreAllOrNothing)
{
    scenario_->Load();
    gate_.emplace();
    // Only the lines sink: no connection, and an error event naming the desk and the user.
    auto partial = ::Testing::CPartialDesktopSink::Make();
    EXPECT_EQ(gate_->Connect(u"CORP\\alice", partial->ControllingUnknown(), &client_), LG_E_SINK_QUERY_FAILED);
    EXPECT_FALSE(client_);
    bool named = false;
    for (const auto& e : log_->Entries())
        if (e.id == 0xC0040307u && e.source == "Kelvo Wicket")
            named = e.inserts.size() == 3 && e.inserts[1] == "DESK-7" && e.inserts[2] == "CORP\\alice";
    EXPECT_TRUE(named);
    // No sink at all: connected, deaf, and only the class-less bit is accepted.
    ASSERT_EQ(gate_->Connect(u"CORP\\alice", nullptr, &client_), S_OK);
    EXPECT_EQ(client_->SetEventFilter(LGEM_LINE_EVENTS), E_INVALIDARG);
    EXPECT_EQ(client_->SetEventFilter(LGEM_CALL_EVENTS), E_INVALIDARG);
    EXPECT_EQ(client_->SetEventFilter(LGEM_USER_EVENTS), E_INVALIDARG);
    EXPECT_EQ(client_->SetEventFilter(LGEM_DEPARTEDCALLS), S_OK);
}

TEST_F(LineGateClientTest, AConfiguredLineThePbxDoesNotKnowFailsTheConnection)
{
    scenario_->Locator().AddLine(Line(LMLK_EXTERNAL_LINE, u"399", u"Ghost", u"L99", u"U-ALICE"));
    scenario_->Load();
    gate_.emplace();
    EXPECT_TRUE(FAILED(gate_->Connect(u"CORP\\alice", sink_->ControllingUnknown(), &client_)));
    EXPECT_FALSE(client_);
}

} // namespace
} // namespace KELvo::LineGate::Tests
