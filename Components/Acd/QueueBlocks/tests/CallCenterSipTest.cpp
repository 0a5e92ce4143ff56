// The installed queue scenario with a caller from outside: sipp calls the media service
// program, whose SIP endpoint offers the call to the PBX's trunk (Testing/CallCenterFixture.h,
// RouteCallersOverSip), which hands it to the queue line. The telephony event handler runs the
// scenario on the queue line's leg and the distributor's engine takes the caller in. Everything
// runs on a network of the program's own (the media service's RTP takes no loopback address),
// as root.
#include "Components/Acd/QueueEngine/QueueEngine.h"
#include "Components/Switchboard/Model/KELvoSwitchboard.h"
#include "Platform/Com/ClassRegistry.h"
#include "Components/Acd/QueueBlocks/tests/CallReading.h"
#include "Components/Acd/QueueBlocks/tests/SessionStates.h"
#include "Testing/CallCenterFixture.h"
#include "Testing/EventLogText.h"
#include "Testing/RtpPcap.h"
#include "Testing/RunProgram.h"
#include "Testing/SipCallCenter.h"
#include "Testing/SoxStat.h"
#include "Testing/SipPeer/BaresipRun.h"
#include "Testing/SippRunner.h"
#include "Testing/TempDirectory.h"
#include "Testing/TestNetwork.h"
#include "Testing/Wait.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace KELvo::Acd::Blocks::Tests {
namespace {

Testing::TestNetwork network;

using Platform::Bstr;
using Platform::ComPtr;

class CallCenterSipTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_FALSE(Testing::SippPath().empty()) << "sipp is not installed (Debian package sip-tester)";
        center_.emplace(Testing::CallCenterModules{
            {KELVO_FLOW_BLOCKS_MODULE, KELVO_CALL_CONTROL_MODULE, KELVO_QUEUE_BLOCKS_MODULE, KELVO_SCRIPTING_MODULE},
            KELVO_CALLEVENTHUB_MODULE,
            KELVO_PROPERTY_SET_MODULE,
            KELVO_LOOM_MODULE,
            KELVO_QUEUE_SCENARIO});
        sip_.emplace(VOXCORE_PROGRAM);
        ASSERT_EQ(sip_->LoadProvider(VOXCORE_BRIDGE_MODULE), Platform::S_OK);
        center_->RouteCallersOverSip();
    }
    // The service's settings (the agents' SIP phones among them, each with the password
    // "secret") and its process under the PBX's state root; then the call center.
    void Start()
    {
        sip_->WriteSettings(true, Testing::SipCallCenter::Numbers(center_->SipPhones()));
        ASSERT_TRUE(sip_->StartService()) << sip_->Service().Errors();
        center_->Start();
    }
    void TearDown() override
    {
        // The PBX unloads the provider while the service still runs.
        center_.reset();
        if (sip_) EXPECT_EQ(sip_->StopService(), 0) << sip_->Service().Errors();
        sip_.reset();
    }

    Testing::CallCenterFixture& Center() { return *center_; }

    // The agent as the distributor knows her, and her session at the desk.
    struct DeskAgent {
        ComPtr<IACDConnection> distributor;
        ComPtr<IACDAgent> agent;
        ComPtr<IACDAgentSession> desk;
    };
    // Her session opened before Start, so the agent state monitor is told of it once.
    void OpenDesk(const char16_t* login, DeskAgent& out)
    {
        ASSERT_EQ(Center().Distributor()->QueryInterface(IID_IACDConnection, out.distributor.PutVoid()), Platform::S_OK);
        ASSERT_EQ(out.distributor->GetAgentByLoginName(Bstr(login), out.agent.Put()), Platform::S_OK);
        ASSERT_EQ(out.agent->OpenAgentSession(Bstr(u"Phone"), Bstr(), Platform::VARIANT_FALSE, out.desk.Put()),
                  Platform::S_OK);
    }
    // Once her idle session takes calls: ready for the queue, which may give her ten.
    void MakeReady(const DeskAgent& a)
    {
        Platform::VARIANT_BOOL available = Platform::VARIANT_FALSE;
        ASSERT_TRUE(Testing::Eventually([&] {
            return a.desk->get_IsAvailableForDistribution(&available) == Platform::S_OK &&
                   available != Platform::VARIANT_FALSE;
        }, std::chrono::seconds(20))) << "the idle agent takes calls" << Log();
        ComPtr<IACDQueue> queue;
        ASSERT_EQ(a.distributor->GetQueueByID(Bstr::FromUtf8(Center().QueueId()), queue.Put()), Platform::S_OK);
        std::int32_t ready = 0;
        ASSERT_EQ(queue->get_AgentAvailableStatus(&ready), Platform::S_OK);
        ASSERT_EQ(a.agent->put_State(ready), Platform::S_OK);
        ASSERT_EQ(queue->put_DistributionLimit(10), Platform::S_OK);
    }
    // The number the distributor gives a customer session's state of that name.
    static std::int32_t CustomerState(IACDConnection* distributor, const char16_t* name)
    {
        std::int32_t state = 0;
        EXPECT_EQ(distributor->RegisterCustomState(Bstr(name), ACDObjectsType_CustomerSession, Bstr(), &state),
                  Platform::S_OK);
        return state;
    }

    // baresip on the peer's side of the test network as the phone of the number, registered
    // with the service's registrar and answering by itself, once its binding is stored.
    std::unique_ptr<Testing::BaresipRun> Phone(const std::string& number) const
    {
        auto phone = sip_->Phone(number, {.answerMode = "auto", .runFor = std::chrono::seconds(90)});
        EXPECT_TRUE(sip_->Registered(number)) << phone->Output();
        return phone;
    }
    // Whether the phone's output (its SIP trace among it) came to hold the text.
    static bool Traced(const Testing::BaresipRun& phone, const std::string& text)
    {
        return Testing::Eventually([&] { return phone.Output().find(text) != std::string::npos; },
                                   std::chrono::seconds(20));
    }

    // sipp on the peer's side of the test network calling the queue through the service, with
    // a scenario of the media server's tests or (Own) of this program's.
    Testing::SippScenario Caller(const char* scenario) const
    {
        return CallerWith(std::filesystem::path(SIPP_SCENARIO_DIR) / scenario);
    }
    static std::filesystem::path Own(const char* scenario) { return std::filesystem::path(QUEUE_SIPP_DIR) / scenario; }
    Testing::SippScenario CallerWith(const std::filesystem::path& scenario) const
    {
        return sip_->Caller(scenario, Bstr(Testing::CallCenterFixture::kQueueAddress).Utf8());
    }

    // The first call of the line; null when it has none.
    template <class Line>
    static ComPtr<ISwitchboardCall> FirstCall(Line* line)
    {
        ComPtr<ISwitchboardCalls> calls;
        ComPtr<ISwitchboardCall> call;
        std::int32_t n = 0;
        if (line->get_Calls(calls.Put()) != Platform::S_OK || !calls || calls->get_Count(&n) != Platform::S_OK || n == 0 ||
            calls->get_Item(0, call.Put()) != Platform::S_OK)
            return nullptr;
        return call;
    }
    // The call of the named line in the call's hub; null when there is none.
    static ComPtr<ISwitchboardCall> InHub(ISwitchboardCall* call, std::u16string_view lineName)
    {
        ComPtr<ISwitchboardCallHub> hub;
        ComPtr<ISwitchboardCalls> calls;
        std::int32_t n = 0;
        if (call->get_CallHub(hub.Put()) != Platform::S_OK || !hub || hub->get_Calls(calls.Put()) != Platform::S_OK ||
            calls->get_Count(&n) != Platform::S_OK)
            return nullptr;
        for (std::int32_t i = 0; i < n; ++i) {
            ComPtr<ISwitchboardCall> other;
            ComPtr<ISwitchboardLine> line;
            Bstr name;
            if (calls->get_Item(i, other.Put()) == Platform::S_OK && other->get_Parent(line.Put()) == Platform::S_OK &&
                line && line->get_Name(&name) == Platform::S_OK && name.View() == lineName)
                return other;
        }
        return nullptr;
    }
    // The calls of the line, in its order.
    static std::vector<ComPtr<ISwitchboardCall>> CallsOf(ISwitchboardPrivateLine* line)
    {
        std::vector<ComPtr<ISwitchboardCall>> out;
        ComPtr<ISwitchboardCalls> calls;
        std::int32_t n = 0;
        if (line->get_Calls(calls.Put()) != Platform::S_OK || !calls || calls->get_Count(&n) != Platform::S_OK) return out;
        for (std::int32_t i = 0; i < n; ++i) {
            ComPtr<ISwitchboardCall> call;
            if (calls->get_Item(i, call.Put()) == Platform::S_OK && call) out.push_back(call);
        }
        return out;
    }
    // Her session lets the caller go once her call is over and her time after the call (on
    // the PBX's clock) has passed; then her desk closes, and no caller was abandoned.
    template <class Desk>
    void CloseOnceTheCallerIsLetGo(Desk* desk)
    {
        EXPECT_TRUE(Testing::Eventually([&] {
            Center().Pbx().Clock().advance(std::chrono::seconds(5));
            ComPtr<IACDCustomerSessionCollection> parties;
            std::int32_t n = -1;
            return desk->get_Parties(parties.Put()) == Platform::S_OK && parties &&
                   parties->get_Count(&n) == Platform::S_OK && n == 0;
        }, std::chrono::seconds(20))) << Log();
        EXPECT_EQ(desk->Close(), Platform::S_OK);
        EXPECT_TRUE(Center().AbandonReports().empty());
    }
    std::string Log()
    {
        return sip_->Log(center_->Events());
    }

