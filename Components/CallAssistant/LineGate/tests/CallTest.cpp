// Calls through a connected desktop client on a virtual PBX in the test process: the call
// and party notifications of a call between two users, the call-control operations and
// their refusals, the presence of followed users, and a client whose last line goes.
#include "Components/CallAssistant/LineGate/LineGateClient.h"
#include "Components/CallAssistant/LineGate/tests/LineGateTestSupport.h"
#include "Platform/Com/SafeArray.h"
#include "Platform/Com/TaskMemory.h"
#include "Testing/DeskGateStandIn/DeskGateStandIn.h"
#include "Testing/ErrorText.h"
#include "Testing/SwitchboardScenario/SwitchboardScenario.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace KELvo::LineGate::Tests {
namespace {

using namespace Platform;
using ::Testing::CDesktopSink;
using ::Testing::CServiceStandIn;
using ::Testing::DeskGateStandIn;
using Strings = std::vector<std::string>;

const std::string kNoCall = "No call with this ID. Call could have been disconnected.";

std::int32_t CallsOn(ISwitchboardPrivateLine* line)
{
    ComPtr<ISwitchboardCalls> calls;
    std::int32_t n = -1;
    if (SUCCEEDED(line->get_Calls(calls.Put()))) calls->get_Count(&n);
    return n;
}

std::size_t CountPrefix(const Strings& calls, const std::string& prefix)
{
    return static_cast<std::size_t>(
        std::count_if(calls.begin(), calls.end(), [&](const std::string& c) { return c.rfind(prefix, 0) == 0; }));
}

// Waits until the desktop was called with a text that begins with the prefix, and gives
// that text (empty when it never came).
std::string WaitFor(CDesktopSink& sink, const std::string& prefix, std::size_t nth = 1)
{
    std::string found;
    ::Testing::Eventually([&] {
        std::size_t seen = 0;
        for (const auto& c : sink.Calls())
            if (c.rfind(prefix, 0) == 0 && ++seen == nth) {
                found = c;
                return true;
            }
        return false;
    });
    return found;
}

// Waits for a text with the prefix that came after the given one.
std::string WaitAfter(CDesktopSink& sink, const std::string& earlier, const std::string& prefix)
{
    std::string found;
    ::Testing::Eventually([&] {
        const Strings calls = sink.Calls();
        auto at = std::find(calls.begin(), calls.end(), earlier);
        if (at == calls.end()) return false;
        for (++at; at < calls.end(); ++at)
            if (at->rfind(prefix, 0) == 0) {
                found = *at;
                return true;
            }
        return false;
    });
    return found;
}

LmUserInfo User(const char16_t* id, const char16_t* logon, const char16_t* address, const char16_t* phoneSet = u"")
{
    LmUserInfo user;
    user.strUserId = Bstr(id);
    user.strLogonName = Bstr(logon);
    user.strDisplayName = Bstr(logon);
    user.strDialableAddress = Bstr(address);
    user.strProxy = Bstr(phoneSet);
    return user;
}

// Alice (301) with the virtual lines L2 (302) and L10 (310); Bob (309) with the virtual
// line L3 (303); Carol (308) works at the phone set L5 (305); Dave (311) has no line at all;
// Erin (312) has L6 (306), the record-assistant line L7 (307) and the dial-assistant line L9
// (319). A service answers on Bob's line.
class LineGateCallTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        SetLineGateServiceManager(&starter_);
        scenario_ = std::make_unique<::Testing::SwitchboardScenario>();
        auto& locator = scenario_->Locator();
        locator.AddUser(User(u"U-ALICE", u"CORP\\alice", u"301"));
        locator.AddUser(User(u"U-BOB", u"CORP\\bob", u"309"));
        locator.AddUser(User(u"S-CAROL", u"CORP\\carol", u"308", u"305"));
        locator.AddUser(User(u"U-DAVE", u"CORP\\dave", u"311"));
        locator.AddUser(User(u"U-ERIN", u"CORP\\erin", u"312"));
        locator.AddLine(Line(LMLK_EXTERNAL_LINE, u"306", u"Erin's", u"L6", u"U-ERIN"));
        locator.AddLine(Line(LMLK_RECORD_ASSISTANT_LINE, u"307", u"Recorder", u"L7", u"U-ERIN"));
        locator.AddLine(Line(LMLK_DIAL_ASSISTANT_LINE, u"319", u"Dialler", u"L9", u"U-ERIN"));
        locator.AddLine(Line(LMLK_EXTERNAL_LINE, u"302", u"Line two", u"L2", u"U-ALICE"));
        locator.AddLine(Line(LMLK_IVR_LINE, u"310", u"Line ten", u"L10", u"U-ALICE"));
        locator.AddLine(Line(LMLK_EXTERNAL_LINE, u"303", u"Bob's", u"L3", u"U-BOB"));
        // The locator names the owner of Carol's phone set with a small s.
        locator.AddLine(Line(LMLK_INTERNAL_LINE, u"305", u"Desk", u"L5", u"s-CAROL"));
        l2_ = scenario_->AddLine(u"L2", u"302");
        l10_ = scenario_->AddLine(u"L10", u"310");
        l3_ = scenario_->AddLine(u"L3", u"303");
        l5_ = scenario_->AddInternalLine(u"L5", u"305");
        l6_ = scenario_->AddLine(u"L6", u"306");
        l7_ = scenario_->AddLine(u"L7", u"307");
        l9_ = scenario_->AddLine(u"L9", u"319");
    }
    void TearDown() override
    {
        bobService_->Unsubscribe();
        clients_.clear();
        gate_.reset();
        l2_ = l10_ = l3_ = l6_ = l7_ = l9_ = nullptr;
        l5_ = nullptr;
        scenario_.reset();
        SetLineGateServiceManager(nullptr);
    }
    // Loads the virtual PBX once and connects the user with a sink of its own.
    ComPtr<ILineGate> Connect(const char16_t* logon, ComPtr<CDesktopSink>& sink)
    {
        if (!gate_) {
            scenario_->Load();
            bobService_->Subscribe(l3_.Get());
            gate_.emplace();
        }
        sink = CDesktopSink::Make();
        ComPtr<ILineGate> client;
        EXPECT_EQ(gate_->Connect(logon, sink->ControllingUnknown(), &client), S_OK) << ::Testing::ErrorDescription();
        clients_.push_back(client);
        return client;
    }

    RunningStarter starter_;
    std::unique_ptr<::Testing::SwitchboardScenario> scenario_;
    std::optional<DeskGateStandIn> gate_;
    ComPtr<CVirtualLine> l2_, l10_, l3_, l6_, l7_, l9_;
    ComPtr<CInternalLine> l5_;
    ComPtr<CServiceStandIn> bobService_ = CServiceStandIn::Make();
    std::vector<ComPtr<ILineGate>> clients_;
};

