// The agent facade end to end on the call center (Testing/CallCenterFixture.h): callers are
// sipp, calling the queue through the media service program's SIP endpoint and the PBX's
// trunk; Ann ("KELVO\ann") works at her SIP phone (7301), a baresip registered with the
// service that answers when the case tells it to (over its UDP console); her desktop is a
// client of the client-access channel (DesktopClient.h) that takes her agent object from
// the facade, opens her phone session and works her calls by their call ids, hearing the
// phone session's events as the channel delivers them. Everything runs on a network of the
// program's own, as root.
#include "Components/Acd/AgentDesk/tests/DeskChannelService.h"
#include "Components/Acd/AgentDesk/tests/DeskDialler.h"
#include "Components/Acd/AgentDesk/tests/DesktopClient.h"
#include "Components/Acd/AgentDesk/tests/PhoneLineServices.h"
#include "Components/Acd/AgentDesk/tests/PreviewRequest.h"
#include "Components/Acd/QueueEngine/QueueEngine.h"
#include "Components/Switchboard/Model/KELvoSwitchboard.h"
#include "Platform/Base/StateRoot.h"
#include "Platform/Com/ClassRegistry.h"
#include "Testing/CallCenterFixture.h"
#include "Testing/EventLogText.h"
#include "Testing/MediaServiceSettings.h"
#include "Testing/SipCallCenter.h"
#include "Testing/SipPeer/BaresipRun.h"
#include "Testing/SippRunner.h"
#include "Testing/TestNetwork.h"
#include "Testing/Wait.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <future>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <vector>

namespace KELvo::Acd::Desk::Tests {
namespace {

Testing::TestNetwork network;

using Platform::Bstr;
using Platform::ComPtr;
using Platform::Variant;

// The members of the facade's interfaces a desktop calls, by DISPID.
enum : std::int32_t {
    kRootAgent = 2,
    kAgentOpenPhoneSession = 6,
    kPhonePlaceCall = 4,
    kPhoneLockCall = 11,
    kPhoneUnlockCall = 12,
    kPhoneAnswer = 19,
    kPhoneDisconnect = 24,
    kPhoneStartDial = 32,
    kPhoneHold = 35,
    kPhoneUnhold = 36,
};
// The events, by DISPID.
enum : std::int32_t {
    kOnInit = 1,
    kOnPhoneSessionAdded = 3,
    kOnCallAdded = 4,
    kOnCallRemoved = 5,
    kOnCallStateChanged = 6,
    kOnCallPartiesChanged = 7,
};
// Phone call states and operations the desktop is told.
enum : std::int32_t { kConnected = 2, kDisconnected = 3, kOnHold = 4, kDialing = 5, kPreview = 8 };
constexpr std::int32_t kOpDisconnect = 0x400, kOpStartDial = 0x40000, kOpCancelDial = 0x80000, kOpHold = 0x200000, kOpUnhold = 0x400000,
                       kOpLockable = 0x8000000, kOpLocked = 0x10000000;

// The PHONE_SESSION_TYPE of a handset.
constexpr std::int32_t kHandset = 2;
constexpr char kAnnSidText[] = "S-1-5-21-7-7-7-1001";

// A pcall element with its elapsed times (start_time, call_time, cs_time) taken out.
std::string WithoutTimes(const std::string& xml)
{
    static const std::regex times(R"( (start_time|call_time|cs_time)[01]="-?[0-9]+")");
    return std::regex_replace(xml, times, "");
}

class AgentDeskSipTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_FALSE(Testing::SippPath().empty()) << "sipp is not installed (Debian package sip-tester)";
        ASSERT_FALSE(Testing::BaresipPath().empty()) << "baresip is not installed (Debian package baresip-core)";
        ASSERT_NO_THROW(channel_ = std::make_unique<DeskChannelService>());
        center_.emplace(Testing::CallCenterModules{
            {KELVO_FLOW_BLOCKS_MODULE, KELVO_CALL_CONTROL_MODULE, KELVO_QUEUE_BLOCKS_MODULE, KELVO_SCRIPTING_MODULE},
            KELVO_CALLEVENTHUB_MODULE,
            KELVO_PROPERTY_SET_MODULE,
            KELVO_LOOM_MODULE,
            KELVO_QUEUE_SCENARIO});
        sip_.emplace(VOXCORE_PROGRAM);
        ASSERT_EQ(sip_->LoadProvider(VOXCORE_BRIDGE_MODULE), Platform::S_OK);
        center_->RouteCallersOverSip();
        center_->GivePersonalQueues();
        center_->PublishAddressTranslator();
        center_->AddAgentAtSipPhone("KELVO\\ann", u"7301");

        sip_->WriteSettings(true, Testing::SipCallCenter::Numbers(center_->SipPhones()));
        BeforeMediaService();
        ASSERT_TRUE(sip_->StartService()) << sip_->Service().Errors();
        ASSERT_NO_FATAL_FAILURE(BeforeStart());
        center_->Start();
        // Her account in the user directory, among the services a phone session reaches.
        services_.Start();
        ASSERT_NO_FATAL_FAILURE(AfterStart());
        ASSERT_EQ(center_->Distributor()->QueryInterface(IID_IACDConnection, distributor_.PutVoid()), Platform::S_OK);
        ASSERT_EQ(distributor_->GetQueueByID(Bstr::FromUtf8(center_->QueueId()), queue_.Put()), Platform::S_OK);
        ASSERT_EQ(distributor_->GetAgentByLoginName(Bstr(u"KELVO\\ann"), ann_.Put()), Platform::S_OK);

