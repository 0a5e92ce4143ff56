// A progressive campaign in real time through the SIP endpoint and the media processor: the
// campaign manager's requests dialled by the outbound session handler over SIP trunks of the
// media service to sipp as the called parties (Testing/OutboundCampaignFixture.h over SIP,
// Testing/OutboundSipFixture.h for the service's routes and the trunks' channels), the
// answered calls judged by the answering-machine detection over the audio sipp sends and
// handed to the campaign's two agents at their phones, who answer by lifting the handset.
// The PBX's virtual clock (the dialler's, the distributor's and the agents' timers) follows
// the machine's clock here. Everything runs on a network of the program's own, as root.
//
// Bounds: 20 requests, each number dialled once (20 calls: the redial times lie hours ahead);
// every sipp ends after its calls or after 240 s, and the campaign is given 180 s of wall time
// to place them all and finish the answered ones (about 35 s when the machine is idle; the
// whole case about 50 s).
#include "Components/Acd/Outbound/OutDialer/OutboundSettings.h"
#include "Components/Acd/Outbound/OutDialer/tests/OutboundCampaignCase.h"
#include "Components/Acd/QueueEngine/QueueEngine.h"
#include "Platform/Base/StateRoot.h"
#include "Platform/Com/ClassRegistry.h"
#include "Platform/Fiber/Runtime.h"
#include "Platform/Registry/Key.h"
#include "Testing/MediaServiceSettings.h"
#include "Testing/OutboundCampaignFixture.h"
#include "Testing/OutboundSipFixture.h"
#include "Testing/SippRunner.h"
#include "Testing/TestNetwork.h"
#include "Testing/VoxcoreProcess.h"
#include "Testing/Wait.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <map>
#include <optional>
#include <set>

namespace KELvo::Outbound::Tests {
namespace {

::Testing::TestNetwork network;

using namespace std::chrono_literals;
using namespace KELvo::Acd;
using Platform::Bstr;
using Platform::ComPtr;
using Platform::S_OK;
using Platform::Variant;

// What the far end of a number does: answers and talks (one second of speech, then silence),
// declines as busy, or rings until the caller gives up.
enum class FarEnd { Answer, Busy, NoAnswer };
constexpr std::array<FarEnd, 3> kFarEnds{FarEnd::Answer, FarEnd::Busy, FarEnd::NoAnswer};

constexpr std::size_t kRequests = 20;
constexpr std::int32_t kNoAnswerTimeout = 5;      // seconds of ringing
constexpr std::int32_t kBusyRedial = 3600;        // seconds
constexpr std::int32_t kNoAnswerRedial = 7200;    // seconds

std::u16string TwoDigits(std::size_t n)
{
    return std::u16string{char16_t(u'0' + n / 10), char16_t(u'0' + n % 10)};
}

// The n-th request's trunk ("Trunk01" at "9401") and number ("9401555"), and its far end.
struct Customer {
    std::u16string trunk, address, number;
    FarEnd far;
    ComPtr<ZEZOutboundCampaignRequest> request;
};

std::vector<Customer> Customers()
{
    std::vector<Customer> all;
    for (std::size_t i = 0; i < kRequests; ++i) {
        const std::u16string address = u"94" + TwoDigits(i + 1);
        all.push_back({u"Trunk" + TwoDigits(i + 1), address, address + u"555", kFarEnds[i % kFarEnds.size()], {}});
    }
    return all;
}

std::vector<std::string> Fields(const std::string& text)
{
    std::vector<std::string> fields;
    for (std::size_t at = 0;;) {
        const std::size_t semi = text.find(';', at);
        fields.push_back(text.substr(at, semi - at));
        if (semi == std::string::npos) break;
        at = semi + 1;
    }
    return fields;
}

class OutboundSipCampaignTest : public ::testing::Test {
protected:
    static ::Testing::CampaignOverSip OverSip()
    {
        ::Testing::CampaignOverSip sip;
        for (const Customer& c : Customers()) sip.trunks.emplace_back(c.trunk, c.address);
        sip.detection.answeringMachine = true;
        return sip;
    }