private:
    std::optional<Testing::SipCallCenter> sip_;
    std::optional<Testing::CallCenterFixture> center_;
};

// Ann works at her phone (301), idle and ready: sipp's call comes in through the trunk to the
// queue, carrying its customer session and the call type in its data; Ann's phone rings from
// the connector line, and once she answers the caller talks to her and the customer session is
// "Connected with Internal". The caller's leg ended by the PBX reaches sipp as its BYE.
TEST_F(CallCenterSipTest, ASipCallerIsQueuedToAnAgentAtHerPhoneAndJoinedOnAnswer)
{
    auto annPhone = Center().AddAgentAtPhone("ann", u"301");
    DeskAgent a;
    OpenDesk(u"ann", a);
    ASSERT_FALSE(HasFatalFailure());
    Start();
    ASSERT_FALSE(HasFatalFailure());
    MakeReady(a);
    ASSERT_FALSE(HasFatalFailure());
    const ComPtr<IACDConnection>& distributor = a.distributor;
    const ComPtr<IACDAgentSession>& desk = a.desk;
    const std::int32_t internal = CustomerState(distributor.Get(), u"Connected with Internal");

    Testing::SippRun sipp(Caller("invite_hung_up_client.xml"));
    ComPtr<ISwitchboardCall> queued, caller;
    ASSERT_TRUE(Testing::Eventually([&] {
        queued = FirstCall(Center().QueueLine().Get());
        return queued && (caller = InHub(queued.Get(), u"Trunk")) != nullptr;
    }, std::chrono::seconds(20))) << "no call of the trunk at the queue" << sipp.Report() << Log();
    EXPECT_TRUE(Testing::Eventually([&] {
        return DataOf(caller.Get()).find(u"<ACDCallType _s=\"Inbound\"/>") != std::u16string::npos;
    }, std::chrono::seconds(20))) << Bstr(DataOf(caller.Get())).Utf8() << Log();
    const std::u16string customer = SessionOf(caller.Get());
    ASSERT_FALSE(customer.empty()) << Bstr(DataOf(caller.Get())).Utf8();

    ASSERT_TRUE(Testing::Eventually([&] {
        std::int32_t mode = 0;
        return annPhone->get_RingMode(&mode) == Platform::S_OK && mode != 0;
    }, std::chrono::seconds(20))) << "her phone does not ring " << std::hex << StateOf(caller.Get()) << Log();
    const ComPtr<ISwitchboardCall> ringing = FirstCall(annPhone.Get());
    ASSERT_TRUE(ringing);
    EXPECT_TRUE(InHub(ringing.Get(), u"ACDConnector")) << "the offer is not the connector line's";
    ComPtr<IACDCustomerSession> session;
    ASSERT_EQ(distributor->GetCustomerSessionByID(Bstr(customer), session.Put()), Platform::S_OK);
    auto states = CStates::Make();
    auto following = Follow(session.Get(), states.Get());
    ASSERT_TRUE(following);

    ASSERT_EQ(Center().Pbx().ProviderControl().RaiseHookState(Center().Pbx().StationOf(annPhone.Get()), true),
              Platform::S_OK);
    EXPECT_TRUE(Testing::Eventually([&] {
        Bstr party;
        caller->get_PartyID(SwitchboardPartyType_Connected, &party);
        return StateOf(caller.Get()) == CCR_STATE_CONNECTED && party.View() == std::u16string_view(u"301");
    }, std::chrono::seconds(20))) << std::hex << StateOf(caller.Get()) << Log();
    EXPECT_TRUE(Testing::Eventually([&] { return states->Reached(internal); })) << Log();
    following.reset();
    session = nullptr;

    EXPECT_TRUE(Testing::Eventually([&] { return caller->Disconnect(CCR_DISCONNECT_NORMAL) == Platform::S_OK; }));
    EXPECT_EQ(sipp.Wait(), 0) << sipp.Report() << Log();
    EXPECT_EQ(Center().Pbx().ProviderControl().RaiseHookState(Center().Pbx().StationOf(annPhone.Get()), false),
              Platform::S_OK);
    CloseOnceTheCallerIsLetGo(desk.Get());
}

