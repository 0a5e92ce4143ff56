// Voice requests called to an agent at her SIP phone, end to end on the call center
// (Testing/CallCenterFixture.h): the installed player and recorder scenarios are stored for the
// lines "ACDPromptPlayer" and "ACDPromptRecorder", the relay is loaded over the PBX and the
// handler, and Ann works at her SIP phone (7301), a baresip registered with the media service
// program. Once the distributor hands her a request, the relay calls her phone set from the
// player or recorder line with the request in the call's data; the set's stub invites her phone
// through the service, showing whom the message is from, and the line's scenario runs on that
// call. Everything runs on a network of the program's own, as root.
#include "Components/Acd/QueueEngine/QueueEngine.h"
#include "Components/Acd/VoiceMail/VoicemailRelay/Relay.h"
#include "Components/Common/Module/CounterBlock.h"
#include "Components/Switchboard/Switchboard_MSP/MspCounters.h"
#include "Components/Switchboard/Model/KELvoSwitchboard.h"
#include "Platform/Base/StateRoot.h"
#include "Platform/Com/ClassRegistry.h"
#include "Platform/Media/G711.h"
#include "Platform/Media/Wave.h"
#include "Testing/CallCenterFixture.h"
#include "Testing/EventLogText.h"
#include "Testing/RtpPcap.h"
#include "Testing/RunProgram.h"
#include "Testing/SipCallCenter.h"
#include "Testing/SipPeer/BaresipRun.h"
#include "Testing/SipPeer/PacketCapture.h"
#include "Testing/SippRunner.h"
#include "Testing/SoxStat.h"
#include "Testing/TempDirectory.h"
#include "Testing/TestNetwork.h"
#include "Testing/Wait.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <csignal>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace KELvo::Acd::VoiceMail {
namespace {

Testing::TestNetwork network;

using Platform::Bstr;
using Platform::ComPtr;
using Platform::Variant;

class VoicemailSipTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        center_.emplace(Testing::CallCenterModules{{KELVO_FLOW_BLOCKS_MODULE, KELVO_CALL_CONTROL_MODULE,
                                                    KELVO_QUEUE_BLOCKS_MODULE, KELVO_SCRIPTING_MODULE,
                                                    KELVO_VOICEMAIL_RELAY_MODULE, KELVO_CALL_EVENT_FILTERS_MODULE},
                                                   KELVO_CALLEVENTHUB_MODULE,
                                                   KELVO_PROPERTY_SET_MODULE,
                                                   KELVO_LOOM_MODULE,
                                                   KELVO_QUEUE_SCENARIO});
        sip_.emplace(VOXCORE_PROGRAM);
        ASSERT_EQ(sip_->LoadProvider(VOXCORE_BRIDGE_MODULE), Platform::S_OK);
        // Ann at her SIP phone; the player knows her call by its line's owner, her phone set,
        // on the media-server provider too when its hubs are the PBX's.
        if (mediaServerHubs_) center_->UseMediaServerHubs(true);
        center_->AddAgentAtSipPhone("ann", u"7301");
        LmLineInfo set{};
        set.Kind = LMLK_INTERNAL_LINE;
        set.strLineId = Bstr(u"Proxy37301");
        center_->Pbx().Locator().AddLine(set);
        center_->Pbx().Locator().SetOwner(u"Proxy37301", u"U-ann");
        center_->ServePlayerLine(KELVO_PLAYER_SCENARIO);
        center_->ServeRecorderLine(KELVO_RECORDER_SCENARIO);
        if (voiceMessageLine_) {
            // Callers from outside reach the voice message line, which records into the state
            // root's recordings folder and puts what it recorded into the queue.
            recordings_ = Platform::StateDir() / "recordings";
            std::filesystem::create_directories(recordings_);
            center_->RouteCallersOverSip(Testing::CallCenterFixture::kVoiceMessageAddress);
            center_->ServeVoiceMessageLine(KELVO_VOICE_MESSAGE_SCENARIO, recordings_);
        }

        sip_->WriteSettings(true, Testing::SipCallCenter::Numbers(center_->SipPhones()));
        ASSERT_TRUE(sip_->StartService()) << sip_->Service().Errors();
        center_->Start();
        center_->LoadVoicemailRelay();
        player_ = center_->FindLine(u"ACDPromptPlayer");
        ASSERT_TRUE(player_);

        // The message: a second of a tone, in a file below the state root, where requests' files are.
        message_ = Platform::StateDir() / "voice" / "message.wav";
        std::filesystem::create_directories(message_.parent_path());
        std::vector<std::int16_t> tone(8000);
        for (std::size_t i = 0; i < tone.size(); ++i) tone[i] = std::int16_t(i % 16 < 8 ? 4000 : -4000);
        std::string error;
        ASSERT_TRUE(Platform::Media::WriteWave(
            message_, Platform::Media::WaveAudio::FromLinear(tone, Platform::Media::WaveEncoding::Pcm16), error))
            << error;