TEST_F(LineGateCallTest, ACallBetweenTwoUsersIsOneCallWithAPartyPerLeg)
{
    ComPtr<CDesktopSink> sink;
    ComPtr<ILineGate> alice = Connect(u"CORP\\alice", sink);
    Bstr mine;
    ASSERT_EQ(alice->MakeCall2(Bstr(u"303"), Bstr(u"L2"), Bstr(u"{CREATOR}"), Bstr(), &mine), S_OK)
        << ::Testing::ErrorDescription();
    ASSERT_EQ(mine.Length(), 38u);
    // The dialled number is kept for the desktop's redial.
    EXPECT_EQ(scenario_->Properties().Value(u"U-ALICE", u"DASettings_______15148CA3_E4F8_48BE_A718_82DD5186D741",
                                            u"Redial").Str(),
              Bstr(u"303"));

    // The hub is the call; Alice's leg is hers and primary, Bob's leg neither.
    const std::string added = WaitFor(*sink, "OnCallAdded ");
    ASSERT_FALSE(added.empty()) << ::testing::PrintToString(sink->Calls());
    const std::string hub = added.substr(std::string("OnCallAdded ").size());
    const Bstr hubID = Bstr(Utf8ToUtf16(hub));
    const std::string own = WaitFor(*sink, "OnPartyAdded " + hub + " " + mine.Utf8());
    EXPECT_NE(own.find(" line L2 props 5 "), std::string::npos) << own;
    ComPtr<ISwitchboardCall> offered;
    ASSERT_TRUE(::Testing::Eventually([&] { return (offered = bobService_->LastCall()) != nullptr; }));
    Bstr bobLeg;
    ASSERT_EQ(offered->get_Guid(&bobLeg), S_OK);
    const std::string other = WaitFor(*sink, "OnPartyAdded " + hub + " " + bobLeg.Utf8());
    EXPECT_NE(other.find(" line L3 props 0 "), std::string::npos) << other;
    {
        const Strings calls = sink->Calls();
        EXPECT_LT(std::find(calls.begin(), calls.end(), added), std::find(calls.begin(), calls.end(), own));
    }

    // Operations naming the call reach Alice's leg; the states come back as party changes.
    ASSERT_EQ(offered->Answer(), S_OK);
    EXPECT_FALSE(WaitFor(*sink, "OnPartyInfoChanged " + hub + " " + mine.Utf8() + " line L2 props 5 state 0x40").empty());
    ASSERT_EQ(alice->HoldCall(hubID), S_OK) << ::Testing::ErrorDescription();
    const std::string held = WaitFor(*sink, "OnPartyInfoChanged " + hub + " " + mine.Utf8() + " line L2 props 5 state 0x80");
    ASSERT_FALSE(held.empty());
    ASSERT_EQ(alice->UnholdCall(mine), S_OK);
    EXPECT_FALSE(
        WaitAfter(*sink, held, "OnPartyInfoChanged " + hub + " " + mine.Utf8() + " line L2 props 5 state 0x40").empty());
    const auto parties = sink->Parties();
    ASSERT_FALSE(parties.empty());
    EXPECT_EQ(parties.front().partyCreatorID, Bstr(u"{CREATOR}"));
    EXPECT_EQ(parties.front().lTelephoneApplicationKind, LMLK_EXTERNAL_LINE);

    // Bob hangs up: his leg goes, and Alice's leg is told again that it is the primary one.
    ASSERT_EQ(offered->Disconnect(CCR_DISCONNECT_NORMAL), S_OK);
    const std::string removed = WaitFor(*sink, "OnPartyRemoved " + hub + " " + bobLeg.Utf8());
    ASSERT_FALSE(removed.empty());
    const std::string after = WaitAfter(*sink, removed, "OnPartyInfoChanged " + hub + " " + mine.Utf8());
    EXPECT_NE(after.find(" props 5 "), std::string::npos) << after;

    // Alice ends her side: the call goes, and its identifiers name nothing any more.
    ASSERT_EQ(alice->DisconnectCall(hubID), S_OK) << ::Testing::ErrorDescription();
    EXPECT_FALSE(WaitFor(*sink, "OnCallRemoved " + hub).empty());
    EXPECT_EQ(CountPrefix(sink->Calls(), "OnCallRemoved "), 1u);
    for (const Bstr& id : {hubID, mine}) {
        EXPECT_EQ(alice->HoldCall(id), E_INVALIDARG);
        EXPECT_EQ(::Testing::ErrorDescription(), kNoCall);
    }
}