        // Her phone, answering on cue, its console on a port of its own address that the media
        // service, bound there by now, does not hold.
        consolePort_ = Testing::TestNetwork::FreeUdpPortPair(Testing::TestNetwork::Second());
        ASSERT_NE(consolePort_, 0) << "no free console port on the phone's address";
        phone_ = sip_->Phone("7301", {.answerMode = "manual",
                                      .runFor = std::chrono::seconds(150),
                                      .config = {"module cons.so", "cons_listen " +
                                                                       Testing::TestNetwork::Text(Testing::TestNetwork::Second()) +
                                                                       ":" + std::to_string(consolePort_)}});
        ASSERT_TRUE(sip_->Registered("7301")) << phone_->Output();
        ASSERT_TRUE(Testing::Eventually([&] { return channel_->Port() != 0; })) << "the distributor starts no facade engine";
    }
    void TearDown() override
    {
        desktop_.reset();
        if (channel_) channel_->Stop();
        if (ann_) {
            // Her sessions end before the call center does.
            ComPtr<IACDAgentSessionCollection> sessions;
            std::int32_t n = 0;
            if (ann_->get_Sessions(sessions.Put()) == Platform::S_OK && sessions && sessions->get_Count(&n) == Platform::S_OK)
                for (std::int32_t i = n - 1; i >= 0; --i) {
                    ComPtr<IACDAgentSession> session;
                    if (sessions->get_Item(i, session.Put()) == Platform::S_OK && session) session->Close();
                }
        }
        // The dialler lets go of the requests it handles before they are closed.
        Unload();
        ann_.Reset();
        queue_.Reset();
        distributor_.Reset();
        if (phone_) {
            ::kill(phone_->Pid(), SIGTERM);
            phone_->Wait();
        }
        phone_.reset();
        services_.Stop();
        // The PBX unloads the provider while the service still runs.
        center_.reset();
        channel_.reset();
        if (sip_) EXPECT_EQ(sip_->StopService(), 0) << sip_->Service().Errors();
        sip_.reset();
    }

    // What a case adds to the media service's settings, to the call center before it starts,
    // and to the started call center; what it unloads before the call center ends.
    virtual void BeforeMediaService() {}
    virtual void BeforeStart() {}
    virtual void AfterStart() {}
    virtual void Unload() {}

    // Her desktop signed on over the channel with her agent object subscribed (its OnInit
    // heard); the agent object's id.
    std::uint32_t SignOn()
    {
        desktop_ = std::make_unique<CDesktopClient>(channel_->Port(), DeskChannelService::Token("KELVO\\ann", kAnnSidText));
        EXPECT_EQ(desktop_->SignedOn(), Platform::S_OK);
        Platform::HRESULT failure = Platform::S_OK;
        root_ = desktop_->Facade(DeskChannelService::BrokerName(), DeskChannelService::FactoryId(), &failure);
        EXPECT_NE(root_, 0u) << std::hex << failure << " " << desktop_->FacadeFailure() << Log();
        if (!root_) return 0;
        EXPECT_EQ(desktop_->Advise(root_, DeskChannelService::RootEvents()), Platform::S_OK);
        // The root knows her once it has read the distributor.
        std::uint32_t agent = 0;
        EXPECT_TRUE(Testing::Eventually([&] {
            DesktopResult r = desktop_->Get(root_, kRootAgent);
            agent = Platform::SUCCEEDED(r.hr) ? CDesktopClient::IdOf(r.value) : 0;
            return agent != 0;
        }, std::chrono::seconds(20)));
        if (!agent) return 0;
        EXPECT_EQ(desktop_->Advise(agent, DeskChannelService::AgentEvents()), Platform::S_OK);
        EXPECT_TRUE(desktop_->Next(agent, kOnInit)) << desktop_->LogText();
        return agent;
    }
    // OpenPhoneSession on her handset: the phone session the agent object announces, its
    // events subscribed (OnInit heard); its id.
    std::uint32_t OpenPhone(std::uint32_t agent)
    {
        EXPECT_EQ(desktop_->Call(agent, kAgentOpenPhoneSession,
                                 {Variant(Bstr(u"")), Variant(kHandset), Variant(Bstr(u"desk-7301"))})
                      .hr,
                  Platform::S_OK);
        std::optional<DesktopEvent> added = desktop_->Next(agent, kOnPhoneSessionAdded);
        EXPECT_TRUE(added) << desktop_->LogText() << Log();
        if (!added) return 0;
        const std::uint32_t phone = CDesktopClient::IdOf(added->args.at(0));
        EXPECT_NE(phone, 0u);
        EXPECT_EQ(desktop_->Advise(phone, DeskChannelService::PhoneSessionEvents()), Platform::S_OK);
        std::optional<DesktopEvent> init = desktop_->Next(phone, kOnInit);
        EXPECT_TRUE(init) << desktop_->LogText();
        if (init) {
            EXPECT_EQ(CDesktopClient::Text(init->args.at(2)), "Phone");
            EXPECT_EQ(CDesktopClient::Text(init->args.at(6)), "<pcalls count=\"0\"></pcalls>");
        }
        return phone;
    }
    // Her phone session's distributor session, once it takes calls, and Ann ready in the queue.
    void MakeReady()
    {
        FindSession();
        ASSERT_FALSE(HasFatalFailure());
        std::int32_t ready = 0;
        ASSERT_EQ(queue_->get_AgentAvailableStatus(&ready), Platform::S_OK);
        ASSERT_EQ(ann_->put_State(ready), Platform::S_OK);
        ASSERT_EQ(queue_->put_DistributionLimit(10), Platform::S_OK);
    }
    // Her phone session's distributor session, once it takes calls.
    void FindSession()
    {
        ComPtr<IACDAgentSessionCollection> sessions;
        ASSERT_TRUE(Testing::Eventually([&] {
            std::int32_t n = 0;
            if (ann_->get_Sessions(sessions.Put()) != Platform::S_OK || !sessions || sessions->get_Count(&n) != Platform::S_OK ||
                n != 1 || sessions->get_Item(0, session_.Put()) != Platform::S_OK || !session_)
                return false;
            Platform::VARIANT_BOOL available = Platform::VARIANT_FALSE;
            return session_->get_IsAvailableForDistribution(&available) == Platform::S_OK && available != Platform::VARIANT_FALSE;
        }, std::chrono::seconds(20))) << "her phone session does not take calls" << Log();
    }