        // Her phone, its RTP on a port pair of the test's, then her session, idle and ready in
        // the queue.
        rtpPort_ = Testing::TestNetwork::FreeUdpPortPair(Testing::TestNetwork::Second());
        ASSERT_NE(rtpPort_, 0) << "no free RTP port pair on the phone's address";
        // Its console on a port of that address too, apart from the pair.
        do consolePort_ = Testing::TestNetwork::FreeUdpPortPair(Testing::TestNetwork::Second());
        while (consolePort_ == rtpPort_);
        ASSERT_NE(consolePort_, 0) << "no free console port on the phone's address";
        phone_ = sip_->Phone("7301", {.answerMode = "auto",
                                      .runFor = std::chrono::seconds(120),
                                      .config = {"rtp_ports " + std::to_string(rtpPort_) + "-" + std::to_string(rtpPort_ + 1),
                                                 "module cons.so",
                                                 "cons_listen " + Testing::TestNetwork::Text(Testing::TestNetwork::Second()) +
                                                     ":" + std::to_string(consolePort_)}});
        ASSERT_TRUE(sip_->Registered("7301")) << phone_->Output();
        ASSERT_EQ(center_->Distributor()->QueryInterface(IID_IACDConnection, distributor_.PutVoid()), Platform::S_OK);
        ComPtr<IACDAgent> ann;
        ASSERT_EQ(distributor_->GetAgentByLoginName(Bstr(u"ann"), ann.Put()), Platform::S_OK);
        ASSERT_EQ(ann->OpenAgentSession(Bstr(u"Phone"), Bstr(), Platform::VARIANT_FALSE, desk_.Put()), Platform::S_OK);
        ASSERT_TRUE(Testing::Eventually([&] {
            Platform::VARIANT_BOOL available = Platform::VARIANT_FALSE;
            return desk_->get_IsAvailableForDistribution(&available) == Platform::S_OK &&
                   available != Platform::VARIANT_FALSE;
        }, std::chrono::seconds(20))) << "the idle agent takes requests" << Log();
        ASSERT_EQ(distributor_->GetQueueByID(Bstr::FromUtf8(center_->QueueId()), queue_.Put()), Platform::S_OK);
        std::int32_t ready = 0;
        ASSERT_EQ(queue_->get_AgentAvailableStatus(&ready), Platform::S_OK);
        ASSERT_EQ(ann->put_State(ready), Platform::S_OK);
        ASSERT_EQ(queue_->put_DistributionLimit(10), Platform::S_OK);
    }
    void TearDown() override
    {
        if (desk_) desk_->Close();
        desk_.Reset();
        player_ = nullptr;
        queue_.Reset();
        distributor_.Reset();
        if (phone_) {
            ::kill(phone_->Pid(), SIGTERM);
            phone_->Wait();
        }
        phone_.reset();
        // The PBX unloads the provider while the service still runs.
        center_.reset();
        if (sip_) EXPECT_EQ(sip_->StopService(), 0) << sip_->Service().Errors();
        sip_.reset();
    }

    // A request of the type on the queue for the message (or another file), from the caller
    // 5551234, its file among its creation parameters (the relay offers a request as soon as it
    // is made).
    ComPtr<IACDCustomerSession> Open(const char16_t* type, std::filesystem::path file = {})
    {
        if (file.empty()) file = message_;
        ComPtr<IACDSessionCreationParameters> parameters;
        EXPECT_EQ(distributor_->CreateSessionParameters(Bstr(), Bstr(type), Bstr(u"5551234"), Platform::VARIANT_FALSE,
                                                        parameters.Put()),
                  Platform::S_OK);
        if (!parameters) return nullptr;
        const Variant name{Bstr::FromUtf8(file.string())};
        EXPECT_EQ(parameters->put_Property(Bstr(u"FileName"), &name), Platform::S_OK);
        ComPtr<IACDCustomerSession> request;
        EXPECT_EQ(queue_->OpenCustomerSessionEx(parameters.Get(), request.Put()), Platform::S_OK);
        if (!request) return request;
        ComPtr<IACDSessionManager> manager;
        EXPECT_EQ(request->QueryInterface(IACDSessionManager::iid, manager.PutVoid()), Platform::S_OK);
        EXPECT_EQ(manager->FinishInitialization(), Platform::S_OK);
        return request;
    }
    static bool Closed(IACDCustomerSession* request)
    {
        Platform::DATE end = 0;
        return request->get_EndTime(&end) == Platform::S_OK && end != 0;
    }
    // The data of the player line's call; empty while it has none.
    std::u16string PlayerCallData() const
    {
        const ComPtr<ISwitchboardCall> call = PlayerCall();
        Bstr data;
        if (!call || call->get_Data(&data) != Platform::S_OK) return {};
        return std::u16string(data.View());
    }
    // The player line's call, or null.
    ComPtr<ISwitchboardCall> PlayerCall() const
    {
        ComPtr<ISwitchboardCalls> calls;
        ComPtr<ISwitchboardCall> call;
        std::int32_t n = 0;
        if (player_->get_Calls(calls.Put()) != Platform::S_OK || !calls || calls->get_Count(&n) != Platform::S_OK ||
            n == 0 || calls->get_Item(0, call.Put()) != Platform::S_OK)
            return nullptr;
        return call;
    }
    // Ann's call in the player's hub: her phone set's (the proxy line's); null when it has none.
    ComPtr<ISwitchboardCall> AnnsCall() const
    {
        const ComPtr<ISwitchboardCall> player = PlayerCall();
        ComPtr<ISwitchboardCallHub> hub;
        ComPtr<ISwitchboardCalls> calls;
        std::int32_t n = 0;
        if (!player || player->get_CallHub(hub.Put()) != Platform::S_OK || !hub ||
            hub->get_Calls(calls.Put()) != Platform::S_OK || calls->get_Count(&n) != Platform::S_OK)
            return nullptr;
        for (std::int32_t i = 0; i < n; ++i) {
            ComPtr<ISwitchboardCall> other;
            ComPtr<ISwitchboardLine> line;
            Bstr name;
            if (calls->get_Item(i, other.Put()) == Platform::S_OK && other->get_Parent(line.Put()) == Platform::S_OK &&
                line && line->get_Name(&name) == Platform::S_OK && name.View() == std::u16string_view(u"Proxy37301"))
                return other;
        }
        return nullptr;
    }
    // The requests handed to Ann's session at the moment.
    std::int32_t AnnsParties() const
    {
        ComPtr<IACDCustomerSessionCollection> parties;
        std::int32_t n = -1;
        if (desk_->get_Parties(parties.Put()) == Platform::S_OK && parties) parties->get_Count(&n);
        return n;
    }
    // Whether the phone's output (its SIP trace among it) came to hold the text.
    bool Traced(const std::string& text) const
    {
        return Testing::Eventually([&] { return phone_->Output().find(text) != std::string::npos; },
                                   std::chrono::seconds(30));
    }
    // A key pressed on her phone (its console) and let go (0x04): in a call, a digit goes out
    // as an RFC 2833 telephone event, which ends when the key is let go; the media service
    // tells a digit at its end.
    void Press(char key) const
    {
        const std::string keys{key, '\x04'};
        const int s = ::socket(AF_INET, SOCK_DGRAM, 0);
        ASSERT_GE(s, 0);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(consolePort_);
        to.sin_addr = Testing::TestNetwork::Second();
        const ssize_t sent = ::sendto(s, keys.data(), keys.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
        ::close(s);
        ASSERT_EQ(sent, static_cast<ssize_t>(keys.size()));
    }
    std::string Log()
    {
        return sip_->Log(center_->Events());
    }

    // Set by a case's fixture before SetUp: the PBX's hubs the media service's; callers from
    // outside served by the voice message line.
    bool mediaServerHubs_ = false;
    bool voiceMessageLine_ = false;
    std::filesystem::path recordings_;
    std::optional<Testing::SipCallCenter> sip_; // the media service and its peers

    std::filesystem::path message_;
    std::uint16_t rtpPort_ = 0;   // the phone's RTP
    std::uint16_t consolePort_ = 0; // the phone's console
    ComPtr<ISwitchboardPrivateLine> player_;
    std::unique_ptr<Testing::BaresipRun> phone_;
    ComPtr<IACDConnection> distributor_;
    ComPtr<IACDQueue> queue_;
    ComPtr<IACDAgentSession> desk_;
    std::optional<Testing::CallCenterFixture> center_;
};