    void SetUp() override
    {
        ASSERT_FALSE(::Testing::SippPath().empty()) << "sipp is not installed (Debian package sip-tester)";
        ASSERT_NO_THROW(fixture.emplace(CampaignModules(), OverSip()));
        ASSERT_EQ(Platform::RegisterModule(VOXCORE_BRIDGE_MODULE), S_OK);
        ASSERT_EQ(Platform::Fiber::Start(), S_OK);
        fiberStarted_ = true;
    }
    void TearDown() override
    {
        far_.clear();
        // A connection kept would hold the distributor past the fixture.
        connection = nullptr;
        // The PBX unloads the provider while the service still runs.
        fixture.reset();
        if (voxcore_) EXPECT_EQ(voxcore_->Stop(), 0) << voxcore_->Errors();
        voxcore_.reset();
        if (fiberStarted_) Platform::Fiber::Stop();
    }

    // The media service with a route per number to the sipp of its far end; then the call
    // center, the dialler and the campaign manager, the numbers routed to their trunks, whose
    // channels are in service before anything is dialled.
    void Start(const std::vector<Customer>& customers)
    {
        for (FarEnd f : kFarEnds) farPorts_[f] = ::Testing::FreeLoopbackPort();
        const std::uint16_t sipPort = ::Testing::FreeLoopbackPort();
        ::Testing::WriteMediaServiceSip(sipPort, true, ::Testing::TestNetworkRtpRanges(),
                                        {::Testing::TestNetwork::Text(::Testing::TestNetwork::First())});
        for (const Customer& c : customers)
            ::Testing::OutboundSipFixture::RouteToFarEnd(Bstr(c.trunk).Utf8(), Bstr(c.number).Utf8(), c.number.size(),
                                                         farPorts_[c.far]);
        voxcore_.emplace(VOXCORE_PROGRAM);
        ASSERT_TRUE(voxcore_->Start()) << voxcore_->Errors();
        ASSERT_NO_THROW(fixture->Start()) << fixture->Log();
        std::vector<std::u16string> trunks;
        for (const Customer& c : customers) {
            ASSERT_NO_THROW(::Testing::OutboundSipFixture::RouteToLine(fixture->Center().Pbx(), c.number, c.trunk));
            trunks.push_back(c.trunk);
        }
        const std::vector<std::u16string> missing =
            ::Testing::OutboundSipFixture::WaitForFreeChannels(fixture->Center().Pbx().Pbx(), trunks);
        ASSERT_TRUE(missing.empty()) << Bstr(missing[0]).Utf8() << " lends no channel" << Log();
        connection = fixture->Connection();
        ASSERT_TRUE(connection);
        last_ = std::chrono::steady_clock::now();
    }
    // sipp as every far end of that kind, bound to its port before it is dialled.
    void StartFarEnd(FarEnd f, int calls)
    {
        std::filesystem::path scenario;
        const std::filesystem::path media = std::filesystem::path(SIPP_SCENARIO_DIR);
        if (f == FarEnd::Busy) scenario = media / "invite_busy_server.xml";
        if (f == FarEnd::NoAnswer) scenario = media / "invite_ring_cancel_server.xml";
        if (f == FarEnd::Answer) {
            std::string errors;
            const std::vector<std::uint8_t> audio = ::Testing::OutboundSipFixture::AlawAudio(
                {"synth", "1", "pinknoise", "vol", "0.5", "pad", "0", "3"}, &errors);
            ASSERT_FALSE(audio.empty()) << "sox: " << errors;
            const std::filesystem::path dir = Platform::StateDir();
            ::Testing::OutboundSipFixture::WriteRtpPcap(dir / "person.pcap", audio);
            scenario = ::Testing::OutboundSipFixture::ScenarioWithAudio(
                std::filesystem::path(OUTDIALER_SIPP_DIR) / "answer_playing_server.xml", dir / "person.pcap",
                dir / "person.xml");
        }
        ::Testing::SippScenario s{.scenario = scenario, .localPort = farPorts_[f], .calls = calls};
        s.options = {"-i", ::Testing::TestNetwork::Text(::Testing::TestNetwork::Second()), "-mi",
                     ::Testing::TestNetwork::Text(::Testing::TestNetwork::Second())};
        s.timeout = 240s;
        far_[f] = std::make_unique<::Testing::SippRun>(s);
        ASSERT_TRUE(::Testing::Eventually(
            [&] { return ::Testing::TestNetwork::UdpBound(::Testing::TestNetwork::Second(), farPorts_[f]); }))
            << far_[f]->Report();
    }

