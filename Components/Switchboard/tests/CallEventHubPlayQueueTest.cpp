// The play queue and its readers: items of every kind opened ahead of the player and read
// as 8 kHz 16-bit mono (wave files as they are, other files through the general reader,
// "tts://" through the speech proxy, listed schemes through their plug-in), items that
// cannot be played reported once and skipped, and the queue's calls in the wrong order.
#include "Components/Switchboard/CallEventHub/ClassCaches.h"
#include "Components/Switchboard/CallEventHub/Events.h"
#include "Components/Switchboard/CallEventHub/PlayQueue.h"
#include "Components/Switchboard/CallEventHub/SpeechReader.h"
#include "Platform/Com/ClassRegistry.h"
#include "Platform/Com/Guid.h"
#include "Platform/Com/MediaStream.h"
#include "Platform/Com/Object.h"
#include "Platform/EventLog/EventLog.h"
#include "Platform/Media/Wave.h"
#include "Platform/Registry/RegApi.h"
#include "Testing/ErrorText.h"
#include "Testing/RunProgram.h"
#include "Testing/TempStateRoot.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <numbers>

namespace {

using namespace KELvo;
using Platform::Bstr;
using Platform::ComPtr;
using Platform::HRESULT;
namespace Log = Platform::EventLog;
namespace R = Platform::Registry;

Platform::HRESULT Refuse(Platform::IUnknown*, Platform::REFIID, void** ppv)
{
    *ppv = nullptr;
    return Platform::E_NOTIMPL;
}

constexpr Platform::CLSID kPluginClass = Platform::MakeGuid("{5C0A7D0E-2B7B-4E61-9F43-0C1D2E3F4A5B}");

// A player plug-in that gives 800 samples of a constant for any name it is opened with.
class CConstantReader final : public Platform::ComObject<CConstantReader, IAudioReader> {
public:
    HRESULT Open(const Bstr& name, const std::uint8_t*, std::uint32_t) override
    {
        opened = name.Utf8();
        return Platform::S_OK;
    }
    HRESULT Read(std::uint32_t max, std::uint8_t* buffer, std::uint32_t* read) override
    {
        *read = 0;
        std::uint32_t n = std::min<std::uint32_t>(max / 2, left) * 2;
        if (n == 0)
            return Platform::MS_S_ENDOFSTREAM;
        for (std::uint32_t i = 0; i < n; i += 2) {
            buffer[i] = 0x34;
            buffer[i + 1] = 0x12;
        }
        left -= n / 2;
        *read = n;
        return Platform::S_OK;
    }
    HRESULT Close() override { return Platform::S_OK; }
    HRESULT OnBlockQueued() override { return Platform::S_OK; }
    static inline std::string opened;

private:
    std::uint32_t left = 800;
};

HRESULT CreateConstantReader(Platform::IUnknown* outer, Platform::REFIID riid, void** ppv)
{
    return CConstantReader::CreateInstance(outer, riid, ppv);
}

// A speech proxy that speaks nothing, so that a case can play the engine itself.
class CSilentProxy final : public Platform::ComObject<CSilentProxy, ITTSProxyControl> {
public:
    HRESULT Init(ITTSAudioSink*, ITTSAudioSink*, const Bstr&) override { return Platform::S_OK; }
    HRESULT Shutdown() override { return Platform::S_OK; }
    HRESULT Speak(std::int32_t, const Bstr&) override { return Platform::S_OK; }
    HRESULT Stop() override { return Platform::S_OK; }
    HRESULT NotifyStart(std::int32_t) override { return Platform::S_OK; }
    HRESULT AckBookMark(std::uint32_t, std::int32_t) override { return Platform::S_OK; }
};

HRESULT CreateSilentProxy(Platform::IUnknown* outer, Platform::REFIID riid, void** ppv)
{
    return CSilentProxy::CreateInstance(outer, riid, ppv);
}

std::vector<std::int16_t> Tone(std::size_t count)
{
    std::vector<std::int16_t> s(count);
    for (std::size_t i = 0; i < count; ++i)
        s[i] = std::int16_t(9000 * std::sin(2 * std::numbers::pi * 440 * double(i) / 8000));
    return s;
}

// Everything the reader gives, as samples.
std::vector<std::int16_t> ReadAll(IAudioReader* reader)
{
    std::vector<std::int16_t> all;
    std::uint8_t buffer[8192];
    std::uint32_t got = 0;
    while (reader->Read(sizeof buffer, buffer, &got) == Platform::S_OK) {
        EXPECT_GT(got, 0u);
        std::size_t at = all.size();
        all.resize(at + got / 2);
        std::memcpy(all.data() + at, buffer, got / 2 * 2);
    }
    return all;
}

class CallEventHubPlayQueue : public Testing::TempStateRootTest {
protected:
    void SetUp() override
    {
        Register(CLSID_PromptVaultClass, &Refuse);
        Register(CLSID_TTSProxyClass, proxy_);
        Register(kPluginClass, &CreateConstantReader);
        Log::AddSink(events_);
    }
    void TearDown() override
    {
        Log::RemoveSink(events_);
        for (auto cookie : cookies_)
            Platform::CoRevokeClassObject(cookie);
        Testing::TempStateRootTest::TearDown();
    }
    void Register(const Platform::CLSID& clsid, Platform::CreatorFn create)
    {
        auto factory = Platform::MakeClassFactory(create, Platform::FactoryKind::Normal);
        Platform::DWORD cookie = 0;
        ASSERT_EQ(Platform::CoRegisterClassObject(clsid, factory.Get(), Platform::CLSCTX_INPROC_SERVER,
                                                  Platform::REGCLS_MULTIPLEUSE, &cookie),
                  Platform::S_OK);
        cookies_.push_back(cookie);
    }
    // The names reported as not playable, in order.
    std::vector<std::string> Reported()
    {
        std::vector<std::string> names;
        for (const auto& e : events_->Entries())
            if (e.id == 0x80040207 && !e.inserts.empty())
                names.push_back(e.inserts[0]);
        return names;
    }
    std::string File(const char* name) { return (Root() / name).string(); }

