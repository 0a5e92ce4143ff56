// The play-file-with-pause-on-hold block on the real layers: the virtual PBX and its software
// resource provider, the telephony layer over it and the telephony event handler, whose line
// A answers each call from B (302 to 301) and runs the block in the call's session on the
// scenario's virtual clock. What the provider's player was given is what B hears.
#include "Components/Acd/VoiceMail/VoicemailRelay/VoicemailBlocks.h"
#include "Components/Switchboard/CallEventHub/CallRegistry.h"
#include "Components/Switchboard/Switchboard_MSP/Stream.h"
#include "Platform/Base/StateRoot.h"
#include "Platform/Com/ClassFactory.h"
#include "Platform/EventLog/EventLog.h"
#include "Platform/Media/G711.h"
#include "Platform/Media/Wave.h"
#include "Platform/Telephony/ProviderList.h"
#include "Testing/BlockHarness.h"
#include "Testing/CallEventHubStandIns/HandlerClasses.h"
#include "Testing/SwitchboardScenario/SwitchboardScenario.h"
#include "Testing/TempDirectory.h"
#include "Testing/TempStateRoot.h"
#include "Testing/Wait.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <map>

namespace KELvo::Acd::VoiceMail {
namespace {

using namespace Testing;
namespace Log = Platform::EventLog;

// A's service: answers the call and runs the block with the file, keeping the session's
// telephony context for the case and what the block returned.
class CAnswerAndPlay final : public Platform::ComObject<CAnswerAndPlay, IServiceBlock> {
public:
    explicit CAnswerAndPlay(IServiceBlock* play) : play_(play) {}
    HRESULT Run(IDispatchEx* service, IDispatchEx* session, IDispatchEx*, IEventObject* stop) override
    {
        placed.WaitFor(1);
        ComPtr<ITAPIContext> tapi = GetTAPIContext(session);
        ComPtr<Tel::ITCallInfo> call;
        tapi->get_Call(call.Put());
        ComPtr<Tel::ITBasicCallControl> control;
        call->QueryInterface(Tel::ITBasicCallControl::iid, control.PutVoid());
        if (Platform::FAILED(control->Answer())) return Platform::E_FAIL;
        {
            std::lock_guard g(lock_);
            context_ = tapi;
        }
        auto params = CreateContextObject();
        PutByName(params.Get(), Bstr(u"FileName"), Variant(Bstr::FromUtf8(file)));
        const HRESULT hr = play_->Run(service, session, params.Get(), stop);
        {
            std::lock_guard g(lock_);
            results_.push_back(hr);
            context_.Reset();
        }
        ran.Add();
        return Platform::S_OK;
    }
    ComPtr<ITAPIContext> Context()
    {
        std::lock_guard g(lock_);
        return context_;
    }
    std::vector<HRESULT> Results()
    {
        std::lock_guard g(lock_);
        return results_;
    }
    std::string file;
    Counter placed, ran;

private:
    IServiceBlock* play_;
    std::mutex lock_;
    ComPtr<ITAPIContext> context_;
    std::vector<HRESULT> results_;
};

// Hears the session's suspension and resumption beside the block, so that a case knows the
// block was told before it moves the clock on.
class CSuspensionWatch final : public Platform::ComObject<CSuspensionWatch, ITAPISessionStateNotification> {
public:
    HRESULT OnSuspend(Platform::VARIANT_BOOL) override
    {
        suspended.Add();
        return Platform::S_OK;
    }
    HRESULT OnResume() override
    {
        resumed.Add();
        return Platform::S_OK;
    }
    Counter suspended, resumed;
};

std::vector<std::int16_t> Tone(std::size_t samples)
{
    std::vector<std::int16_t> s(samples);
    for (std::size_t i = 0; i < samples; ++i)
        s[i] = static_cast<std::int16_t>(9000 * std::sin(2 * 3.14159265358979 * 440 * double(i) / 8000) +
                                         3000 * std::sin(2 * 3.14159265358979 * 1230 * double(i) / 8000));
    return s;
}

class PlayFileBlockTest : public TempStateRootTest {
protected:
    void SetUp() override
    {
        TempStateRootTest::SetUp();
        scenario_ = std::make_unique<SwitchboardScenario>();
        a_ = scenario_->AddLine(u"A", u"301");
        b_ = scenario_->AddLine(u"B", u"302");
        ASSERT_TRUE(RegisterHandlerClasses(cookies_, KELVO_CALLEVENTHUB_MODULE, KELVO_PROPERTY_SET_MODULE));
        ASSERT_EQ(Platform::RegisterModule(KELVO_LOOM_MODULE), Platform::S_OK);
        Platform::CoRevokeClassObject(cookies_.at(2));
        cookies_[2] = 0;
        Platform::DWORD cookie = 0;
        ASSERT_EQ(Platform::CoRegisterClassObject(
                      Msp::CLSID_SwitchboardStream,
                      Platform::MakeClassFactory(Platform::CreatorOf<Msp::CSwitchboardStream>, Platform::FactoryKind::Normal)
                          .Get(),
                      Platform::CLSCTX_INPROC_SERVER, Platform::REGCLS_MULTIPLEUSE, &cookie),
                  Platform::S_OK);
        cookies_.push_back(cookie);
        Log::AddSink(sink_);
        play_.emplace();
        ASSERT_EQ(play_->loaded, Platform::S_OK);
        EXPECT_EQ(play_->registerFlags, 1);
        service_ = CAnswerAndPlay::Make(play_->Runner());
        pool_ = CObjectPool::Make(ComPtr<Platform::IUnknown>(static_cast<IServiceBlock*>(service_.Get())));
        Platform::DWORD id = 0;
        ASSERT_EQ(Tel::lineAddProvider("LineBridge.tsp", &id), 0);
        scenario_->AddTelephonyHandler({{u"A"}, 1, 1, true}, ComPtr<IActiveObject>(pool_.Get()),
                                       ComPtr<IActiveObject>(loggerPool_.Get()));
        scenario_->Load();
        ASSERT_TRUE(scenario_->Handler());
    }
    void TearDown() override
    {
        if (scenario_->Handler()) {
            ComPtr<IActiveObject> active;
            ASSERT_EQ(scenario_->Handler()->QueryInterface(IActiveObject::iid, active.PutVoid()), Platform::S_OK);
            EXPECT_EQ(active->Unload(), Platform::S_OK);
        }
        WaitForTelephonyShutdown(scenario_->Clock(), *sink_);
        Log::RemoveSink(sink_);
        for (auto cookie : cookies_)
            if (cookie) Platform::CoRevokeClassObject(cookie);
        a_ = nullptr;
        b_ = nullptr;
        play_.reset();
        scenario_.reset();
        EXPECT_EQ(CCallRegistry::Uses(), 0u);
        TempStateRootTest::TearDown();
    }