TEST_F(LineGateCallTest, TheLegOnTheBetterLineIsPrimaryAndNoCallEventsStillResolve)
{
    ComPtr<CDesktopSink> sink;
    ComPtr<ILineGate> alice = Connect(u"CORP\\alice", sink);
    auto service = CServiceStandIn::Make();
    service->Subscribe(l10_.Get());
    // Alice calls her own other line: L2 (order 2) is preferred to L10 (order 3).
    Bstr mine;
    ASSERT_EQ(alice->MakeCall2(Bstr(u"310"), Bstr(u"L2"), Bstr(), Bstr(), &mine), S_OK);
    const std::string added = WaitFor(*sink, "OnCallAdded ");
    ASSERT_FALSE(added.empty());
    const std::string hub = added.substr(std::string("OnCallAdded ").size());
    EXPECT_NE(WaitFor(*sink, "OnPartyAdded " + hub + " " + mine.Utf8()).find(" line L2 props 5 "), std::string::npos);
    EXPECT_NE(WaitFor(*sink, "OnPartyAdded " + hub + " ", 2).find(" line L10 props 1 "), std::string::npos)
        << ::testing::PrintToString(sink->Calls());
    ComPtr<ISwitchboardCall> offered;
    ASSERT_TRUE(::Testing::Eventually([&] { return (offered = service->LastCall()) != nullptr; }));
    ASSERT_EQ(offered->Answer(), S_OK);
    ASSERT_FALSE(WaitFor(*sink, "OnPartyInfoChanged " + hub + " " + mine.Utf8() + " line L2 props 5 state 0x40").empty());

    // Without call events nothing is told, but the call still resolves for operations.
    ASSERT_EQ(alice->SetEventFilter(0), S_OK);
    const std::size_t told = sink->Calls().size();
    ASSERT_EQ(alice->HoldCall(Bstr(Utf8ToUtf16(hub))), S_OK) << ::Testing::ErrorDescription();
    ComPtr<ISwitchboardCall> leg;
    ComPtr<ISwitchboardCalls> calls;
    ASSERT_EQ(l2_->get_Calls(calls.Put()), S_OK);
    ASSERT_EQ(calls->FindByGuid(mine, leg.Put()), S_OK);
    EXPECT_TRUE(::Testing::Eventually([&] {
        CCR_STATE state{};
        leg->get_State(&state);
        return state == CCR_STATE_ONHOLD;
    }));
    EXPECT_EQ(alice->DisconnectCall(Bstr(Utf8ToUtf16(hub))), S_OK);
    EXPECT_EQ(sink->Wait(told + 1, std::chrono::milliseconds(200)).size(), told);
    offered->Disconnect(CCR_DISCONNECT_NORMAL);
    service->Unsubscribe();
}

// Alice's leg is transferred away from Bob's call to a line of nobody's (L4): without
// departed calls her call stays until a leg joins on a line that is not hers; with them it
// stays until the hub goes idle.
class LineGateTransferTest : public LineGateCallTest, public ::testing::WithParamInterface<bool> {};

TEST_P(LineGateTransferTest, ALegTransferredAway)
{
    const bool departed = GetParam();
    auto l4 = scenario_->AddLine(u"L4", u"304");
    ComPtr<CDesktopSink> sink;
    ComPtr<ILineGate> alice = Connect(u"CORP\\alice", sink);
    auto service = CServiceStandIn::Make();
    service->Subscribe(l4.Get());
    if (departed) ASSERT_EQ(alice->SetEventFilter(LGEM_CALL_EVENTS | LGEM_DEPARTEDCALLS), S_OK);
    Bstr mine;
    ASSERT_EQ(alice->MakeCall2(Bstr(u"303"), Bstr(u"L2"), Bstr(), Bstr(), &mine), S_OK);
    const std::string added = WaitFor(*sink, "OnCallAdded ");
    ASSERT_FALSE(added.empty());
    const std::string hub = added.substr(std::string("OnCallAdded ").size());
    ComPtr<ISwitchboardCall> offered;
    ASSERT_TRUE(::Testing::Eventually([&] { return (offered = bobService_->LastCall()) != nullptr; }));
    ASSERT_EQ(offered->Answer(), S_OK);
    ASSERT_FALSE(WaitFor(*sink, "OnPartyInfoChanged " + hub + " " + mine.Utf8() + " line L2 props 5 state 0x40").empty());

    ASSERT_EQ(alice->BlindTransfer(Bstr(Utf8ToUtf16(hub)), Bstr(u"304")), S_OK) << ::Testing::ErrorDescription();
    ASSERT_FALSE(WaitFor(*sink, "OnPartyRemoved " + hub + " " + mine.Utf8()).empty());
    ComPtr<ISwitchboardCall> transferred;
    ASSERT_TRUE(::Testing::Eventually([&] { return (transferred = service->LastCall()) != nullptr; }));
    ASSERT_EQ(transferred->Answer(), S_OK);
    Bstr away;
    ASSERT_EQ(transferred->get_Guid(&away), S_OK);
    if (departed) {
        EXPECT_FALSE(WaitFor(*sink, "OnPartyAdded " + hub + " " + away.Utf8()).empty())
            << ::testing::PrintToString(sink->Calls());
        EXPECT_EQ(CountPrefix(sink->Calls(), "OnCallRemoved "), 0u);
        ASSERT_EQ(offered->Disconnect(CCR_DISCONNECT_NORMAL), S_OK);
        ASSERT_EQ(transferred->Disconnect(CCR_DISCONNECT_NORMAL), S_OK);
        EXPECT_FALSE(WaitFor(*sink, "OnCallRemoved " + hub).empty()) << ::testing::PrintToString(sink->Calls());
    } else {
        EXPECT_FALSE(WaitFor(*sink, "OnCallRemoved " + hub).empty()) << ::testing::PrintToString(sink->Calls());
        EXPECT_EQ(CountPrefix(sink->Calls(), "OnPartyAdded " + hub + " " + away.Utf8()), 0u)
            << ::testing::PrintToString(sink->Calls());
        ASSERT_EQ(offered->Disconnect(CCR_DISCONNECT_NORMAL), S_OK);
    }
    service->Unsubscribe();
}

