// One detection over a call that records what is asked of it and a far-end stream whose
// samples the test completes with audio, on the virtual clock: the fax tone and the events
// that end a detection, the digit mode put back, the time limits, the verdicts on audio and
// the recordings sorted by verdict.
#include "Components/Acd/Outbound/OutDialer/AnswerDetection.h"
#include "Components/Acd/Outbound/OutDialer/OutboundSettings.h"
#include "Platform/Media/Wave.h"
#include "Platform/Telephony/MediaTerminal.h"
#include "Testing/BlockHarness.h"
#include "Testing/TempDirectory.h"

#include <gtest/gtest.h>

#include <deque>
#include <fstream>
#include <functional>
#include <future>

namespace KELvo::Outbound::Tests {

namespace {

using Platform::ComPtr;
using Platform::HRESULT;
using Platform::Variant;
namespace Sync = Platform::Sync;
namespace Tel = Platform::Telephony;

class CFakeStream;

// A buffer of the far-end stream; the stream completes it when the test delivers audio.
class CFakeSample final : public Platform::ComObject<CFakeSample, Platform::IStreamSample, Platform::IMemoryData> {
public:
    explicit CFakeSample(CFakeStream* stream) : stream_(stream) {}
    HRESULT GetMediaStream(Platform::IMediaStream**) override { return Platform::E_NOTIMPL; }
    HRESULT GetSampleTimes(std::int64_t*, std::int64_t*, std::int64_t*) override { return Platform::E_NOTIMPL; }
    HRESULT SetSampleTimes(const std::int64_t*, const std::int64_t*) override { return Platform::E_NOTIMPL; }
    HRESULT Update(std::uint32_t flags, Sync::Event* event, CompletionRoutine, std::uintptr_t) override;
    HRESULT CompletionStatus(std::uint32_t flags, std::uint32_t) override;
    HRESULT SetBuffer(std::uint32_t, std::uint8_t*, std::uint32_t) override { return Platform::E_NOTIMPL; }
    HRESULT GetInfo(std::uint32_t* length, std::uint8_t** buffer, std::uint32_t* actual) override
    {
        if (length) *length = kDetectorBufferBytes;
        if (buffer) *buffer = data.data();
        if (actual) *actual = static_cast<std::uint32_t>(data.size());
        return Platform::S_OK;
    }
    HRESULT SetActual(std::uint32_t) override { return Platform::E_NOTIMPL; }

