// Record on the fake telephony context with a fake stream recorder on the switchboard call:
// the files in each format as sox reads them, what ends a recording (a digit, the stop, the
// time limit, the media going), the digits handed on, the pause while the call has no
// media, the temporary file and its end with the session, and the failures.
#include "Components/ServiceBlocks/Tapi/Record.h"
#include "Components/ServiceBlocks/Tapi/tests/PromptStore.h"
#include "Platform/Media/G711.h"
#include "Platform/Media/RiffReader.h"
#include "Testing/BlockHarness.h"
#include "Testing/ErrorText.h"
#include "Testing/FakeStreamRecorder.h"
#include "Testing/RunProgram.h"
#include "Testing/ScopedEnv.h"
#include "Testing/TempDirectory.h"
#include "Testing/Wait.h"

#include <cmath>
#include <fstream>
#include <iterator>

namespace KELvo::CallControl::Tests {
namespace {

namespace Media = Platform::Media;
using Testing::BlockHarness;
using Testing::CFakeSwitchboardCall;
using Testing::FakeStreamRecorder;

constexpr std::size_t kBufferSamples = kRecordBufferBytes / 2;

// A tone with a slow sweep, loud enough that every law step is used.
std::vector<std::int16_t> Speech(std::size_t samples)
{
    std::vector<std::int16_t> out(samples);
    for (std::size_t i = 0; i < samples; ++i) {
        const double t = static_cast<double>(i) / 8000.0;
        out[i] = static_cast<std::int16_t>(9000.0 * std::sin(2 * M_PI * (300.0 + 200.0 * t) * t) +
                                           3000.0 * std::sin(2 * M_PI * 1100.0 * t));
    }
    return out;
}

std::vector<std::uint8_t> FileBytes(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
}

struct FormatChunk {
    std::uint32_t size = 0;
    std::vector<std::uint8_t> bytes;
    std::uint32_t dataSize = 0;
};

// The "fmt " and the size of the "data" chunk, as the reader finds them.
FormatChunk ReadFormat(const std::filesystem::path& path)
{
    FormatChunk out;
    Media::RiffReader riff;
    EXPECT_EQ(riff.Open(path), Media::RiffError::None);
    Media::RiffChunk wave, fmt, data;
    EXPECT_EQ(riff.Descend(wave, nullptr, Media::FourCC("RIFF"), Media::FourCC("WAVE")), Media::RiffError::None);
    EXPECT_EQ(riff.Descend(fmt, &wave, Media::FourCC("fmt ")), Media::RiffError::None);
    out.size = fmt.size;
    out.bytes.resize(fmt.size);
    std::size_t got = 0;
    riff.Read(fmt, out.bytes.data(), out.bytes.size(), &got);
    riff.Ascend(fmt);
    EXPECT_EQ(riff.Descend(data, &wave, Media::FourCC("data")), Media::RiffError::None);
    out.dataSize = data.size;
    return out;
}

std::uint16_t At16(const std::vector<std::uint8_t>& b, std::size_t i)
{
    return static_cast<std::uint16_t>(b[i] | (b[i + 1] << 8));
}
std::uint32_t At32(const std::vector<std::uint8_t>& b, std::size_t i) { return At16(b, i) | (At16(b, i + 2) << 16); }

// The file as sox decodes it: 16-bit linear samples.
std::vector<std::int16_t> SoxDecode(const std::filesystem::path& wav, const std::filesystem::path& raw)
{
    const Testing::ProgramRun run = Testing::RunProgram(
        "sox", {wav.string(), "-t", "raw", "-e", "signed-integer", "-b", "16", "-c", "1", "-r", "8000", raw.string()});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    const std::vector<std::uint8_t> bytes = FileBytes(raw);
    std::vector<std::int16_t> samples(bytes.size() / 2);
    for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<std::int16_t>(At16(bytes, 2 * i));
    return samples;
}

HRESULT Finished(std::future<HRESULT>& run)
{
    EXPECT_EQ(run.wait_for(Testing::kPatience), std::future_status::ready);
    return run.get();
}

class RecordTest : public Testing::CallControlTest {
protected:
    void SetUp() override
    {
        CallControlTest::SetUp();
        switchboard_ = CFakeSwitchboardCall::Make(nullptr);
        s_.call->SetSwitchboardCall(switchboard_);
        recorder_.Serve(*switchboard_);
        s_.Param(u"FileName", Variant(Bstr::FromUtf8(Path().string())));
    }
    std::filesystem::path Path() const { return dir_.Path() / "message.wav"; }
    std::vector<std::string> Detections()
    {
        std::vector<std::string> out;
        for (const std::string& r : s_.call->Requests())
            if (r.rfind("DetectDigits", 0) == 0) out.push_back(r);
        return out;
    }
    // Feeds the audio, then waits until the block has queued all its buffers again.
    void Say(const std::vector<std::int16_t>& audio)
    {
        ASSERT_TRUE(recorder_.Feed(audio));
        ASSERT_TRUE(recorder_.WaitQueued(kRecordBuffers));
    }