// Ann works at her SIP phone (7301), a baresip registered with the media service, idle and
// ready: sipp's call is queued to her, her phone set (the proxy line the monitor binds her to)
// is offered the caller from the connector line and its stub invites her phone through a trunk; the
// phone answers by itself, the customer session is "Connected with Internal" (her phone set is
// an internal line), and the caller's leg is joined to her phone set. The caller's end reaches her
// phone as a BYE.
TEST_F(CallCenterSipTest, ASipCallerIsQueuedToAnAgentsSipPhoneAndJoinedOnAnswer)
{
    ASSERT_FALSE(Testing::BaresipPath().empty()) << "baresip is not installed (Debian package baresip-core)";
    Center().AddAgentAtSipPhone("ann", u"7301");
    DeskAgent a;
    OpenDesk(u"ann", a);
    ASSERT_FALSE(HasFatalFailure());
    Start();
    ASSERT_FALSE(HasFatalFailure());
    auto phone = Phone("7301");
    MakeReady(a);
    ASSERT_FALSE(HasFatalFailure());
    const ComPtr<IACDConnection>& distributor = a.distributor;
    const ComPtr<IACDAgentSession>& desk = a.desk;
    const std::int32_t internal = CustomerState(distributor.Get(), u"Connected with Internal");
    const std::int32_t external = CustomerState(distributor.Get(), u"Connected with External");

    Testing::SippRun sipp(Caller("invite_hung_up_client.xml"));
    ComPtr<ISwitchboardCall> queued, caller;
    ASSERT_TRUE(Testing::Eventually([&] {
        queued = FirstCall(Center().QueueLine().Get());
        // The service offers the caller to whichever trunk has its channel free.
        return queued && ((caller = InHub(queued.Get(), u"Trunk")) || (caller = InHub(queued.Get(), u"PhoneTrunk7301")));
    }, std::chrono::seconds(20))) << "no call of the trunk at the queue" << sipp.Report() << Log();
    std::u16string customer;
    ComPtr<IACDCustomerSession> session;
    ASSERT_TRUE(Testing::Eventually([&] {
        customer = SessionOf(caller.Get());
        return !customer.empty() && distributor->GetCustomerSessionByID(Bstr(customer), session.Put()) == Platform::S_OK;
    }, std::chrono::seconds(20))) << Bstr(DataOf(caller.Get())).Utf8() << Log();
    // The phone may answer as soon as it rings: the states are followed from here, and the
    // session's own state read as well.
    auto states = CStates::Make();
    auto following = Follow(session.Get(), states.Get());
    ASSERT_TRUE(following);

    // The connector's offer to her phone set reaches her phone as its stub's INVITE, from
    // the caller (the trunk's prefix and sipp's number), and the phone answers it.
    EXPECT_TRUE(Traced(*phone, "INVITE sip:7301")) << phone->Output() << Log();
    EXPECT_TRUE(Traced(*phone, "From: <sip:9sipp@")) << phone->Output() << Log();
    EXPECT_TRUE(Traced(*phone, "Call established")) << phone->Output() << Log();
    // Her phone set, the caller's partner, is an internal line of the PBX (its stub's leg to
    // the phone is a call of its own).
    EXPECT_TRUE(Testing::Eventually([&] {
        std::int32_t now = 0;
        return states->Reached(internal) || (session->get_State(&now) == Platform::S_OK && now == internal);
    }, std::chrono::seconds(20))) << Log();
    EXPECT_FALSE(states->Reached(external));
    EXPECT_TRUE(Testing::Eventually([&] {
        Bstr party;
        caller->get_PartyID(SwitchboardPartyType_Connected, &party);
        return StateOf(caller.Get()) == CCR_STATE_CONNECTED && party.View() == std::u16string_view(u"37301");
    }, std::chrono::seconds(20))) << std::hex << StateOf(caller.Get()) << Log();
    following.reset();
    session = nullptr;

    EXPECT_TRUE(Testing::Eventually([&] { return caller->Disconnect(CCR_DISCONNECT_NORMAL) == Platform::S_OK; }));
    EXPECT_EQ(sipp.Wait(), 0) << sipp.Report() << Log();
    EXPECT_TRUE(Traced(*phone, "BYE sip:")) << phone->Output();
    CloseOnceTheCallerIsLetGo(desk.Get());
}

