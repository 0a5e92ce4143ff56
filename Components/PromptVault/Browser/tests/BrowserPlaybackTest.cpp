// Playback of the browser's current item through the process's one sound device, over
// ALSA's file plugin: a waited play writes the sound out and leaves the device closed, an
// unwaited one returns with the device open, and a missing version fails before the
// temporary file is touched.
#include "Components/PromptVault/Browser/BrowserPlayback.h"

#include "Components/PromptVault/Browser/tests/EditingFixture.h"
#include "Testing/ScopedEnv.h"
#include "Testing/TempDirectory.h"

#include <gtest/gtest.h>

#include <optional>

namespace KELvo::PromptBrowser {
namespace {

using namespace Platform;
namespace fs = std::filesystem;

class BrowserPlaybackTest : public PromptEditing::Tests::VaultCase {
protected:
    void SetUp() override
    {
        VaultCase::SetUp();
        const fs::path conf = dir_.Path() / "asound.conf";
        std::ofstream(conf) << "pcm.null { type null }\npcm.!default { type file slave.pcm \"null\" file \""
                            << Played().string() << "\" format \"raw\" }\n";
        env_.emplace("ALSA_CONFIG_PATH", conf.string());
        sound_ = PromptEditing::Tests::ToneWave(100);
        Seed(u"System", u"welcome", 1033, u"Hello", &sound_);
        session_.SetUser(Bstr(u"System"));
        session_.SetService(Bstr(u"Greetings"));
        session_.SetItemName(Bstr(u"welcome"));
    }
    void TearDown() override { StopSharedDevice(); }
    fs::path Played() const { return dir_.Path() / "played.raw"; }

    Testing::TempDirectory dir_{"browser-playback"};
    std::optional<Testing::ScopedEnv> env_;
    std::string sound_;
    BrowserSession session_;
    PromptEditing::CTempFile file_;
};

TEST_F(BrowserPlaybackTest, AWaitedPlayEndsWithTheSoundPlayedAndTheDeviceClosed)
{
    ASSERT_EQ(PlayItem(session_, 1033, file_, true), S_OK) << Testing::ErrorDescription();
    EXPECT_EQ(PromptEditing::Tests::ReadBytes(file_.GetPathFile()), sound_);
    EXPECT_GE(fs::file_size(Played()), 1000u); // 100 ms at 8 kHz, 16 bits
    EXPECT_EQ(SharedDevice().Mode(), Sound::DeviceMode::NotReady);
}

TEST_F(BrowserPlaybackTest, AnUnwaitedPlayReturnsWithTheDeviceInUseUntilStopped)
{
    ASSERT_EQ(PlayItem(session_, 1033, file_, false), S_OK) << Testing::ErrorDescription();
    EXPECT_NE(SharedDevice().Mode(), Sound::DeviceMode::NotReady);
    StopSharedDevice();
    EXPECT_EQ(SharedDevice().Mode(), Sound::DeviceMode::NotReady);
}

TEST_F(BrowserPlaybackTest, AMissingVersionFailsAndKeepsThePreviousFile)
{
    ASSERT_EQ(PlayItem(session_, 1033, file_, true), S_OK);
    const fs::path before = file_.GetPathFile();
    EXPECT_EQ(PlayItem(session_, 1031, file_, true), E_FAIL);
    EXPECT_EQ(file_.GetPathFile(), before);
    EXPECT_TRUE(fs::exists(before));
}

} // namespace
} // namespace KELvo::PromptBrowser
