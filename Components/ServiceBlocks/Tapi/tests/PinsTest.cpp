// SelectPIN on the fake telephony context, on the virtual clock: PINs held as their stored
// digests, entries checked at a terminating digit, the wrong-entry and silence limits, the
// clearing digit, the stop, and the run's additional PINs.
#include "Components/Common/PinHash/PinHash.h"
#include "Components/ServiceBlocks/Tapi/Pins.h"
#include "Components/ServiceBlocks/Tapi/tests/PromptStore.h"

namespace KELvo::CallControl::Tests {
namespace {

using namespace std::chrono_literals;
using Testing::BlockHarness;


// Made with the function that defines the stored form, so the tests write PINs in clear and follow
// any change of that form.
Bstr Digest(const char16_t* pin) { return Bstr(HashPin(pin)); }
Variant Pins(std::vector<Bstr> digests)
{
    std::vector<Variant> items;
    for (auto& d : digests) items.emplace_back(d);
    return ValueList(std::move(items));
}

// Keys, prompts and time are driven from the test's thread while the block runs on another. The
// helpers wait for what the block does next, and playbacks are counted over all runs of a test.
class PinTest : public PromptStoreTest {
protected:
    void SetUp() override
    {
        PromptStoreTest::SetUp();
        PromptParams(u"Again");
    }
    std::future<HRESULT> Start(IServiceBlock* block) { return StartPrompting(block); }
    void Type(const std::string& keys)
    {
        for (char k : keys) ASSERT_EQ(s_.context->Press(k), Platform::S_OK);
    }
    std::vector<std::u16string> Prompts()
    {
        std::vector<std::u16string> out;
        // One file per playback is expected; at() throws if a playback has none.
        for (std::size_t i = 0; i < s_.context->PlayCount(); ++i) out.push_back(Played(i).at(0));
        return out;
    }
    void PromptEnds()
    {
        // Read before the prompt ends, as the block may begin its sleep before the next line runs.
        const auto sleeps = clock.sleepsBegun();
        s_.context->FinishPlay(s_.context->PlayCount() - 1);
        ASSERT_TRUE(clock.waitForSleepsBegun(sleeps + 1));
    }
    static HRESULT Finished(std::future<HRESULT>& run)
    {
        EXPECT_EQ(run.wait_for(Testing::kPatience), std::future_status::ready);
        return run.get();
    }
};

TEST_F(PinTest, TheEnteredPinsIndexAndTheFirstOfDuplicates)
{
    BlockHarness<CSelectPin> pin({{u"PINs", Pins({Digest(u"1234"), Digest(u"5678"), Digest(u"1234")})}});
    auto run = Start(pin.Runner());
    Type("5678#");
    // The branch is the PIN's position. Below, "1234" stands at 0 and 2, and the first one is
    // returned.
    EXPECT_EQ(Finished(run), 1);
    run = Start(pin.Runner());
    Type("1234#");
    EXPECT_EQ(Finished(run), 0);
}

TEST_F(PinTest, OnlyTheStoredFormMatches)
{
    std::string lower = Digest(u"1234").Utf8();
    // The same digest in lower case, to show that the comparison heeds case.
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    std::string usual = Digest(u"1234").Utf8();
    // Swaps the two characters of each pair, so "12AB" becomes "21BA". The bound i + 1 < size
    // keeps the second character inside the text.
    for (std::size_t i = 0; i + 1 < usual.size(); i += 2) std::swap(usual[i], usual[i + 1]);
    BlockHarness<CSelectPin> pin({{u"PINs", Pins({Bstr::FromUtf8(lower), Bstr::FromUtf8(usual)})}});
    auto run = Start(pin.Runner());
    Type("1234");
    s_.stop->Fire(); // the final lookup checks what was entered
    // Two PINs and no match give 2, the number of PINs, so neither altered form was accepted.
    EXPECT_EQ(Finished(run), 2);
}

TEST_F(PinTest, TheStopBeforeTheTerminatorStillChecksTheEntry)
{
    BlockHarness<CSelectPin> pin({{u"PINs", Pins({Digest(u"1234")})}});
    auto run = Start(pin.Runner());
    Type("1234");
    // No terminating digit was typed, so the match can only come from the lookup made when the run
    // ends.
    s_.stop->Fire();
    EXPECT_EQ(Finished(run), 0);
}

TEST_F(PinTest, TheFourthWrongPinGivesUpAfterTheErrorPrompt)
{
    BlockHarness<CSelectPin> pin({{u"PINs", Pins({Digest(u"1234")})}});
    auto run = Start(pin.Runner());
    for (int i = 0; i < 3; ++i) {
        Type("99#");
        // The first prompt is playback 1, so the first wrong entry is answered by playback 2, the
        // third by playback 4. The error prompt is kept for giving up.
        ASSERT_TRUE(UntilPlaying(static_cast<std::size_t>(i) + 2));
    }
    Type("99#");
    ASSERT_TRUE(UntilPlaying(5));
    EXPECT_EQ(Prompts(), (std::vector<std::u16string>{u"First", u"Again", u"Again", u"Again", u"Error"}));
    // Index 4 is the fifth playback, the error prompt; the run ends after it with 1, the number of
    // PINs.
    s_.context->FinishPlay(4);
    EXPECT_EQ(Finished(run), 1);
}

TEST_F(PinTest, SilenceRepeatsTheSecondPromptThenGivesUp)
{
    BlockHarness<CSelectPin> pin({{u"PINs", Pins({Digest(u"1234")})}});
    auto run = Start(pin.Runner());
    PromptEnds();
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(AdvanceUntilPlaying(static_cast<std::size_t>(i) + 2));
        PromptEnds();
    }
    // The fourth silence: the prompt starts and gives way to the error.
    ASSERT_TRUE(AdvanceUntilPlaying(6));
    EXPECT_EQ(Prompts(), (std::vector<std::u16string>{u"First", u"Again", u"Again", u"Again", u"Again", u"Error"}));
    Type("1"); // a digit during the error prompt ends the run
    EXPECT_EQ(Finished(run), 1);
}

TEST_F(PinTest, TheClearingDigitErasesTheEntrySoFar)
{
    BlockHarness<CSelectPin> pin({{u"PINs", Pins({Digest(u"1234")})}});
    auto run = Start(pin.Runner());
    // Only what follows '*' is checked. Without the clearing the entry would be 991234, which
    // matches nothing.
    Type("99*1234#");
    EXPECT_EQ(Finished(run), 0);
}

TEST_F(PinTest, AdditionalPinsFollowTheConfiguredOnes)
{
    BlockHarness<CSelectPin> pin({{u"PINs", Pins({Digest(u"1234")})}});
    // A single string counts as a list of one. It is placed after the one configured PIN and so
    // gets position 1.
    s_.Param(u"AdditionalPINs", Variant(Digest(u"4321")));
    auto run = Start(pin.Runner());
    Type("4321#");
    EXPECT_EQ(Finished(run), 1);

    s_.Param(u"AdditionalPINs", Pins({Digest(u"1111"), Digest(u"2222")}));
    run = Start(pin.Runner());
    Type("2222#");
    // One configured PIN plus position 1 in the additional list gives 2.
    EXPECT_EQ(Finished(run), 2);

    // Neither a string nor an object, so the run fails before any prompt and needs no second
    // thread.
    s_.Param(u"AdditionalPINs", Variant(std::int32_t{7}));
    EXPECT_EQ(s_.Run(pin.Runner()), Platform::E_FAIL);
    EXPECT_EQ(Testing::ErrorDescription(), "Assertion failed - var.vt == VT_DISPATCH || var.vt == VT_BSTR");

    // Without configured PINs the run's own fill the table.
    BlockHarness<CSelectPin> none({{u"PINs", Pins({})}});
    s_.Param(u"AdditionalPINs", Variant(Digest(u"4321")));
    run = Start(none.Runner());
    Type("4321#");
    EXPECT_EQ(Finished(run), 0);
    // With no PIN from either source there is nothing to compare, and the run fails instead of
    // asking.
    s_.Param(u"AdditionalPINs", Variant());
    EXPECT_EQ(s_.Run(none.Runner()), Platform::E_FAIL);
}

} // namespace
} // namespace KELvo::CallControl::Tests