    ComPtr<ISwitchboardCall> CallA()
    {
        ComPtr<ISwitchboardCall> outgoing;
        EXPECT_EQ(b_->PlaceCall(Bstr(u"301"), nullptr, outgoing.Put()), Platform::S_OK);
        service_->placed.Add();
        return outgoing;
    }
    // What the provider's players were given since the case began (MarkHeard), as 16-bit
    // samples: the call's player is the one whose audio grew.
    void MarkHeard()
    {
        for (Platform::ULONG player = 1; player <= kPlayers; ++player) {
            std::vector<std::uint8_t> played;
            scenario_->ProviderControl().PlayedAudio(player, &played);
            marks_[player] = played.size();
        }
    }
    std::vector<std::int16_t> Heard()
    {
        std::vector<std::int16_t> heard;
        for (Platform::ULONG player = 1; player <= kPlayers; ++player) {
            std::vector<std::uint8_t> played;
            if (scenario_->ProviderControl().PlayedAudio(player, &played) != Platform::S_OK) continue;
            const std::size_t from = marks_[player];
            if (played.size() <= from) continue;
            heard.resize((played.size() - from) / 2);
            std::memcpy(heard.data(), played.data() + from, heard.size() * 2);
        }
        return heard;
    }
    // Moves the clock a step at a time until the condition holds.
    bool MovingTheClock(const std::function<bool()>& done, std::chrono::milliseconds step = std::chrono::milliseconds(20))
    {
        return Eventually([&] {
            scenario_->Clock().advance(step);
            return done();
        }, std::chrono::seconds(60));
    }
    std::string Write(const char* name, const std::vector<std::int16_t>& samples, Platform::Media::WaveEncoding encoding)
    {
        const std::string path = (Platform::StateDir() / name).string();
        std::filesystem::create_directories(Platform::StateDir());
        std::string error;
        EXPECT_TRUE(Platform::Media::WriteWave(path, Platform::Media::WaveAudio::FromLinear(samples, encoding), error))
            << error;
        return path;
    }
    std::vector<std::uint32_t> Events()
    {
        std::vector<std::uint32_t> ids;
        for (const auto& e : sink_->Entries())
            if (e.source == kEventSource) ids.push_back(e.id);
        return ids;
    }
    void Hangup(ISwitchboardCall* call) { call->Disconnect(CCR_DISCONNECT_NORMAL); }