    // The virtual clock catches up with the machine's, 10 ms or more at a time (each move
    // wakes every waiter on the clock).
    void Tick()
    {
        const auto now = std::chrono::steady_clock::now();
        const auto by = std::chrono::duration_cast<std::chrono::milliseconds>(now - last_);
        if (by < 10ms) return;
        fixture->Clock().advance(by);
        last_ += by;
    }
    // Her phone's one call is connected in a hub with a customer's connected call on a trunk.
    static bool TalksToATrunk(CInternalLine* phone)
    {
        ComPtr<ISwitchboardCalls> calls;
        ComPtr<ISwitchboardCall> call;
        std::int32_t count = 0;
        CCR_STATE state{};
        if (phone->get_Calls(calls.Put()) != S_OK || calls->get_Count(&count) != S_OK || count != 1 ||
            calls->get_Item(0, call.Put()) != S_OK || call->get_State(&state) != S_OK || state != CCR_STATE_CONNECTED)
            return false;
        ComPtr<ISwitchboardCallHub> hub;
        ComPtr<ISwitchboardCalls> parties;
        if (call->get_CallHub(hub.Put()) != S_OK || !hub || hub->get_Calls(parties.Put()) != S_OK ||
            parties->get_Count(&count) != S_OK)
            return false;
        for (std::int32_t i = 0; i < count; ++i) {
            ComPtr<ISwitchboardCall> party;
            ComPtr<ISwitchboardLine> line;
            Bstr name;
            if (parties->get_Item(i, party.Put()) == S_OK && party->get_Parent(line.Put()) == S_OK && line &&
                line->get_Name(&name) == S_OK && name.View().starts_with(u"Trunk"))
                return party->get_State(&state) == S_OK && state == CCR_STATE_CONNECTED;
        }
        return false;
    }
    static bool Idle(CInternalLine* phone)
    {
        ComPtr<ISwitchboardCalls> calls;
        std::int32_t count = -1;
        return phone->get_Calls(calls.Put()) == S_OK && calls->get_Count(&count) == S_OK && count == 0;
    }
    void Hook(CInternalLine* phone, bool offHook)
    {
        ::Testing::SwitchboardScenario& pbx = fixture->Center().Pbx();
        EXPECT_EQ(pbx.ProviderControl().RaiseHookState(pbx.StationOf(phone), offHook), S_OK);
    }
    // The agent's session at her phone, available, and ready in the campaign's queue.
    ComPtr<IACDAgentSession> OpenReadyDesk(const char16_t* login, const char16_t* queueId)
    {
        ComPtr<IACDAgent> agent;
        ComPtr<IACDAgentSession> desk;
        EXPECT_EQ(connection->GetAgentByLoginName(Bstr(login), agent.Put()), S_OK);
        if (!agent) return nullptr;
        EXPECT_EQ(agent->OpenAgentSession(Bstr(u"Phone"), Bstr(), Platform::VARIANT_FALSE, desk.Put()), S_OK);
        if (!desk) return nullptr;
        Platform::VARIANT_BOOL available = Platform::VARIANT_FALSE;
        EXPECT_TRUE(::Testing::Eventually([&] {
            return desk->get_IsAvailableForDistribution(&available) == S_OK && available != Platform::VARIANT_FALSE;
        }, 20s)) << "the idle agent takes calls";
        ComPtr<IACDQueue> queue;
        EXPECT_EQ(connection->GetQueueByID(Bstr(queueId), queue.Put()), S_OK);
        std::int32_t ready = 0;
        if (queue) EXPECT_EQ(queue->get_AgentAvailableStatus(&ready), S_OK);
        EXPECT_EQ(agent->put_State(ready), S_OK);
        return desk;
    }
    // Closes her session once her time after the call has passed (it stays open while she is
    // on a call or in wrap-up), the clock following the machine's.
    bool CloseAfterTheCall(IACDAgentSession* desk)
    {
        return ::Testing::Eventually([&] {
            Tick();
            return desk->Close() == S_OK;
        }, 120s);
    }
    std::string Log()
    {
        std::string text = "\n--- media service\n" + (voxcore_ ? voxcore_->Output() + voxcore_->Errors() : std::string());
        for (auto& [f, run] : far_)
            if (run) text += "\n--- sipp " + std::to_string(static_cast<int>(f)) + "\n" + run->Report();
        return text + (fixture ? fixture->Log() : std::string());
    }