    Testing::TempDirectory dir_{"record-test"};
    Testing::Session s_;
    ComPtr<CFakeSwitchboardCall> switchboard_;
    FakeStreamRecorder recorder_;
    BlockHarness<CRecord> record_;
};

TEST_F(RecordTest, EachFormatIsWrittenAsSoxReadsIt)
{
    struct Case {
        std::int32_t mediaFormat; // 0: not given
        std::uint16_t tag;
        std::uint32_t fmtSize, bytesPerSecond;
        std::uint16_t blockAlign, bits;
    };
    const Case cases[] = {
        {1, 7, 18, 8000, 1, 8},        // mu-law
        {2, 0x31, 20, 1625, 65, 0},    // GSM 6.10
        {0, 6, 18, 8000, 1, 8},        // A-law: 0, 3 and the default
        {3, 6, 18, 8000, 1, 8},
        {-99, 6, 18, 8000, 1, 8},
    };
    // Three whole buffers and a part of one: the last GSM block is filled up with silence.
    const std::vector<std::int16_t> audio = Speech(3 * kBufferSamples + 500);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mediaFormat);
        if (c.mediaFormat != -99) s_.Param(u"MediaFormat", Variant(c.mediaFormat));
        else s_.Param(u"MediaFormat", Variant());
        auto run = s_.Start(record_.Runner());
        Say(audio);
        ASSERT_EQ(s_.context->Press('#'), Platform::S_OK);
        EXPECT_EQ(Finished(run), 1) << Testing::ErrorDescription();
        EXPECT_EQ(recorder_.SelectedClasses().back(), u"{1BB14333-E972-459C-8616-D1DD6A8BDE28}");

        const FormatChunk fmt = ReadFormat(Path());
        ASSERT_EQ(fmt.size, c.fmtSize);
        EXPECT_EQ(At16(fmt.bytes, 0), c.tag);
        EXPECT_EQ(At16(fmt.bytes, 2), 1);                          // mono
        EXPECT_EQ(At32(fmt.bytes, 4), 8000u);                      // samples per second
        EXPECT_EQ(At32(fmt.bytes, 8), c.bytesPerSecond);
        EXPECT_EQ(At16(fmt.bytes, 12), c.blockAlign);
        EXPECT_EQ(At16(fmt.bytes, 14), c.bits);
        EXPECT_EQ(At16(fmt.bytes, 16), c.fmtSize - 18);            // extra bytes
        if (c.tag == 0x31) EXPECT_EQ(At16(fmt.bytes, 18), 320);    // samples per block

        const std::vector<std::int16_t> decoded = SoxDecode(Path(), dir_.Path() / "decoded.raw");
        if (c.tag == 0x31) {
            const std::size_t blocks = (audio.size() + 319) / 320;
            EXPECT_EQ(fmt.dataSize, blocks * 65);
            ASSERT_EQ(decoded.size(), blocks * 320);
            double signal = 0, noise = 0;
            for (std::size_t i = 0; i < audio.size(); ++i) {
                signal += double(audio[i]) * audio[i];
                noise += (double(audio[i]) - decoded[i]) * (double(audio[i]) - decoded[i]);
            }
            EXPECT_GT(10 * std::log10(signal / noise), 10.0);
        } else {
            EXPECT_EQ(fmt.dataSize, audio.size());
            std::vector<std::int16_t> expected(audio.size());
            for (std::size_t i = 0; i < audio.size(); ++i)
                expected[i] = c.tag == 7 ? Media::UlawToLinear(Media::LinearToUlaw(audio[i]))
                                         : Media::AlawToLinear(Media::LinearToAlaw(audio[i]));
            EXPECT_EQ(decoded, expected);
        }
    }
}