    // An outbound request of her personal queue to `number`, with the campaign's properties
    // when given; null (with the failure reported) when it could not be opened.
    ComPtr<IACDCustomerSession> OpenPersonalRequest(IACDQueue* personal, const char16_t* number,
                                                    const char16_t* campaignProperties = nullptr)
    {
        ComPtr<IACDSessionCreationParameters> parameters;
        ComPtr<IACDCustomerSession> request;
        EXPECT_EQ(distributor_->CreateSessionParameters(Bstr(), Bstr(u"Outbound"), Bstr(number), Platform::VARIANT_FALSE,
                                                        parameters.Put()),
                  Platform::S_OK);
        if (!parameters) return nullptr;
        EXPECT_EQ(parameters->SaveProperty(Bstr(u"PhoneNumber"), Variant(Bstr(number))), Platform::S_OK);
        if (campaignProperties)
            EXPECT_EQ(parameters->SaveProperty(Bstr(u"CampaignProperties"), Variant(Bstr(campaignProperties))),
                      Platform::S_OK);
        EXPECT_EQ(personal->OpenCustomerSessionEx(parameters.Get(), request.Put()), Platform::S_OK);
        return request;
    }
    // The pcall of a request of her personal queue shown for preview: at the distributor's
    // middle priority, outgoing, to the number it is to dial; no party yet; the dialling
    // operations (start, cancel, postpone) and the lock.
    static std::string PreviewCallText(const Bstr& requestId, const std::string& number, const Bstr& queueId,
                                       std::int32_t call)
    {
        return "<pcall version=\"2\" id=\"" + requestId.Utf8() + "\" dn=\"\" address=\"" + number +
               "\" kind=\"Outbound\" cust_id=\"\" queue=\"" + queueId.Utf8() +
               "\" priority=\"50\" incoming=\"0\" url=\"\" party_numbers=\"\" party_names=\"\" op_mask=\"" +
               std::to_string(kOpStartDial | 0x80000 | 0x100000 | kOpLockable) + "\" state=\"" + std::to_string(kPreview) +
               "\" parties=\"1\" call_id=\"" + std::to_string(call) + "\" call_type=\"0\"/>";
    }

