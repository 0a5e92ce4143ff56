// Desktop clients' calls with real SIP phones: the virtual PBX in the test process with
// external lines on the media-server provider's SIP trunk pools (one channel each), the
// media service program itself behind the provider's pipes, and baresip as the phones of
// 7001 to 7003, registered with the service's registrar. Each phone is the phone set of a
// user (Carol, Bob, Dave) with a desktop client of his own: a desktop's call to a phone set
// makes its stub line call the phone through a trunk of the PBX, and the service calls the
// phone at its registered contact, where it answers by itself; a phone's call comes in
// through a trunk to the front desk. What the phones saw is
// read from their own SIP traces. Everything runs on a network of the program's own (the
// media service's RTP takes no loopback address), as root.
#include "Components/CallAssistant/LineGate/LineGateClient.h"
#include "Components/CallAssistant/LineGate/tests/LineGateTestSupport.h"
#include "Components/Switchboard/tests/EngineExternalLineTest.h"
#include "Platform/Base/StateRoot.h"
#include "Platform/Com/ClassRegistry.h"
#include "Testing/DeskGateStandIn/DeskGateStandIn.h"
#include "Testing/ErrorText.h"
#include "Testing/SipPeer/BaresipRun.h"
#include "Testing/SipPeer/PacketCapture.h"
#include "Testing/SipCallCenter.h"
#include "Testing/SippRunner.h"
#include "Testing/TestNetwork.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>

