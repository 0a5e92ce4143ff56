// The wave device on ALSA's default device, which each case points at the file plugin
// over the null device (ALSA_CONFIG_PATH): what is played lands in a raw file, what is
// recorded comes from one; a configuration without a default device has no devices.
#include "Platform/Sound/WaveDevice.h"

#include "Platform/Media/Wave.h"
#include "Testing/RunProgram.h"
#include "Testing/ScopedEnv.h"
#include "Testing/TempDirectory.h"
#include "Testing/Wait.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fcntl.h>
#include <future>
#include <sys/stat.h>
#include <unistd.h>
#include <fstream>
#include <sstream>

namespace Platform::Sound {
namespace {

// Equal byte strings, or where they part.
::testing::AssertionResult SameBytes(const std::string& got, const std::string& want)
{
    if (got == want) return ::testing::AssertionSuccess();
    std::size_t at = 0;
    while (at < got.size() && at < want.size() && got[at] == want[at]) ++at;
    return ::testing::AssertionFailure() << got.size() << " bytes where " << want.size()
                                         << " were expected, the first difference at " << at;
}

std::string ReadBytes(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

class WaveDeviceTest : public ::testing::Test {
protected:
    // A default device whose playback goes to played.raw and whose capture comes from
    // capture.raw (raw, as the device's format); alsa-lib rereads its configuration when
    // the file changes, so each case has one of its own.
    void UseFileDevice(bool withDefault = true)
    {
        const std::filesystem::path conf = dir_.Path() / "asound.conf";
        std::ofstream out(conf);
        out << "pcm.null { type null }\n";
        if (withDefault) {
            out << "pcm.!default { type file slave.pcm \"null\" file \"" << Played().string() << "\" infile \""
                << Capture().string() << "\" format \"raw\" }\n";
        }
        out.close();
        if (!std::filesystem::exists(Capture())) std::ofstream(Capture(), std::ios::binary).close();
        env_.emplace("ALSA_CONFIG_PATH", conf.string());
    }
    std::filesystem::path Played() const { return dir_.Path() / "played.raw"; }
    std::filesystem::path Capture() const { return dir_.Path() / "capture.raw"; }
    // A tone of the given length as a working-format wave file.
    std::filesystem::path Tone(unsigned ms)
    {
        std::vector<std::int16_t> samples(ms * 8);
        for (std::size_t i = 0; i < samples.size(); ++i)
            samples[i] = static_cast<std::int16_t>(8000 * std::sin(2 * M_PI * 440 * static_cast<double>(i) / 8000));
        const auto path = dir_.Path() / "tone.wav";
        std::string error;
        EXPECT_TRUE(Media::WriteWave(path, Media::WaveAudio::FromLinear(samples, Media::WaveEncoding::Pcm16), error))
            << error;
        return path;
    }

    Testing::TempDirectory dir_{"sound"};
    std::optional<Testing::ScopedEnv> env_;
};

TEST_F(WaveDeviceTest, AWholePlaybackLandsOnTheDeviceAndNotifiesItsEndOnce)
{
    UseFileDevice();
    Testing::Counter ends;
    std::vector<Notification> seen;
    std::mutex m;
    WaveDevice device([&](Notification n) {
        {
            std::lock_guard lock(m);
            seen.push_back(n);
        }
        ends.Add();
    });
    EXPECT_EQ(WaveDevice::OutputDeviceCount(), 1u);
    EXPECT_EQ(WaveDevice::InputDeviceCount(), 1u);
    const auto tone = Tone(1000);
    ASSERT_TRUE(device.Open(tone)) << device.LastError();
    EXPECT_EQ(device.LengthMs(), 1000u);
    EXPECT_EQ(device.Mode(), DeviceMode::Stopped);
    ASSERT_TRUE(device.Play(0, 0, true, false)) << device.LastError();
    ASSERT_TRUE(ends.WaitFor(1));
    device.Close();
    {
        std::lock_guard lock(m);
        EXPECT_EQ(seen, std::vector<Notification>{Notification::Successful});
    }
    Media::WaveAudio audio;
    std::string error;
    ASSERT_TRUE(Media::ReadWave(tone, audio, error));
    EXPECT_TRUE(SameBytes(ReadBytes(Played()), std::string(audio.data.begin(), audio.data.end())));
}

TEST_F(WaveDeviceTest, PlayingBetweenPositionsAndWaitingEndsThere)
{
    UseFileDevice();
    WaveDevice device;
    const auto tone = Tone(1000);
    ASSERT_TRUE(device.Open(tone));
    ASSERT_TRUE(device.Play(250, 750, false, true));
    EXPECT_EQ(device.Mode(), DeviceMode::Stopped);
    EXPECT_EQ(device.PositionMs(), 750u);
    device.Close();
    Media::WaveAudio audio;
    std::string error;
    ASSERT_TRUE(Media::ReadWave(tone, audio, error));
    EXPECT_TRUE(SameBytes(ReadBytes(Played()), std::string(audio.data.begin() + 250 * 16, audio.data.begin() + 750 * 16)));
    EXPECT_FALSE(device.Play(0, 0, false, false));
    EXPECT_EQ(device.LastError(), kNotOpen);
    EXPECT_FALSE(device.Open(dir_.Path() / "missing.wav"));
    EXPECT_EQ(device.LastError(), kCannotOpen);
}

TEST_F(WaveDeviceTest, StopEndsAPlaybackMidwayAndReportsItAborted)
{
    // The played file is a pipe the case reads: once the case stops reading, playback
    // waits for it, so Stop surely comes before the end.
    ASSERT_EQ(::mkfifo(Played().c_str(), 0600), 0);
    const int pipe = ::open(Played().c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(pipe, 0);
    const auto drain = [&] {
        char buffer[4096];
        std::size_t total = 0;
        for (ssize_t n; (n = ::read(pipe, buffer, sizeof buffer)) > 0;) total += static_cast<std::size_t>(n);
        return total;
    };
    UseFileDevice();
    Testing::Counter ends;
    std::atomic<int> last{0};
    WaveDevice device([&](Notification n) {
        last = static_cast<int>(n);
        ends.Add();
    });
    ASSERT_TRUE(device.Open(Tone(60000)));
    ASSERT_TRUE(device.Play(0, 0, true, false));
    std::size_t played = 0;
    ASSERT_TRUE(Testing::Eventually([&] { return (played += drain()) > 0; }));
    auto stopped = std::async(std::launch::async, [&] { return device.Stop(); });
    while (stopped.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready) played += drain();
    EXPECT_TRUE(stopped.get());
    ASSERT_TRUE(ends.WaitFor(1));
    EXPECT_EQ(last.load(), static_cast<int>(Notification::Aborted));
    EXPECT_LT(played, 60000u * 16);
    EXPECT_LT(device.PositionMs(), 60000u);
    EXPECT_EQ(device.Mode(), DeviceMode::Stopped);
    device.Close();
    ::close(pipe);
}

TEST_F(WaveDeviceTest, ARecordingFromTheCaptureFileIsSavedWithItsSamples)
{
    // Two seconds of 8-bit samples, every value in turn.
    std::string captured(16000, '\0');
    for (std::size_t i = 0; i < captured.size(); ++i) captured[i] = static_cast<char>(i % 251);
    std::ofstream(Capture(), std::ios::binary) << captured;
    UseFileDevice();
    WaveDevice device;
    ASSERT_TRUE(device.Open({}));
    ASSERT_TRUE(device.SetRecordFormat({8, 8000, 1}));
    ASSERT_TRUE(device.Record(false)) << device.LastError();
    ASSERT_TRUE(Testing::Eventually([&] { return device.LengthMs() >= 2000; }));
    ASSERT_TRUE(device.Stop());
    const auto saved = dir_.Path() / "saved.wav";
    ASSERT_TRUE(device.Save(saved)) << device.LastError();
    const std::string file = ReadBytes(saved);
    ASSERT_GE(file.size(), 44u + captured.size());
    EXPECT_EQ(file.substr(0, 4), "RIFF");
    // PCM, one channel, 8000 samples of one byte a second.
    EXPECT_EQ(file.substr(20, 16), std::string("\x01\x00\x01\x00\x40\x1f\x00\x00\x40\x1f\x00\x00\x01\x00\x08\x00", 16));
    EXPECT_EQ(file.substr(36, 4), "data");
    EXPECT_TRUE(SameBytes(file.substr(44, captured.size()), captured));
}

TEST_F(WaveDeviceTest, WithoutADefaultDeviceThereIsNothingToPlayOnOrRecordFrom)
{
    UseFileDevice(false);
    EXPECT_EQ(WaveDevice::OutputDeviceCount(), 0u);
    EXPECT_EQ(WaveDevice::InputDeviceCount(), 0u);
    WaveDevice device;
    ASSERT_TRUE(device.Open(Tone(100)));
    EXPECT_FALSE(device.Play(0, 0, false, false));
    EXPECT_EQ(device.LastError(), kNoDevice);
}

} // namespace
} // namespace Platform::Sound