    // sipp on the peer's side of the test network calling the queue through the service.
    Testing::SippScenario Caller(const char* scenario) const
    {
        return sip_->Caller(std::filesystem::path(SIPP_SCENARIO_DIR) / scenario,
                            Bstr(Testing::CallCenterFixture::kQueueAddress).Utf8(), std::chrono::seconds(90));
    }
    // Whether the phone's output (its SIP trace among it) came to hold the text.
    bool Traced(const std::string& text) const
    {
        return Testing::Eventually([&] { return phone_->Output().find(text) != std::string::npos; },
                                   std::chrono::seconds(30));
    }
    // A command to her phone's console, as her keypad would give it.
    void PhoneCommand(const std::string& command) const
    {
        const int s = ::socket(AF_INET, SOCK_DGRAM, 0);
        ASSERT_GE(s, 0);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(consolePort_);
        to.sin_addr = Testing::TestNetwork::Second();
        const ssize_t sent = ::sendto(s, command.data(), command.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
        ::close(s);
        ASSERT_EQ(sent, static_cast<ssize_t>(command.size()));
    }
    std::int32_t Parties() const
    {
        ComPtr<IACDCustomerSessionCollection> parties;
        std::int32_t n = -1;
        if (session_ && session_->get_Parties(parties.Put()) == Platform::S_OK && parties) parties->get_Count(&n);
        return n;
    }
    std::string Log()
    {
        std::string text = sip_->Log(center_->Events());
        if (desktop_) text += "--- desktop\n" + desktop_->LogText();
        return text;
    }

    std::optional<Testing::CallCenterFixture> center_;
    PhoneLineServices services_;
    std::unique_ptr<DeskChannelService> channel_;
    std::unique_ptr<CDesktopClient> desktop_;
    std::unique_ptr<Testing::BaresipRun> phone_;
    ComPtr<IACDConnection> distributor_;
    ComPtr<IACDQueue> queue_;
    ComPtr<IACDAgent> ann_;
    ComPtr<IACDAgentSession> session_;
    std::uint32_t root_ = 0;

private:
    std::uint16_t consolePort_ = 0;
    std::optional<Testing::SipCallCenter> sip_;
};

// A caller queued to Ann reaches her desktop as a call of her phone session: OnCallAdded with
// the call's pcall while her phone rings; Answer is refused on a handset (she answers at the
// phone, and the call is Connected); hold and unhold change the call's state; she locks the
// call and hangs up, the request stays in "Postprocessing" until she unlocks it, and only
// then is the call removed.
TEST_F(AgentDeskSipTest, AQueuedCallIsWorkedFromTheDesktopUntilItIsUnlocked)
{
    ASSERT_FALSE(HasFatalFailure());
    const std::uint32_t agent = SignOn();
    ASSERT_NE(agent, 0u);
    const std::uint32_t phone = OpenPhone(agent);
    ASSERT_NE(phone, 0u);
    MakeReady();
    ASSERT_FALSE(HasFatalFailure());

    Testing::SippRun sipp(Caller("invite_hung_up_client.xml"));
    std::optional<DesktopEvent> added = desktop_->Next(phone, kOnCallAdded);
    ASSERT_TRUE(added) << sipp.Report() << Log();
    const std::int32_t call = added->args.at(0).I4();
    EXPECT_EQ(call, 1);
    ASSERT_TRUE(Traced("INVITE sip:7301")) << phone_->Output();
    ComPtr<IACDCustomerSessionCollection> parties;
    ComPtr<IACDCustomerSession> request;
    ASSERT_EQ(session_->get_Parties(parties.Put()), Platform::S_OK);
    ASSERT_EQ(parties->get_Item(0, request.Put()), Platform::S_OK);
    Bstr requestId;
    ASSERT_EQ(request->get_SessionID(&requestId), Platform::S_OK);
    // The request as the queue took the caller in (the trunk's prefix and sipp's number, no
    // display name or customer), incoming; the call as her phone set is offered it: ringing,
    // its one party the connector line's call (the caller's number under the connector's
    // name); she may hang up and lock it.
    EXPECT_EQ(WithoutTimes(CDesktopClient::Text(added->args.at(1))),
              "<pcall version=\"2\" id=\"" + requestId.Utf8() + "\" dn=\"\" address=\"9sipp\" kind=\"Inbound\" cust_id=\"\" queue=\"" +
                  center_->QueueId() +
                  "\" priority=\"0\" incoming=\"1\" url=\"\" party_numbers=\"9sipp\" party_names=\"ACDConnector\" op_mask=\"" +
                  std::to_string(kOpDisconnect | kOpLockable) +
                  "\" state=\"1\" parties=\"1\" call_id=\"1\" call_type=\"0\"/>")
        << Log();

    // A handset answers at the phone: the desktop's Answer is not an operation of the call.
    {
        const DesktopResult r = desktop_->Call(phone, kPhoneAnswer, {Variant(call)});
        EXPECT_EQ(r.code, static_cast<Platform::HRESULT>(0x80041001)) << std::hex << r.hr << " " << r.description;
    }
    PhoneCommand("a");
    EXPECT_TRUE(Traced("Call established")) << phone_->Output();
    std::optional<DesktopEvent> connected = desktop_->Next([&](const DesktopEvent& e) {
        return e.object == phone && e.id == kOnCallStateChanged && e.args.at(0).I4() == call && e.args.at(1).I4() == kConnected;
    });
    ASSERT_TRUE(connected) << Log();
    const std::int32_t connectedOps = connected->args.at(3).I4();
    EXPECT_EQ(connectedOps & (kOpHold | kOpDisconnect | kOpLockable), kOpHold | kOpDisconnect | kOpLockable) << std::hex << connectedOps;
    // Her phone set's hub changes as the connector hands the caller over: she talks to the
    // caller, her one party, and may hold the call.
    std::optional<DesktopEvent> talking = desktop_->Next([&](const DesktopEvent& e) {
        return e.object == phone && e.id == kOnCallPartiesChanged && e.args.at(1).I4() == 1 &&
               (e.args.at(5).I4() & kOpHold);
    });
    ASSERT_TRUE(talking) << Log();
    EXPECT_EQ(CDesktopClient::Text(talking->args.at(3)), "9sipp");
    EXPECT_EQ(talking->args.at(4).I4(), 0) << "a call of her own, not a consultation";

    // Hold and unhold.
    {
        DesktopResult r = desktop_->Call(phone, kPhoneHold, {Variant(call)});
        EXPECT_EQ(r.hr, Platform::S_OK) << std::hex << r.code << " " << r.description;
    }
    std::optional<DesktopEvent> held = desktop_->Next([&](const DesktopEvent& e) {
        return e.object == phone && e.id == kOnCallStateChanged && e.args.at(1).I4() == kOnHold;
    });
    ASSERT_TRUE(held) << Log();
    EXPECT_TRUE(held->args.at(3).I4() & kOpUnhold) << std::hex << held->args.at(3).I4();
    desktop_->Forget();
    EXPECT_EQ(desktop_->Call(phone, kPhoneUnhold, {Variant(call)}).hr, Platform::S_OK);
    EXPECT_TRUE(desktop_->Next([&](const DesktopEvent& e) {
        return e.object == phone && e.id == kOnCallStateChanged && e.args.at(1).I4() == kConnected;
    })) << Log();

    // Locked, then hung up from the desktop: the caller hears the BYE.
    EXPECT_EQ(desktop_->Call(phone, kPhoneLockCall, {Variant(call)}).hr, Platform::S_OK);
    EXPECT_EQ(desktop_->Call(phone, kPhoneDisconnect, {Variant(call)}).hr, Platform::S_OK);
    EXPECT_EQ(sipp.Wait(), 0) << sipp.Report() << Log();
    // The call is over; the desktop sees it locked.
    std::optional<DesktopEvent> ended = desktop_->Next([&](const DesktopEvent& e) {
        return e.object == phone && e.id == kOnCallStateChanged && e.args.at(1).I4() == kDisconnected;
    });
    ASSERT_TRUE(ended) << Log();
    EXPECT_EQ(ended->args.at(3).I4() & (kOpLocked | kOpLockable), kOpLocked) << std::hex << ended->args.at(3).I4();
    const std::int32_t postprocessing = [&] {
        std::int32_t state = 0;
        distributor_->RegisterCustomState(Bstr(u"Postprocessing"), ACDObjectsType_CustomerSession, Bstr(), &state);
        return state;
    }();
    // The distributor lets the request go once her time after the call (on the PBX's clock)
    // has passed; the locked call stays, its request post-processed.
    EXPECT_TRUE(Testing::Eventually([&] {
        center_->Pbx().Clock().advance(std::chrono::seconds(5));
        std::int32_t state = 0;
        return Parties() == 0 && request->get_State(&state) == Platform::S_OK && state == postprocessing;
    }, std::chrono::seconds(30))) << Log();
    // A round trip brings in what the desktop was sent so far: no removal while locked.
    EXPECT_EQ(desktop_->Get(root_, kRootAgent).hr, Platform::S_OK);
    EXPECT_FALSE(desktop_->Next(phone, kOnCallRemoved, std::chrono::milliseconds(0))) << "removed while locked";
    EXPECT_EQ(desktop_->Call(phone, kPhoneUnlockCall, {Variant(call)}).hr, Platform::S_OK);
    std::optional<DesktopEvent> removed = desktop_->Next(phone, kOnCallRemoved);
    ASSERT_TRUE(removed) << Log();
    EXPECT_EQ(removed->args.at(0).I4(), call);
    request->Close();
}

// A preview request of her personal queue handed to her session: the outbound module's
// preview registers its dialling control, the desktop hears the call in the preview state
// with the dialling operations, and StartDial from the desktop reaches the preview as the
// agent's decision to dial, which it passes to its owner once; then the call offers no
// dialling.
TEST_F(AgentDeskSipTest, APreviewRequestIsDialledFromTheDesktopThroughItsDiallingControl)
{
    ASSERT_FALSE(HasFatalFailure());
    const std::uint32_t agent = SignOn();
    ASSERT_NE(agent, 0u);
    const std::uint32_t phone = OpenPhone(agent);
    ASSERT_NE(phone, 0u);
    FindSession();
    ASSERT_FALSE(HasFatalFailure());

    ComPtr<IACDQueue> personal;
    ASSERT_EQ(ann_->get_PersonalQueue(personal.Put()), Platform::S_OK);
    ComPtr<IACDCustomerSession> request = OpenPersonalRequest(personal.Get(), u"5550100");
    ASSERT_TRUE(request);
    ComPtr<IACDSessionManager> manager;
    ASSERT_EQ(request->QueryInterface(IID_IACDSessionManager, manager.PutVoid()), Platform::S_OK);
    ASSERT_EQ(manager->FinishInitialization(), Platform::S_OK);
    Bstr requestId;
    ASSERT_EQ(request->get_SessionID(&requestId), Platform::S_OK);
    ComPtr<IACDSessionManager> sessionManager;
    ASSERT_EQ(session_->QueryInterface(IID_IACDSessionManager, sessionManager.PutVoid()), Platform::S_OK);
    ComPtr<IACDDistribution> distribution;
    ASSERT_EQ(sessionManager->Distribute(requestId, distribution.Put()), Platform::S_OK);
    std::optional<PreviewRequest> preview;
    ASSERT_NO_THROW(preview.emplace(distribution.Get())) << Log();

    std::optional<DesktopEvent> added = desktop_->Next(phone, kOnCallAdded);
    ASSERT_TRUE(added) << Log();
    const std::int32_t call = added->args.at(0).I4();
    // The call shown for preview.
    Bstr queueId;
    ASSERT_EQ(personal->get_QueueID(&queueId), Platform::S_OK);
    EXPECT_EQ(WithoutTimes(CDesktopClient::Text(added->args.at(1))), PreviewCallText(requestId, "5550100", queueId, call))
        << Log();

    EXPECT_EQ(desktop_->Call(phone, kPhoneStartDial, {Variant(call)}).hr, Platform::S_OK);
    EXPECT_TRUE(Testing::Eventually([&] { return preview->Decisions() == std::vector<std::string>{"Dial"}; }))
        << ::testing::PrintToString(preview->Decisions());
    // Decided, the preview offers no dialling any more, and the desktop is told so.
    EXPECT_TRUE(Testing::Eventually([&] {
        return desktop_->Call(phone, kPhoneStartDial, {Variant(call)}).code == static_cast<Platform::HRESULT>(0x80041001);
    })) << Log();
    EXPECT_EQ(preview->Decisions(), std::vector<std::string>{"Dial"});
    preview.reset();
    distribution->Finish();
    distribution.Reset();
    request->Close();
}

// Calls placed from her desktop go through the outbound session handler, which the server
// loads with its configured block for the requests of the session type "Outbound": it dials
// the request's number on the dialler's line, out over the callers' trunk and the media
// service to the customer, a sipp answering on a port of its own.
class AgentDeskDiallingTest : public AgentDeskSipTest {
protected:
    // The customer's number starts with the trunk's address, as the dial plan takes numbers
    // out over a trunk (the desktop's number check reads that plan).
    static constexpr const char16_t* kCustomer = u"9005550100";
    // The new request's properties as the desktop gives them: the customer's id and name.
    static constexpr const char16_t* kCustomerProps =
        u"<new_request_props version=\"2\" id=\"\" dn=\"Ada Customer\" url=\"\" priority=\"0\" cust_id=\"c-17\">"
        u"<properties count=\"0\"></properties></new_request_props>";