TEST_F(RecordTest, DigitsAreKeptStopTheRecordingAndGoToTheNextBlockInOrder)
{
    s_.context->SetDetectDigitsMode(1);
    s_.Param(u"TerminatingDigits", Variant(Bstr(u"#")));
    s_.Param(u"SaveDigits", Variant(Bstr(u"0123456789#")));
    auto run = s_.Start(record_.Runner());
    Say(Speech(kBufferSamples));
    ASSERT_EQ(s_.context->Press('5'), Platform::S_OK);
    Say(Speech(kBufferSamples));
    EXPECT_EQ(run.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout); // 5 records on
    ASSERT_EQ(s_.context->Press('#'), Platform::S_OK);
    EXPECT_EQ(Finished(run), 1);
    EXPECT_EQ(s_.context->Buffer(), "5#");
    EXPECT_EQ(ReadFormat(Path()).dataSize, 2 * kBufferSamples);
    EXPECT_EQ(Detections(), (std::vector<std::string>{"DetectDigits 2", "DetectDigits 1"}));
    EXPECT_EQ(s_.context->AllSinks(), 0u);
    EXPECT_EQ(recorder_.Stops(), 1);
    EXPECT_FALSE(recorder_.HasSink());
    ASSERT_EQ(switchboard_->Unselected().size(), 1u);
    EXPECT_EQ(switchboard_->Unselected()[0].Get(), recorder_.Resource());
    EXPECT_EQ(switchboard_->ResourceSinks(), 0u);
}