INSTANTIATE_TEST_SUITE_P(DepartedCalls, LineGateTransferTest, ::testing::Bool());

TEST_F(LineGateCallTest, OnEqualOrderTheLaterLegIsPrimary)
{
    scenario_->AddLine(u"L11", u"331");
    scenario_->AddLine(u"L12", u"332");
    ComPtr<CDesktopSink> sink;
    ComPtr<ILineGate> alice = Connect(u"CORP\\alice", sink);
    ASSERT_EQ(alice->SetEventFilter(LGEM_LINE_EVENTS | LGEM_CALL_EVENTS), S_OK);
    ASSERT_EQ(sink->Wait(2).size(), 2u);
    // Two lines join Alice while she is connected: both with order number 0.
    auto& locator = scenario_->Locator();
    locator.AddLine(Line(LMLK_EXTERNAL_LINE, u"331", u"Eleven", u"L11", u"U-ALICE"));
    locator.AddLine(Line(LMLK_EXTERNAL_LINE, u"332", u"Twelve", u"L12", u"U-ALICE"));
    locator.Fire(LME_LINE_ADDED, {}, u"L11", {});
    locator.Fire(LME_LINE_ADDED, {}, u"L12", {});
    ASSERT_EQ(sink->Wait(4).size(), 4u);
    Bstr first;
    ASSERT_EQ(alice->MakeCall2(Bstr(u"332"), Bstr(u"L11"), Bstr(), Bstr(), &first), S_OK) << ::Testing::ErrorDescription();
    const std::string added = WaitFor(*sink, "OnCallAdded ");
    ASSERT_FALSE(added.empty());
    const std::string hub = added.substr(std::string("OnCallAdded ").size());
    EXPECT_NE(WaitFor(*sink, "OnPartyAdded " + hub + " " + first.Utf8()).find(" line L11 props 5 "), std::string::npos);
    const std::string later = WaitFor(*sink, "OnPartyAdded " + hub + " ", 2);
    EXPECT_NE(later.find(" line L12 props 5 "), std::string::npos) << later;
    // The call now stands for the later leg: ending the call ends that leg first.
    const std::string laterID = later.substr(std::string("OnPartyAdded " + hub + " ").size(), 38);
    ASSERT_EQ(alice->DisconnectCall(Bstr(Utf8ToUtf16(hub))), S_OK) << ::Testing::ErrorDescription();
    EXPECT_EQ(WaitFor(*sink, "OnPartyRemoved " + hub + " "), "OnPartyRemoved " + hub + " " + laterID)
        << ::testing::PrintToString(sink->Calls());
    alice->DisconnectCall(first);
}

TEST_F(LineGateCallTest, ALegAlreadyInTheCallStartedWhenItWasMade)
{
    auto l4 = scenario_->AddLine(u"L4", u"304");
    ComPtr<CDesktopSink> sink;
    ComPtr<ILineGate> alice = Connect(u"CORP\\alice", sink);
    auto service = CServiceStandIn::Make();
    service->Subscribe(l4.Get());
    // Bob talks to L4 for 90 s, then L4 hands Bob over to Alice's L2.
    ComPtr<ISwitchboardCall> bobs;
    ASSERT_EQ(l3_->PlaceCall(Bstr(u"304"), nullptr, bobs.Put()), S_OK);
    ComPtr<ISwitchboardCall> answered;
    ASSERT_TRUE(::Testing::Eventually([&] { return (answered = service->LastCall()) != nullptr; }));
    ASSERT_EQ(answered->Answer(), S_OK);
    scenario_->Clock().advance(std::chrono::seconds(90));
    ASSERT_EQ(answered->BlindTransfer(Bstr(u"302"), 0), S_OK);
    Bstr bobLeg;
    ASSERT_EQ(bobs->get_Guid(&bobLeg), S_OK);
    ASSERT_FALSE(WaitFor(*sink, "OnPartyAdded ").empty());
    const DATE now = UtcNow();
    ASSERT_TRUE(::Testing::Eventually([&] {
        for (const auto& party : sink->Parties())
            if (party.partyID == bobLeg) return true;
        return false;
    })) << ::testing::PrintToString(sink->Calls());
    for (const auto& party : sink->Parties())
        if (party.partyID == bobLeg) {
            const double agoSeconds = (now - party.start) * 86400.0;
            EXPECT_NEAR(agoSeconds, 90.0, 3.0);
        }
    bobs->Disconnect(CCR_DISCONNECT_NORMAL);
    service->Unsubscribe();
}