namespace KELvo::LineGate::Tests {
namespace {

Testing::TestNetwork network;

using namespace Platform;
using ::Testing::CDesktopSink;
using ::Testing::DeskGateStandIn;

// The phones of 7001, 7002 and 7003, each with an account of its number and the fixture's
// password.
const std::vector<std::string> kPhones = {"7001", "7002", "7003"};

// The users whose phone sets the phones are: the phone set's number, its stub's, the phone's
// number and the PBX trunk (and its pool) the stub calls the phone on.
struct PhoneUser {
    const char16_t* id;
    const char16_t* logon;
    const char16_t* name;
    const char16_t* set;
    const char16_t* stub;
    const char16_t* phone;
    const char16_t* trunk;
    const char16_t* pool;
};
constexpr PhoneUser kPhoneUsers[] = {
    {u"U-CAROL", u"CORP\\carol", u"Carol", u"502", u"602", u"7001", u"902", u"Sip5"},
    {u"U-BOB", u"CORP\\bob", u"Bob", u"501", u"601", u"7002", u"901", u"Sip4"},
    {u"U-DAVE", u"CORP\\dave", u"Dave", u"503", u"603", u"7003", u"903", u"Sip6"},
};

class LineGateSipPhones : public ExternalTests::ExternalLineTest {
protected:
    void BeforeLoad() override
    {
        // Every trunk, the PBX's own stub trunks loaded by the scenario and the phones' trunks
        // added after it, reads the setting once, at its load: a phone's call to the front desk
        // then waits for the desk that takes it, and a phone set's call for the phone's answer.
        SetEngineSetting("ExternalAutoAnswer", 0);
        SetLineGateServiceManager(&starter_);
        sip_.emplace(VOXCORE_PROGRAM);
        ASSERT_EQ(sip_->LoadProvider(VOXCORE_BRIDGE_MODULE), Platform::S_OK);
        scenario_->AddMediaServerProvider({u"Sip1", u"Sip2", u"Sip3", u"Sip4", u"Sip5", u"Sip6"});
        // Alice places her calls on the caller line.
        scenario_->Locator().AddUser([] {
            LmUserInfo user;
            user.strUserId = Bstr(u"U-ALICE");
            user.strLogonName = Bstr(u"CORP\\alice");
            user.strDisplayName = Bstr(u"Alice");
            user.strDialableAddress = Bstr(u"200");
            return user;
        }());
        scenario_->Locator().AddLine(Line(LMLK_EXTERNAL_LINE, u"200", u"Caller", u"Caller", u"U-ALICE"));
        // The front desk (110), where the trunks offer incoming calls, and Alice's desk line
        // (120) share a pickup group.
        pickupGroup_ = scenario_->AddPickupGroup();
        front_ = scenario_->AddLine(u"Front", u"110", false, pickupGroup_.Get());
        desk_ = scenario_->AddLine(u"Desk", u"120", false, pickupGroup_.Get());
        scenario_->Locator().AddLine(Line(LMLK_EXTERNAL_LINE, u"120", u"Desk", u"Desk", u"U-ALICE"));
        // Each phone is a user's phone set: the proxy line of the user's number, whose stub
        // line calls the terminal where he is logged on, his SIP phone. Each stub takes a
        // trunk of the PBX's own for its call to the phone, so that all three phones can be
        // in calls at once.
        for (const PhoneUser& user : kPhoneUsers) {
            scenario_->Locator().AddUser([&] {
                LmUserInfo info;
                info.strUserId = Bstr(user.id);
                info.strLogonName = Bstr(user.logon);
                info.strDisplayName = Bstr(user.name);
                info.strDialableAddress = Bstr(user.set);
                info.strProxy = Bstr(user.set);
                info.strTerminal = Bstr(user.phone);
                return info;
            }());
            LmTerminalInfo terminal;
            terminal.Kind = LMTK_EXTERNAL_TERMINAL;
            terminal.strDialableNumber = Bstr(user.phone);
            terminal.strDescription = Bstr(u"SIP phone");
            scenario_->Locator().AddTerminal(terminal);
            const std::u16string proxyName = u"Proxy" + std::u16string(user.set);
            scenario_->Locator().AddLine(Line(LMLK_INTERNAL_LINE, user.set, u"Desk", proxyName.c_str(), user.id));
            sets_.push_back(scenario_->AddProxyLine(user.set, user.stub));
            scenario_->AddSipTrunk(std::u16string(u"StubTrunk") + user.set, user.trunk, user.pool, u"110");
        }
        // The service runs under the scenario's state root, where the provider finds its pipes.
        sip_->WriteSettings(false, kPhones);
        ASSERT_TRUE(sip_->StartService()) << sip_->Service().Errors();
    }
    void SetUp() override
    {
        ASSERT_FALSE(::Testing::BaresipPath().empty()) << "baresip is not installed (Debian package baresip-core)";
        ExternalLineTest::SetUp();
        if (HasFatalFailure()) return;
        ComPtr<IConfigObject> value = Create(trunkFolder_.Get(), u"SipProviderValue",
                                             Platform::GuidToString16(::Testing::CScenarioObjectValue::clsid));
        Set(value.Get(), u"Object", Ref(scenario_->MediaServerProviderObject()));
        ASSERT_EQ(scenario_->Connection().CommitTransaction(), Platform::S_OK);
        trunkProviderValue_ = value;
        // A SIP trunk pool holds one channel: a trunk per call at the same time.
        std::vector<CExternalLine*> trunks;
        for (const char16_t* n : {u"1", u"2", u"3"}) {
            ExternalTests::TrunkSettings settings;
            settings.name = std::u16string(u"Trunk") + n;
            settings.pool = std::u16string(u"Sip") + n;
            settings.attendant = u"110";
            ComPtr<CExternalLine> trunk = AddTrunk(settings);
            ASSERT_TRUE(trunk);
            trunks.push_back(trunk.Get());
        }
        RouteByPrefix(trunks);
        // The trunks' route stands for the stored tree: the lines called here by address.
        std::vector<CLineBase*> routed{front_.Get(), desk_.Get()};
        for (const auto& set : sets_) {
            routed.push_back(set.proxy.Get());
            routed.push_back(set.stub.Get());
        }
        for (CLineBase* line : routed) {
            Bstr address;
            ASSERT_EQ(line->get_DialableAddress(&address), S_OK);
            scenario_->Translator().Route(std::u16string(address.View()),
                                          ComPtr<IWorkingObjectPool>(static_cast<IWorkingObjectPool*>(line)));
        }
        deskService_->Subscribe(desk_.Get());
        // Each user is logged on at his phone.
        for (std::size_t i = 0; i < sets_.size(); ++i)
            sets_[i].stub->OnLmEvent(LME_USER_LOGON, nullptr, nullptr, Bstr(kPhoneUsers[i].phone));
        gate_.emplace();
    }
    void TearDown() override
    {
        deskService_->Unsubscribe();
        clients_.clear();
        front_ = desk_ = nullptr;
        sets_.clear();
        pickupGroup_ = nullptr;
        gate_.reset();
        ExternalLineTest::TearDown(); // the manager unloads the provider while the service runs
        if (sip_) EXPECT_EQ(sip_->StopService(), 0) << sip_->Service().Errors();
        sip_.reset();
        SetLineGateServiceManager(nullptr);
    }

    ComPtr<ILineGate> Connect(const char16_t* logon, ComPtr<CDesktopSink>& sink)
    {
        sink = CDesktopSink::Make();
        ComPtr<ILineGate> client;
        EXPECT_EQ(gate_->Connect(logon, sink->ControllingUnknown(), &client), S_OK) << ::Testing::ErrorDescription();
        clients_.push_back(client);
        return client;
    }

    // What the media service wrote: its output and its event log.
    std::string ServiceLog() const
    {
        std::ifstream in(Platform::LogDir() / "events.jsonl");
        std::stringstream text;
        text << "\n--- media service\n" << sip_->Service().Output() << sip_->Service().Errors() << "\n--- events\n"
             << in.rdbuf();
        for (const auto& e : events_->Entries()) {
            text << e.source << " " << e.id;
            for (const auto& insert : e.inserts) text << " | " << insert;
            text << "\n";
        }
        return text.str();
    }