// A voice message for Ann: the relay calls her phone from the player line showing the caller
// who left it, the player's call carrying the request and its play parameters (the file, the
// request, and the flags, 1 last for a voice message); her phone answers, and the request is
// hers. When her phone set's call ends, her phone hears the BYE.
TEST_F(VoicemailSipTest, APlayRequestIsCalledToTheAgentsSipPhoneFromThePlayerLine)
{
    ASSERT_FALSE(HasFatalFailure());
    ComPtr<IACDCustomerSession> request = Open(kVoiceMailType);
    ASSERT_TRUE(request);
    Bstr id;
    ASSERT_EQ(request->get_SessionID(&id), Platform::S_OK);
    EXPECT_TRUE(Traced("INVITE sip:7301")) << phone_->Output() << Log();
    EXPECT_TRUE(Traced("From: \"ACDPromptPlayer\" <sip:5551234@")) << phone_->Output() << Log();
    EXPECT_NE(PlayerCallData().find(u"<PlayParameters _s=\"" + Platform::Utf8ToUtf16(message_.string()) + u";" +
                                    std::u16string(id.View()) + u";0;0;1\"/>"),
              std::u16string::npos)
        << Bstr(PlayerCallData()).Utf8();
    EXPECT_NE(PlayerCallData().find(u"<CustomerSessionID _s=\"" + std::u16string(id.View()) + u"\"/>"),
              std::u16string::npos)
        << Bstr(PlayerCallData()).Utf8();
    ASSERT_TRUE(Traced("Call established")) << phone_->Output() << Log();
    EXPECT_TRUE(Testing::Eventually([&] { return AnnsParties() == 1; }, std::chrono::seconds(30))) << Log();
    EXPECT_TRUE(Testing::Eventually([&] {
        const ComPtr<ISwitchboardCall> hers = AnnsCall();
        CCR_STATE state = CCR_STATE_UNKNOWN;
        return hers && hers->get_State(&state) == Platform::S_OK && state == CCR_STATE_CONNECTED;
    }, std::chrono::seconds(30))) << Log();

    // A voice message outlives a call that ends before she finished it: its distribution's
    // end offers it again, and Ann is free at once, so the relay would call her phone anew
    // from the player line. The case closes the request before any of its calls ends (as the
    // relay does before it lets a distribution go); closed while distributed, it ends with
    // its distribution.
    EXPECT_EQ(request->Close(), Platform::S_OK);
    const ComPtr<ISwitchboardCall> hers = AnnsCall();
    ASSERT_TRUE(hers);
    ASSERT_EQ(hers->Disconnect(CCR_DISCONNECT_NORMAL), Platform::S_OK);
    EXPECT_TRUE(Traced("BYE sip:7301")) << phone_->Output() << Log();
    // The case ends the player's call itself.
    if (const ComPtr<ISwitchboardCall> player = PlayerCall()) player->Disconnect(CCR_DISCONNECT_NORMAL);
    EXPECT_TRUE(Testing::Eventually([&] { return !PlayerCall(); }, std::chrono::seconds(30))) << Log();
    // Her session lets the request go once her time after the call (on the PBX's clock) has
    // passed. The clock moves a minute at a time, each step once the process has had a
    // moment to do what the last one made due: moved at every poll, it woke the PBX's overload
    // detector into a probe each time, and the flood of probes held up the process pool's
    // work (the release among it) until its threads ran out.
    auto moved = std::chrono::steady_clock::now();
    EXPECT_TRUE(Testing::Eventually([&] {
        if (std::chrono::steady_clock::now() - moved >= std::chrono::milliseconds(20)) {
            center_->Pbx().Clock().advance(std::chrono::minutes(1));
            moved = std::chrono::steady_clock::now();
        }
        return AnnsParties() == 0;
    }, std::chrono::seconds(30))) << phone_->Output() << Log();
}