TEST_F(LineGateCallTest, RefusedOperationsTouchNothing)
{
    ComPtr<CDesktopSink> sink;
    ComPtr<ILineGate> alice = Connect(u"CORP\\alice", sink);
    const Bstr none;
    struct Case {
        const char* what;
        std::function<HRESULT()> call;
        HRESULT expected;
        std::string text; // "" for no error information checked
    };
    const std::vector<Case> cases = {
        {"own number, even on an unknown line", [&] { return alice->MakeCall(Bstr(u"301"), Bstr(u"L99"), none, none); },
         KELVO_HR(0xC0040316), ""},
        {"unknown line", [&] { return alice->MakeCall(Bstr(u"303"), Bstr(u"L99"), none, none); }, KELVO_HR(0xC0040318),
         ""},
        {"no default line", [&] { return alice->MakeCall(Bstr(u"303"), none, none, none); }, KELVO_HR(0xC0040318), ""},
        {"unknown related call",
         [&] { return alice->MakeCall(Bstr(u"303"), Bstr(u"L2"), none, Bstr(u"{NOT-A-CALL}")); }, E_INVALIDARG, kNoCall},
        {"no number", [&] { return alice->MakeCall(none, Bstr(u"L2"), none, none); }, E_INVALIDARG, ""},
        {"blind transfer to oneself before any lookup",
         [&] { return alice->BlindTransfer(Bstr(u"{NOT-A-CALL}"), Bstr(u"301")); }, KELVO_HR(0xC0040317), ""},
        {"unknown call", [&] { return alice->DisconnectCall(Bstr(u"{NOT-A-CALL}")); }, E_INVALIDARG, kNoCall},
        {"transfer with one unknown call",
         [&] { return alice->CompleteTransfer(Bstr(u"{NOT-A-CALL}"), Bstr(u"{NEITHER}")); }, E_INVALIDARG, kNoCall},
        {"number check without a default line",
         [&] {
             VARIANT_BOOL ok = VARIANT_TRUE;
             HRESULT hr = alice->CheckPhoneNumber(Bstr(u"303"), &ok);
             return ok == VARIANT_FALSE ? hr : E_UNEXPECTED;
         },
         KELVO_HR(0xC0040318), "Assertion failed - line != 0"},
        {"group pickup without a default line", [&] { return alice->PickupCallFromGroup(none, none); },
         KELVO_HR(0xC0040318), ""},
        {"take onto an unknown call", [&] { return alice->TakeCall(Bstr(u"L2"), Bstr(u"{NOT-A-CALL}")); }, E_INVALIDARG,
         kNoCall},
    };
    for (const auto& c : cases) {
        SetErrorInfo(0, nullptr);
        EXPECT_EQ(c.call(), c.expected) << c.what;
        if (!c.text.empty()) EXPECT_EQ(::Testing::ErrorDescription(), c.text) << c.what;
    }
    // Nothing was placed: no call reached the client or Bob's line.
    EXPECT_EQ(sink->Wait(1, std::chrono::milliseconds(100)), Strings{});
    EXPECT_FALSE(bobService_->LastCall());
}

// The follow-up steps of placing a call never fail it: Frank, whose directory id is empty,
// places his call and gets its id, and nothing is stored for his redial; Alice, who has no
// dial-assistant line, leaves the call waiting on Erin's alone. A null group id reaches the
// virtual PBX as the empty one, which names the line's own group.
TEST_F(LineGateCallTest, PlacingWithoutADirectoryIdOrADialAssistantLineAndANullGroup)
{
    auto& locator = scenario_->Locator();
    locator.AddUser(User(u"", u"CORP\\frank", u"313"));
    locator.AddLine(Line(LMLK_EXTERNAL_LINE, u"304", u"Frank's", u"L4", u""));
    auto l4 = scenario_->AddLine(u"L4", u"304");
    ComPtr<CDesktopSink> frankSink, aliceSink;
    ComPtr<ILineGate> frank = Connect(u"CORP\\frank", frankSink);
    ComPtr<ILineGate> alice = Connect(u"CORP\\alice", aliceSink);
    ASSERT_TRUE(frank && alice);
    ComPtr<ISwitchboardCall> assisted;
    ASSERT_EQ(l9_->PlaceCall(Bstr(u"310"), nullptr, assisted.Put()), S_OK);
    // A party the client's tables have: its id is known once its notification came.
    const auto told = [](CDesktopSink& sink, const Bstr& party) {
        return ::Testing::Eventually([&] {
            const Strings calls = sink.Calls();
            return std::any_of(calls.begin(), calls.end(), [&](const std::string& c) {
                return c.rfind("OnPartyAdded ", 0) == 0 && c.find(" " + party.Utf8() + " ") != std::string::npos;
            });
        });
    };

    Bstr franks;
    ASSERT_EQ(frank->MakeCall2(Bstr(u"303"), Bstr(u"L4"), Bstr(), Bstr(), &franks), S_OK) << ::Testing::ErrorDescription();
    EXPECT_EQ(franks.Length(), 38u);
    ComPtr<ISwitchboardCall> offered;
    ASSERT_TRUE(::Testing::Eventually([&] { return (offered = bobService_->LastCall()) != nullptr; }));
    EXPECT_EQ(scenario_->Properties().Value(u"", u"DASettings_______15148CA3_E4F8_48BE_A718_82DD5186D741", u"Redial").Type(),
              VT_EMPTY);
    EXPECT_EQ(scenario_->Properties().GroupOpenings(u""), 0);
    ASSERT_TRUE(told(*frankSink, franks)) << ::testing::PrintToString(frankSink->Calls());
    ASSERT_EQ(frank->DisconnectCall(franks), S_OK);

    Bstr alices;
    ASSERT_EQ(alice->MakeCall2(Bstr(u"304"), Bstr(u"L2"), Bstr(), Bstr(), &alices), S_OK) << ::Testing::ErrorDescription();
    EXPECT_EQ(alices.Length(), 38u);
    ASSERT_TRUE(told(*aliceSink, alices)) << ::testing::PrintToString(aliceSink->Calls());
    EXPECT_EQ(CallsOn(l9_.Get()), 1);
    ASSERT_EQ(alice->DisconnectCall(alices), S_OK);
    assisted->Disconnect(CCR_DISCONNECT_NORMAL);

    // L2 is in no pickup group: the empty name gets the virtual PBX's answer for that, a
    // group of another name its refusal of any other group.
    ComPtr<ISwitchboardCall> none;
    const HRESULT ownGroup = l2_->PickupCallFromGroup(Bstr(u""), Bstr(u""), none.Put());
    EXPECT_TRUE(FAILED(ownGroup));
    EXPECT_EQ(alice->PickupCallFromGroup(Bstr(u"L2"), Bstr()), ownGroup);
    EXPECT_NE(alice->PickupCallFromGroup(Bstr(u"L2"), Bstr(u"G1")), ownGroup);
}

