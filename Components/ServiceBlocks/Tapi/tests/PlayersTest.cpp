// Play and PlayTone on the fake telephony context with a prompt store on SQLite: what is
// played, how a digit, the stop event, a suspension and the time limit end it, the digits
// kept for the next block, and the call's digit detection around the run.
#include "Components/ServiceBlocks/Tapi/Players.h"
#include "Components/ServiceBlocks/Tapi/tests/PromptStore.h"

namespace KELvo::CallControl::Tests {
namespace {

using namespace std::chrono_literals;
using Testing::BlockHarness;

Variant List(std::vector<Variant> items)
{
    Platform::SafeArray array(Platform::VT_VARIANT, static_cast<Platform::ULONG>(items.size()));
    for (std::size_t i = 0; i < items.size(); ++i) array.Put({static_cast<Platform::LONG>(i)}, items[i]);
    return Variant::FromArray(std::move(array));
}

HRESULT Finished(std::future<HRESULT>& run)
{
    EXPECT_EQ(run.wait_for(Testing::kPatience), std::future_status::ready);
    return run.get();
}

class PlayTest : public PromptStoreTest {
protected:
    BlockHarness<CPlay> play_{{{u"MediaSource", Variant(std::int32_t{1})}}};
};

TEST_F(PlayTest, APromptPlaysToItsEndWithDigitDetectionOn)
{
    s_.Param(u"FileName", Variant(Bstr(u"Welcome")));
    auto run = s_.Start(play_.Runner());
    ASSERT_TRUE(UntilPlaying(1));
    EXPECT_EQ(Played(0), std::vector<std::u16string>{File(u"Greetings\\Welcome#1033")});
    s_.context->FinishPlay(0);
    EXPECT_EQ(Finished(run), 0);
    EXPECT_EQ(Detections(), std::vector<std::string>{"DetectDigits 2"});
    EXPECT_EQ(s_.context->DetectDigitsMode(), 2); // an earlier mode of 0 is not put back
    EXPECT_EQ(s_.context->AllSinks(), 0u);
}

TEST_F(PlayTest, NothingToPlayReturnsAtOnce)
{
    EXPECT_EQ(s_.Run(play_.Runner()), 0); // no "FileName" at all
    s_.Param(u"FileName", Variant(Bstr(u"")));
    EXPECT_EQ(s_.Run(play_.Runner()), 0);
    EXPECT_EQ(s_.context->PlayCount(), 0u);
    s_.Param(u"FileName", Variant(Bstr(u"Nope"))); // a prompt the store does not have
    EXPECT_TRUE(Platform::FAILED(s_.Run(play_.Runner())));
    EXPECT_EQ(s_.context->PlayCount(), 0u);
}

TEST_F(PlayTest, AListPlaysItsNamesAndPlainNamesGoAsGivenWithoutTheStore)
{
    s_.Param(u"FileName", List({Variant(Bstr(u"Welcome")), Variant(Bstr(u"")), Variant(Bstr(u"mr://s/Greetings/Goodbye"))}));
    auto run = s_.Start(play_.Runner());
    ASSERT_TRUE(UntilPlaying(1));
    EXPECT_EQ(Played(0), (std::vector<std::u16string>{File(u"Greetings\\Welcome#1033"),
                                                      File(u"Greetings\\Goodbye#1033"), u""}));
    s_.context->FinishPlay(0);
    EXPECT_EQ(Finished(run), 0);

    BlockHarness<CPlay> plain;
    s_.Param(u"FileName", Variant(Bstr(u"Welcome")));
    run = s_.Start(plain.Runner());
    ASSERT_TRUE(UntilPlaying(2));
    EXPECT_EQ(Played(1), std::vector<std::u16string>{u"Welcome"});
    s_.context->FinishPlay(1);
    EXPECT_EQ(Finished(run), 0);
}

TEST_F(PlayTest, ADigitCutsThePromptShortAndSavedDigitsStayForTheNextBlock)
{
    struct Case {
        const char* saved;
        char key;
        std::string buffer;
    };
    for (const Case& c : {Case{"", '3', ""}, Case{"0123456789", '5', "5"}}) {
        Testing::Session s(s_.call);
        PutByName(s.session.Get(), Bstr(u"MRContext"), Variant(static_cast<Platform::IDispatch*>(mr_.Get())));
        s.Param(u"FileName", Variant(Bstr(u"Welcome")));
        s.Param(u"SaveDigits", Variant(Platform::Utf8ToUtf16(c.saved).c_str()));
        auto run = s.Start(play_.Runner());
        ASSERT_TRUE(Testing::Eventually([&] { return s.context->PlayCount() == 1; }));
        ASSERT_EQ(s.context->Press(c.key), Platform::S_OK);
        EXPECT_EQ(Finished(run), 1);
        EXPECT_EQ(s.context->Buffer(), c.buffer);
    }
}

TEST_F(PlayTest, WhenNotStoppableDigitsStayInTheBuffer)
{
    s_.Param(u"FileName", Variant(Bstr(u"Welcome")));
    s_.Param(u"IsStoppable", Variant(std::int32_t{0}));
    s_.context->SetDetectDigitsMode(2);
    auto run = s_.Start(play_.Runner());
    ASSERT_TRUE(UntilPlaying(1));
    EXPECT_EQ(s_.context->DigitSinks(), 0u);
    s_.context->TypeAhead("4");
    EXPECT_EQ(s_.context->Buffer(), "4");
    s_.context->FinishPlay(0);
    EXPECT_EQ(Finished(run), 0);
    // Detection was switched off for the run and the earlier mode put back.
    EXPECT_EQ(Detections(), (std::vector<std::string>{"DetectDigits 0", "DetectDigits 2"}));
    EXPECT_EQ(s_.context->DetectDigitsMode(), 2);
}

TEST_F(PlayTest, TheStopEventEndsThePlaybackAndARefusedPlayEndsTheRun)
{
    s_.Param(u"FileName", Variant(Bstr(u"Welcome")));
    auto run = s_.Start(play_.Runner());
    ASSERT_TRUE(UntilPlaying(1));
    s_.stop->Fire();
    EXPECT_EQ(Finished(run), 0);

    s_.stop = CreateEventObject();
    s_.context->PlayResult(static_cast<HRESULT>(0x80040400));
    EXPECT_EQ(s_.Run(play_.Runner()), 0);
    EXPECT_EQ(s_.context->AllSinks(), 0u);
}

TEST_F(PlayTest, ASuspendedPromptPlaysAgainFromTheStartOnResumeAndALateEndIsIgnored)
{
    s_.Param(u"FileName", Variant(Bstr(u"Welcome")));
    auto run = s_.Start(play_.Runner());
    ASSERT_TRUE(UntilPlaying(1));
    s_.context->SessionState(true); // cancels the playback: the fake ends it at once
    EXPECT_EQ(Detections(), (std::vector<std::string>{"DetectDigits 2", "DetectDigits 0"}));
    s_.context->SessionState(false);
    ASSERT_TRUE(UntilPlaying(2));
    EXPECT_EQ(Played(1), Played(0));
    s_.context->FinishPlay(0); // the cancelled playback's end, told again
    s_.context->Press('#');
    EXPECT_EQ(Finished(run), 1);
    EXPECT_EQ(Detections(), (std::vector<std::string>{"DetectDigits 2", "DetectDigits 0", "DetectDigits 2"}));
}

TEST_F(PlayTest, ADigitWhileSuspendedEndsTheRunAndDetectionComesBack)
{
    s_.Param(u"FileName", Variant(Bstr(u"Welcome")));
    auto run = s_.Start(play_.Runner());
    ASSERT_TRUE(UntilPlaying(1));
    s_.context->SessionState(true);
    s_.context->Press('1');
    EXPECT_EQ(Finished(run), 1);
    EXPECT_EQ(Detections().back(), "DetectDigits 2");
}

TEST_F(PlayTest, ATypedAheadDigitEndsTheRunBeforeAnythingPlays)
{
    s_.context->TypeAhead("9");
    s_.Param(u"FileName", Variant(Bstr(u"Welcome")));
    s_.Param(u"ClearDigitsBuffer", Variant(std::int32_t{0}));
    EXPECT_EQ(s_.Run(play_.Runner()), 1);
    EXPECT_EQ(s_.context->PlayCount(), 0u);
    EXPECT_EQ(s_.context->Buffer(), "");
}

TEST_F(PlayTest, ACallWithoutMediaControlFailsBeforeAnythingIsSwitched)
{
    HRESULT failed = Platform::S_OK;
    try {
        DetectDigitsModeScope scope(s_.context.Get(), nullptr, 2);
    } catch (const Platform::ComError& e) {
        failed = e.Error();
        EXPECT_EQ(e.Description().Utf8(), "Assertion failed - m_pMedia");
    }
    EXPECT_EQ(failed, Platform::E_NOINTERFACE);
    EXPECT_EQ(s_.context->DetectDigitsMode(), 0);
}

class PlayToneTest : public PromptStoreTest {
protected:
    std::vector<std::string> Tones() { return switchboard_->Requests(); }
};

TEST_F(PlayToneTest, TonesAreNamedInAnyCaseAndOnlyTheFiveNamesLoad)
{
    struct Case {
        const char16_t* name;
        HRESULT loaded;
    };
    for (const Case& c : {Case{u"Busy", Platform::S_OK}, Case{u"DIAL", Platform::S_OK},
                          Case{u"stutterDial", Platform::S_OK}, Case{u"beep", Platform::E_UNEXPECTED},
                          Case{u"", Platform::E_UNEXPECTED}}) {
        BlockHarness<CPlayTone> tone({{u"Tone", Variant(Bstr(c.name))}});
        EXPECT_EQ(tone.loaded, c.loaded) << Platform::Utf16ToUtf8(c.name);
    }
    BlockHarness<CPlayTone> missing;
    EXPECT_TRUE(Platform::FAILED(missing.loaded));
}

TEST_F(PlayToneTest, TheTimeLimitStopsTheToneAfterItsSeconds)
{
    BlockHarness<CPlayTone> tone({{u"Tone", Variant(Bstr(u"Busy"))}});
    s_.Param(u"Timeout", Variant(std::int32_t{5}));
    auto run = s_.Start(tone.Runner());
    UntilWaiting();
    EXPECT_EQ(Tones(), std::vector<std::string>{"Tone 4 0"});
    clock.advance(4999ms);
    EXPECT_EQ(run.wait_for(50ms), std::future_status::timeout);
    clock.advance(1ms);
    EXPECT_EQ(Finished(run), 0);
    EXPECT_EQ(Tones(), (std::vector<std::string>{"Tone 4 0", "StopTone"}));
}

TEST_F(PlayToneTest, WithoutALimitADigitOrTheStopEndsTheTone)
{
    BlockHarness<CPlayTone> tone({{u"Tone", Variant(Bstr(u"ringback"))}});
    auto run = s_.Start(tone.Runner());
    ASSERT_TRUE(Testing::Eventually([&] { return Tones().size() == 1; }));
    s_.context->Press('2');
    EXPECT_EQ(Finished(run), 1);
    EXPECT_EQ(Tones(), (std::vector<std::string>{"Tone 2 0", "StopTone"}));

    s_.Param(u"IsStoppable", Variant(std::int32_t{0}));
    run = s_.Start(tone.Runner());
    ASSERT_TRUE(Testing::Eventually([&] { return Tones().size() == 3; }));
    s_.context->TypeAhead("2"); // no sink takes it
    s_.stop->Fire();
    EXPECT_EQ(Finished(run), 0);
    EXPECT_EQ(s_.context->Buffer(), "2");
}

} // namespace
} // namespace KELvo::CallControl::Tests