// The same call center with the PBX's hubs the media service's and the relay's lines on its
// provider, whose players and recorders serve the lines' calls.
class VoicemailSipAudioTest : public VoicemailSipTest {
protected:
    VoicemailSipAudioTest() { mediaServerHubs_ = true; }
};

// A voice message reaches Ann's phone: the RTP the media service sends to it, as captured on
// the wire and decoded by sox, holds the whole message, at its level and pitch, between the
// silence before the play starts and the silence after it.
TEST_F(VoicemailSipAudioTest, AVoiceMessageIsHeardAtTheAgentsSipPhone)
{
    ASSERT_FALSE(HasFatalFailure());
    Testing::PacketCapture capture(rtpPort_);
    ASSERT_TRUE(capture.Started()) << capture.Errors();
    ComPtr<IACDCustomerSession> request = Open(kVoiceMailType);
    ASSERT_TRUE(request);
    ASSERT_TRUE(Traced("Call established")) << phone_->Output() << Log();
    // The phone sends a packet every 20 ms from the answer on: five seconds of its RTP on the
    // wire hold the whole play, which starts at the answer.
    EXPECT_TRUE(Testing::Eventually([&] { return capture.Packets() > 5 * 50; }, std::chrono::seconds(30))) << Log();
    const Testing::PacketCapture::RtpStream rtp = capture.Rtp(Testing::TestNetwork::Text(Testing::TestNetwork::Second()));
    ASSERT_TRUE(rtp.payloadType == 0 || rtp.payloadType == 8) << rtp.payloadType << " " << capture.Errors();
    const std::filesystem::path received = Platform::StateDir() / "received.raw";
    std::ofstream(received, std::ios::binary).write(rtp.payload.data(), std::streamsize(rtp.payload.size()));

    // The message, the whole of it: what came between the silences before and after the play
    // lasts as long as the file and has its level and pitch; so does its last fifth of a
    // second, the part a play that let its terminal go too early loses.
    const Testing::SoxStatRun sent = Testing::SoxStat(message_);
    const std::vector<std::string> rtpAudio = {"-t", rtp.payloadType == 8 ? "al" : "ul", "-r", "8000", "-c", "1",
                                               received.string()};
    const std::vector<std::string> cut = {"silence", "1", "0.005", "1%", "reverse", "silence", "1", "0.005", "1%"};
    std::vector<std::string> lastPart = cut;
    lastPart.insert(lastPart.end(), {"trim", "0", "0.2"});
    const Testing::SoxStatRun heard = Testing::SoxStat(rtpAudio, cut);
    const Testing::SoxStatRun end = Testing::SoxStat(rtpAudio, lastPart);
    ASSERT_TRUE(sent.ok && heard.ok && end.ok) << heard.said << end.said << sent.said;
    EXPECT_NEAR(heard["Length (seconds)"], sent["Length (seconds)"], 0.03) << heard.said << sent.said;
    for (const Testing::SoxStatRun* part : {&heard, &end}) {
        EXPECT_NEAR((*part)["RMS     amplitude"], sent["RMS     amplitude"], 0.1 * sent["RMS     amplitude"])
            << part->said << sent.said;
        EXPECT_NEAR((*part)["Rough   frequency"], sent["Rough   frequency"], 0.05 * sent["Rough   frequency"])
            << part->said << sent.said;
    }
    EXPECT_NEAR(end["Length (seconds)"], 0.2, 0.01) << end.said;

    if (const ComPtr<ISwitchboardCall> player = PlayerCall()) player->Disconnect(CCR_DISCONNECT_NORMAL);
    EXPECT_TRUE(Testing::Eventually([&] { return !PlayerCall(); }, std::chrono::seconds(30))) << Log();
    EXPECT_EQ(request->Close(), Platform::S_OK);
}