// With no user known to the locator any more, the list of users is empty.
TEST_F(LineGateCallTest, GetUsersInfoWithNoUsersGivesNone)
{
    ComPtr<CDesktopSink> sink;
    ComPtr<ILineGate> dave = Connect(u"CORP\\dave", sink);
    ASSERT_TRUE(dave);
    for (const char16_t* id : {u"U-ALICE", u"U-BOB", u"S-CAROL", u"U-DAVE", u"U-ERIN"})
        scenario_->Locator().RemoveUser(id);
    std::int32_t count = -1;
    _UserStrings* users = reinterpret_cast<_UserStrings*>(&count); // to see it cleared
    ASSERT_EQ(dave->GetUsersInfo(&count, &users), S_OK) << ::Testing::ErrorDescription();
    EXPECT_EQ(count, 0);
    EXPECT_EQ(users, nullptr);
}

// Alice calls her own L10 from L2, where L2's leg is primary; L2's leg then hands the call
// to Bob and leaves. The call's id now stands for the L10 leg, the primary one left, which
// is told so: holding the call holds that leg.
TEST_F(LineGateCallTest, ThePrimaryPartyFollowsTheNextOwnLegAfterTheFirstLeaves)
{
    ComPtr<CDesktopSink> sink;
    ComPtr<ILineGate> alice = Connect(u"CORP\\alice", sink);
    auto service = CServiceStandIn::Make();
    service->Subscribe(l10_.Get());
    ASSERT_EQ(alice->SetEventFilter(LGEM_CALL_EVENTS | LGEM_DEPARTEDCALLS), S_OK);
    Bstr mine;
    ASSERT_EQ(alice->MakeCall2(Bstr(u"310"), Bstr(u"L2"), Bstr(), Bstr(), &mine), S_OK);
    const std::string added = WaitFor(*sink, "OnCallAdded ");
    ASSERT_FALSE(added.empty());
    const std::string hub = added.substr(std::string("OnCallAdded ").size());
    ComPtr<ISwitchboardCall> tenth;
    ASSERT_TRUE(::Testing::Eventually([&] {
        CCR_STATE state{};
        return (tenth = service->LastCall()) != nullptr && SUCCEEDED(tenth->get_State(&state)) &&
               state == CCR_STATE_ACCEPTED;
    }));
    ASSERT_EQ(tenth->Answer(), S_OK);
    Bstr tenthLeg;
    ASSERT_EQ(tenth->get_Guid(&tenthLeg), S_OK);
    EXPECT_NE(WaitFor(*sink, "OnPartyAdded " + hub + " " + tenthLeg.Utf8()).find(" line L10 props 1 "), std::string::npos)
        << ::testing::PrintToString(sink->Calls());
    ASSERT_FALSE(WaitFor(*sink, "OnPartyInfoChanged " + hub + " " + mine.Utf8() + " line L2 props 5 state 0x40").empty());

    ASSERT_EQ(alice->BlindTransfer(mine, Bstr(u"303")), S_OK) << ::Testing::ErrorDescription();
    const std::string removed = WaitFor(*sink, "OnPartyRemoved " + hub + " " + mine.Utf8());
    ASSERT_FALSE(removed.empty()) << ::testing::PrintToString(sink->Calls());
    const std::string promoted = WaitAfter(*sink, removed, "OnPartyInfoChanged " + hub + " " + tenthLeg.Utf8());
    EXPECT_NE(promoted.find(" line L10 props 5 "), std::string::npos) << ::testing::PrintToString(sink->Calls());
    ComPtr<ISwitchboardCall> bobs;
    ASSERT_TRUE(::Testing::Eventually([&] {
        CCR_STATE state{};
        return (bobs = bobService_->LastCall()) != nullptr && SUCCEEDED(bobs->get_State(&state)) &&
               state == CCR_STATE_ACCEPTED;
    }));
    ASSERT_EQ(bobs->Answer(), S_OK);
    ASSERT_TRUE(::Testing::Eventually([&] {
        CCR_STATE state{};
        tenth->get_State(&state);
        return state == CCR_STATE_CONNECTED;
    }));
    ASSERT_EQ(alice->HoldCall(Bstr(Utf8ToUtf16(hub))), S_OK) << ::Testing::ErrorDescription();
    EXPECT_TRUE(::Testing::Eventually([&] {
        CCR_STATE state{};
        tenth->get_State(&state);
        return state == CCR_STATE_ONHOLD;
    }));
    EXPECT_EQ(alice->DisconnectCall(Bstr(Utf8ToUtf16(hub))), S_OK) << ::Testing::ErrorDescription();
    bobs->Disconnect(CCR_DISCONNECT_NORMAL);
    service->Unsubscribe();
}

TEST_F(LineGateCallTest, RecordingAndInterventionNeedTheirLineAndRight)
{
    ComPtr<CDesktopSink> sink;
    ComPtr<ILineGate> alice = Connect(u"CORP\\alice", sink);
    Bstr mine;
    ASSERT_EQ(alice->MakeCall2(Bstr(u"303"), Bstr(u"L2"), Bstr(), Bstr(), &mine), S_OK);
    ASSERT_FALSE(WaitFor(*sink, "OnPartyAdded ").empty());
    // No record-assistant line among Alice's lines; no right to intervene.
    EXPECT_EQ(alice->StartCallRecording(mine), KELVO_HR(0xC0040303));
    EXPECT_EQ(alice->StopCallRecording(mine), S_OK);
    EXPECT_EQ(alice->InterveneInCall(mine), E_UNEXPECTED);
    EXPECT_EQ(::Testing::ErrorDescription(), kNoCall);
    // The virtual PBX's own refusal to take back a call that is not held comes back as is.
    const HRESULT unhold = alice->UnholdCall(mine);
    ComPtr<ISwitchboardCalls> calls;
    ASSERT_EQ(l2_->get_Calls(calls.Put()), S_OK);
    ComPtr<ISwitchboardCall> leg;
    ASSERT_EQ(calls->FindByGuid(mine, leg.Put()), S_OK);
    EXPECT_EQ(unhold, leg->Unhold());
    EXPECT_TRUE(FAILED(unhold));
}