    std::vector<std::uint8_t> data;
    HRESULT status = Platform::S_OK;
    bool queued = false;
    Sync::Event* event = nullptr;

private:
    CFakeStream* stream_;
};

class CFakeStream final
    : public Platform::ComObject<CFakeStream, Platform::IMediaStream, Tel::ITAllocatorProperties> {
public:
    HRESULT GetMultiMediaStream(Platform::IUnknown**) override { return Platform::E_NOTIMPL; }
    HRESULT GetInformation(Platform::MSPID*, Platform::STREAM_TYPE*) override { return Platform::E_NOTIMPL; }
    HRESULT SetSameFormat(Platform::IMediaStream*, std::uint32_t) override { return Platform::E_NOTIMPL; }
    HRESULT AllocateSample(std::uint32_t, Platform::IStreamSample** out) override
    {
        *out = CFakeSample::Make(this).Detach();
        return Platform::S_OK;
    }
    HRESULT CreateSharedSample(Platform::IStreamSample*, std::uint32_t, Platform::IStreamSample**) override
    {
        return Platform::E_NOTIMPL;
    }
    HRESULT SendEndOfStream(std::uint32_t) override { return Platform::E_NOTIMPL; }
    HRESULT SetAllocatorProperties(const Tel::ALLOCATOR_PROPERTIES*) override { return Platform::E_NOTIMPL; }
    HRESULT GetAllocatorProperties(Tel::ALLOCATOR_PROPERTIES* p) override
    {
        *p = {static_cast<std::int32_t>(kDetectorBufferCount), static_cast<std::int32_t>(kDetectorBufferBytes), 1, 0};
        return Platform::S_OK;
    }
    HRESULT SetAllocateBuffers(bool) override { return Platform::E_NOTIMPL; }
    HRESULT GetAllocateBuffers(bool*) override { return Platform::E_NOTIMPL; }
    HRESULT SetBufferSize(std::uint32_t) override { return Platform::E_NOTIMPL; }
    HRESULT GetBufferSize(std::uint32_t*) override { return Platform::E_NOTIMPL; }

    // Completes the oldest submitted sample with the audio; false when none was submitted in time.
    bool Deliver(std::vector<std::uint8_t> audio)
    {
        Sync::Event* event = nullptr;
        {
            std::unique_lock g(lock);
            if (!changed.wait_for(g, ::Testing::kPatience, [&] { return !pending.empty(); })) return false;
            CFakeSample* s = pending.front();
            pending.pop_front();
            s->data = std::move(audio);
            s->status = Platform::S_OK;
            s->queued = false;
            event = s->event;
        }
        event->Set();
        return true;
    }
    std::size_t Pending()
    {
        std::lock_guard g(lock);
        return pending.size();
    }

    std::mutex lock;
    std::condition_variable changed;
    std::deque<CFakeSample*> pending;
};

HRESULT CFakeSample::Update(std::uint32_t, Sync::Event* e, CompletionRoutine, std::uintptr_t)
{
    std::lock_guard g(stream_->lock);
    if (queued) return Platform::MS_E_BUSY;
    queued = true;
    event = e;
    stream_->pending.push_back(this);
    stream_->changed.notify_all();
    return Platform::MS_S_PENDING;
}

HRESULT CFakeSample::CompletionStatus(std::uint32_t flags, std::uint32_t)
{
    std::lock_guard g(stream_->lock);
    if (queued && (flags & Platform::COMPSTAT_ABORT)) {
        auto& p = stream_->pending;
        p.erase(std::remove(p.begin(), p.end(), this), p.end());
        queued = false;
        status = Platform::E_ABORT;
    }
    return queued ? Platform::MS_S_PENDING : status;
}

// The call side: notes each operation; what a sink's connection brings about is the test's.
class CFakeDetectionCall final : public IDetectionCall {
public:
    std::int32_t DigitMode() override { return mode; }
    void SetDigitMode(std::int32_t m) override
    {
        notes.push_back("mode " + std::to_string(m));
        mode = m;
    }
    void Connect(Sink sink) override
    {
        notes.push_back(std::string("connect ") + kNames[sink]);
        if (onConnect) onConnect(sink);
    }
    void Disconnect(Sink sink) noexcept override { notes.push_back(std::string("disconnect ") + kNames[sink]); }
    ComPtr<Platform::IMediaStream> SelectRenderTerminal(std::uint32_t bytes, std::uint32_t count) override
    {
        notes.push_back("select " + std::to_string(bytes) + "x" + std::to_string(count));
        if (!stream) ThrowComErrorDescription(Platform::E_FAIL, "no terminal");
        return ComPtr<Platform::IMediaStream>(stream.Get());
    }
    void ReleaseTerminal() noexcept override { notes.push_back("release"); }

    static constexpr const char* kNames[] = {"stop", "digit", "media"};
    std::int32_t mode = 2;
    std::function<void(Sink)> onConnect;
    ComPtr<CFakeStream> stream;
    std::vector<std::string> notes;
};

std::vector<std::uint8_t> Tone(int frames, std::int16_t amplitude)
{
    std::vector<std::uint8_t> out;
    for (int i = 0; i < frames * static_cast<int>(kSpeechFrameSamples); ++i) {
        const std::int16_t s = (i % 2) ? amplitude : static_cast<std::int16_t>(-amplitude);
        out.push_back(static_cast<std::uint8_t>(s & 0xFF));
        out.push_back(static_cast<std::uint8_t>((s >> 8) & 0xFF));
    }
    return out;
}

DetectionSettings Settings(bool fax, bool machine, std::int32_t faxTimeout = 0, std::int32_t machineTimeout = 30000)
{
    DetectionSettings s;
    s.detectFax = fax;
    s.detectAnsweringMachine = machine;
    s.faxTimeout = faxTimeout;
    s.answeringMachineTimeout = machineTimeout;
    s.thresholds = {5000, 300, 800};
    return s;
}

class AnswerDetectionTest : public ::Testing::CallControlTest {
protected:
    int Run(const DetectionSettings& s, const std::optional<std::filesystem::path>& records = std::nullopt,
            const std::string& id = "{5B1E0C0A-1111-4222-8333-944455556666}")
    {
        return Detect(call, signals, s, id, records, clock);
    }
    std::future<int> Start(const DetectionSettings& s, const std::optional<std::filesystem::path>& records = std::nullopt,
                           const std::string& id = "{5B1E0C0A-1111-4222-8333-944455556666}")
    {
        return std::async(std::launch::async, [=, this] { return Run(s, records, id); });
    }
    static bool Ready(std::future<int>& f) { return f.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }
    // Moves the clock by the step until the detection ends (each move ends any wait begun
    // before it that is no longer than the step).
    int FinishByClock(std::future<int>& f, std::chrono::milliseconds step)
    {
        while (!Ready(f)) {
            const auto seen = clock.readings();
            clock.advance(step);
            clock.waitForReadings(seen + 2, std::chrono::milliseconds(200));
        }
        return f.get();
    }

