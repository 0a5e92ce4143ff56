// The speech recognition block on the fake telephony context, the fake speech engine and
// the prompt store, on the virtual clock: key patterns and phrases, the time-outs, later
// attempts that collect afresh, the stop, and an engine that cannot be made.
#include "Components/ServiceBlocks/Tapi/SpeechRecognition.h"
#include "Components/ServiceBlocks/Tapi/tests/PromptStore.h"
#include "Testing/FakeSpeechEngine.h"

#include <optional>

namespace KELvo::CallControl::Tests {
namespace {

using namespace std::chrono_literals;
using Testing::BlockHarness;
using Testing::CFakeSpeechEngine;

TEST(SpeechListTest, TheArchivedListReadsItsEntriesAndStopsQuietlyAtTheEnd)
{
    using List = std::vector<std::u16string>;
    EXPECT_EQ(ReadStringList(u"2|1|1|2|2D|"), (List{u"1", u"2D"}));
    EXPECT_EQ(ReadStringList(u"2|3|yes|2|no|"), (List{u"yes", u"no"}));
    EXPECT_EQ(ReadStringList(u"3|1|1|"), (List{u"1", u"", u""})); // cut short
    EXPECT_EQ(ReadStringList(u""), List{});
    EXPECT_EQ(ReadStringList(u"x"), List{});
}

TEST(SpeechListTest, KeyPatternsJudgeTheSequenceByItsLongestPatternItBegins)
{
    const std::vector<std::u16string> keys{u"1", u"2D", u"", u"??"};
    struct Case {
        std::u16string sequence;
        _SV_RESULT answer;
    };
    const Case cases[] = {
        {u"1", SVR_S_VALID_INCOMPLETE_SEQUENCE}, // "??" is longer
        {u"27", SVR_S_VALID_SEQUENCE},
        {u"2", SVR_S_VALID_INCOMPLETE_SEQUENCE},
        {u"*#", SVR_S_VALID_SEQUENCE},
        {u"123", SVR_E_INVALID_SEQUENCE},
        {u"", SVR_E_INVALID_SEQUENCE},
    };
    for (const Case& c : cases) EXPECT_EQ(JudgeKeySequence(keys, c.sequence), c.answer) << Bstr(c.sequence).Utf8();
    EXPECT_EQ(JudgeKeySequence({}, u"1"), SVR_E_INVALID_SEQUENCE);
    EXPECT_EQ(JudgeKeySequence({u"1", u"2D"}, u"9"), SVR_E_INVALID_SEQUENCE);
    EXPECT_TRUE(KeyPatternMatches(u"", u"5"));
    EXPECT_TRUE(KeyPatternMatches(u"1", u"12")); // keys past the pattern are not looked at
    EXPECT_FALSE(KeyPatternMatches(u"2D", u"2"));
    EXPECT_TRUE(KeyPatternMatches(u"2?", u"2"));
}

class AsrTest : public PromptStoreTest {
protected:
    void SetUp() override
    {
        PromptStoreTest::SetUp();
        Seed(u"LeaveVoiceMail", u"Tone", kEnglish);
        s_.Param(u"Grammar", Variant(u"menu.gram"));
        s_.Param(u"ErrorPrompt", Variant(u"Goodbye"));
    }
    void TearDown() override
    {
        asr_.reset();
        PromptStoreTest::TearDown();
    }
    BlockHarness<CASR>& Asr()
    {
        if (!asr_)
            asr_.emplace(std::map<std::u16string, Variant>{{u"MaxChannels", Variant(std::int32_t{4})},
                                                           {u"CfgPath", Variant(u"/etc/kelvo/asr.cfg")}});
        return *asr_;
    }
    // Starts a run and waits for its n-th prompt (counted from 1).
    std::future<HRESULT> Start(std::size_t prompts = 1)
    {
        auto run = s_.Start(Asr().Runner());
        EXPECT_TRUE(UntilPlaying(prompts));
        return run;
    }
    static HRESULT Finished(std::future<HRESULT>& run)
    {
        EXPECT_EQ(run.wait_for(Testing::kPatience), std::future_status::ready);
        return run.get();
    }
    // The n-th prompt ends and its recording begins.
    void PromptEnds(std::size_t n)
    {
        const std::size_t recordings = s_.context->Recordings().size();
        s_.context->FinishPlay(n);
        ASSERT_TRUE(Testing::Eventually([&] { return s_.context->Recordings().size() > recordings; }));
    }
    std::u16string Result() { return std::u16string(s_.Get(u"ASRResult").Str().View()); }
    void Keys(const char* keys)
    {
        s_.Param(u"Keys", Variant(Bstr(Platform::Utf8ToUtf16(keys))));
    }
    // Nothing the run subscribed to is left.
    void NothingLeftSubscribed()
    {
        EXPECT_EQ(s_.context->AllSinks(), 0u);
        for (const auto& engine : engines_.Made()) EXPECT_EQ(engine->Subscribers(), 0u);
    }