    std::optional<::Testing::OutboundCampaignFixture> fixture;
    ComPtr<IACDConnection> connection;

private:
    bool fiberStarted_ = false;
    std::optional<::Testing::VoxcoreProcess> voxcore_;
    std::map<FarEnd, std::uint16_t> farPorts_;
    std::map<FarEnd, std::unique_ptr<::Testing::SippRun>> far_;
    std::chrono::steady_clock::time_point last_;

protected:
    bool FarEndsDone()
    {
        for (auto& [f, run] : far_)
            if (run->Wait() != 0) {
                ADD_FAILURE() << "sipp as the far end " << static_cast<int>(f) << " failed" << Log();
                return false;
            }
        return true;
    }
};

// Twenty requests, one number each on a trunk of its own, a third each answered by a person
// (speech, then silence), busy, or ringing until the no-answer time-out, dialled by a
// progressive campaign for two agents. Every number is dialled once: the answered calls are
// judged a person (the detection's recording of each lies in "Human", named by the request),
// handed over, and reach an agent who lifts her handset and talks to the customer until she
// hangs up; the busy and unanswered numbers are booked in "AttemptsData" and due again after
// their redial times; no answered request is booked as an attempt.
TEST_F(OutboundSipCampaignTest, AProgressiveCampaignReachesTwoAgentsAndBooksBusyAndUnansweredNumbers)
{
    ASSERT_FALSE(HasFatalFailure());
    auto ann = fixture->AddAgentAtPhone("ann", u"301");
    auto bob = fixture->AddAgentAtPhone("bob", u"302");
    const std::filesystem::path records = Platform::StateDir() / "amd";
    Platform::Registry::Key key;
    ASSERT_EQ(Platform::Registry::Key::Root(Platform::Registry::RootKey::LocalMachine).Create(kOutboundKeyPath, key), 0);
    ASSERT_EQ(key.SetString("AnsweringMachineDetectionRecordsPath", records.string()), 0);
    std::vector<Customer> customers = Customers();
    Start(customers);
    ASSERT_FALSE(HasFatalFailure());
    std::map<FarEnd, int> calls;
    for (const Customer& c : customers) ++calls[c.far];
    for (FarEnd f : kFarEnds) {
        StartFarEnd(f, calls[f]);
        ASSERT_FALSE(HasFatalFailure());
    }

    ComPtr<ZEZOutboundCampaign> campaign;
    ASSERT_EQ(fixture->Planner().AddCampaign(Bstr(u"Spring"), Bstr(u"Spring"), campaign.Put()), S_OK) << Log();
    ComPtr<ZEZOutboundCampaignProperties> settings;
    ASSERT_EQ(campaign->get_Properties(settings.Put()), S_OK);
    ASSERT_EQ(settings->put_DialingMode(OCM_DM_PROGRESSIVE), S_OK);
    ASSERT_EQ(settings->put_NoAnswerTimeout(kNoAnswerTimeout), S_OK);
    ASSERT_EQ(settings->put_BusyRedialTimeout(kBusyRedial), S_OK);
    ASSERT_EQ(settings->put_NoAnswerRedialTimeout(kNoAnswerRedial), S_OK);
    ASSERT_EQ(settings->ApplyChanges(), S_OK) << Log();
    for (const char16_t* login : {u"ann", u"bob"}) {
        // The distributor knows an agent of its database once she is asked for.
        ComPtr<IACDAgent> agent;
        ASSERT_EQ(connection->GetAgentByLoginName(Bstr(login), agent.Put()), S_OK);
        ASSERT_EQ(campaign->AddAgent(Bstr(login)), S_OK) << Log();
    }
    ASSERT_EQ(campaign->put_SimultaneousCallsLimit(2), S_OK);
    for (std::size_t i = 0; i < customers.size(); ++i) {
        ASSERT_EQ(campaign->AddRequest(Bstr(customers[i].number), Bstr(u"c" + TwoDigits(i + 1)),
                                       Bstr(u"Customer " + TwoDigits(i + 1)), customers[i].request.Put()),
                  S_OK)
            << Log();
        ASSERT_EQ(customers[i].request->ApplyChanges(), S_OK);
    }
    // They are ready before the campaign starts: a state set while a first call is offered
    // would take the offer back.
    auto annDesk = OpenReadyDesk(u"ann", u"Spring");
    auto bobDesk = OpenReadyDesk(u"bob", u"Spring");
    ASSERT_TRUE(annDesk && bobDesk);
    ASSERT_EQ(campaign->Start(), S_OK);

    // The agents: a ringing phone is lifted once the hand-over of another answered call is
    // done (the offer is then with her connector), and hung up once she talks to the customer.
    struct Agent {
        ComPtr<CInternalLine> phone;
        bool offHook = false;
        int talked = 0;
    };
    std::array<Agent, 2> agents{Agent{ann}, Agent{bob}};
    const auto handedOver = [&] {
        int n = 0;
        for (const auto& [number, result] : fixture->Attempts()) n += result == "Online";
        return n;
    };
    int lifted = 0;
    const int answered = calls[FarEnd::Answer];
    const bool placed = ::Testing::Eventually([&] {
        Tick();
        for (Agent& a : agents) {
            if (!a.offHook && Rings(a.phone.Get()) && lifted < handedOver()) {
                Hook(a.phone.Get(), true);
                a.offHook = true;
                ++lifted;
            } else if (a.offHook && TalksToATrunk(a.phone.Get())) {
                Hook(a.phone.Get(), false);
                a.offHook = false;
                ++a.talked;
            }
        }
        return fixture->Attempts().size() == customers.size() && agents[0].talked + agents[1].talked == answered &&
               Idle(ann.Get()) && Idle(bob.Get());
    }, 180s);
    ASSERT_TRUE(placed) << "lifted " << lifted << ", talked " << agents[0].talked << " and " << agents[1].talked
                        << ", attempts " << ::testing::PrintToString(fixture->Attempts()) << Log();
    EXPECT_TRUE(FarEndsDone());
    // Both agents took calls.
    EXPECT_GT(agents[0].talked, 0);
    EXPECT_GT(agents[1].talked, 0);

    // Every number dialled once, with the result and the connection action's branch of its far end.
    {
        std::vector<std::string> dialled = fixture->Dialled();
        std::sort(dialled.begin(), dialled.end());
        EXPECT_EQ(std::adjacent_find(dialled.begin(), dialled.end()), dialled.end())
            << "a number dialled twice: " << ::testing::PrintToString(dialled);
    }
    std::map<std::string, std::string> results;
    for (const auto& [number, result] : fixture->Attempts()) EXPECT_TRUE(results.emplace(number, result).second) << number;
    std::map<std::string, std::int32_t> branches;
    for (const auto& [number, branch] : fixture->ConnectionBranches()) branches.emplace(number, branch);
    const std::map<FarEnd, std::pair<std::string, std::int32_t>> expected{
        {FarEnd::Answer, {"Online", 0}}, {FarEnd::Busy, {"Busy", 2}}, {FarEnd::NoAnswer, {"No Answer", 1}}};
    // The detection's recordings: one per answered request, every one a person's.
    std::set<std::string> human;
    std::vector<std::string> others;
    ASSERT_TRUE(std::filesystem::is_directory(records)) << "no recording of the detection" << Log();
    for (const auto& folder : std::filesystem::directory_iterator(records))
        for (const auto& file : std::filesystem::directory_iterator(folder.path())) {
            const std::string name = file.path().filename().string();
            if (folder.path().filename() == "Human")
                human.insert(name);
            else
                others.push_back(folder.path().filename().string() + "/" + name);
        }
    EXPECT_TRUE(others.empty()) << ::testing::PrintToString(others);
    EXPECT_EQ(human.size(), static_cast<std::size_t>(answered)) << ::testing::PrintToString(human);

    for (const Customer& c : customers) {
        const std::string number = Bstr(c.number).Utf8();
        SCOPED_TRACE(number);
        EXPECT_EQ(results[number], expected.at(c.far).first);
        EXPECT_EQ(branches[number], expected.at(c.far).second);
        Variant data;
        Bstr id;
        ASSERT_EQ(c.request->get_RequestID(&id), S_OK);
        const Platform::HRESULT read = c.request->get_Property(Bstr(u"AttemptsData"), &data);
        const std::string text = read == S_OK && data.Type() == Platform::VT_BSTR ? Bstr(data.Str()).Utf8() : "";
        Platform::DATE next = 0;
        EXPECT_EQ(c.request->get_NextAttemptDate(&next), S_OK);
        if (c.far == FarEnd::Answer) {
            // Judged a person from its recording, named by the request; no attempt booked.
            const std::string tail = "_" + id.Utf8() + ".wav";
            EXPECT_EQ(std::count_if(human.begin(), human.end(),
                                    [&](const std::string& name) { return name.ends_with(tail); }),
                      1)
                << ::testing::PrintToString(human);
            EXPECT_EQ(text, "") << "read " << std::hex << read;
            continue;
        }
        // "v2", the date, the twelve counters (no answer, busy, then the other four results),
        // the last result: one busy (1) or one no answer (0), today.
        const std::vector<std::string> fields = Fields(text);
        ASSERT_EQ(fields.size(), 15u) << text;
        EXPECT_EQ(fields[0], "v2");
        const std::vector<std::string> busy{"0", "0", "1", "1", "0", "0", "0", "0", "0", "0", "0", "0", "1"};
        const std::vector<std::string> unanswered{"1", "1", "0", "0", "0", "0", "0", "0", "0", "0", "0", "0", "0"};
        EXPECT_EQ(std::vector<std::string>(fields.begin() + 2, fields.end()), c.far == FarEnd::Busy ? busy : unanswered)
            << text;
        const double redial = c.far == FarEnd::Busy ? kBusyRedial : kNoAnswerRedial;
        EXPECT_NEAR(next, std::stod(fields[1]) + redial / 86400, 1e-6) << text;
    }
    if (HasFailure()) ADD_FAILURE() << "what the run wrote:" << Log();

    EXPECT_TRUE(CloseAfterTheCall(annDesk.Get())) << Log();
    EXPECT_TRUE(CloseAfterTheCall(bobDesk.Get())) << Log();
}

} // namespace
} // namespace KELvo::Outbound::Tests