// A dictation: the relay calls Ann's phone from the recorder line, showing that line, and the
// line's scenario reads the request's file out of the call's data and records the call into it.
// When the recorder's call ends, the request is closed.
TEST_F(VoicemailSipAudioTest, ADictationIsRecordedIntoTheRequestsFileUntilItsCallEnds)
{
    ASSERT_FALSE(HasFatalFailure());
    const std::filesystem::path target = Platform::StateDir() / "recordings" / "dictation.wav";
    std::filesystem::create_directories(target.parent_path());
    ComPtr<IACDCustomerSession> request = Open(kDictaphoneType, target);
    ASSERT_TRUE(request);
    EXPECT_TRUE(Traced("From: \"ACDPromptRecorder\"")) << phone_->Output() << Log();
    ASSERT_TRUE(Traced("Call established")) << phone_->Output() << Log();
    // Over a second recorded: a header and 8000 bytes of A-law a second.
    ASSERT_TRUE(Testing::Eventually([&] {
        std::error_code error;
        return std::filesystem::file_size(target, error) > 44 + 8000 && !error;
    }, std::chrono::seconds(30))) << Log();
    {
        std::ifstream file(target, std::ios::binary);
        std::string header(12, '\0');
        file.read(header.data(), 12);
        EXPECT_EQ(header.substr(0, 4), "RIFF");
        EXPECT_EQ(header.substr(8, 4), "WAVE");
    }
    const ComPtr<ISwitchboardPrivateLine> recorder = center_->FindLine(u"ACDPromptRecorder");
    ASSERT_TRUE(recorder);
    ComPtr<ISwitchboardCalls> calls;
    ComPtr<ISwitchboardCall> call;
    ASSERT_EQ(recorder->get_Calls(calls.Put()), Platform::S_OK);
    ASSERT_EQ(calls->get_Item(0, call.Put()), Platform::S_OK);
    ASSERT_EQ(call->Disconnect(CCR_DISCONNECT_NORMAL), Platform::S_OK);
    EXPECT_TRUE(Traced("BYE sip:7301")) << phone_->Output() << Log();
    EXPECT_TRUE(Testing::Eventually([&] { return Closed(request.Get()); }, std::chrono::seconds(30))) << Log();
    // The record block completes the file's header as it ends, which may come just after the
    // request was closed. What it holds is her phone's tone (440 Hz), not silence.
    EXPECT_TRUE(Testing::Eventually([&] { return Testing::SoxSeconds(target) > 1; }, std::chrono::seconds(30)));
    const Testing::SoxStatRun recorded = Testing::SoxStat(target);
    ASSERT_TRUE(recorded.ok) << recorded.said;
    EXPECT_GT(recorded["RMS     amplitude"], 0.01) << recorded.said;
    EXPECT_NEAR(recorded["Rough   frequency"], 440, 30) << recorded.said;
}