// An agent of the queue is logged on, not taking calls: the SIP caller waits in the queue,
// then hangs up herself (her BYE after a pause far longer than it takes the scenario to queue
// her), and the after-abandon block reports her customer session once.
TEST_F(CallCenterSipTest, ASipCallerWhoHangsUpWhileWaitingIsPassedToTheAfterAbandonBlockOnce)
{
    Center().AddAgent("ann");
    Start();
    ASSERT_FALSE(HasFatalFailure());
    ComPtr<IACDConnection> distributor;
    ASSERT_EQ(Center().Distributor()->QueryInterface(IID_IACDConnection, distributor.PutVoid()), Platform::S_OK);
    ComPtr<IACDAgent> ann;
    ASSERT_EQ(distributor->GetAgentByLoginName(Bstr(u"ann"), ann.Put()), Platform::S_OK);
    ComPtr<IACDAgentSession> desk;
    ASSERT_EQ(ann->OpenAgentSession(Bstr(u"Phone"), Bstr(), Platform::VARIANT_FALSE, desk.Put()), Platform::S_OK);

    Testing::SippScenario waiting = CallerWith(Own("invite_cued_hang_up_client.xml"));
    waiting.options.insert(waiting.options.end(), {"-cid_str", "queue-abandon-%u@kelvo"});
    Testing::SippRun sipp(waiting);
    ComPtr<ISwitchboardCall> caller;
    std::u16string session;
    ComPtr<IACDCustomerSession> customer;
    Platform::VARIANT_BOOL available = Platform::VARIANT_FALSE;
    ASSERT_TRUE(Testing::Eventually([&] {
        if (!caller) {
            const ComPtr<ISwitchboardCall> queued = FirstCall(Center().QueueLine().Get());
            if (!queued || !(caller = InHub(queued.Get(), u"Trunk"))) return false;
        }
        session = SessionOf(caller.Get());
        return !session.empty() &&
               (customer || distributor->GetCustomerSessionByID(Bstr(session), customer.Put()) == Platform::S_OK) &&
               customer->get_IsAvailableForDistribution(&available) == Platform::S_OK && available != Platform::VARIANT_FALSE;
    }, std::chrono::seconds(20))) << "the caller does not wait" << sipp.Report() << Log();
    customer = nullptr;
    EXPECT_TRUE(Center().AbandonReports().empty());

    // She hangs up now.
    ASSERT_TRUE(Testing::SippCue(waiting.localPort, "queue-abandon-1@kelvo"));
    EXPECT_EQ(sipp.Wait(), 0) << sipp.Report() << Log();
    const std::vector<std::string> once{"A caller hung up while waiting in a queue: customer session " +
                                        Bstr(session).Utf8() + "."};
    EXPECT_TRUE(Testing::Eventually([&] { return Center().AbandonReports() == once; }, std::chrono::seconds(20)))
        << ::testing::PrintToString(Center().AbandonReports()) << Log();
    EXPECT_TRUE(Testing::Eventually([&] { return StateOf(caller.Get()) >= CCR_STATE_DISCONNECTED_; }));
    EXPECT_EQ(desk->Close(), Platform::S_OK);
    EXPECT_EQ(Center().AbandonReports(), once);
}