    static constexpr Platform::ULONG kPlayers = 32;
    std::map<Platform::ULONG, std::size_t> marks_;
    std::unique_ptr<SwitchboardScenario> scenario_;
    ComPtr<CVirtualLine> a_, b_;
    std::vector<Platform::DWORD> cookies_;
    std::shared_ptr<Log::MemorySink> sink_ = std::make_shared<Log::MemorySink>();
    std::optional<BlockHarness<CPlayFileWithPauseOnHold>> play_;
    ComPtr<CAnswerAndPlay> service_;
    ComPtr<CObjectPool> pool_;
    ComPtr<CRecordingCallLogger> logger_ = CRecordingCallLogger::Make();
    ComPtr<CObjectPool> loggerPool_ = CObjectPool::Make(ComPtr<Platform::IUnknown>(static_cast<ICallLogger*>(logger_.Get())));
};

TEST_F(PlayFileBlockTest, PcmIsPlayedAsItIsAndALawDecodedIntoTheCall)
{
    const std::vector<std::int16_t> tone = Tone(4000);
    struct Case {
        Platform::Media::WaveEncoding encoding;
        std::vector<std::int16_t> heard;
    };
    std::vector<std::uint8_t> alaw(tone.size());
    Platform::Media::EncodeAlaw(tone.data(), alaw.data(), tone.size());
    std::vector<std::int16_t> decoded(tone.size());
    Platform::Media::DecodeAlaw(alaw.data(), decoded.data(), tone.size());
    const Case cases[] = {{Platform::Media::WaveEncoding::Pcm16, tone}, {Platform::Media::WaveEncoding::Alaw, decoded}};
    int runs = 0;
    for (const Case& c : cases) {
        service_->file = Write("message.wav", tone, c.encoding);
        MarkHeard();
        ComPtr<ISwitchboardCall> call = CallA();
        ASSERT_TRUE(MovingTheClock([&] { return service_->ran.Value() == runs + 1; }));
        ++runs;
        EXPECT_EQ(service_->Results().back(), 0);
        EXPECT_EQ(Heard(), c.heard);
        Hangup(call.Get());
    }
    EXPECT_TRUE(Events().empty());
}

// A sample the call's player has completed may not have been played yet: once the whole file
// is in, the run tells the stream the audio has ended and keeps its terminal until the player
// has played it out (its report of the end) and the stream went inactive, without waiting
// for its time-out on the clock, which stands still meanwhile.
TEST_F(PlayFileBlockTest, TheTerminalIsLetGoOnceThePlayerHasPlayedTheEndOut)
{
    const std::vector<std::int16_t> tone = Tone(4000);
    service_->file = Write("message.wav", tone, Platform::Media::WaveEncoding::Pcm16);
    MarkHeard();
    ComPtr<ISwitchboardCall> call = CallA();
    ASSERT_TRUE(MovingTheClock([&] { return Heard().size() == tone.size(); }));
    EXPECT_TRUE(Eventually([&] { return service_->ran.Value() == 1; }, std::chrono::seconds(20)));
    ASSERT_EQ(service_->ran.Value(), 1);
    EXPECT_EQ(service_->Results().back(), 0);
    EXPECT_EQ(Heard(), tone);
    // The reports of the call's player, the one that played the file.
    std::vector<std::string> reports;
    for (Platform::ULONG player = 1; player <= kPlayers && reports.empty(); ++player) {
        std::vector<std::uint8_t> played;
        if (scenario_->ProviderControl().PlayedAudio(player, &played) == Platform::S_OK && !played.empty())
            scenario_->ProviderControl().FilterReports(player, &reports);
    }
    ASSERT_FALSE(reports.empty());
    EXPECT_EQ(reports.back(), "0 0 00000000") << "the end of the audio, played";
    Hangup(call.Get());
}

TEST_F(PlayFileBlockTest, AFileThatCannotBePlayedIsReportedAndTheBlockGoesOn)
{
    const std::string good = Write("good.wav", Tone(800), Platform::Media::WaveEncoding::Pcm16);
    std::filesystem::create_directories(Platform::StateDir());
    const std::string corrupted = (Platform::StateDir() / "corrupted.wav").string();
    {
        std::ofstream out(corrupted, std::ios::binary);
        out << "RIFF\x04\0\0\0AVI ";
    }
    const std::string unusable = (Platform::StateDir() / "unusable.wav").string();
    {
        std::ofstream out(unusable, std::ios::binary);
        out.write("RIFF\x04\0\0\0WAVE", 12);
    }
    Testing::TempDirectory elsewhere;
    const std::string outside = (elsewhere.Path() / "outside.wav").string();
    std::filesystem::copy_file(good, outside, std::filesystem::copy_options::overwrite_existing);
    struct Case {
        std::string file;
        std::uint32_t event;
    };
    const Case cases[] = {
        {(Platform::StateDir() / "missing.wav").string(), 0xC0040308},
        {corrupted, 0xC0040306},
        {unusable, 0xC0040307},
        // Outside the state root, or named through it: not a file a request may play.
        {outside, 0xC0040308},
        {(Platform::StateDir() / "../../../../../../../../../.." / elsewhere.Path().relative_path()).string(), 0xC0040308},
        {good + ";1", 0xC0040308},
    };
    int runs = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        service_->file = c.file;
        MarkHeard();
        ComPtr<ISwitchboardCall> call = CallA();
        ASSERT_TRUE(MovingTheClock([&] { return service_->ran.Value() == runs + 1; }));
        ++runs;
        EXPECT_EQ(service_->Results().back(), 0);
        EXPECT_EQ(Events().back(), c.event);
        EXPECT_TRUE(Heard().empty());
        Hangup(call.Get());
    }
}

TEST_F(PlayFileBlockTest, ASuspendedSessionHoldsTheRestBackAndGoesOnWhereItStoodAfterTheResume)
{
    // A minute: long enough that the suspension comes well before the end, however long it
    // takes to reach the session while the clock moves.
    const std::vector<std::int16_t> message = Tone(480000);
    service_->file = Write("message.wav", message, Platform::Media::WaveEncoding::Pcm16);
    ComPtr<ISwitchboardCall> call = CallA();
    ASSERT_TRUE(MovingTheClock([&] { return Heard().size() > 8000; }));
    ComPtr<ITAPIContextControl> control;
    ASSERT_EQ(service_->Context()->QueryInterface(ITAPIContextControl::iid, control.PutVoid()), Platform::S_OK);
    auto watch = CSuspensionWatch::Make();
    Subscription watching;
    watching.Advise(service_->Context().Get(), ITAPISessionStateNotification::iid,
                    static_cast<ITAPISessionStateNotification*>(watch.Get()));
    ASSERT_EQ(control->OnSessionCommand(TSC_SUSPEND), Platform::S_OK);
    ASSERT_TRUE(watch->suspended.WaitFor(1));
    // Paused: the samples the stream's player already holds play out (it does not give them
    // back), and then nothing more comes however the clock moves.
    std::size_t paused = 0;
    int quiet = 0; // steps of the clock without more audio
    ASSERT_TRUE(MovingTheClock([&] {
        const std::size_t now = Heard().size();
        quiet = now == paused ? quiet + 1 : 0;
        paused = now;
        return quiet == 150;
    }));
    for (int i = 0; i < 100; ++i) scenario_->Clock().advance(std::chrono::milliseconds(20));
    EXPECT_EQ(Heard().size(), paused);
    EXPECT_LT(paused, message.size());
    EXPECT_EQ(service_->ran.Value(), 0);

    // Resumed: the rest, from where the file stood, to its end.
    ASSERT_EQ(control->OnSessionCommand(TSC_RESUME), Platform::S_OK);
    ASSERT_TRUE(MovingTheClock([&] { return service_->ran.Value() == 1; }, std::chrono::milliseconds(200)));
    EXPECT_EQ(service_->Results().back(), 0);
    EXPECT_EQ(Heard(), message);
    Hangup(call.Get());
}

TEST_F(PlayFileBlockTest, TheStopDuringAPauseEndsThePlayWithoutAResume)
{
    service_->file = Write("message.wav", Tone(480000), Platform::Media::WaveEncoding::Pcm16);
    ComPtr<ISwitchboardCall> call = CallA();
    ASSERT_TRUE(MovingTheClock([&] { return Heard().size() > 8000; }));
    ComPtr<ITAPIContextControl> control;
    ASSERT_EQ(service_->Context()->QueryInterface(ITAPIContextControl::iid, control.PutVoid()), Platform::S_OK);
    auto watch = CSuspensionWatch::Make();
    Subscription watching;
    watching.Advise(service_->Context().Get(), ITAPISessionStateNotification::iid,
                    static_cast<ITAPISessionStateNotification*>(watch.Get()));
    ASSERT_EQ(control->OnSessionCommand(TSC_SUSPEND), Platform::S_OK);
    ASSERT_TRUE(watch->suspended.WaitFor(1));
    // The caller hangs up: the handler stops the session, and the paused block returns.
    Hangup(call.Get());
    ASSERT_TRUE(MovingTheClock([&] { return service_->ran.Value() == 1; }));
    EXPECT_EQ(service_->Results().back(), 0);
    EXPECT_LT(Heard().size(), 480000u);
}

} // namespace
} // namespace KELvo::Acd::VoiceMail

namespace KELvo::Acd::VoiceMail {
namespace {

// On the fake telephony context, whose calls have no media streams.
class PlayFileBlockFakeCallTest : public Testing::CallControlTest {};

TEST_F(PlayFileBlockFakeCallTest, ACallWithoutACaptureStreamOrARunWithoutAFileFails)
{
    Testing::BlockHarness<CPlayFileWithPauseOnHold> play;
    ASSERT_EQ(play.loaded, Platform::S_OK);
    Testing::Session s;
    EXPECT_EQ(s.Run(play.Runner()), Platform::E_INVALIDARG);
    s.Param(u"FileName", Variant(Bstr(u"/nowhere.wav")));
    EXPECT_EQ(s.Run(play.Runner()), Platform::E_FAIL);
    ComPtr<Platform::IErrorInfo> info;
    Platform::GetErrorInfo(0, info.Put());
    ASSERT_TRUE(info);
    Bstr text;
    info->GetDescription(&text);
    EXPECT_EQ(text.Utf8(), "Assertion failed - SelectTerminal( callInfo, TD_CAPTURE, &terminal, &stream )");
}

} // namespace
} // namespace KELvo::Acd::VoiceMail