// The dictation ends when Ann presses "#" on her phone: the record block stops on its
// terminating digit, the recorder's scenario ends and lets its call go, and the request is
// closed, with what was recorded until then in its file.
TEST_F(VoicemailSipAudioTest, ADictationEndsWhenTheAgentPressesHash)
{
    ASSERT_FALSE(HasFatalFailure());
    const std::filesystem::path target = Platform::StateDir() / "recordings" / "dictation.wav";
    std::filesystem::create_directories(target.parent_path());
    ComPtr<IACDCustomerSession> request = Open(kDictaphoneType, target);
    ASSERT_TRUE(request);
    ASSERT_TRUE(Traced("Call established")) << phone_->Output() << Log();
    ASSERT_TRUE(Testing::Eventually([&] {
        std::error_code error;
        return std::filesystem::file_size(target, error) > 44 + 8000 && !error;
    }, std::chrono::seconds(30))) << Log();
    Press('#');
    EXPECT_TRUE(Traced("BYE sip:7301")) << phone_->Output() << Log();
    EXPECT_TRUE(Testing::Eventually([&] { return Closed(request.Get()); }, std::chrono::seconds(30))) << Log();
    // The record block completes the file's header as it ends, which may come just after the
    // request was closed.
    EXPECT_TRUE(Testing::Eventually([&] { return Testing::SoxSeconds(target) > 1; }, std::chrono::seconds(30)));
    const Testing::SoxStatRun recorded = Testing::SoxStat(target);
    ASSERT_TRUE(recorded.ok) << recorded.said;
    EXPECT_NEAR(recorded["Rough   frequency"], 440, 30) << recorded.said;
}

// The agent's digits on a voice message, RFC 2833 events from her phone: "2" stops the play,
// "1" plays the message again from its start, "#" finishes. The message is half a minute,
// a second of 500 Hz and then 1000 Hz, so each play she hears begins with a second of the low
// tone and ends some time after her digit; "#" ends the block, which closes the request, and
// the player's scenario, which lets its call go. The media service sends no RTP while it has
// only silence to send, so the plays are told apart by their low tone, not by a gap. The case
// presses a digit two seconds of RTP after a play's stream started (both ways at most about
// 100 packets a second) and "1" once the stream stopped; the stream's state is the media
// stream provider's count of running capture streams, in the block its module maps under
// the state root, the player's being the only one.
TEST_F(VoicemailSipAudioTest, TheAgentsDigitsStopReplayAndFinishAVoiceMessage)
{
    ASSERT_FALSE(HasFatalFailure());
    const std::filesystem::path file = Platform::StateDir() / "voice" / "long.wav";
    std::vector<std::int16_t> tones(30 * 8000);
    for (std::size_t i = 0; i < tones.size(); ++i)
        tones[i] =
            std::int16_t(8000 * std::sin(2 * 3.14159265358979 * (i < 8000 ? 500 : 1000) * double(i) / 8000 + 0.3));
    std::string error;
    ASSERT_TRUE(Platform::Media::WriteWave(
        file, Platform::Media::WaveAudio::FromLinear(tones, Platform::Media::WaveEncoding::Pcm16), error))
        << error;
    Testing::PacketCapture capture(rtpPort_);
    ASSERT_TRUE(capture.Started()) << capture.Errors();
    ComPtr<IACDCustomerSession> request = Open(kVoiceMailType, file);
    ASSERT_TRUE(request);
    ASSERT_TRUE(Traced("Call established")) << phone_->Output() << Log();
    CCounterBlock counters;
    counters.Open(Msp::kMspCountersName, Msp::kMspCountersSize);
    const auto streams = [&](std::uint32_t running) {
        return Testing::Eventually([&] {
            const auto* counter = reinterpret_cast<const std::atomic<std::uint32_t>*>(counters.Bytes()) +
                                  static_cast<std::uint32_t>(Msp::MspCounter::CaptureRunning);
            return counter->load() == running;
        }, std::chrono::seconds(30));
    };
    const auto twoSeconds = [&] {
        const std::size_t from = capture.Packets();
        return Testing::Eventually([&] { return capture.Packets() >= from + 250; }, std::chrono::seconds(30));
    };
    ASSERT_TRUE(streams(1)) << "the play starts";
    ASSERT_TRUE(twoSeconds());
    Press('2');
    ASSERT_TRUE(streams(0)) << "the play stops";
    Press('1');
    ASSERT_TRUE(streams(1)) << "the play starts again";
    ASSERT_TRUE(twoSeconds());
    Press('#');
    EXPECT_TRUE(Traced("BYE sip:7301")) << phone_->Output() << Log();
    EXPECT_TRUE(Testing::Eventually([&] { return Closed(request.Get()); }, std::chrono::seconds(30))) << Log();

    const Testing::PacketCapture::RtpStream rtp = capture.Rtp(Testing::TestNetwork::Text(Testing::TestNetwork::Second()));
    ASSERT_TRUE(rtp.payloadType == 0 || rtp.payloadType == 8) << rtp.payloadType << " " << capture.Errors();
    std::vector<std::int16_t> heard(rtp.payload.size());
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(rtp.payload.data());
    rtp.payloadType == 8 ? Platform::Media::DecodeAlaw(bytes, heard.data(), heard.size())
                         : Platform::Media::DecodeUlaw(bytes, heard.data(), heard.size());
    // The plays in windows of 50 ms with sound: one begins where the low tone (25 upward zero
    // crossings a window, against 50 of the high one) follows the high one or nothing.
    struct Play {
        std::size_t low = 0, length = 0; // samples
    };
    std::vector<Play> plays;
    constexpr std::size_t kWindow = 400;
    bool wasLow = false;
    for (std::size_t at = 0; at + kWindow <= heard.size(); at += kWindow) {
        double energy = 0;
        int crossings = 0;
        for (std::size_t i = at; i < at + kWindow; ++i) {
            energy += double(heard[i]) * heard[i];
            crossings += i > at && heard[i - 1] < 0 && heard[i] >= 0;
        }
        if (std::sqrt(energy / kWindow) < 500) continue;
        const bool low = crossings < 38;
        if (low && !wasLow) plays.emplace_back();
        wasLow = low;
        if (plays.empty()) continue;
        plays.back().length += kWindow;
        if (low) plays.back().low += kWindow;
    }
    ASSERT_EQ(plays.size(), 2u) << "the first play and the replay";
    for (const Play& play : plays) {
        EXPECT_NEAR(double(play.low), 8000, 1200) << "a play begins with the file's first second";
        EXPECT_GT(play.length, 8800u) << "a play goes on until the digit";
        EXPECT_LT(play.length, tones.size() - 80000) << "a play is cut by the digit";
    }
}