// Ann works at her SIP phone (7301) over a SIP trunk of her own at its number, an external
// line of the PBX, which her sessions are bound to; a caller at a phone of the PBX is queued to
// her: the connector's offer goes out over her trunk to her phone, which answers by itself, and
// the caller, now talking to an external line, makes the customer session "Connected with
// External" (never "with Internal"). The caller's end reaches her phone as a BYE.
TEST_F(CallCenterSipTest, ACallerQueuedToAnAgentOverHerTrunkIsConnectedWithExternal)
{
    ASSERT_FALSE(Testing::BaresipPath().empty()) << "baresip is not installed (Debian package baresip-core)";
    Center().AddAgentAtSipTrunk("ann", u"7301");
    auto callerPhone = Center().Pbx().AddInternalLine(u"Caller", u"201");
    DeskAgent a;
    OpenDesk(u"ann", a);
    ASSERT_FALSE(HasFatalFailure());
    Start();
    ASSERT_FALSE(HasFatalFailure());
    auto phone = Phone("7301");
    MakeReady(a);
    ASSERT_FALSE(HasFatalFailure());
    const ComPtr<IACDConnection>& distributor = a.distributor;
    const ComPtr<IACDAgentSession>& desk = a.desk;
    const std::int32_t internal = CustomerState(distributor.Get(), u"Connected with Internal");
    const std::int32_t external = CustomerState(distributor.Get(), u"Connected with External");

    ComPtr<ISwitchboardCall> caller;
    ASSERT_EQ(callerPhone->PlaceCall(Bstr(Testing::CallCenterFixture::kQueueAddress), nullptr, caller.Put()),
              Platform::S_OK);
    const Platform::ULONG station = Center().Pbx().StationOf(callerPhone.Get());
    ASSERT_EQ(Center().Pbx().ProviderControl().RaiseHookState(station, true), Platform::S_OK);
    std::u16string customer;
    ComPtr<IACDCustomerSession> session;
    ASSERT_TRUE(Testing::Eventually([&] {
        customer = SessionOf(caller.Get());
        return !customer.empty() && distributor->GetCustomerSessionByID(Bstr(customer), session.Put()) == Platform::S_OK;
    }, std::chrono::seconds(20))) << Bstr(DataOf(caller.Get())).Utf8() << Log();
    auto states = CStates::Make();
    auto following = Follow(session.Get(), states.Get());
    ASSERT_TRUE(following);

    EXPECT_TRUE(Traced(*phone, "INVITE sip:7301")) << phone->Output() << Log();
    EXPECT_TRUE(Traced(*phone, "Call established")) << phone->Output() << Log();
    EXPECT_TRUE(Testing::Eventually([&] {
        ComPtr<ISwitchboardCall> partner = InHub(caller.Get(), u"AgentTrunk7301");
        return StateOf(caller.Get()) == CCR_STATE_CONNECTED && partner && StateOf(partner.Get()) == CCR_STATE_CONNECTED;
    }, std::chrono::seconds(20))) << "the caller does not talk over her trunk " << std::hex << StateOf(caller.Get()) << Log();
    EXPECT_TRUE(Testing::Eventually([&] {
        std::int32_t now = 0;
        return states->Reached(external) || (session->get_State(&now) == Platform::S_OK && now == external);
    }, std::chrono::seconds(20))) << Log();
    EXPECT_FALSE(states->Reached(internal));
    following.reset();
    session = nullptr;

    EXPECT_EQ(Center().Pbx().ProviderControl().RaiseHookState(station, false), Platform::S_OK);
    EXPECT_TRUE(Traced(*phone, "BYE sip:")) << phone->Output();
    // Her session closes once her time after the call has passed on the PBX's clock, counted
    // from the end of her trunk's call. The clock moves on by a quarter of a second, no more
    // than four seconds in all: an idle call hub cuts its remote holders off after five, and
    // its watchdog can outlive the hub it runs for.
    EXPECT_TRUE(Testing::Eventually([&] { return !InHub(caller.Get(), u"AgentTrunk7301"); }, std::chrono::seconds(20)));
    bool closed = false;
    for (int step = 0; step < 16 && !closed; ++step) {
        closed = Testing::Eventually([&] { return desk->Close() == Platform::S_OK; }, std::chrono::milliseconds(200));
        if (!closed) Center().Pbx().Clock().advance(std::chrono::milliseconds(250));
    }
    EXPECT_TRUE(closed) << Log();
    EXPECT_TRUE(Center().AbandonReports().empty());
}