    Testing::FakeSpeechEngines engines_;
    std::optional<BlockHarness<CASR>> asr_;
};

TEST_F(AsrTest, DialledKeysChooseTheFirstKeyPatternTheyMatch)
{
    struct Case {
        const char* keys;
        std::string pressed;
        HRESULT branch;
        std::u16string result;
    };
    const Case cases[] = {
        {"2|1|1|2|2D|", "1", 3, u"1"},   // a whole pattern ends the input at once
        {"2|1|1|2|2D|", "27", 4, u"27"}, // 2 begins 2D: the input goes on
        {"1|2|??|", "*#", 3, u"*#"},     // '?' takes any key, '*' and '#' too
        {"1|3|12#|", "12#", 3, u"12#"},  // '#' is a key here, not a terminator
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.keys) + " " + c.pressed);
        Keys(c.keys);
        s_.Param(u"ASRResult", Variant());
        auto run = Start(s_.context->PlayCount() + 1);
        for (char k : c.pressed) ASSERT_EQ(s_.context->Press(k), Platform::S_OK);
        EXPECT_EQ(Finished(run), c.branch);
        EXPECT_EQ(Result(), c.result);
    }
    // Every run began with the tone alone, listening to no more than the caller's keys.
    EXPECT_EQ(Played(0), std::vector<std::u16string>{File(u"LeaveVoiceMail\\Tone#1033")});
    NothingLeftSubscribed();
}

TEST_F(AsrTest, ThePhraseTheEngineRecognisesChoosesItsBranchExactlyAsWritten)
{
    s_.Param(u"Patterns", Variant(u"2|3|yes|2|no|"));
    s_.Param(u"Confidence", Variant(std::int32_t{750}));
    struct Case {
        std::u16string said;
        HRESULT branch;
    };
    const Case cases[] = {{u"no", 4}, {u"yes", 3}, {u"No", 0}, {u"maybe", 0}};
    ASSERT_EQ(Asr().loaded, Platform::S_OK);
    std::size_t n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(Bstr(c.said).Utf8());
        // The engine of this run (after the one Load made) hears the phrase in the audio.
        engines_.CueEngine(engines_.Count(), [said = c.said](CFakeSpeechEngine& e) { e.Result(Variant(Bstr(said))); });
        auto run = Start(n + 1);
        PromptEnds(n);
        EXPECT_EQ(Finished(run), c.branch);
        EXPECT_EQ(Result(), c.said);
        const auto engine = engines_.Made().back();
        EXPECT_EQ(engine->RecognitionStops(), 1);
        EXPECT_EQ(engine->Confidences(), std::vector<std::int32_t>{750});
        EXPECT_GT(engine->AudioBytes(), 0u);
        ++n;
    }
    // The recording went to the engine with the grammar, 5 s (the default "Timeout" of five
    // seconds) and format -1; the engine's end stopped listening, the run ended the recording.
    const auto recording = s_.context->Recordings().front();
    EXPECT_EQ(recording.file, u"menu.gram");
    EXPECT_EQ(recording.timeout, 5);
    EXPECT_EQ(recording.format, -1);
    EXPECT_EQ(s_.context->RecordCancelCount(), 4);
    NothingLeftSubscribed();
}