// A caller from outside leaves a voice message: the voice message line's scenario answers,
// records the caller into a file of its own below the recordings folder until he hangs up,
// and then puts the message into the queue as a voice request from his number. The relay calls
// Ann's phone with it from the player line, showing the caller's number; what her phone
// receives is what he said (sipp playing the capture of a tone sox made: 600 Hz at half of
// full scale for two seconds), at its level and pitch; her "#" finishes and the request is
// closed.
class VoicemailSipCallerTest : public VoicemailSipTest {
protected:
    VoicemailSipCallerTest()
    {
        mediaServerHubs_ = true;
        voiceMessageLine_ = true;
    }
    // The one request in the queue or handed to Ann; null while there is none.
    ComPtr<IACDCustomerSession> Request() const
    {
        ComPtr<IACDCustomerSessionCollection> sessions;
        ComPtr<IACDCustomerSession> request;
        std::int32_t n = 0;
        if (queue_->get_Sessions(sessions.Put()) == Platform::S_OK && sessions &&
            sessions->get_Count(&n) == Platform::S_OK && n == 1 && sessions->get_Item(0, request.Put()) == Platform::S_OK)
            return request;
        sessions.Reset();
        if (desk_->get_Parties(sessions.Put()) == Platform::S_OK && sessions &&
            sessions->get_Count(&n) == Platform::S_OK && n == 1 && sessions->get_Item(0, request.Put()) == Platform::S_OK)
            return request;
        return nullptr;
    }
};