    Platform::CreatorFn proxy_ = &CreateTTSProxy;
    std::shared_ptr<Log::MemorySink> events_ = std::make_shared<Log::MemorySink>();
    std::vector<Platform::DWORD> cookies_;
};

} // namespace

TEST_F(CallEventHubPlayQueue, ItemsOfEveryKindPlayInOrderAndTheUnplayableAreReportedOnce)
{
    auto tone = Tone(4000);
    std::string error;
    ASSERT_TRUE(Platform::Media::WriteWave(File("pcm.wav"),
                                           Platform::Media::WaveAudio::FromLinear(tone, Platform::Media::WaveEncoding::Pcm16),
                                           error));
    Testing::ProgramRun run = Testing::RunProgram("sox", {File("pcm.wav"), "-r", "44100", "-c", "2", File("stereo.wav")});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    run = Testing::RunProgram("sox", {File("pcm.wav"), "-e", "u-law", File("mulaw.wav")});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    {
        std::ofstream garbage(File("garbage.wav"), std::ios::binary);
        garbage << "RIFF\x10\0\0\0WAVEjunk and nothing else";
    }
    R::HKEY key = nullptr;
    ASSERT_EQ(R::RegCreateKeyExW(R::HKEY_LOCAL_MACHINE, kPlayerPluginsKey, 0, nullptr, R::REG_OPTION_NON_VOLATILE,
                                 R::KEY_READ | R::KEY_WRITE, nullptr, &key, nullptr),
              0);
    std::u16string clsid = Platform::GuidToString16(kPluginClass);
    ASSERT_EQ(R::RegSetValueExW(key, u"const", 0, R::REG_SZ, reinterpret_cast<const R::BYTE*>(clsid.c_str()),
                                Platform::DWORD((clsid.size() + 1) * 2)),
              0);
    R::RegCloseKey(key);

    auto queue = CreatePlayQueue();
    const std::string items[] = {File("pcm.wav"),     File("missing.wav"), File("stereo.wav"), "mr://prompt/1",
                                 File("mulaw.wav"),   "TTS://en/Hello.", "nolisted://x",     File("garbage.wav"),
                                 "const://anything"};
    for (const auto& item : items)
        ASSERT_EQ(queue->Add(Bstr::FromUtf8(item)), Platform::S_OK);
    ASSERT_EQ(queue->Add(Bstr()), Platform::S_OK); // an empty name is no item
    ASSERT_EQ(queue->Start(), Platform::S_OK);
    queue->MarkStarted();

    std::vector<std::vector<std::int16_t>> played;
    ComPtr<IAudioReader> reader;
    while (queue->Next(reader.Put()) == Platform::S_OK)
        played.push_back(ReadAll(reader.Get()));
    ASSERT_EQ(played.size(), 5u);
    // The player's own format, exactly; the others through resampling or decoding.
    EXPECT_EQ(played[0], tone);
    auto near = [&](const std::vector<std::int16_t>& got, double bound) {
        ASSERT_NEAR(double(got.size()), double(tone.size()), 2);
        double signal = 0, noise = 0;
        for (std::size_t i = 100; i + 100 < tone.size(); ++i) {
            signal += double(tone[i]) * tone[i];
            noise += (double(tone[i]) - got[i]) * (double(tone[i]) - got[i]);
        }
        EXPECT_GT(10 * std::log10(signal / noise), bound);
    };
    near(played[1], 35);
    near(played[2], 30);
    double energy = 0;
    for (auto v : played[3])
        energy += double(v) * v;
    EXPECT_GT(played[3].size(), 2000u);
    EXPECT_GT(std::sqrt(energy / double(std::max<std::size_t>(1, played[3].size()))), 300.0);
    EXPECT_EQ(played[4], std::vector<std::int16_t>(800, 0x1234));
    EXPECT_EQ(CConstantReader::opened, "const://anything");

    // Cancelled, the queue has closed its readers and gives none.
    queue->Cancel();
    EXPECT_NE(queue->Next(reader.Put()), Platform::S_OK);
    EXPECT_EQ(Reported(), (std::vector<std::string>{File("missing.wav"), "mr://prompt/1", "nolisted://x",
                                                    File("garbage.wav")}));
}