    void BeforeMediaService() override
    {
        customerPort_ = Testing::FreeLoopbackPort();
        // The media service takes the customer's number to the sipp on that port.
        const msc::reg_record routes =
            msc::node<msc::schema::sip_routes_tag>(msc::node<msc::schema::dialplan_tag>(msc::open_configuration_root()));
        msc::sip_route route;
        route.label = "customer";
        route.dpattern = Bstr(kCustomer).Utf8();
        route.forward_digits = static_cast<std::int32_t>(Bstr(kCustomer).Utf8().size());
        route.forward_extra = false;
        route.session_target = Testing::TestNetwork::Text(Testing::TestNetwork::Second());
        route.session_target_port = customerPort_;
        route.address_context = "pbx.example";
        route.allow_inbound = false;
        msc::save(route, msc::add<msc::schema::sip_routes_tag>(routes, route.label));
    }
    void BeforeStart() override
    {
        center_->ServeDiallerLine(DeskDialler::kLine, DeskDialler::kAddress);
        ASSERT_NO_THROW(dialler_ = std::make_unique<DeskDialler>("sqlite:" + (Platform::StateDir() / "acd.db").string()));
    }
    void AfterStart() override
    {
        // The customer's number goes out over the callers' trunk.
        ComPtr<KELvo::ISwitchboardLine> trunk;
        ASSERT_EQ(center_->Pbx().Pbx().FindLineByName(Bstr(u"Trunk"), trunk.Put()), Platform::S_OK);
        ComPtr<KELvo::IWorkingObjectPool> pool;
        ASSERT_EQ(trunk->QueryInterface(KELvo::IID_IWorkingObjectPool, pool.PutVoid()), Platform::S_OK);
        center_->Pbx().Translator().Route(kCustomer, pool);
        ASSERT_NO_THROW(dialler_->Load(center_->Pbx().Handler().Get(), &center_->Pbx().Manager()));
    }
    void Unload() override
    {
        if (dialler_) dialler_->Unload();
    }
    // sipp answering as the customer.
    Testing::SippScenario Customer() const
    {
        Testing::SippScenario s{.scenario = std::filesystem::path(DESK_SIPP_DIR) / "answer_server.xml",
                                .localPort = customerPort_};
        s.options = {"-i", Testing::TestNetwork::Text(Testing::TestNetwork::Second()), "-mi",
                     Testing::TestNetwork::Text(Testing::TestNetwork::Second())};
        s.timeout = std::chrono::seconds(90);
        return s;
    }
    // The customer answered and her phone rings with the call (the desktop's call id): she
    // answers at the phone and the call is connected (she may hold, hang up and lock it); the
    // connection action's hand-over settles; she hangs up from the desktop, the customer hears
    // the BYE, and the call, not locked, ends and is removed.
    void AnswerAndHangUp(std::uint32_t phone, std::int32_t call, Testing::SippRun& customer)
    {
        PhoneCommand("a");
        EXPECT_TRUE(Traced("Call established")) << phone_->Output();
        std::optional<DesktopEvent> connected = desktop_->Next([&](const DesktopEvent& e) {
            return e.object == phone && e.id == kOnCallStateChanged && e.args.at(0).I4() == call && e.args.at(1).I4() == kConnected;
        });
        ASSERT_TRUE(connected) << Log();
        const std::int32_t connectedOps = connected->args.at(3).I4();
        EXPECT_EQ(connectedOps & (kOpHold | kOpDisconnect | kOpLockable), kOpHold | kOpDisconnect | kOpLockable)
            << std::hex << connectedOps;
        // The connection action gives the connector's hand-over a second of the PBX's clock.
        EXPECT_TRUE(Testing::Eventually([&] {
            center_->Pbx().Clock().advance(std::chrono::milliseconds(500));
            return dialler_->Runs().size() == 3;
        })) << DiallerLog();
        EXPECT_EQ(dialler_->Runs(),
                  (std::vector<std::string>{"dial " + Bstr(kCustomer).Utf8(), "ended 00000000", "connection action 00000000"}));
        EXPECT_EQ(desktop_->Call(phone, kPhoneDisconnect, {Variant(call)}).hr, Platform::S_OK);
        EXPECT_EQ(customer.Wait(), 0) << customer.Report() << DiallerLog() << Log();
        EXPECT_TRUE(desktop_->Next([&](const DesktopEvent& e) {
            return e.object == phone && e.id == kOnCallStateChanged && e.args.at(0).I4() == call &&
                   e.args.at(1).I4() == kDisconnected;
        })) << Log();
        EXPECT_TRUE(desktop_->Next([&](const DesktopEvent& e) {
            return e.object == phone && e.id == kOnCallRemoved && e.args.at(0).I4() == call;
        })) << Log();
    }
    // The request's state (and the ids of the states it may be in) and her session's
    // parties, for a failure's message.
    std::string RequestText(IACDCustomerSession* request)
    {
        std::int32_t state = 0;
        request->get_State(&state);
        std::string text = "\n--- request state " + std::to_string(state) + ", her parties " + std::to_string(Parties());
        for (const char16_t* name : {u"Waiting", u"Initialized", u"Preview", u"Distributed", u"Delayed"}) {
            std::int32_t id = 0;
            distributor_->RegisterCustomState(Bstr(name), ACDObjectsType_CustomerSession, Bstr(), &id);
            text += " " + Bstr(name).Utf8() + "=" + std::to_string(id);
        }
        return text + "\n";
    }
    // The call her phone is offered once the customer answered: the desktop's call goes on
    // ringing, or, when its controls had all gone before her phone's call reported, the
    // request is seen again as a new call (a higher id) whose pcall is the golden text
    // given with its call id put in for "@ID@". The offered call's id.
    std::int32_t OfferedCall(std::uint32_t phone, std::int32_t call, const std::string& golden)
    {
        std::optional<DesktopEvent> offered = desktop_->Next([&](const DesktopEvent& e) {
            if (e.object != phone) return false;
            if (e.id == kOnCallAdded) return CDesktopClient::Text(e.args.at(1)).find(" state=\"1\" ") != std::string::npos;
            return e.id == kOnCallStateChanged && e.args.at(0).I4() >= call && e.args.at(1).I4() == 1;
        });
        EXPECT_TRUE(offered) << Log();
        if (!offered) return 0;
        const std::int32_t id = offered->args.at(0).I4();
        if (offered->id == kOnCallAdded) {
            EXPECT_GT(id, call);
            std::string text = golden;
            text.replace(text.find("@ID@"), 4, std::to_string(id));
            EXPECT_EQ(WithoutTimes(CDesktopClient::Text(offered->args.at(1))), text) << Log();
        } else {
            EXPECT_EQ(offered->args.at(3).I4(), kOpDisconnect | kOpLockable) << std::hex << offered->args.at(3).I4();
        }
        return id;
    }
    // The pcall of the request as her phone is offered it: ringing, its one party the
    // customer's leg (the number dialled, no name given by the far end); she may hang up and
    // lock it. "@ID@" stands for the call id.
    std::string OfferedText(const Bstr& requestId, const Bstr& queueId, const std::string& head, std::int32_t priority) const
    {
        return "<pcall version=\"2\" id=\"" + requestId.Utf8() + "\" " + head + " queue=\"" + queueId.Utf8() +
               "\" priority=\"" + std::to_string(priority) + "\" incoming=\"0\" url=\"\" party_numbers=\"" +
               Bstr(kCustomer).Utf8() + "\" party_names=\"\" op_mask=\"" + std::to_string(kOpDisconnect | kOpLockable) +
               "\" state=\"1\" parties=\"1\" call_id=\"@ID@\" call_type=\"0\"/>";
    }
    std::string DiallerLog() const
    {
        std::string text = "\n--- dialler\n";
        for (const std::string& line : dialler_->Runs()) text += line + "\n";
        for (const auto& [number, result] : dialler_->Attempts()) text += "attempt " + number + " " + result + "\n";
        return text;
    }