TEST_F(VoicemailSipCallerTest, ACallersMessageIsQueuedAndPlayedToTheAgentsSipPhone)
{
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_FALSE(Testing::SippPath().empty()) << "sipp is not installed (Debian package sip-tester)";
    Testing::TempDirectory files("kelvo-voice-message");
    const std::filesystem::path speech = files.Path() / "speech.al";
    const Testing::ProgramRun sox = Testing::RunProgram(
        "sox", {"-n", "-r", "8000", "-c", "1", "-t", "al", speech.string(), "synth", "2", "sine", "600", "vol", "0.5"});
    ASSERT_EQ(sox.exitCode, 0) << sox.err;
    std::vector<std::uint8_t> alaw;
    {
        std::ifstream in(speech, std::ios::binary);
        alaw.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    ASSERT_EQ(alaw.size(), 16000u);
    Testing::WriteAlawRtpPcap(files.Path() / "speech.pcap", alaw);
    std::string scenario;
    {
        std::ifstream in(std::filesystem::path(VOICEMAIL_SIPP_DIR) / "invite_speak_hang_up_client.xml");
        std::ostringstream text;
        text << in.rdbuf();
        scenario = text.str();
    }
    for (const auto& [mark, value] : std::map<std::string, std::string>{
             {"@SPEECH_PCAP@", (files.Path() / "speech.pcap").string()}, {"@SPEECH_MS@", "2500"}})
        for (std::size_t at; (at = scenario.find(mark)) != std::string::npos;) scenario.replace(at, mark.size(), value);
    std::ofstream(files.Path() / "caller.xml") << scenario;
    const Testing::SippScenario caller =
        sip_->Caller(files.Path() / "caller.xml", Bstr(Testing::CallCenterFixture::kVoiceMessageAddress).Utf8());

    Testing::PacketCapture capture(rtpPort_);
    ASSERT_TRUE(capture.Started()) << capture.Errors();
    {
        Testing::SippRun sipp(caller);
        EXPECT_EQ(sipp.Wait(), 0) << sipp.Report() << Log();
    }

    // The message in the queue: a voice request from the caller's number, its file a new one
    // below the recordings folder, named by a GUID.
    ComPtr<IACDCustomerSession> request;
    ASSERT_TRUE(Testing::Eventually([&] { return (request = Request()) != nullptr; }, std::chrono::seconds(30)))
        << "no request in the queue" << Log();
    Bstr type, address, queueId;
    ComPtr<IACDQueue> queue;
    ASSERT_EQ(request->get_Type(&type), Platform::S_OK);
    EXPECT_EQ(type.View(), std::u16string_view(kVoiceMailType));
    ASSERT_EQ(request->get_Queue(queue.Put()), Platform::S_OK);
    ASSERT_TRUE(queue);
    ASSERT_EQ(queue->get_QueueID(&queueId), Platform::S_OK);
    EXPECT_EQ(queueId.Utf8(), center_->QueueId());
    ASSERT_EQ(request->get_Address(&address), Platform::S_OK);
    EXPECT_NE(address.Utf8().find("sipp"), std::string::npos) << address.Utf8();
    Variant fileName;
    ASSERT_EQ(request->get_Property(Bstr(u"FileName"), &fileName), Platform::S_OK);
    ASSERT_EQ(fileName.Type(), Platform::VT_BSTR);
    const std::filesystem::path file = fileName.Str().Utf8();
    EXPECT_EQ(file.parent_path(), recordings_) << file;
    EXPECT_EQ(file.extension(), ".wav") << file;
    EXPECT_EQ(file.stem().string().size(), 36u) << file;
    ASSERT_TRUE(std::filesystem::is_regular_file(file)) << file << Log();

    // Her phone rings from the player line with the caller's number, and what it hears is the
    // caller's tone. Six seconds of her phone's RTP on the wire (it sends a packet every 20 ms
    // from the answer on) hold the whole play of at most three seconds of recording.
    EXPECT_TRUE(Traced("From: \"ACDPromptPlayer\" <sip:" + address.Utf8() + "@")) << phone_->Output() << Log();
    ASSERT_TRUE(Traced("Call established")) << phone_->Output() << Log();
    EXPECT_TRUE(Testing::Eventually([&] { return capture.Packets() > 6 * 50; }, std::chrono::seconds(30))) << Log();
    Press('#');
    EXPECT_TRUE(Traced("BYE sip:7301")) << phone_->Output() << Log();
    EXPECT_TRUE(Testing::Eventually([&] { return Closed(request.Get()); }, std::chrono::seconds(30))) << Log();

    const Testing::PacketCapture::RtpStream rtp = capture.Rtp(Testing::TestNetwork::Text(Testing::TestNetwork::Second()));
    ASSERT_TRUE(rtp.payloadType == 0 || rtp.payloadType == 8) << rtp.payloadType << " " << capture.Errors();
    const std::filesystem::path received = files.Path() / "received.raw";
    std::ofstream(received, std::ios::binary).write(rtp.payload.data(), std::streamsize(rtp.payload.size()));
    const std::vector<std::string> cut = {"silence", "1", "0.005", "1%", "reverse", "silence", "1", "0.005", "1%"};
    const Testing::SoxStatRun recorded = Testing::SoxStat(file, cut);
    const Testing::SoxStatRun heard = Testing::SoxStat(
        {"-t", rtp.payloadType == 8 ? "al" : "ul", "-r", "8000", "-c", "1", received.string()}, cut);
    ASSERT_TRUE(recorded.ok && heard.ok) << recorded.said << heard.said;
    // The recording holds his two seconds (its start may miss what he said while the line's
    // scenario was still on its way to recording), and Ann hears all of it. A sine at half of
    // full scale has a level (RMS) of 0.5 over the square root of two.
    EXPECT_GT(recorded["Length (seconds)"], 1.5) << recorded.said;
    EXPECT_LT(recorded["Length (seconds)"], 2.1) << recorded.said;
    EXPECT_NEAR(heard["Length (seconds)"], recorded["Length (seconds)"], 0.05) << heard.said << recorded.said;
    for (const Testing::SoxStatRun* part : {&recorded, &heard}) {
        EXPECT_NEAR((*part)["RMS     amplitude"], 0.354, 0.04) << part->said;
        EXPECT_NEAR((*part)["Rough   frequency"], 600, 30) << part->said;
    }
}

} // namespace
} // namespace KELvo::Acd::VoiceMail