TEST_F(LineGateCallTest, ARecordingIsOneMutedLegDroppedWithTheCall)
{
    ComPtr<CDesktopSink> sink;
    ComPtr<ILineGate> erin = Connect(u"CORP\\erin", sink);
    // A call waiting on the dial assistant's line is ended once Erin places her own.
    ComPtr<ISwitchboardCall> assisted;
    ASSERT_EQ(l9_->PlaceCall(Bstr(u"310"), nullptr, assisted.Put()), S_OK);
    ASSERT_EQ(CallsOn(l9_.Get()), 1);
    Bstr mine;
    ASSERT_EQ(erin->MakeCall2(Bstr(u"303"), Bstr(u"L6"), Bstr(), Bstr(), &mine), S_OK);
    EXPECT_TRUE(::Testing::Eventually([&] { return CallsOn(l9_.Get()) == 0; }));
    ComPtr<ISwitchboardCall> offered;
    ASSERT_TRUE(::Testing::Eventually([&] { return (offered = bobService_->LastCall()) != nullptr; }));
    ASSERT_EQ(offered->Answer(), S_OK);
    ASSERT_TRUE(::Testing::Eventually([&] {
        for (const auto& c : sink->Calls())
            if (c.find(" " + mine.Utf8() + " line L6 props 5 state 0x40 ") != std::string::npos) return true;
        return false;
    })) << ::testing::PrintToString(sink->Calls());

    // Twice started, one muted leg on the recorder's line; stopped, none; a running recording
    // goes when the call does.
    ASSERT_EQ(erin->StartCallRecording(mine), S_OK) << ::Testing::ErrorDescription();
    ASSERT_EQ(erin->StartCallRecording(mine), S_OK);
    ASSERT_EQ(CallsOn(l7_.Get()), 1);
    ComPtr<ISwitchboardCalls> calls;
    ASSERT_EQ(l7_->get_Calls(calls.Put()), S_OK);
    ComPtr<ISwitchboardCall> recorder;
    ASSERT_EQ(calls->get_Item(0, recorder.Put()), S_OK);
    VARIANT_BOOL muted = VARIANT_FALSE;
    ASSERT_EQ(recorder->get_IsMute(&muted), S_OK);
    EXPECT_EQ(muted, VARIANT_TRUE);
    ASSERT_EQ(erin->StopCallRecording(mine), S_OK);
    EXPECT_TRUE(::Testing::Eventually([&] { return CallsOn(l7_.Get()) == 0; }));
    ASSERT_EQ(erin->StartCallRecording(mine), S_OK);
    EXPECT_EQ(CallsOn(l7_.Get()), 1);
    ASSERT_EQ(offered->Disconnect(CCR_DISCONNECT_NORMAL), S_OK);
    ASSERT_EQ(erin->DisconnectCall(mine), S_OK);
    EXPECT_TRUE(::Testing::Eventually([&] { return CallsOn(l7_.Get()) == 0; }));
}

TEST_F(LineGateCallTest, FollowedUsersReportTheirPhoneSets)
{
    ComPtr<CDesktopSink> aliceSink, bobSink;
    ComPtr<ILineGate> alice = Connect(u"CORP\\alice", aliceSink);
    ComPtr<ILineGate> bob = Connect(u"CORP\\bob", bobSink);
    for (auto* client : {alice.Get(), bob.Get()})
        ASSERT_EQ(client->SetEventFilter(LGEM_USER_EVENTS | LGEM_CALL_EVENTS), S_OK);

    // A user without a phone set: one report, without a line.
    ASSERT_EQ(alice->AddUserMonitor(Bstr(u"U-DAVE")), S_OK) << ::Testing::ErrorDescription();
    EXPECT_EQ(WaitFor(*aliceSink, "OnUserInfoChanged U-DAVE"), "OnUserInfoChanged U-DAVE busy 0 dnd 0 ringing 0 line 0");
    // Two followers of Carol: her phone set going off hook reaches both.
    ASSERT_EQ(alice->AddUserMonitor(Bstr(u"S-CAROL")), S_OK);
    ASSERT_EQ(bob->AddUserMonitor(Bstr(u"S-CAROL")), S_OK);
    ASSERT_EQ(scenario_->ProviderControl().RaiseHookState(scenario_->StationOf(l5_.Get()), true), S_OK);
    // (The line's first report, of values as fresh, may come before.)
    const std::string busy = "OnUserInfoChanged S-CAROL busy 1 dnd 0 ringing 0 line 1";
    EXPECT_EQ(WaitFor(*aliceSink, busy), busy);
    EXPECT_EQ(WaitFor(*bobSink, busy), busy);
    // A later follower hears where Carol stands at once.
    ComPtr<CDesktopSink> daveSink;
    ComPtr<ILineGate> dave = Connect(u"CORP\\dave", daveSink);
    ASSERT_EQ(dave->SetEventFilter(LGEM_USER_EVENTS), S_OK);
    ASSERT_EQ(dave->AddUserMonitor(Bstr(u"S-CAROL")), S_OK);
    EXPECT_EQ(WaitFor(*daveSink, "OnUserInfoChanged S-CAROL"), busy);

    // Removing a user nobody followed is no error; the third of three that fails ends the call
    // with the first two followed.
    EXPECT_EQ(bob->RemoveUserMonitor(Bstr(u"U-NOBODY")), S_OK);
    SafeArray ids(VT_BSTR, 3);
    ids.Elements()[0] = Variant(Bstr(u"U-DAVE"));
    ids.Elements()[1] = Variant(Bstr(u"U-ALICE"));
    ids.Elements()[2] = Variant(Bstr(u"U-GHOST"));
    EXPECT_TRUE(FAILED(bob->AddUsersMonitor(Variant::FromArray(std::move(ids)))));
    EXPECT_EQ(WaitFor(*bobSink, "OnUserInfoChanged U-DAVE"), "OnUserInfoChanged U-DAVE busy 0 dnd 0 ringing 0 line 0");
    EXPECT_EQ(bob->AddUsersMonitor(Variant(Bstr(u"U-DAVE"))), E_INVALIDARG);

    // Every user the locator knows, with its directory data.
    std::int32_t count = -1;
    _UserStrings* users = nullptr;
    ASSERT_EQ(alice->GetUsersInfo(&count, &users), S_OK);
    ASSERT_EQ(count, 5);
    std::vector<std::string> logons;
    for (std::int32_t i = 0; i < count; ++i) {
        logons.push_back(users[i].LogonName.Utf8());
        users[i].~_UserStrings();
    }
    CoTaskMemFree(users);
    std::sort(logons.begin(), logons.end());
    EXPECT_EQ(logons, (Strings{"CORP\\alice", "CORP\\bob", "CORP\\carol", "CORP\\dave", "CORP\\erin"}));
    EXPECT_EQ(alice->GetUsersInfo(nullptr, &users), E_INVALIDARG);
}