// Ann works at her SIP phone (7301), on the media service's call hubs, with her record assistant
// served by the record scenario: a SIP caller saying 1000 Hz (sipp playing a tone's capture) is
// queued to her and her phone answers. Her desk is told the operations of each moment: ringing
// (drop), talking to the caller (transfer, consultative transfer, start recording, drop), while
// recording (stop recording instead), and none once her line is empty. "StartRecord" calls the assistant into
// the conversation, muted; its scenario answers and records what it hears, and "StopRecord"
// ends the assistant's call: the file holds the caller's tone at its level.
TEST_F(CallCenterSipTest, RecordingThroughTheRecordAssistantLeavesAFileWithTheCallersVoice)
{
    ASSERT_FALSE(Testing::BaresipPath().empty()) << "baresip is not installed (Debian package baresip-core)";
    Center().UseMediaServerHubs();
    Center().AddAgentAtSipPhone("ann", u"7301");
    Testing::TempDirectory files("kelvo-recording");
    const std::filesystem::path recording = files.Path() / "conversation.wav";
    // Her record-assistant line: "7" + her extension, "2" + her phone set "37301".
    Center().ServeRecordAssistantLine(u"7237301", KELVO_RECORD_SCENARIO, recording);
    DeskAgent a;
    OpenDesk(u"ann", a);
    ASSERT_FALSE(HasFatalFailure());
    Start();
    ASSERT_FALSE(HasFatalFailure());
    const ComPtr<ISwitchboardPrivateLine> assistant = Center().RecordAssistantLine();
    ASSERT_TRUE(assistant);
    auto phone = Phone("7301");
    MakeReady(a);
    ASSERT_FALSE(HasFatalFailure());
    const ComPtr<IACDAgentSession>& desk = a.desk;
    auto reports = CDeskReports::Make();
    auto following = Follow(desk.Get(), reports.Get());
    ASSERT_TRUE(following);
    const auto act = [&](const char16_t* action) {
        std::int32_t cookie = 0;
        return desk->DoAction(Bstr(action), Platform::Variant(), &cookie);
    };
    const auto maskBecomes = [&](std::int32_t mask) {
        return Testing::Eventually([&] { return reports->LastMask() == mask; }, std::chrono::seconds(20));
    };

    // The caller's tone runs a minute, longer than the call.
    Testing::WriteTonePcap(files.Path() / "tone.pcap", {.frequency = 1000, .amplitude = 0.3, .seconds = 60});
    std::string scenario;
    {
        std::ifstream in(Own("invite_tone_hung_up_client.xml"));
        std::ostringstream text;
        text << in.rdbuf();
        scenario = text.str();
        for (std::size_t at; (at = scenario.find("@TONE_PCAP@")) != std::string::npos;)
            scenario.replace(at, 11, (files.Path() / "tone.pcap").string());
    }
    std::ofstream(files.Path() / "caller.xml") << scenario;
    Testing::SippRun sipp(CallerWith(files.Path() / "caller.xml"));
    ComPtr<ISwitchboardCall> queued, caller;
    ASSERT_TRUE(Testing::Eventually([&] {
        queued = FirstCall(Center().QueueLine().Get());
        // The service offers the caller to whichever trunk has its channel free.
        return queued && ((caller = InHub(queued.Get(), u"Trunk")) || (caller = InHub(queued.Get(), u"PhoneTrunk7301")));
    }, std::chrono::seconds(20))) << "no call of the trunk at the queue" << sipp.Report() << Log();
    EXPECT_TRUE(Traced(*phone, "Call established")) << phone->Output() << Log();
    EXPECT_TRUE(Testing::Eventually([&] {
        Bstr party;
        caller->get_PartyID(SwitchboardPartyType_Connected, &party);
        return StateOf(caller.Get()) == CCR_STATE_CONNECTED && party.View() == std::u16string_view(u"37301");
    }, std::chrono::seconds(20))) << std::hex << StateOf(caller.Get()) << Log();
    EXPECT_TRUE(maskBecomes(1 + 2 + 16 + 8)) << ::testing::PrintToString(reports->Masks()) << Log();

    ASSERT_EQ(act(u"StartRecord"), Platform::S_OK);
    ASSERT_TRUE(Testing::Eventually([&] {
        const auto calls = CallsOf(assistant.Get());
        return calls.size() == 1 && StateOf(calls[0].Get()) == CCR_STATE_CONNECTED;
    }, std::chrono::seconds(20))) << "the assistant does not answer" << Log();
    EXPECT_TRUE(maskBecomes(1 + 2 + 32 + 8)) << ::testing::PrintToString(reports->Masks());
    // Two seconds of 16-bit audio at 8000 samples a second past the file's header.
    EXPECT_TRUE(Testing::Eventually([&] {
        std::error_code error;
        const auto size = std::filesystem::file_size(recording, error);
        return !error && size > 44 + 32000;
    }, std::chrono::seconds(20))) << "nothing recorded" << Log();
    ASSERT_EQ(act(u"StopRecord"), Platform::S_OK);
    EXPECT_TRUE(Testing::Eventually([&] { return CallsOf(assistant.Get()).empty(); }, std::chrono::seconds(20)))
        << "the recording call goes on" << Log();
    EXPECT_TRUE(maskBecomes(1 + 2 + 16 + 8)) << ::testing::PrintToString(reports->Masks());
    // The file is whole once the assistant's run has ended with its call: sox reads its length
    // from its header.
    double seconds = 0;
    EXPECT_TRUE(Testing::Eventually([&] {
        seconds = Testing::SoxSeconds(recording);
        return seconds >= 2;
    }, std::chrono::seconds(20))) << seconds << Log();
    // The caller's sine at 0.3 of full scale has a level (RMS) of 0.3 over the square root of
    // two, all of it about 1000 Hz (sox's "sinc" band-pass filter).
    const Testing::SoxStatRun whole = Testing::SoxStat(recording);
    const Testing::SoxStatRun inBand = Testing::SoxStat(recording, {"sinc", "950-1050"});
    EXPECT_NEAR(whole["RMS     amplitude"], 0.212, 0.03) << whole.said;
    EXPECT_NEAR(inBand["RMS     amplitude"], 0.212, 0.03) << inBand.said;
    EXPECT_NEAR(whole["Rough   frequency"], 1000, 50) << whole.said;

    EXPECT_TRUE(Testing::Eventually([&] { return caller->Disconnect(CCR_DISCONNECT_NORMAL) == Platform::S_OK; }));
    EXPECT_EQ(sipp.Wait(), 0) << sipp.Report() << Log();
    EXPECT_TRUE(Traced(*phone, "BYE sip:")) << phone->Output();
    EXPECT_TRUE(maskBecomes(0)) << ::testing::PrintToString(reports->Masks());
    // Her offer rang first; her call, ended, could only be dropped while it was on her line (it
    // may have left it before the operations were counted again).
    const std::vector<std::int32_t> masks = reports->Masks(), ended{8, 27, 43, 27, 8, 0}, gone{8, 27, 43, 27, 0};
    EXPECT_TRUE(masks == ended || masks == gone) << ::testing::PrintToString(masks);
    following.reset();
    CloseOnceTheCallerIsLetGo(desk.Get());
}