TEST_F(RecordTest, WithoutStopDigitsAnyDigitStopsAndNotStoppableIgnoresDigits)
{
    s_.Param(u"SaveDigits", Variant(Bstr(u"7")));
    auto run = s_.Start(record_.Runner());
    Say({});
    ASSERT_EQ(s_.context->Press('7'), Platform::S_OK);
    EXPECT_EQ(Finished(run), 1);
    EXPECT_EQ(s_.context->Buffer(), "7");

    // Not stoppable: no digit sink, detection off for the run; the stop ends it with 0.
    s_.context->TypeAhead("");
    s_.Param(u"IsStoppable", Variant(std::int32_t{0}));
    s_.context->SetDetectDigitsMode(2);
    auto quiet = s_.Start(record_.Runner());
    Say(Speech(kBufferSamples));
    EXPECT_EQ(s_.context->Press('7'), Platform::S_OK);
    EXPECT_EQ(quiet.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
    s_.stop->Fire();
    EXPECT_EQ(Finished(quiet), 0);
    EXPECT_EQ(s_.context->Buffer(), "7");
    EXPECT_EQ(ReadFormat(Path()).dataSize, kBufferSamples);
    EXPECT_EQ(s_.context->DetectDigitsMode(), 2);
}

TEST_F(RecordTest, TheTimeLimitEndsTheRecordingZeroEndsItAtOnceAndNegativeIsNone)
{
    s_.Param(u"MaxTime", Variant(std::int32_t{0}));
    EXPECT_EQ(s_.Run(record_.Runner()), 0) << Testing::ErrorDescription();
    EXPECT_EQ(ReadFormat(Path()).dataSize, 0u);
    EXPECT_EQ(recorder_.Stops(), 1);

    s_.Param(u"MaxTime", Variant(Bstr(u"1"))); // a string is converted
    auto run = s_.Start(record_.Runner());
    Say(Speech(kBufferSamples));
    UntilWaiting();
    clock.advance(std::chrono::milliseconds(1000));
    EXPECT_EQ(Finished(run), 0);
    EXPECT_EQ(ReadFormat(Path()).dataSize, kBufferSamples);
    EXPECT_EQ(recorder_.Stops(), 2);

    // A negative limit is none: hours on the clock do not end it, the stop does.
    s_.Param(u"MaxTime", Variant(std::int32_t{-1}));
    auto unlimited = s_.Start(record_.Runner());
    Say(Speech(kBufferSamples));
    clock.advance(std::chrono::hours(5));
    Say(Speech(kBufferSamples));
    EXPECT_EQ(unlimited.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
    EXPECT_EQ(recorder_.Stops(), 2);
    s_.stop->Fire();
    EXPECT_EQ(Finished(unlimited), 0);
    EXPECT_EQ(ReadFormat(Path()).dataSize, 2 * kBufferSamples);
    EXPECT_EQ(recorder_.Stops(), 3);
}

TEST_F(RecordTest, MediaDisabledAndEnabledPausesIntoTheSameFileAndThePauseCounts)
{
    const std::vector<std::int16_t> before = Speech(2 * kBufferSamples), after = Speech(kBufferSamples);
    s_.Param(u"MediaFormat", Variant(std::int32_t{1}));
    s_.Param(u"MaxTime", Variant(std::int32_t{10}));
    auto run = s_.Start(record_.Runner());
    Say(std::vector<std::int16_t>(before.begin(), before.begin() + kBufferSamples));
    switchboard_->FireResourceEvent([&](ISwitchboardCallResourceEventNotification* sink) {
        return sink->BeforeMediaDisabled(switchboard_.Get());
    });
    // The next buffer back is the last: the filter stops and gives the others back.
    ASSERT_TRUE(recorder_.Feed(std::vector<std::int16_t>(before.begin() + kBufferSamples, before.end())));
    ASSERT_TRUE(Testing::Eventually([&] { return recorder_.Stops() == 1; }));
    EXPECT_EQ(recorder_.Queued(), 0u);
    clock.advance(std::chrono::milliseconds(4000));
    switchboard_->FireResourceEvent([&](ISwitchboardCallResourceEventNotification* sink) {
        return sink->AfterMediaEnabled(switchboard_.Get());
    });
    Say(after);
    EXPECT_EQ(recorder_.Inits(), 2);
    ASSERT_EQ(s_.context->Press('1'), Platform::S_OK);
    EXPECT_EQ(Finished(run), 1);

    std::vector<std::int16_t> spoken = before;
    spoken.insert(spoken.end(), after.begin(), after.end());
    std::vector<std::int16_t> expected;
    for (std::int16_t v : spoken) expected.push_back(Media::UlawToLinear(Media::LinearToUlaw(v)));
    EXPECT_EQ(SoxDecode(Path(), dir_.Path() / "decoded.raw"), expected);

    // Paused for longer than the limit: the first buffer after the media comes back ends it.
    auto late = s_.Start(record_.Runner());
    Say(Speech(kBufferSamples));
    switchboard_->FireResourceEvent([&](ISwitchboardCallResourceEventNotification* sink) {
        return sink->BeforeMediaDisabled(switchboard_.Get());
    });
    ASSERT_TRUE(recorder_.Feed(Speech(kBufferSamples)));
    ASSERT_TRUE(Testing::Eventually([&] { return recorder_.Stops() == 3; }));
    clock.advance(std::chrono::milliseconds(11000));
    switchboard_->FireResourceEvent([&](ISwitchboardCallResourceEventNotification* sink) {
        return sink->AfterMediaEnabled(switchboard_.Get());
    });
    ASSERT_TRUE(recorder_.WaitQueued(kRecordBuffers));
    ASSERT_TRUE(recorder_.Feed(Speech(kBufferSamples)));
    EXPECT_EQ(Finished(late), 0);
    EXPECT_EQ(ReadFormat(Path()).dataSize, 3 * kBufferSamples);

    // The call going idle while paused ends the recording.
    auto idle = s_.Start(record_.Runner());
    Say({});
    switchboard_->FireResourceEvent([&](ISwitchboardCallResourceEventNotification* sink) {
        return sink->BeforeMediaDisabled(switchboard_.Get());
    });
    ASSERT_TRUE(recorder_.Feed(Speech(kBufferSamples)));
    switchboard_->FireResourceEvent([&](ISwitchboardCallResourceEventNotification* sink) {
        return sink->OnIdle(switchboard_.Get());
    });
    EXPECT_EQ(Finished(idle), 0);
}

TEST_F(RecordTest, ATemporaryFileIsNamedBackAndGoesWithTheSessionContext)
{
    Testing::ScopedEnv temp("KELvoTemp", dir_.Path().string());
    s_.Param(u"FileName", Variant(Bstr(u"")));
    auto run = s_.Start(record_.Runner());
    Say(Speech(kBufferSamples));
    s_.stop->Fire();
    EXPECT_EQ(Finished(run), 0);
    const std::string path = s_.Get(u"FileName").Str().Utf8();
    const std::string folder = dir_.Path().string() + "/";
    ASSERT_EQ(path.rfind(folder, 0), 0u) << path;
    const std::string name = path.substr(folder.size());
    ASSERT_EQ(name.size(), 38u + 4u) << name;
    EXPECT_EQ(name.front(), '{');
    EXPECT_EQ(name.substr(37), "}.wav");
    EXPECT_EQ(ReadFormat(path).dataSize, kBufferSamples);
    EXPECT_FALSE(GetByName(s_.session.Get(), Bstr::FromUtf8(path)).IsEmpty());
    s_.session = nullptr;
    EXPECT_FALSE(std::filesystem::exists(path));
}

TEST_F(RecordTest, AFailedSelectionGivesAnEmptyWellFormedFile)
{
    recorder_.Serve(*switchboard_, false);
    EXPECT_EQ(s_.Run(record_.Runner()), 0) << Testing::ErrorDescription();
    const FormatChunk fmt = ReadFormat(Path());
    EXPECT_EQ(fmt.size, 18u);
    EXPECT_EQ(fmt.dataSize, 0u);
    EXPECT_EQ(std::filesystem::file_size(Path()), 12u + 8u + 18u + 8u);
    EXPECT_EQ(recorder_.Inits(), 0);
    EXPECT_TRUE(switchboard_->Unselected().empty());
}

TEST_F(RecordTest, FailuresEndTheRunWithTheirCodes)
{
    // A refused selection, a file that cannot be made, a parameter that cannot be read.
    recorder_.Serve(*switchboard_, true, static_cast<HRESULT>(0x80040052));
    EXPECT_EQ(s_.Run(record_.Runner()), static_cast<HRESULT>(0x80040052));
    EXPECT_EQ(switchboard_->ResourceSinks(), 0u);

    recorder_.Serve(*switchboard_);
    s_.Param(u"FileName", Variant(Bstr::FromUtf8((dir_.Path() / "missing" / "a.wav").string())));
    EXPECT_EQ(s_.Run(record_.Runner()), static_cast<HRESULT>(0x80070000 | ENOENT));

    s_.Param(u"MaxTime", Variant(Bstr(u"soon")));
    EXPECT_EQ(s_.Run(record_.Runner()), Platform::E_INVALIDARG);
    EXPECT_EQ(Testing::ErrorDescription(), "Service block parameter 'MaxTime' was not specified");
    s_.Param(u"MaxTime", Variant());

    BlockHarness<CRecord> fromStore{{{u"MediaSource", Variant(std::int32_t{1})}}};
    EXPECT_EQ(fromStore.registerFlags, 1);
    EXPECT_EQ(s_.Run(fromStore.Runner()), Platform::E_INVALIDARG);
    EXPECT_EQ(Testing::ErrorDescription(), "Service block parameter 'MRItem' was not specified");

    s_.call->SetSwitchboardCall(nullptr);
    s_.Param(u"FileName", Variant(Bstr::FromUtf8(Path().string())));
    EXPECT_EQ(s_.Run(record_.Runner()), Platform::E_FAIL);
    EXPECT_EQ(Testing::ErrorDescription(), "Assertion failed - switchboardCall");
    EXPECT_EQ(s_.context->AllSinks(), 0u);
}

// With "MediaSource" set the recording goes into the item the store makes for "MRItem",
// in the session's service and language.
class RecordIntoStoreTest : public PromptStoreTest {
protected:
    FakeStreamRecorder recorder_;
    BlockHarness<CRecord> record_{{{u"MediaSource", Variant(std::int32_t{1})}}};
};

TEST_F(RecordIntoStoreTest, TheItemIsMadeAndHoldsTheRecording)
{
    recorder_.Serve(*switchboard_);
    s_.Param(u"MRItem", Variant(Bstr(u"Message")));
    s_.Param(u"MediaFormat", Variant(std::int32_t{1}));
    auto run = s_.Start(record_.Runner());
    ASSERT_TRUE(recorder_.Feed(Speech(kBufferSamples)));
    ASSERT_TRUE(recorder_.WaitQueued(kRecordBuffers));
    s_.stop->Fire();
    EXPECT_EQ(Finished(run), 0) << Testing::ErrorDescription();
    EXPECT_TRUE(s_.Get(u"FileName").IsEmpty()); // no temporary file

    ComPtr<IMRItem> item;
    ASSERT_EQ(connection_->OpenItem(16, Bstr(u"Greetings"), Bstr(u"Message"), kEnglish, Bstr(u"wav"), item.Put()),
              Platform::S_OK)
        << Testing::ErrorDescription();
    Bstr file;
    ASSERT_EQ(item->get_FileName(&file), Platform::S_OK);
    EXPECT_EQ(ReadFormat(file.Utf8()).dataSize, kBufferSamples);
}

} // namespace
} // namespace KELvo::CallControl::Tests
