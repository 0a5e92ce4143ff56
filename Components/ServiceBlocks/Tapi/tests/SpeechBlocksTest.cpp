// Speak and DigitStringToSpeech on the fake telephony context: the text-to-speech address
// Speak plays and the digit that cuts it short; the list DigitStringToSpeech plays, its
// one-minute limit on the virtual clock and the stop, and that digits never end it.
#include "Components/ServiceBlocks/Tapi/SpeechBlocks.h"
#include "Components/ServiceBlocks/Tapi/tests/PromptStore.h"

namespace KELvo::CallControl::Tests {
namespace {

using namespace std::chrono_literals;
using Testing::BlockHarness;

// Taking the result empties the future, so this can be called once per run; a test that starts a
// second run assigns a new future first.
HRESULT Finished(std::future<HRESULT>& run)
{
    EXPECT_EQ(run.wait_for(Testing::kPatience), std::future_status::ready);
    return run.get();
}

class SpeakTest : public PromptStoreTest {
protected:
    // One loaded block serves each run of a test; what differs between runs is set as parameters
    // on the session.
    BlockHarness<CSpeak> speak_{{{u"MediaSource", Variant(std::int32_t{1})}}};
};

TEST_F(SpeakTest, TheTextIsSpokenAsATextToSpeechAddressWithTheVoiceAndTheTextAsGiven)
{
    // An empty optional leaves the parameter unset, which is a different input from an empty
    // string.
    struct Case {
        std::optional<std::u16string> voice, text, file;
        std::u16string address;
    };
    const Case cases[] = {
        {u"Anna", u"Good morning", u"Welcome", u"tts://Anna/Good morning"},
        {u"Anna", u"Good morning", std::nullopt, u"tts://Anna/Good morning"}, // no "FileName" at all
        {std::nullopt, u"a/b?c=d e", std::nullopt, u"tts:///a/b?c=d e"},      // nothing escaped
        {std::nullopt, std::nullopt, std::nullopt, u"tts:///"},
    };
    std::size_t played = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(Bstr(c.address).Utf8());
        // A new session for each row keeps earlier parameters out: the third row has no voice,
        // although the second set "Anna". It also makes the playback number 0 each time.
        Testing::Session s(s_.call);
        if (c.voice) s.Param(u"VoiceName", Variant(Bstr(*c.voice)));
        if (c.text) s.Param(u"Text", Variant(Bstr(*c.text)));
        if (c.file) s.Param(u"FileName", Variant(Bstr(*c.file)));
        auto run = s.Start(speak_.Runner());
        // The block runs asynchronously, so its playback has to be seen before the files are read.
        ASSERT_TRUE(Testing::Eventually([&] { return s.context->PlayCount() == 1; }));
        const Variant files = s.context->PlayedFiles(0);
        // Speak hands over a single string, not an array, and the type is checked before the
        // string is read.
        ASSERT_EQ(files.Type(), Platform::VT_BSTR);
        EXPECT_EQ(files.Str().View(), c.address);
        s.context->FinishPlay(0);
        EXPECT_EQ(Finished(run), 0);
        EXPECT_EQ(s.context->AllSinks(), 0u);
        ++played;
    }
    EXPECT_EQ(played, std::size(cases));
}

TEST_F(SpeakTest, ADigitCutsTheSpeechShortUnlessItIsNotStoppable)
{
    s_.Param(u"Text", Variant(u"Hello"));
    auto run = s_.Start(speak_.Runner());
    ASSERT_TRUE(UntilPlaying(1));
    // Playback and the digit subscription are awaited separately, because a key pressed before
    // anyone listens could be lost.
    ASSERT_TRUE(Testing::Eventually([&] { return s_.context->DigitSinks() == 1; }));
    ASSERT_EQ(s_.context->Press('7'), Platform::S_OK);
    // A digit gives 1 and one cancelled playback; speech that plays to its end gives 0.
    EXPECT_EQ(Finished(run), 1);
    EXPECT_EQ(s_.context->CancelCount(), 1);

    // The same session goes on, so the text is still set and the playback count continues: the
    // second playback is awaited as 2 and finished by its index, 1.
    s_.Param(u"IsStoppable", Variant(std::int32_t{0}));
    run = s_.Start(speak_.Runner());
    ASSERT_TRUE(UntilPlaying(2));
    EXPECT_EQ(s_.context->DigitSinks(), 0u);
    s_.context->FinishPlay(1);
    EXPECT_EQ(Finished(run), 0);
}

// Ten digit files, "d0" to "d9".
Variant DigitFiles(std::size_t count = 10)
{
    std::vector<Variant> files;
    // The position in the list is the digit it speaks, so a count of 3 covers only 0, 1 and 2.
    for (std::size_t i = 0; i < count; ++i) files.emplace_back(Bstr(u"d" + Platform::Utf8ToUtf16(std::to_string(i))));
    return ValueList(std::move(files));
}

class DigitStringToSpeechTest : public PromptStoreTest {
protected:
    // Waits for the first playback of the session, so it suits only a test's first run. The wait
    // is not fatal, as a fatal assertion cannot be used in a function that returns a value.
    std::future<HRESULT> StartSaying(const char16_t* digits, const char16_t* prompt = u"Number")
    {
        s_.Param(u"Digits", Variant(digits));
        s_.Param(u"Prompt", Variant(prompt));
        auto run = s_.Start(say_.Runner());
        EXPECT_TRUE(UntilPlaying(1));
        return run;
    }
    BlockHarness<CDigitStringToSpeech> say_{{{u"DigitFiles", DigitFiles()}}};
};

TEST_F(DigitStringToSpeechTest, ThePromptThenOneFilePerDigitAndNothingForACharacterWithoutAFile)
{
    struct Case {
        const char16_t *digits, *prompt;
        std::vector<std::u16string> played;
    };
    // In "*1#:9" the characters "*" and "#" come before "0" in the character set and ":" comes
    // right after "9", so both ends of the digit range are tried. Only d1 and d9 remain.
    const Case cases[] = {
        {u"42", u"Number", {u"Number", u"d4", u"d2"}},
        {u"4", u"", {u"", u"d4"}}, // the empty prompt stays in its place
        {u"*1#:9", u"Number", {u"Number", u"d1", u"d9"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Bstr(c.digits).Utf8());
        Testing::Session s(s_.call);
        s.Param(u"Digits", Variant(c.digits));
        s.Param(u"Prompt", Variant(c.prompt));
        auto run = s.Start(say_.Runner());
        ASSERT_TRUE(Testing::Eventually([&] { return s.context->PlayCount() == 1; }));
        const Variant files = s.context->PlayedFiles(0);
        ASSERT_EQ(files.Type(), Platform::VT_ARRAY | Platform::VT_BSTR);
        std::vector<std::u16string> names;
        for (const Variant& f : files.Array()->Elements()) names.emplace_back(f.Str().View());
        EXPECT_EQ(names, c.played);
        s.context->FinishPlay(0);
        EXPECT_EQ(Finished(run), 0);
        EXPECT_EQ(s.context->CancelCount(), 0);
    }

    // A table of three files says nothing for 7.
    BlockHarness<CDigitStringToSpeech> shortTable({{u"DigitFiles", DigitFiles(3)}});
    // The loop used sessions of its own, so this is the first playback on the shared one. Of
    // "271", 2 and 1 have files and 7 is skipped without ending the list.
    s_.Param(u"Digits", Variant(u"271"));
    s_.Param(u"Prompt", Variant(u"Number"));
    auto run = s_.Start(shortTable.Runner());
    ASSERT_TRUE(UntilPlaying(1));
    EXPECT_EQ(Played(0), (std::vector<std::u16string>{u"Number", u"d2", u"d1"}));
    s_.context->FinishPlay(0);
    EXPECT_EQ(Finished(run), 0);
}

TEST_F(DigitStringToSpeechTest, NoDigitsPlaysNothing)
{
    // First "Digits" is not set at all, then it is empty. Both succeed, and the prompt alone is
    // not played.
    s_.Param(u"Prompt", Variant(u"Number"));
    EXPECT_EQ(s_.Run(say_.Runner()), 0);
    s_.Param(u"Digits", Variant(u""));
    EXPECT_EQ(s_.Run(say_.Runner()), 0);
    EXPECT_EQ(s_.context->PlayCount(), 0u);
}

TEST_F(DigitStringToSpeechTest, APlaybackLongerThanAMinuteIsCancelledAndDigitsNeverEndIt)
{
    auto run = StartSaying(u"123");
    EXPECT_EQ(s_.context->DigitSinks(), 0u);
    EXPECT_EQ(Detections(), std::vector<std::string>{"DetectDigits 2"});
    // The block has to be waiting on the virtual clock before time moves; otherwise its minute
    // would start only after the advance.
    UntilWaiting();
    clock.advance(59s);
    EXPECT_NE(run.wait_for(0s), std::future_status::ready);
    EXPECT_EQ(s_.context->CancelCount(), 0);
    clock.advance(1s);
    // Reaching the limit gives 0, just like a full playback, so only the cancel count tells the
    // two apart.
    EXPECT_EQ(Finished(run), 0);
    EXPECT_EQ(s_.context->CancelCount(), 1);
    EXPECT_EQ(s_.context->AllSinks(), 0u);
}

TEST_F(DigitStringToSpeechTest, TheStopCancelsThePlaybackAndARefusedPlayIsTheResult)
{
    auto run = StartSaying(u"5");
    s_.stop->Fire();
    EXPECT_EQ(Finished(run), 0);
    EXPECT_EQ(s_.context->CancelCount(), 1);

    // The old stop has been fired, so the next run gets a new one. The digits and prompt are still
    // set, which lets the run get as far as the refused playback, whose code comes back unchanged.
    s_.stop = CreateEventObject();
    s_.context->PlayResult(static_cast<HRESULT>(0x80040400));
    EXPECT_EQ(s_.Run(say_.Runner()), static_cast<HRESULT>(0x80040400));
}

} // namespace
} // namespace KELvo::CallControl::Tests