    CFakeDetectionCall call;
    CDetectionSignals signals;
};

TEST_F(AnswerDetectionTest, BothOffIsNothingAtOnceWithoutSinks)
{
    EXPECT_EQ(Run(Settings(false, false)), kOutcomeNothing);
    EXPECT_TRUE(call.notes.empty());
}

TEST_F(AnswerDetectionTest, WhatEndsTheDetection)
{
    // What the sinks report once they are connected, and the outcome that gives; the fax wait
    // has no time left, and the stream never becomes active.
    struct Case {
        const char* what;
        bool fax, machine;
        std::function<void(CDetectionSignals&)> report;
        int outcome;
    } cases[] = {
        {"fax tone as X", true, false, [](CDetectionSignals& s) { s.OnDigit('X'); }, kOutcomeFax},
        {"fax tone as S", true, false, [](CDetectionSignals& s) { s.OnDigit('S'); }, kOutcomeFax},
        {"another digit", true, false, [](CDetectionSignals& s) { EXPECT_FALSE(s.OnDigit('7')); }, kOutcomeNothing},
        {"stop and fax tone together", true, false, [](CDetectionSignals& s) { s.OnDigit('X'); s.OnStop(); }, kOutcomeStopped},
        {"cancelled by another attempt", true, false, [](CDetectionSignals& s) { s.OnMultidialCancelled(); }, kOutcomeCancelled},
        {"fax tone and cancellation", true, false, [](CDetectionSignals& s) { s.OnMultidialCancelled(); s.OnDigit('S'); }, kOutcomeFax},
        {"stream never active, stop", false, true, [](CDetectionSignals& s) { s.OnStop(); }, kOutcomeStopped},
        {"stream never active, cancelled", false, true, [](CDetectionSignals& s) { s.OnMultidialCancelled(); }, kOutcomeCancelled},
        {"fax tone when fax is not looked for", false, true, [](CDetectionSignals& s) { s.faxTone.Set(); }, kOutcomeNothing},
    };
    for (const Case& c : cases) {
        CFakeDetectionCall fresh;
        fresh.stream = CFakeStream::Make();
        // The last sink connected is the one whose reports end the wait.
        const auto last = c.machine ? IDetectionCall::kMediaSink : IDetectionCall::kDigitSink;
        fresh.onConnect = [&](IDetectionCall::Sink sink) {
            if (sink == last) c.report(signals);
        };
        EXPECT_EQ(Detect(fresh, signals, Settings(c.fax, c.machine), "id", std::nullopt, clock), c.outcome) << c.what;
    }
}

TEST_F(AnswerDetectionTest, FaxOnlyWaitsItsTimeOutAndIgnoresOtherDigits)
{
    call.onConnect = [&](IDetectionCall::Sink sink) {
        if (sink == IDetectionCall::kDigitSink) signals.OnDigit('5');
    };
    auto f = Start(Settings(true, false, 3000));
    ASSERT_TRUE(clock.waitForReadings(2));
    clock.advance(std::chrono::milliseconds(2999));
    ASSERT_TRUE(clock.waitForReadings(clock.readings() + 2));
    EXPECT_FALSE(Ready(f));
    EXPECT_EQ(FinishByClock(f, std::chrono::milliseconds(1)), kOutcomeNothing);
    EXPECT_EQ(call.notes, (std::vector<std::string>{"connect stop", "connect digit", "disconnect digit", "disconnect stop"}));
}

TEST_F(AnswerDetectionTest, DigitModeIsSetAndPutBack)
{
    struct Case {
        std::int32_t before;
        std::vector<std::string> modeNotes;
        std::int32_t after;
    } cases[] = {{0, {"mode 2"}, 2}, {1, {"mode 2", "mode 1"}, 1}, {2, {}, 2}};
    for (const Case& c : cases) {
        CFakeDetectionCall fresh;
        fresh.mode = c.before;
        Detect(fresh, signals, Settings(true, false), "id", std::nullopt, clock);
        std::vector<std::string> modes;
        for (const auto& n : fresh.notes)
            if (n.rfind("mode", 0) == 0) modes.push_back(n);
        EXPECT_EQ(modes, c.modeNotes) << c.before;
        EXPECT_EQ(fresh.mode, c.after);
    }
}

TEST_F(AnswerDetectionTest, FailuresLeaveTheCallAsItWas)
{
    // No terminal for the stream: the detection fails after its sinks were connected and the
    // digit mode changed; everything is undone.
    call.mode = 1;
    EXPECT_THROW(Run(Settings(true, true)), ComError);
    EXPECT_EQ(call.notes, (std::vector<std::string>{"connect stop", "mode 2", "connect digit", "connect media",
                                                    "select 1600x5", "disconnect media", "disconnect digit",
                                                    "disconnect stop", "mode 1"}));
}

TEST_F(AnswerDetectionTest, VerdictsOnTheFarEndsAudio)
{
    // Buffers of 100 ms; the verdict comes within the buffer that holds its frame, and every
    // buffer taken is recorded. With the detector's hangover a second of tone is 104 speech
    // frames.
    struct Case {
        std::vector<std::vector<std::uint8_t>> audio;
        int outcome;
        const char* file;
        std::size_t bytes;
    } cases[] = {
        {{Tone(100, 4000), Tone(100, 0)}, kOutcomeHuman, "Human/v104s81_{ID}.wav", 19 * 1600},
        {{Tone(600, 4000)}, kOutcomeAnsweringMachine, "Greeting In Progress/v501_{ID}.wav", 51 * 1600},
    };
    for (const Case& c : cases) {
        ::Testing::TempDirectory records;
        const std::filesystem::path folder = records.Path() / "amd";
        call.stream = CFakeStream::Make();
        call.onConnect = [&](IDetectionCall::Sink sink) {
            if (sink == IDetectionCall::kMediaSink) signals.OnMediaActive();
        };
        auto f = Start(Settings(true, true), folder, "{ID}");
        std::vector<std::uint8_t> all;
        for (const auto& part : c.audio) all.insert(all.end(), part.begin(), part.end());
        for (std::size_t at = 0; at < c.bytes; at += 1600)
            ASSERT_TRUE(call.stream->Deliver({all.begin() + at, all.begin() + at + 1600}));
        EXPECT_EQ(f.get(), c.outcome);
        EXPECT_EQ(call.stream->Pending(), 0u) << "every sample is taken back";

        Platform::Media::WaveAudio wave;
        std::string error;
        ASSERT_TRUE(Platform::Media::ReadWave(folder / c.file, wave, error)) << c.file << ": " << error;
        EXPECT_EQ(wave.data, std::vector<std::uint8_t>(all.begin(), all.begin() + c.bytes));
        EXPECT_FALSE(std::filesystem::exists(folder / "{ID}.wav"));
        // The format chunk is the 18-byte form.
        std::ifstream in(folder / c.file, std::ios::binary);
        std::vector<char> head(38);
        in.read(head.data(), 38);
        EXPECT_EQ(std::string(head.data() + 12, 4), "fmt ");
        EXPECT_EQ(static_cast<unsigned char>(head[16]), 18u);
        EXPECT_EQ(std::string(head.data() + 38 - 2, 2), std::string("\0\0", 2));
        call.notes.clear();
    }
}

TEST_F(AnswerDetectionTest, AnalysisEndsAtItsTimeLimitOrOnStop)
{
    // The limit is the larger of the two time-outs; silence to the end is "Unknown".
    ::Testing::TempDirectory records;
    call.stream = CFakeStream::Make();
    call.onConnect = [&](IDetectionCall::Sink sink) {
        if (sink == IDetectionCall::kMediaSink) signals.OnMediaActive();
    };
    auto f = Start(Settings(false, true, 4000, 2000), records.Path(), "{ID}");
    ASSERT_TRUE(call.stream->Deliver(Tone(10, 0)));
    ASSERT_TRUE(::Testing::Eventually([&] { return call.stream->Pending() == kDetectorBufferCount; }));
    clock.advance(std::chrono::milliseconds(3999));
    ASSERT_TRUE(clock.waitForReadings(clock.readings() + 2));
    EXPECT_FALSE(Ready(f));
    EXPECT_EQ(FinishByClock(f, std::chrono::milliseconds(1)), kOutcomeNothing);
    EXPECT_TRUE(std::filesystem::exists(records.Path() / "Unknown" / "s10_{ID}.wav"));

    // A stop while a sample is awaited ends the analysis at once.
    call.stream = CFakeStream::Make();
    auto g = Start(Settings(false, true, 0, 60000));
    ASSERT_TRUE(::Testing::Eventually([&] { return call.stream->Pending() == kDetectorBufferCount; }));
    signals.OnStop();
    EXPECT_EQ(g.get(), kOutcomeStopped);
}

TEST_F(AnswerDetectionTest, RecordingNeedsAPlainIdentifier)
{
    // The identifier names a file in the records folder; one that would reach elsewhere is
    // not recorded, and the detection goes on.
    ::Testing::TempDirectory records;
    call.stream = CFakeStream::Make();
    call.onConnect = [&](IDetectionCall::Sink sink) {
        if (sink == IDetectionCall::kMediaSink) signals.OnMediaActive();
    };
    auto f = Start(Settings(false, true), records.Path() / "amd", "../escape");
    for (int i = 0; i < 19; ++i) ASSERT_TRUE(call.stream->Deliver(Tone(10, i < 10 ? 4000 : 0)));
    EXPECT_EQ(f.get(), kOutcomeHuman);
    EXPECT_FALSE(std::filesystem::exists(records.Path() / "amd"));
    EXPECT_FALSE(std::filesystem::exists(records.Path() / "escape.wav"));
}

TEST(AnswerDetectionSettingTest, RecordsFolderSetting)
{
    namespace Reg = Platform::Registry;
    Reg::Key::Root(Reg::RootKey::LocalMachine).DeleteTree(kOutboundKeyPath);
    Reg::Key key;
    ASSERT_EQ(Reg::Key::Root(Reg::RootKey::LocalMachine).Create(kOutboundKeyPath, key), 0);
    struct Case {
        std::function<void()> write;
        std::optional<std::string> folder;
    } cases[] = {
        {[&] { key.SetString("AnsweringMachineDetectionRecordsPath", "/var/amd"); }, "/var/amd"},
        {[&] { key.SetExpandString("AnsweringMachineDetectionRecordsPath", "%KELvoTemp%/amd"); }, "%KELvoTemp%/amd"},
        {[&] { key.SetString("AnsweringMachineDetectionRecordsPath", ""); }, std::nullopt},
        {[&] { key.SetString("AnsweringMachineDetectionRecordsPath", std::string(1024, 'a')); }, std::nullopt},
        {[&] { key.SetString("AnsweringMachineDetectionRecordsPath", std::string(1023, 'a')); }, std::string(1023, 'a')},
        {[&] { key.SetDword("AnsweringMachineDetectionRecordsPath", 1); }, std::nullopt},
        {[&] { key.DeleteValue("AnsweringMachineDetectionRecordsPath"); }, std::nullopt},
    };
    for (const Case& c : cases) {
        c.write();
        const auto folder = AnsweringMachineRecordsPath(key);
        EXPECT_EQ(folder ? std::optional<std::string>(folder->string()) : std::nullopt, c.folder);
    }
}

TEST_F(AnswerDetectionTest, ParametersAreAllRequired)
{
    const std::pair<const char16_t*, Variant> all[] = {
        {u"DetectFax", Variant(true)},
        {u"DetectAnsweringMachine", Variant(false)},
        {u"FaxDetectionTimeout", Variant(std::int32_t(1500))},
        {u"AnsweringMachineDetectionTimeout", Variant(Platform::Bstr(u"2500"))},
        {u"MaxSpeechDuration", Variant(std::int32_t(5000))},
        {u"MinSpeechDuration", Variant(std::int32_t(300))},
        {u"MaxSpeechPause", Variant(std::int32_t(800))},
    };
    auto bag = [&](int leaveOut, bool badValue) {
        auto params = ServiceBlocks::CreateContextObject();
        for (int i = 0; i < 7; ++i)
            if (i != leaveOut)
                ServiceBlocks::PutByName(params.Get(), Platform::Bstr(all[i].first),
                                         badValue && i == 6 ? Variant(Platform::Bstr(u"long")) : all[i].second);
        return params;
    };
    DetectionSettings s = ReadDetectionSettings(bag(-1, false).Get());
    EXPECT_TRUE(s.detectFax);
    EXPECT_FALSE(s.detectAnsweringMachine);
    EXPECT_EQ(s.faxTimeout, 1500);
    EXPECT_EQ(s.answeringMachineTimeout, 2500);
    EXPECT_EQ(s.thresholds.maxSpeech, 5000);
    EXPECT_EQ(s.thresholds.minSpeech, 300);
    EXPECT_EQ(s.thresholds.maxPause, 800);
    for (int i = 0; i < 7; ++i) EXPECT_THROW(ReadDetectionSettings(bag(i, false).Get()), ComError) << i;
    EXPECT_THROW(ReadDetectionSettings(bag(-1, true).Get()), ComError);
}

} // namespace

} // namespace KELvo::Outbound::Tests