    std::string Where() const { return sip_->Where(); }

    // baresip as the phone of the number, answering by itself, once its binding is stored.
    std::unique_ptr<::Testing::BaresipRun> Phone(const std::string& number)
    {
        auto phone = sip_->Phone(number, {.answerMode = "auto", .runFor = std::chrono::seconds(30)});
        EXPECT_TRUE(sip_->Registered(number, ::Testing::kPatience)) << phone->Output();
        return phone;
    }

    struct Call {
        std::string hub;   // the call's identifier
        std::string party; // the desktop's own leg
    };
    // Alice's call from her line to the number, once the far end has answered it.
    Call Answered(ILineGate& client, CDesktopSink& sink, const char16_t* number)
    {
        Bstr mine;
        EXPECT_EQ(client.MakeCall2(Bstr(number), Bstr(u"Caller"), Bstr(u"{CREATOR}"), Bstr(), &mine), S_OK)
            << ::Testing::ErrorDescription();
        EXPECT_EQ(mine.Length(), 38u);
        Call call{{}, mine.Utf8()};
        const std::string own = WaitForParty(sink, "OnPartyAdded ", call.party);
        EXPECT_NE(own.find(" line Caller props 5 "), std::string::npos) << own;
        call.hub = own.substr(std::string("OnPartyAdded ").size(), 38);
        EXPECT_FALSE(WaitFor(sink, "OnCallAdded " + call.hub).empty());
        // The leg may be first reported once it is connected already.
        EXPECT_TRUE(::Testing::Eventually([&] {
            const auto calls = sink.Calls();
            return std::any_of(calls.begin(), calls.end(), [&](const std::string& c) {
                return c.rfind(Change(call, "0x40"), 0) == 0 || c.rfind(Change(call, "0x40", "OnPartyAdded "), 0) == 0;
            });
        })) << ::testing::PrintToString(sink.Calls()) << ServiceLog();
        return call;
    }
    // The notification of the desktop's leg in that state.
    static std::string Change(const Call& call, const char* state, const char* kind = "OnPartyInfoChanged ")
    {
        return kind + call.hub + " " + call.party + " line Caller props 5 state " + state;
    }
    // Waits for the notification of that kind about the party in any call.
    static std::string WaitForParty(CDesktopSink& sink, const std::string& kind, const std::string& party)
    {
        std::string found;
        ::Testing::Eventually([&] {
            for (const auto& c : sink.Calls())
                if (c.rfind(kind, 0) == 0 && c.find(" " + party) == kind.size() + 38) {
                    found = c;
                    return true;
                }
            return false;
        });
        return found;
    }
    // Waits for the phone set's user's desktop to have his phone set's leg in the call as his
    // own primary party; gives the notification.
    static std::string WaitForSetLeg(CDesktopSink& sink, const std::string& hub, const char* set)
    {
        return WaitFor(sink, "OnPartyAdded " + hub, 1, std::string(" line Proxy") + set + " props 5 ");
    }
    static std::string WaitFor(CDesktopSink& sink, const std::string& prefix, std::size_t nth = 1,
                               const std::string& holding = {})
    {
        std::string found;
        ::Testing::Eventually([&] {
            std::size_t seen = 0;
            for (const auto& c : sink.Calls())
                if (c.rfind(prefix, 0) == 0 && c.find(holding) != std::string::npos && ++seen == nth) {
                    found = c;
                    return true;
                }
            return false;
        });
        return found;
    }
    // A capture of the service's SIP traffic with the phones.
    std::unique_ptr<::Testing::PacketCapture> Capture()
    {
        auto capture = std::make_unique<::Testing::PacketCapture>(sip_->Port());
        EXPECT_TRUE(capture->Started()) << capture->Errors();
        return capture;
    }
    // The requests of that method the service sent to the phone of the number, as captured;
    // an INVITE counts once the phone has accepted it.
    static std::vector<::Testing::SipPacket> SentToPhone(const std::vector<::Testing::SipPacket>& sip,
                                                         const std::string& method, const std::string& number)
    {
        const std::string phone = Testing::TestNetwork::Text(::Testing::TestNetwork::Second());
        std::vector<::Testing::SipPacket> sent;
        for (auto p = sip.begin(); p != sip.end(); ++p) {
            if (p->method != method || p->destination != phone || p->toUser != number) continue;
            if (method == "INVITE" && std::none_of(p, sip.end(), [&](const auto& q) {
                    return q.callId == p->callId && q.cseqMethod == "INVITE" && q.status == "200";
                }))
                continue;
            sent.push_back(*p);
        }
        return sent;
    }

    // Whether the phone's SIP trace came to hold the text.
    static bool Traced(::Testing::BaresipRun& phone, const std::string& text)
    {
        return ::Testing::Eventually([&] { return phone.Output().find(text) != std::string::npos; });
    }