TEST_F(CallEventHubPlayQueue, CallsOutOfOrderAreRefusedWithTheirText)
{
    ComPtr<IAudioReader> reader;
    auto queue = CreatePlayQueue();
    Platform::VARIANT_BOOL empty = Platform::VARIANT_FALSE;
    ASSERT_EQ(queue->IsEmpty(&empty), Platform::S_OK);
    EXPECT_EQ(empty, Platform::VARIANT_TRUE);
    EXPECT_EQ(queue->Next(reader.Put()), Platform::E_FAIL);
    EXPECT_EQ(Testing::ErrorDescription(), "Assertion failed - m_bInitialized");
    EXPECT_EQ(queue->Next(nullptr), Platform::E_INVALIDARG);
    // A queue never started cancels at once.
    queue->Cancel();

    auto second = CreatePlayQueue();
    ASSERT_EQ(second->Start(), Platform::S_OK);
    EXPECT_EQ(second->Start(), Platform::E_FAIL);
    EXPECT_EQ(Testing::ErrorDescription(), "Assertion failed - !m_bInitialized && !m_bShutdown");
    EXPECT_EQ(second->Add(Bstr::FromUtf8("x.wav")), Platform::E_FAIL);
    EXPECT_EQ(Testing::ErrorDescription(), "Assertion failed - !m_bInitialized");
    // Started empty: nothing to give.
    EXPECT_EQ(second->Next(reader.Put()), Platform::S_FALSE);
    second->Cancel();
}

class CallEventHubSpeechSink : public CallEventHubPlayQueue {
protected:
    CallEventHubSpeechSink() { proxy_ = &CreateSilentProxy; }
};

TEST_F(CallEventHubSpeechSink, SixteenKilohertzIsHalvedAndTheLastReadGivesTheRest)
{
    auto reader = CreateSpeechReader();
    ComPtr<ITTSAudioSink> sink;
    ASSERT_EQ(reader->QueryInterface(IID_ITTSAudioSink, sink.PutVoid()), Platform::S_OK);
    ASSERT_EQ(reader->Open(Bstr::FromUtf8(std::string(300, 'v') + "/"), nullptr, 0), Platform::S_OK);
    // What an engine of 16000 samples a second would write: every other sample is kept.
    ASSERT_EQ(sink->FormatSet(1, 1, 16000, 32000, 2, 16), Platform::S_OK);
    std::vector<std::int16_t> engine(40000);
    for (std::size_t i = 0; i < engine.size(); ++i)
        engine[i] = std::int16_t(i);
    ASSERT_EQ(sink->DataReady(reinterpret_cast<const std::uint8_t*>(engine.data()), std::uint32_t(engine.size() * 2)),
              Platform::S_OK);
    ASSERT_EQ(sink->AudioEnd(), Platform::S_OK);
    std::vector<std::int16_t> got = ReadAll(reader.Get());
    ASSERT_EQ(got.size(), engine.size() / 2);
    for (std::size_t i = 0; i < got.size(); ++i)
        ASSERT_EQ(got[i], std::int16_t(2 * i)) << i;
    // After the end the reader has nothing; data arriving now is dropped.
    std::uint8_t buffer[4];
    std::uint32_t n = 0;
    EXPECT_EQ(reader->Read(sizeof buffer, buffer, &n), Platform::E_FAIL);
    EXPECT_EQ(reader->Close(), Platform::S_OK);
}