TEST_F(AsrTest, AnAttemptWithoutResultIsFollowedByOneThatPromptsWithTheErrorPromptAndCollectsAfresh)
{
    Keys("2|1|1|2|2D|");
    s_.Param(u"Attempts", Variant(std::int32_t{3}));
    ASSERT_EQ(Asr().loaded, Platform::S_OK);
    engines_.CueEngine(1, [](CFakeSpeechEngine& e) { e.NoResult(); });
    auto run = Start();
    PromptEnds(0);
    // The engine found nothing: the second attempt, on a new engine, with the error list.
    ASSERT_TRUE(UntilPlaying(2));
    EXPECT_EQ(Played(1), (std::vector<std::u16string>{File(u"Greetings\\Goodbye#1033"),
                                                       File(u"LeaveVoiceMail\\Tone#1033")}));
    // 9 begins no pattern: not valid, and with no engine result the third attempt follows.
    ASSERT_EQ(s_.context->Press('9'), Platform::S_OK);
    ASSERT_TRUE(UntilPlaying(3));
    // The third collects from nothing: 1 alone (not 91) is the first pattern.
    ASSERT_EQ(s_.context->Press('1'), Platform::S_OK);
    EXPECT_EQ(Finished(run), 3);
    EXPECT_EQ(Result(), u"1");
    EXPECT_EQ(engines_.Count(), 4u); // Load's and one per attempt
    EXPECT_EQ(s_.context->AudioDestinationsSet(), 3);
    NothingLeftSubscribed();
}

TEST_F(AsrTest, AttemptsWithoutAnyDecisionEndWithBranchOneAndNoneAtAllPromptsNothing)
{
    s_.Param(u"Attempts", Variant(std::int32_t{2}));
    engines_.CueEngine(1, [](CFakeSpeechEngine& e) { e.NoResult(); });
    engines_.CueEngine(2, [](CFakeSpeechEngine& e) { e.NoResult(); });
    auto run = Start();
    PromptEnds(0);
    ASSERT_TRUE(UntilPlaying(2));
    // The engine ended the first attempt; its recording ended before the second could record.
    Platform::VARIANT_BOOL firstEnded = Platform::VARIANT_FALSE;
    ASSERT_EQ(s_.context->Recordings().front().finish->get_IsFired(&firstEnded), Platform::S_OK);
    EXPECT_EQ(firstEnded, Platform::VARIANT_TRUE);
    EXPECT_EQ(s_.context->RecordCancelCount(), 1);
    PromptEnds(1);
    EXPECT_EQ(Finished(run), 1);
    EXPECT_EQ(s_.context->PlayCount(), 2u);
    EXPECT_EQ(s_.context->RecordCancelCount(), 2);

    s_.Param(u"Attempts", Variant(std::int32_t{0}));
    EXPECT_EQ(s_.Run(Asr().Runner()), 1);
    EXPECT_EQ(s_.context->PlayCount(), 2u);
    EXPECT_EQ(engines_.Count(), 3u);
    NothingLeftSubscribed();
}

TEST_F(AsrTest, TheTimeoutGivesTheRecordingItsSecondsAndTheFirstDigitTwiceThat)
{
    s_.Param(u"Timeout", Variant(std::int32_t{4000}));
    auto run = Start();
    const auto sleeps = clock.sleepsBegun();
    PromptEnds(0);
    ASSERT_TRUE(clock.waitForSleepsBegun(sleeps + 1));
    EXPECT_EQ(s_.context->Recordings().back().timeout, 4);
    clock.advance(7999ms);
    EXPECT_EQ(run.wait_for(50ms), std::future_status::timeout);
    clock.advance(1ms);
    EXPECT_EQ(Finished(run), 2);
    // The digit time-out cancelled the recording and waited for its end.
    EXPECT_EQ(s_.context->RecordCancelCount(), 1);
    NothingLeftSubscribed();
}