    RunningStarter starter_;
    std::optional<::Testing::SipCallCenter> sip_;
    std::optional<DeskGateStandIn> gate_;
    std::vector<ComPtr<ILineGate>> clients_;
    ComPtr<IConfigObject> pickupGroup_;
    std::vector<::Testing::SwitchboardScenario::ProxyPair> sets_; // as kPhoneUsers
    ComPtr<CVirtualLine> front_, desk_;
    ComPtr<::Testing::CServiceStandIn> deskService_ = ::Testing::CServiceStandIn::Make();
};

// Alice's call to Carol's phone set: the call and her leg reach her desktop, the stub calls
// Carol's phone, which answers by itself, and Carol's desktop has the call with her phone
// set as her own primary leg. Holding and taking back Alice's leg changes its state, and
// her hang-up ends the call on both desktops and reaches the phone as a BYE.
TEST_F(LineGateSipPhones, ADesktopCallToAPhoneIsHeldTakenBackAndHungUp)
{
    auto capture = Capture();
    auto phone = Phone("7001");
    ComPtr<CDesktopSink> sink, carolSink;
    ComPtr<ILineGate> alice = Connect(u"CORP\\alice", sink);
    ComPtr<ILineGate> carol = Connect(u"CORP\\carol", carolSink);
    ASSERT_TRUE(alice && carol);
    const Call call = Answered(*alice, *sink, u"502");
    EXPECT_TRUE(Traced(*phone, "INVITE sip:7001")) << phone->Output();
    EXPECT_FALSE(WaitFor(*carolSink, "OnCallAdded " + call.hub).empty()) << ::testing::PrintToString(carolSink->Calls());
    EXPECT_FALSE(WaitForSetLeg(*carolSink, call.hub, "502").empty()) << ::testing::PrintToString(carolSink->Calls());

    ASSERT_EQ(alice->HoldCall(Bstr(Utf8ToUtf16(call.hub))), S_OK) << ::Testing::ErrorDescription();
    const std::string held = WaitFor(*sink, Change(call, "0x80"));
    ASSERT_FALSE(held.empty()) << ::testing::PrintToString(sink->Calls());
    ASSERT_EQ(alice->UnholdCall(Bstr(Utf8ToUtf16(call.party))), S_OK) << ::Testing::ErrorDescription();
    EXPECT_TRUE(::Testing::Eventually([&] {
        const auto calls = sink->Calls();
        const auto at = std::find(calls.begin(), calls.end(), held);
        return at != calls.end() && std::find(at, calls.end(), Change(call, "0x40") + " muted 0") != calls.end();
    })) << ::testing::PrintToString(sink->Calls());

    ASSERT_EQ(alice->DisconnectCall(Bstr(Utf8ToUtf16(call.hub))), S_OK) << ::Testing::ErrorDescription();
    EXPECT_FALSE(WaitFor(*sink, "OnCallRemoved " + call.hub).empty());
    EXPECT_FALSE(WaitFor(*carolSink, "OnCallRemoved " + call.hub).empty()) << ::testing::PrintToString(carolSink->Calls());
    EXPECT_TRUE(Traced(*phone, "BYE sip:")) << phone->Output();

    // On the wire: the phone's leg was invited and answered once, and ended by the service.
    const auto sip = capture->Sip();
    const auto invites = SentToPhone(sip, "INVITE", "7001");
    const auto byes = SentToPhone(sip, "BYE", "7001");
    EXPECT_EQ(invites.size(), 1u) << ::testing::PrintToString(sip) << capture->Errors();
    ASSERT_EQ(byes.size(), 1u) << ::testing::PrintToString(sip) << capture->Errors();
    EXPECT_EQ(byes[0].callId, invites.empty() ? "" : invites[0].callId);
}

// Alice hands her call with Carol's phone set blind to Dave's: Dave's phone is called and
// answers, Dave's desktop has the call with his phone set as his own leg, Alice's leg leaves
// the call, and Carol stays in it with her phone.
TEST_F(LineGateSipPhones, ABlindTransferCallsTheOtherPhone)
{
    auto capture = Capture();
    auto first = Phone("7001");
    auto second = Phone("7003");
    ComPtr<CDesktopSink> sink, carolSink, daveSink;
    ComPtr<ILineGate> alice = Connect(u"CORP\\alice", sink);
    ComPtr<ILineGate> carol = Connect(u"CORP\\carol", carolSink);
    ComPtr<ILineGate> dave = Connect(u"CORP\\dave", daveSink);
    ASSERT_TRUE(alice && carol && dave);
    const Call call = Answered(*alice, *sink, u"502");
    ASSERT_FALSE(WaitForSetLeg(*carolSink, call.hub, "502").empty()) << ::testing::PrintToString(carolSink->Calls());
    ASSERT_EQ(alice->BlindTransfer(Bstr(Utf8ToUtf16(call.hub)), Bstr(u"503")), S_OK) << ::Testing::ErrorDescription();
    EXPECT_FALSE(WaitFor(*sink, "OnCallRemoved " + call.hub).empty()) << ::testing::PrintToString(sink->Calls());
    EXPECT_TRUE(Traced(*second, "Call established")) << second->Output() << ServiceLog();
    EXPECT_FALSE(WaitForSetLeg(*daveSink, call.hub, "503").empty()) << ::testing::PrintToString(daveSink->Calls());
    // Carol's leg stays in the call, now with Dave.
    const auto carolCalls = carolSink->Calls();
    EXPECT_EQ(std::count(carolCalls.begin(), carolCalls.end(), "OnCallRemoved " + call.hub), 0)
        << ::testing::PrintToString(carolCalls);
    EXPECT_EQ(first->Output().find("BYE sip:"), std::string::npos) << first->Output();
    // On the wire: each phone's leg invited and accepted once, neither ended.
    const auto sip = capture->Sip();
    for (const char* number : {"7001", "7003"}) {
        SCOPED_TRACE(number);
        EXPECT_EQ(SentToPhone(sip, "INVITE", number).size(), 1u) << ::testing::PrintToString(sip) << capture->Errors();
        EXPECT_TRUE(SentToPhone(sip, "BYE", number).empty()) << ::testing::PrintToString(sip);
    }
}

// Alice holds her call with Carol's phone set, calls Bob's and completes the transfer: her
// held leg leaves the call, which goes on between the two phone sets, her consultation leg
// ends, each of Carol's and Bob's desktops had its own phone set's leg, and the phones stay
// in their calls.
TEST_F(LineGateSipPhones, AConsultativeTransferJoinsTheTwoPhones)
{
    auto first = Phone("7001");
    auto second = Phone("7002");
    ComPtr<CDesktopSink> sink, carolSink, bobSink;
    ComPtr<ILineGate> alice = Connect(u"CORP\\alice", sink);
    ComPtr<ILineGate> carol = Connect(u"CORP\\carol", carolSink);
    ComPtr<ILineGate> bob = Connect(u"CORP\\bob", bobSink);
    ASSERT_TRUE(alice && carol && bob);
    const Call call = Answered(*alice, *sink, u"502");
    ASSERT_FALSE(WaitForSetLeg(*carolSink, call.hub, "502").empty()) << ::testing::PrintToString(carolSink->Calls());
    ASSERT_EQ(alice->HoldCall(Bstr(Utf8ToUtf16(call.hub))), S_OK) << ::Testing::ErrorDescription();
    ASSERT_FALSE(WaitFor(*sink, Change(call, "0x80")).empty());
    const Call consult = Answered(*alice, *sink, u"501");
    ASSERT_FALSE(WaitForSetLeg(*bobSink, consult.hub, "501").empty()) << ::testing::PrintToString(bobSink->Calls());
    ASSERT_EQ(alice->CompleteTransfer(Bstr(Utf8ToUtf16(call.hub)), Bstr(Utf8ToUtf16(consult.hub))), S_OK)
        << ::Testing::ErrorDescription();
    EXPECT_FALSE(WaitFor(*sink, "OnCallRemoved " + call.hub).empty()) << ::testing::PrintToString(sink->Calls());
    // The far leg of the consultation went over to the held call; her consultation leg is over.
    EXPECT_FALSE(WaitFor(*sink, Change(consult, "0x100")).empty()) << ::testing::PrintToString(sink->Calls());
    // Bob's phone set joined Carol's call.
    EXPECT_FALSE(WaitForSetLeg(*bobSink, call.hub, "501").empty()) << ::testing::PrintToString(bobSink->Calls());
    for (auto* phone : {first.get(), second.get()})
        EXPECT_EQ(phone->Output().find("BYE sip:"), std::string::npos) << phone->Output();
}

// Alice parks her call with Carol's phone set and takes it back on her line: the phone stays
// in its call throughout, Carol's desktop keeps her leg, and Alice's leg is connected again.
TEST_F(LineGateSipPhones, AParkedPhoneCallIsTakenBack)
{
    auto phone = Phone("7001");
    ComPtr<CDesktopSink> sink, carolSink;
    ComPtr<ILineGate> alice = Connect(u"CORP\\alice", sink);
    ComPtr<ILineGate> carol = Connect(u"CORP\\carol", carolSink);
    ASSERT_TRUE(alice && carol);
    const Call call = Answered(*alice, *sink, u"502");
    ASSERT_FALSE(WaitForSetLeg(*carolSink, call.hub, "502").empty()) << ::testing::PrintToString(carolSink->Calls());
    Bstr parkedAt;
    ASSERT_EQ(alice->ParkCall(Bstr(Utf8ToUtf16(call.hub)), &parkedAt), S_OK) << ::Testing::ErrorDescription();
    ASSERT_GT(parkedAt.Length(), 0u);
    EXPECT_FALSE(WaitFor(*sink, "OnCallRemoved " + call.hub).empty()) << ::testing::PrintToString(sink->Calls());
    const std::size_t before = sink->Calls().size();
    ASSERT_EQ(alice->UnparkCall(Bstr(u"Caller"), parkedAt), S_OK) << ::Testing::ErrorDescription();
    // The call comes back ringing on her line, whose service answers it.
    ComPtr<ISwitchboardCall> back;
    ASSERT_TRUE(::Testing::Eventually([&] {
        back = callerService_->LastCall();
        return back && CallState(back.Get()) == CCR_STATE_ACCEPTED;
    })) << ::testing::PrintToString(sink->Calls());
    ASSERT_EQ(back->Answer(), S_OK);
    EXPECT_TRUE(::Testing::Eventually([&] {
        const auto calls = sink->Calls();
        return std::any_of(calls.begin() + static_cast<std::ptrdiff_t>(before), calls.end(), [](const std::string& c) {
            return c.rfind("OnParty", 0) == 0 && c.find(" line Caller props 5 state 0x40") != std::string::npos;
        });
    })) << ::testing::PrintToString(sink->Calls()) << ServiceLog();
    const auto carolCalls = carolSink->Calls();
    EXPECT_EQ(std::count_if(carolCalls.begin(), carolCalls.end(),
                            [](const std::string& c) { return c.rfind("OnCallRemoved ", 0) == 0; }),
              0)
        << ::testing::PrintToString(carolCalls);
    EXPECT_EQ(phone->Output().find("BYE sip:"), std::string::npos) << phone->Output();
}

// A phone calls the front desk, where it rings; Alice picks the call up from her desk line's
// group, her desk answers it, and the phone's call is established with her.
TEST_F(LineGateSipPhones, APhonesCallToTheFrontDeskIsPickedUpFromTheGroup)
{
    ComPtr<CDesktopSink> sink;
    ComPtr<ILineGate> alice = Connect(u"CORP\\alice", sink);
    ASSERT_TRUE(alice);
    // The phone registers (which lets its calls in), and calls from a second user agent of its
    // account.
    auto registered = Phone("7003");
    ::Testing::BaresipRun phone({.account = "<sip:7003@" + Where() + ";transport=udp>;auth_pass=" +
                                            ::Testing::SipCallCenter::kPassword + ";regint=0",
                                 .commands = {"/dial sip:110@" + Where()},
                                 .runFor = std::chrono::seconds(30),
                                 .listenAddress = Testing::TestNetwork::Text(::Testing::TestNetwork::Second())});
    ASSERT_TRUE(::Testing::Eventually([&] {
        const auto calls = Calls(front_.Get());
        return !calls.empty() && CallState(calls.front().Get()) == CCR_STATE_ACCEPTED;
    })) << phone.Output() << ServiceLog();
    // Nobody has taken the call yet: the trunk did not answer it on its own.
    EXPECT_EQ(phone.Output().find("Call established"), std::string::npos) << phone.Output();

    ASSERT_EQ(alice->PickupCallFromGroup(Bstr(u"Desk"), Bstr()), S_OK) << ::Testing::ErrorDescription();
    ComPtr<ISwitchboardCall> picked;
    ASSERT_TRUE(::Testing::Eventually([&] { return (picked = deskService_->LastCall()) != nullptr; }));
    ASSERT_EQ(picked->Answer(), S_OK);
    EXPECT_TRUE(Traced(phone, "Call established")) << phone.Output() << ServiceLog();
    EXPECT_TRUE(::Testing::Eventually([&] {
        const auto calls = sink->Calls();
        return std::any_of(calls.begin(), calls.end(), [](const std::string& c) {
            return c.rfind("OnParty", 0) == 0 && c.find(" line Desk props 5 state 0x40") != std::string::npos;
        });
    })) << ::testing::PrintToString(sink->Calls());
    // The front desk rings no more.
    EXPECT_TRUE(::Testing::Eventually([&] {
        const auto calls = Calls(front_.Get());
        return std::none_of(calls.begin(), calls.end(), [](const auto& c) { return CallState(c.Get()) == CCR_STATE_ACCEPTED; });
    }));
}

// Carol's desktop calls Bob's phone set from her own: her phone is called first and, once it
// has answered, Bob's; each desktop has the call with its own phone set's leg as the primary
// party, connected. Holding and taking back Carol's leg changes its state and stays inside
// the exchange (the phones' legs keep their one INVITE each: the media service sends no hold
// re-INVITE); her hang-up reaches both phones as a BYE.
TEST_F(LineGateSipPhones, APhoneSetsCallRingsItsOwnPhoneFirstAndThenTheOtherPhoneSet)
{
    auto capture = Capture();
    auto carolPhone = Phone("7001");
    auto bobPhone = Phone("7002");
    ComPtr<CDesktopSink> carolSink, bobSink;
    ComPtr<ILineGate> carol = Connect(u"CORP\\carol", carolSink);
    ComPtr<ILineGate> bob = Connect(u"CORP\\bob", bobSink);
    ASSERT_TRUE(carol && bob);
    Bstr mine;
    ASSERT_EQ(carol->MakeCall2(Bstr(u"501"), Bstr(u"Proxy502"), Bstr(), Bstr(), &mine), S_OK)
        << ::Testing::ErrorDescription();
    ASSERT_EQ(mine.Length(), 38u);
    const std::string own = WaitForParty(*carolSink, "OnPartyAdded ", mine.Utf8());
    ASSERT_NE(own.find(" line Proxy502 props 5 "), std::string::npos) << ::testing::PrintToString(carolSink->Calls());
    const std::string hub = own.substr(std::string("OnPartyAdded ").size(), 38);
    const auto calls = carolSink->Calls();
    EXPECT_LT(std::find(calls.begin(), calls.end(), "OnCallAdded " + hub), std::find(calls.begin(), calls.end(), own));
    EXPECT_FALSE(WaitForSetLeg(*bobSink, hub, "501").empty()) << ::testing::PrintToString(bobSink->Calls());
    const Call call{hub, mine.Utf8()};
    const auto connected = [&](CDesktopSink& sink, const std::string& line) {
        return ::Testing::Eventually([&] {
            const auto told = sink.Calls();
            return std::any_of(told.begin(), told.end(), [&](const std::string& c) {
                return c.rfind("OnParty", 0) == 0 && c.find(hub) != std::string::npos &&
                       c.find(" line " + line + " props 5 state 0x40") != std::string::npos;
            });
        });
    };
    EXPECT_TRUE(connected(*carolSink, "Proxy502")) << ::testing::PrintToString(carolSink->Calls()) << ServiceLog();
    EXPECT_TRUE(connected(*bobSink, "Proxy501")) << ::testing::PrintToString(bobSink->Calls()) << ServiceLog();
    EXPECT_TRUE(Traced(*bobPhone, "Call established")) << bobPhone->Output();

    const auto state = [&](const char* value) {
        return "OnPartyInfoChanged " + hub + " " + call.party + " line Proxy502 props 5 state " + value;
    };
    ASSERT_EQ(carol->HoldCall(Bstr(Utf8ToUtf16(hub))), S_OK) << ::Testing::ErrorDescription();
    const std::string held = WaitFor(*carolSink, state("0x80"));
    ASSERT_FALSE(held.empty()) << ::testing::PrintToString(carolSink->Calls());
    ASSERT_EQ(carol->UnholdCall(Bstr(Utf8ToUtf16(hub))), S_OK) << ::Testing::ErrorDescription();
    EXPECT_TRUE(::Testing::Eventually([&] {
        const auto told = carolSink->Calls();
        const auto at = std::find(told.begin(), told.end(), held);
        return at != told.end() && std::any_of(at, told.end(), [&](const std::string& c) { return c.rfind(state("0x40"), 0) == 0; });
    })) << ::testing::PrintToString(carolSink->Calls());

    ASSERT_EQ(carol->DisconnectCall(Bstr(Utf8ToUtf16(hub))), S_OK) << ::Testing::ErrorDescription();
    EXPECT_FALSE(WaitFor(*carolSink, "OnCallRemoved " + hub).empty()) << ::testing::PrintToString(carolSink->Calls());
    EXPECT_FALSE(WaitFor(*bobSink, "OnCallRemoved " + hub).empty()) << ::testing::PrintToString(bobSink->Calls());
    for (auto* phone : {carolPhone.get(), bobPhone.get()}) EXPECT_TRUE(Traced(*phone, "BYE sip:")) << phone->Output();

    // On the wire: Carol's phone was invited and accepted before Bob's was invited; each leg
    // has its INVITE, none after its answer for the hold, and one BYE in its dialog.
    const auto sip = capture->Sip();
    const auto first = SentToPhone(sip, "INVITE", "7001"), second = SentToPhone(sip, "INVITE", "7002");
    ASSERT_EQ(first.size(), 1u) << ::testing::PrintToString(sip) << capture->Errors();
    ASSERT_EQ(second.size(), 1u) << ::testing::PrintToString(sip) << capture->Errors();
    const auto at = [&](const ::Testing::SipPacket& wanted, const char* status) {
        return std::find_if(sip.begin(), sip.end(), [&](const auto& p) {
            return p.callId == wanted.callId && (status ? p.cseqMethod == "INVITE" && p.status == status : p.method == "INVITE");
        });
    };
    EXPECT_LT(at(first[0], "200"), at(second[0], nullptr)) << ::testing::PrintToString(sip);
    for (const auto& leg : {std::pair{"7001", first[0]}, std::pair{"7002", second[0]}}) {
        const char* number = leg.first;
        const ::Testing::SipPacket& invite = leg.second;
        SCOPED_TRACE(number);
        const auto byes = SentToPhone(sip, "BYE", number);
        ASSERT_EQ(byes.size(), 1u) << ::testing::PrintToString(sip);
        EXPECT_EQ(byes[0].callId, invite.callId);
        // No INVITE of the dialog after its answer: the hold was never signalled to the phone.
        EXPECT_TRUE(std::none_of(at(invite, "200"), sip.end(),
                                 [&](const auto& p) { return p.callId == invite.callId && p.method == "INVITE"; }))
            << ::testing::PrintToString(sip);
    }
}

// Bob's phone set is a proxy line whose stub line reaches his SIP phone, where he is logged
// on: Alice's call rings the phone set, its stub calls the phone, which answers, and the
// phone set answers her. Alice follows Bob: ringing, then busy, then free again after her
// hang-up, which reaches the phone as a BYE; Bob's desktop has the call on his phone set as
// his own primary leg.
TEST_F(LineGateSipPhones, APhoneSetOnASipPhoneRingsAnswersAndShowsItsUserBusy)
{
    auto capture = Capture();
    auto phone = Phone("7002");
    ComPtr<CDesktopSink> aliceSink, bobSink;
    ComPtr<ILineGate> alice = Connect(u"CORP\\alice", aliceSink);
    ComPtr<ILineGate> bob = Connect(u"CORP\\bob", bobSink);
    ASSERT_TRUE(alice && bob);
    ASSERT_EQ(alice->SetEventFilter(LGEM_USER_EVENTS | LGEM_CALL_EVENTS), S_OK);
    ASSERT_EQ(alice->AddUserMonitor(Bstr(u"U-BOB")), S_OK) << ::Testing::ErrorDescription();
    // Bob's own desktop follows him already and his phone set is idle: Alice hears nothing yet.

    Bstr mine;
    ASSERT_EQ(alice->MakeCall2(Bstr(u"501"), Bstr(u"Caller"), Bstr(), Bstr(), &mine), S_OK) << ::Testing::ErrorDescription();
    EXPECT_FALSE(WaitFor(*aliceSink, "OnUserInfoChanged U-BOB busy 0 dnd 0 ringing 1").empty())
        << ::testing::PrintToString(aliceSink->Calls());
    EXPECT_TRUE(Traced(*phone, "INVITE sip:7002")) << phone->Output() << ServiceLog();
    EXPECT_FALSE(WaitFor(*aliceSink, "OnUserInfoChanged U-BOB busy 1").empty())
        << ::testing::PrintToString(aliceSink->Calls()) << phone->Output();
    EXPECT_TRUE(::Testing::Eventually([&] {
        const auto calls = aliceSink->Calls();
        return std::any_of(calls.begin(), calls.end(), [&](const std::string& c) {
            return c.rfind("OnParty", 0) == 0 && c.find(" " + mine.Utf8() + " line Caller props 5 state 0x40") != std::string::npos;
        });
    })) << ::testing::PrintToString(aliceSink->Calls());
    EXPECT_TRUE(::Testing::Eventually([&] {
        const auto calls = bobSink->Calls();
        return std::any_of(calls.begin(), calls.end(), [](const std::string& c) {
            return c.rfind("OnPartyAdded ", 0) == 0 && c.find(" line Proxy501 props 5 ") != std::string::npos;
        });
    })) << ::testing::PrintToString(bobSink->Calls());

    ASSERT_EQ(alice->DisconnectCall(mine), S_OK) << ::Testing::ErrorDescription();
    EXPECT_TRUE(Traced(*phone, "BYE sip:")) << phone->Output();
    EXPECT_FALSE(WaitFor(*aliceSink, "OnUserInfoChanged U-BOB busy 0 dnd 0 ringing 0 line 1").empty())
        << ::testing::PrintToString(aliceSink->Calls());
    // On the wire: the stub's leg to the phone invited, accepted and ended once.
    const auto sip = capture->Sip();
    const auto invites = SentToPhone(sip, "INVITE", "7002");
    const auto byes = SentToPhone(sip, "BYE", "7002");
    EXPECT_EQ(invites.size(), 1u) << ::testing::PrintToString(sip) << capture->Errors();
    ASSERT_EQ(byes.size(), 1u) << ::testing::PrintToString(sip) << capture->Errors();
    EXPECT_EQ(byes[0].callId, invites.empty() ? "" : invites[0].callId);
}

} // namespace
} // namespace KELvo::LineGate::Tests