    std::unique_ptr<DeskDialler> dialler_;
    std::uint16_t customerPort_ = 0;
};

// PlaceCall from her desktop: the request of her personal queue reaches "Waiting" once the
// handler has it, she takes it, and the handler dials it; the customer answers, the call is
// connected to her phone, which she answers, and the desktop hears the call added, connected
// and its party; she hangs up from the desktop and the customer hears the BYE.
TEST_F(AgentDeskDiallingTest, ACallPlacedFromTheDesktopIsDialledAnsweredAndHungUp)
{
    ASSERT_FALSE(HasFatalFailure());
    const std::uint32_t agent = SignOn();
    ASSERT_NE(agent, 0u);
    const std::uint32_t phone = OpenPhone(agent);
    ASSERT_NE(phone, 0u);
    FindSession();
    ASSERT_FALSE(HasFatalFailure());
    Testing::SippRun customer(Customer());
    ASSERT_TRUE(Testing::Eventually(
        [&] { return Testing::TestNetwork::UdpBound(Testing::TestNetwork::Second(), customerPort_); }))
        << customer.Report();

    // The facade waits for the request on the PBX's clock, which only the case moves: a
    // request that never reaches "Waiting" is let go after its 10 s.
    auto placing = std::async(std::launch::async, [&] {
        return desktop_->Call(phone, kPhonePlaceCall,
                              {Variant(Bstr(kCustomer)), Variant(Bstr(kCustomerProps)), Variant().SetBool(false)});
    });
    if (placing.wait_for(std::chrono::seconds(30)) != std::future_status::ready)
        center_->Pbx().Clock().advance(std::chrono::seconds(11));
    const DesktopResult placed = placing.get();
    ASSERT_EQ(placed.hr, Platform::S_OK) << std::hex << placed.code << " " << placed.description << DiallerLog() << Log();

    ComPtr<IACDCustomerSessionCollection> parties;
    ComPtr<IACDCustomerSession> request;
    ASSERT_TRUE(Testing::Eventually([&] {
        std::int32_t n = 0;
        return session_->get_Parties(parties.Put()) == Platform::S_OK && parties && parties->get_Count(&n) == Platform::S_OK &&
               n == 1 && parties->get_Item(0, request.Put()) == Platform::S_OK && request;
    })) << "she did not take the request" << Log();
    Bstr requestId;
    ASSERT_EQ(request->get_SessionID(&requestId), Platform::S_OK);
    ComPtr<IACDQueue> personal;
    ASSERT_EQ(ann_->get_PersonalQueue(personal.Put()), Platform::S_OK);
    Bstr personalId;
    ASSERT_EQ(personal->get_QueueID(&personalId), Platform::S_OK);

    // While the handler dials, the desktop has the call: the request as her desktop made it
    // (its name and customer id, the numbers text as its address, priority 0), of her
    // personal queue, outgoing, dialling the customer (its one party), which she may cancel;
    // she may lock it. (The distributor may hand her the request itself as it takes it,
    // before her TakeCall: seen again, the call has the next id.)
    const std::string head = "dn=\"Ada Customer\" address=\"9005550100\" kind=\"Outbound\" cust_id=\"c-17\"";
    std::optional<DesktopEvent> added = desktop_->Next(phone, kOnCallAdded);
    ASSERT_TRUE(added) << DiallerLog() << Log();
    const std::int32_t call = added->args.at(0).I4();
    EXPECT_EQ(WithoutTimes(CDesktopClient::Text(added->args.at(1))),
              "<pcall version=\"2\" id=\"" + requestId.Utf8() + "\" " + head + " queue=\"" + personalId.Utf8() +
                  "\" priority=\"0\" incoming=\"0\" url=\"\" party_numbers=\"9005550100\" party_names=\"\" op_mask=\"" +
                  std::to_string(kOpCancelDial | kOpLockable) + "\" state=\"" + std::to_string(kDialing) +
                  "\" parties=\"1\" call_id=\"" + std::to_string(call) + "\" call_type=\"0\"/>")
        << Log();

    // The customer answers; her connector rings her phone with the customer's call.
    ASSERT_TRUE(Traced("INVITE sip:7301")) << customer.Report() << DiallerLog() << Log() << phone_->Output();
    EXPECT_EQ(dialler_->Attempts(), (std::vector<std::pair<std::string, std::string>>{{"9005550100", "Online"}})) << DiallerLog();
    const std::int32_t offered = OfferedCall(phone, call, OfferedText(requestId, personalId, head, 0));
    ASSERT_NE(offered, 0);
    ASSERT_NO_FATAL_FAILURE(AnswerAndHangUp(phone, offered, customer));
    request->Close();
}

// A preview request of her personal queue, handed to her by the distributor once the handler
// has it: the handler shows it to her (the desktop hears the call in the preview state with
// the dialling operations), and when she starts the dial from the desktop the handler dials
// it; the customer answers, her phone rings with the call, and she works it to its end.
TEST_F(AgentDeskDiallingTest, APreviewRequestIsDialledByTheHandlerOnceTheDesktopStartsTheDial)
{
    ASSERT_FALSE(HasFatalFailure());
    const std::uint32_t agent = SignOn();
    ASSERT_NE(agent, 0u);
    const std::uint32_t phone = OpenPhone(agent);
    ASSERT_NE(phone, 0u);
    FindSession();
    ASSERT_FALSE(HasFatalFailure());
    Testing::SippRun customer(Customer());
    ASSERT_TRUE(Testing::Eventually(
        [&] { return Testing::TestNetwork::UdpBound(Testing::TestNetwork::Second(), customerPort_); }))
        << customer.Report();

    ComPtr<IACDQueue> personal;
    ASSERT_EQ(ann_->get_PersonalQueue(personal.Put()), Platform::S_OK);
    Bstr personalId;
    ASSERT_EQ(personal->get_QueueID(&personalId), Platform::S_OK);
    // Ready, she is given her queue's requests.
    std::int32_t ready = 0;
    ASSERT_EQ(personal->get_AgentAvailableStatus(&ready), Platform::S_OK);
    ASSERT_EQ(ann_->put_State(ready), Platform::S_OK);
    ASSERT_EQ(personal->put_DistributionLimit(10), Platform::S_OK);
    const std::u16string previewSettings = DeskDialler::PreviewSettings();
    ComPtr<IACDCustomerSession> request = OpenPersonalRequest(personal.Get(), kCustomer, previewSettings.c_str());
    ASSERT_TRUE(request);
    Bstr requestId;
    ASSERT_EQ(request->get_SessionID(&requestId), Platform::S_OK);

    // Shown for preview: the request at the distributor's middle priority (the campaign's
    // initial priority is the same), outgoing, to the number it is to dial; no party yet; the
    // dialling operations (start, cancel, postpone) and the lock.
    std::optional<DesktopEvent> added = desktop_->Next(phone, kOnCallAdded);
    ASSERT_TRUE(added) << DiallerLog() << RequestText(request.Get()) << Log();
    const std::int32_t call = added->args.at(0).I4();
    EXPECT_EQ(WithoutTimes(CDesktopClient::Text(added->args.at(1))),
              PreviewCallText(requestId, Bstr(kCustomer).Utf8(), personalId, call))
        << Log();
    EXPECT_TRUE(dialler_->Runs().empty()) << "dialled before she decided" << DiallerLog();

    // She starts the dial: the handler dials, the customer answers, and her phone rings.
    // (The call's operations may change while the dialling control and her phone's control
    // report in turn: the dial is started once the call offers it.)
    DesktopResult started;
    EXPECT_TRUE(Testing::Eventually([&] {
        started = desktop_->Call(phone, kPhoneStartDial, {Variant(call)});
        return started.hr == Platform::S_OK;
    }, std::chrono::seconds(20))) << std::hex << started.code << " " << started.description << Log();
    ASSERT_TRUE(Traced("INVITE sip:7301")) << customer.Report() << DiallerLog() << Log() << phone_->Output();
    EXPECT_EQ(dialler_->Attempts(), (std::vector<std::pair<std::string, std::string>>{{Bstr(kCustomer).Utf8(), "Online"}}))
        << DiallerLog();
    // Decided, the call goes on as the one her phone is offered.
    const std::int32_t dialled =
        OfferedCall(phone, call, OfferedText(requestId, personalId, "dn=\"\" address=\"" + Bstr(kCustomer).Utf8() +
                                                                           "\" kind=\"Outbound\" cust_id=\"\"",
                                             50));
    ASSERT_NE(dialled, 0);
    ASSERT_NO_FATAL_FAILURE(AnswerAndHangUp(phone, dialled, customer));
    request->Close();
}

} // namespace
} // namespace KELvo::Acd::Desk::Tests