// Ann works at her SIP phone (7301); a SIP caller queued to her is answered by her phone, and from
// her desk she consults a colleague at a phone of the PBX (202): while the consultation rings,
// the caller held, her desk may drop it or go to the next call; once the colleague answers, finish
// the consultative transfer, go to the next call or finish as a conference. Finishing the
// transfer joins the caller to the colleague and leaves her line empty.
TEST_F(CallCenterSipTest, AConsultationFromHerSipPhoneIsOfferedItsOperationsAndTransfersTheCaller)
{
    ASSERT_FALSE(Testing::BaresipPath().empty()) << "baresip is not installed (Debian package baresip-core)";
    Center().AddAgentAtSipPhone("ann", u"7301");
    auto colleague = Center().Pbx().AddInternalLine(u"Colleague", u"202");
    DeskAgent a;
    OpenDesk(u"ann", a);
    ASSERT_FALSE(HasFatalFailure());
    Start();
    ASSERT_FALSE(HasFatalFailure());
    auto phone = Phone("7301");
    MakeReady(a);
    ASSERT_FALSE(HasFatalFailure());
    const ComPtr<IACDAgentSession>& desk = a.desk;
    auto reports = CDeskReports::Make();
    auto following = Follow(desk.Get(), reports.Get());
    ASSERT_TRUE(following);
    const auto act = [&](const char16_t* action, const Platform::Variant& value = Platform::Variant()) {
        std::int32_t cookie = 0;
        return desk->DoAction(Bstr(action), value, &cookie);
    };
    const auto maskBecomes = [&](std::int32_t mask) {
        return Testing::Eventually([&] { return reports->LastMask() == mask; }, std::chrono::seconds(20));
    };

    Testing::SippRun sipp(Caller("invite_hung_up_client.xml"));
    ComPtr<ISwitchboardCall> queued, caller;
    ASSERT_TRUE(Testing::Eventually([&] {
        queued = FirstCall(Center().QueueLine().Get());
        // The service offers the caller to whichever trunk has its channel free.
        return queued && ((caller = InHub(queued.Get(), u"Trunk")) || (caller = InHub(queued.Get(), u"PhoneTrunk7301")));
    }, std::chrono::seconds(20))) << "no call of the trunk at the queue" << sipp.Report() << Log();
    EXPECT_TRUE(Traced(*phone, "Call established")) << phone->Output() << Log();
    ASSERT_TRUE(maskBecomes(1 + 2 + 16 + 8)) << ::testing::PrintToString(reports->Masks()) << Log();

    ASSERT_EQ(act(u"ConsultativeTransfer", Platform::Variant(Bstr(u"202"))), Platform::S_OK) << Log();
    ASSERT_TRUE(Testing::Eventually([&] {
        std::int32_t mode = 0;
        return colleague->get_RingMode(&mode) == Platform::S_OK && mode != 0;
    }, std::chrono::seconds(20))) << "the colleague's phone does not ring" << Log();
    EXPECT_TRUE(maskBecomes(8 + 64)) << ::testing::PrintToString(reports->Masks()) << Log();
    const Platform::ULONG station = Center().Pbx().StationOf(colleague.Get());
    ASSERT_EQ(Center().Pbx().ProviderControl().RaiseHookState(station, true), Platform::S_OK);
    EXPECT_TRUE(maskBecomes(4 + 64 + 128)) << ::testing::PrintToString(reports->Masks()) << Log();

    ASSERT_EQ(act(u"FinishConsultativeTransfer"), Platform::S_OK) << Log();
    EXPECT_TRUE(Testing::Eventually([&] {
        Bstr party;
        caller->get_PartyID(SwitchboardPartyType_Connected, &party);
        return StateOf(caller.Get()) == CCR_STATE_CONNECTED && party.View() == std::u16string_view(u"202");
    }, std::chrono::seconds(20))) << "the caller does not talk to the colleague " << std::hex << StateOf(caller.Get()) << Log();
    EXPECT_TRUE(maskBecomes(0)) << ::testing::PrintToString(reports->Masks());
    EXPECT_TRUE(Traced(*phone, "BYE sip:")) << phone->Output();
    // From the offer on, in this order: ringing, talking, consulting while it rings and once it
    // is answered, and none at the end. (The mask is counted again at each change of the line:
    // the consultation may be counted before the caller is held, and the two calls leave the
    // line in either order.)
    const std::vector<std::int32_t> masks = reports->Masks(), milestones{8, 27, 72, 196, 0};
    auto at = masks.begin();
    for (std::int32_t m : milestones)
        if (at != masks.end()) at = std::find(at, masks.end(), m);
    EXPECT_TRUE(at != masks.end() && !masks.empty() && masks.back() == 0) << ::testing::PrintToString(masks);
    following.reset();

    EXPECT_TRUE(Testing::Eventually([&] { return caller->Disconnect(CCR_DISCONNECT_NORMAL) == Platform::S_OK; }));
    EXPECT_EQ(sipp.Wait(), 0) << sipp.Report() << Log();
    EXPECT_EQ(Center().Pbx().ProviderControl().RaiseHookState(station, false), Platform::S_OK);
    CloseOnceTheCallerIsLetGo(desk.Get());
}

} // namespace
} // namespace KELvo::Acd::Blocks::Tests