TEST_F(AsrTest, APatternBegunAndNotFinishedWithinTheDigitDelayIsATimeOut)
{
    Keys("2|1|1|2|2D|");
    s_.Param(u"DigitDelay", Variant(std::int32_t{3}));
    s_.Param(u"Timeout", Variant(std::int32_t{0}));
    auto run = Start();
    PromptEnds(0); // "Timeout" 0: no first-digit timer
    const auto sleeps = clock.sleepsBegun();
    ASSERT_EQ(s_.context->Press('2'), Platform::S_OK);
    ASSERT_TRUE(clock.waitForSleepsBegun(sleeps + 1));
    clock.advance(2999ms);
    EXPECT_EQ(run.wait_for(50ms), std::future_status::timeout);
    clock.advance(1ms);
    EXPECT_EQ(Finished(run), 2);
    NothingLeftSubscribed();
}

TEST_F(AsrTest, SpeechCutsTheToneShortAndStartsTheRecording)
{
    s_.Param(u"Patterns", Variant(u"1|3|yes|"));
    auto run = Start();
    const auto engine = engines_.Made().back();
    engine->SpeechStart();
    EXPECT_EQ(s_.context->CancelCount(), 1);
    ASSERT_TRUE(Testing::Eventually([&] { return s_.context->Recordings().size() == 1; }));
    engine->Result(Variant(u"yes"));
    EXPECT_EQ(Finished(run), 3);
    NothingLeftSubscribed();
}

TEST_F(AsrTest, TheStopEndsTheAttemptAndNoOtherBegins)
{
    auto run = Start();
    PromptEnds(0);
    s_.stop->Fire();
    EXPECT_EQ(Finished(run), 1);
    EXPECT_EQ(s_.context->PlayCount(), 1u);
    EXPECT_EQ(engines_.Count(), 2u);
    EXPECT_EQ(s_.context->RecordCancelCount(), 1);
    NothingLeftSubscribed();
}

TEST_F(AsrTest, LoadConfiguresAnEngineAndUnloadShutsOneDown)
{
    EXPECT_EQ(Asr().loaded, Platform::S_OK);
    EXPECT_EQ(Asr().registerFlags, 1);
    const auto load = engines_.Made().at(0);
    ASSERT_EQ(load->Configured().size(), 1u);
    EXPECT_EQ(load->Configured()[0].maxChannels, 4);
    EXPECT_EQ(load->Configured()[0].cfgPath, u"/etc/kelvo/asr.cfg");
    EXPECT_EQ(Asr().Active()->Unload(), Platform::S_OK);
    EXPECT_EQ(engines_.Made().at(1)->Shutdowns(), 1);
}

TEST_F(AsrTest, AnEngineThatCannotBeMadeFailsTheRunWithNothingPlayed)
{
    ASSERT_EQ(Asr().loaded, Platform::S_OK);
    engines_.FailCreation(Platform::E_OUTOFMEMORY);
    EXPECT_EQ(s_.Run(Asr().Runner()), Platform::E_OUTOFMEMORY);
    EXPECT_EQ(s_.context->PlayCount(), 0u);
    EXPECT_EQ(Asr().Active()->Unload(), Platform::S_OK); // ignored there
    NothingLeftSubscribed();
}

TEST_F(AsrTest, AnErrorPromptNotInTheStoreFailsTheRunWithNothingPlayed)
{
    s_.Param(u"ErrorPrompt", Variant(u"Nope"));
    EXPECT_TRUE(Platform::FAILED(s_.Run(Asr().Runner())));
    EXPECT_EQ(s_.context->PlayCount(), 0u);
    NothingLeftSubscribed();
}

// Without the engine's class the block does not load.
TEST_F(PromptStoreTest, WithoutASpeechEngineTheSpeechBlockDoesNotLoad)
{
    BlockHarness<CASR> asr{{{u"MaxChannels", Variant(std::int32_t{1})}, {u"CfgPath", Variant(u"x")}}};
    EXPECT_EQ(asr.loaded, Platform::CO_E_CLASSSTRING);
}

} // namespace
} // namespace KELvo::CallControl::Tests