TEST_F(LineGateCallTest, AFollowerJoiningWhileThePhoneRingsHearsItRinging)
{
    ComPtr<CDesktopSink> aliceSink, daveSink;
    ComPtr<ILineGate> alice = Connect(u"CORP\\alice", aliceSink);
    ComPtr<ILineGate> dave = Connect(u"CORP\\dave", daveSink);
    ASSERT_EQ(alice->SetEventFilter(LGEM_USER_EVENTS | LGEM_CALL_EVENTS), S_OK);
    ASSERT_EQ(dave->SetEventFilter(LGEM_USER_EVENTS), S_OK);
    ASSERT_EQ(alice->AddUserMonitor(Bstr(u"S-CAROL")), S_OK);
    // Alice calls Carol's phone set: it rings.
    ASSERT_EQ(alice->MakeCall(Bstr(u"305"), Bstr(u"L2"), Bstr(), Bstr()), S_OK) << ::Testing::ErrorDescription();
    const std::string ringing = "OnUserInfoChanged S-CAROL busy 0 dnd 0 ringing 1 line 1";
    ASSERT_EQ(WaitFor(*aliceSink, ringing), ringing) << ::testing::PrintToString(aliceSink->Calls());
    // Dave follows her now: his first report says so.
    ASSERT_EQ(dave->AddUserMonitor(Bstr(u"S-CAROL")), S_OK);
    EXPECT_EQ(WaitFor(*daveSink, "OnUserInfoChanged S-CAROL"), ringing);
}

TEST_F(LineGateCallTest, TheOwnUserStaysFollowedAndReportsDoNotDisturb)
{
    ComPtr<CDesktopSink> sink;
    ComPtr<ILineGate> carol = Connect(u"CORP\\carol", sink);
    ASSERT_EQ(carol->SetEventFilter(LGEM_USER_EVENTS | LGEM_CALL_EVENTS), S_OK);
    ASSERT_EQ(carol->AddUserMonitor(Bstr(u"S-CAROL")), S_OK);
    ASSERT_EQ(carol->AddUserMonitor(Bstr(u"U-DAVE")), S_OK);
    ASSERT_EQ(carol->RemoveAllUsersMonitor(), S_OK);
    // Her phone set's do-not-disturb still reaches her, as her own and as a followed user's.
    ASSERT_EQ(l5_->put_DoNotDisturb(VARIANT_TRUE), S_OK) << ::Testing::ErrorDescription();
    EXPECT_FALSE(WaitFor(*sink, "OnDoNotDisturbChanged true").empty()) << ::testing::PrintToString(sink->Calls());
    EXPECT_FALSE(WaitFor(*sink, "OnUserInfoChanged S-CAROL busy 0 dnd 1").empty());
}

TEST_F(LineGateCallTest, AClientWhoseLastLineGoesIsEmptiedForGood)
{
    ComPtr<CDesktopSink> sink;
    ComPtr<ILineGate> bob = Connect(u"CORP\\bob", sink);
    ASSERT_EQ(bob->SetEventFilter(LGEM_LINE_EVENTS | LGEM_CALL_EVENTS), S_OK);
    sink->Wait(1);
    // Bob's one line shuts down: it leaves, then the calls and the lines go.
    ASSERT_EQ(l3_->Unload(), S_OK);
    EXPECT_EQ(sink->Wait(4), (Strings{"OnLineAdded L3 'Bob's' 303 0x1 kind 2", "OnLineRemoved L3", "OnAllCallsRemoved",
                                      "OnAllLinesRemoved"}));
    // A line of his that appears afterwards is not announced.
    scenario_->Locator().AddLine(Line(LMLK_EXTERNAL_LINE, u"310", u"Line ten", u"L10", u"U-BOB"));
    scenario_->Locator().Fire(LME_LINE_ADDED, {}, u"L10", {});
    EXPECT_EQ(sink->Wait(5, std::chrono::milliseconds(200)).size(), 4u);
}

} // namespace
} // namespace KELvo::LineGate::Tests
