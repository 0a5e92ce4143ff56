// PlayAndCollect and PlayToneAndCollect on the fake telephony context, on the virtual
// clock: terminating, clearing and backspace digits, the mask, the time-outs, the maximum
// length, a configured validator and its answers, suspension, typed-ahead digits and the
// dial tone of a tone prompt.
#include "Components/ServiceBlocks/Tapi/Collectors.h"
#include "Components/ServiceBlocks/Tapi/tests/PromptStore.h"
#include "Testing/FakeLocator/FakeLocator.h"

namespace KELvo::CallControl::Tests {
namespace {

using namespace std::chrono_literals;
using Testing::BlockHarness;

// A dial plan's judge: the answer set for a digit string (SVR_E_INCOMPLETE_SEQUENCE for the
// rest), the trustees it was asked for; handed out by its own pool.
class CFakeJudge final
    : public Platform::ComObject<CFakeJudge, Platform::DispatchImpl<ISequenceValidator>,
                                 Platform::Via<Platform::IDispatch, ISequenceValidator>,
                                 Platform::DispatchImpl<IWorkingObjectPool>> {
public:
    explicit CFakeJudge(std::map<std::u16string, std::int32_t> answers) : answers_(std::move(answers)) {}
    HRESULT IsSequenceValid(const Bstr& trustee, const Bstr& sequence, _SV_RESULT* out) override
    {
        std::lock_guard g(lock_);
        trustees_.emplace_back(trustee.View());
        auto found = answers_.find(std::u16string(sequence.View()));
        *out = static_cast<_SV_RESULT>(found != answers_.end() ? found->second : SVR_E_INCOMPLETE_SEQUENCE);
        return Platform::S_OK;
    }
    HRESULT Get(Platform::IUnknown** out) override
    {
        return QueryInterface(Platform::IID_IUnknown, reinterpret_cast<void**>(out));
    }
    HRESULT Get2(Platform::REFIID iid, void** out) override { return QueryInterface(iid, out); }
    std::vector<std::u16string> Trustees()
    {
        std::lock_guard g(lock_);
        return trustees_;
    }

private:
    std::mutex lock_;
    std::map<std::u16string, std::int32_t> answers_;
    std::vector<std::u16string> trustees_;
};

class CollectTest : public PromptStoreTest {
protected:
    // A collector with a "Checker" asks the user locator who owns the call's line.
    Testing::FakeLocator locator_;
    // Starts the block and waits for its prompt.
    std::future<HRESULT> Start(IServiceBlock* block, std::size_t plays = 1)
    {
        if (s_.Get(u"FileName").IsEmpty()) s_.Param(u"FileName", Variant(Bstr(u"Welcome")));
        auto run = s_.Start(block);
        EXPECT_TRUE(UntilPlaying(plays));
        return run;
    }
    // The prompt's end, then the first-digit timer armed.
    void PromptEnds(std::size_t n)
    {
        const auto sleeps = clock.sleepsBegun();
        s_.context->FinishPlay(n);
        ASSERT_TRUE(clock.waitForSleepsBegun(sleeps + 1));
    }
    // A key, then the timer armed again.
    void Key(char key)
    {
        const auto sleeps = clock.sleepsBegun();
        ASSERT_EQ(s_.context->Press(key), Platform::S_OK);
        ASSERT_TRUE(clock.waitForSleepsBegun(sleeps + 1));
    }
    // Time passing short of a time-out: the run goes on.
    void Pass(std::chrono::milliseconds time, std::future<HRESULT>& run)
    {
        const auto sleeps = clock.sleepsBegun();
        clock.advance(time);
        ASSERT_TRUE(clock.waitForSleepsBegun(sleeps + 1));
        EXPECT_EQ(run.wait_for(20ms), std::future_status::timeout);
    }
    static HRESULT Finished(std::future<HRESULT>& run)
    {
        EXPECT_EQ(run.wait_for(Testing::kPatience), std::future_status::ready);
        return run.get();
    }
    std::string Collected() { return s_.Get(u"ReturnValue").Str().Utf8(); }
    HRESULT Type(std::future<HRESULT>& run, const std::string& keys)
    {
        for (char k : keys) EXPECT_EQ(s_.context->Press(k), Platform::S_OK);
        return Finished(run);
    }

    BlockHarness<CPlayAndCollect> collect_;
};

TEST_F(CollectTest, KeysEndByTheRulesOfTheParameters)
{
    struct Case {
        std::map<std::u16string, Variant> params;
        std::string keys;
        HRESULT branch;
        std::string collected;
    };
    const Case cases[] = {
        {{}, "123#", 0, "123"},                                                     // '#' not kept
        {{{u"Mask", Variant(u"0123456789#")}}, "12#", 0, "12#"},                    // kept when in the mask
        {{{u"TerminatingDigits", Variant(u"*#")}, {u"ClearingDigit", Variant(u"")}}, "4*", 0, "4"},
        {{{u"MaxDigits", Variant(std::int32_t{4})}}, "12345", 0, "1234"},           // the fourth ends it
        {{{u"Backspace", Variant(u"A")}}, "12A3#", 0, "13"},
        {{{u"Backspace", Variant(u"A")}}, "A7#", 0, "7"},                           // nothing to erase
        {{{u"ExtendedError", Variant(std::int32_t{1})}}, "*", 3, ""},               // cleared while empty
        {{{u"ExtendedError", Variant(std::int32_t{-1})}}, "*", 3, ""},              // unsigned: any level
        {{}, "1B2#", 0, "12"},                                                      // outside the mask
    };
    for (const Case& c : cases) {
        for (const auto& [name, value] : c.params) s_.Param(name.c_str(), value);
        auto run = Start(collect_.Runner(), s_.context->PlayCount() + 1);
        EXPECT_EQ(Type(run, c.keys), c.branch) << c.keys;
        EXPECT_EQ(Collected(), c.collected) << c.keys;
        for (const auto& [name, value] : c.params) s_.Param(name.c_str(), Variant());
    }
    EXPECT_EQ(s_.context->AllSinks(), 0u);
}

TEST_F(CollectTest, NoFirstDigitInTimeIsATimeOut)
{
    auto run = Start(collect_.Runner());
    PromptEnds(0);
    Pass(9999ms, run);
    clock.advance(1ms);
    EXPECT_EQ(Finished(run), 1);
    EXPECT_EQ(Collected(), "");
}

TEST_F(CollectTest, EveryDigitRestartsTheNextDigitTimeOutAndAnIgnoredOneToo)
{
    s_.Param(u"NextDigitTimeout", Variant(std::int32_t{3}));
    auto run = Start(collect_.Runner());
    Key('1');
    Pass(2900ms, run);
    Key('B'); // outside the mask: ignored, but the wait starts again
    Pass(2900ms, run);
    clock.advance(100ms);
    EXPECT_EQ(Finished(run), 1);
    EXPECT_EQ(Collected(), "1");
}

TEST_F(CollectTest, ClearingPlaysThePromptAgainWithTheFirstDigitTimeOut)
{
    s_.Param(u"FirstDigitTimeout", Variant(std::int32_t{5}));
    auto run = Start(collect_.Runner());
    Key('1');
    Key('2');
    ASSERT_EQ(s_.context->Press('*'), Platform::S_OK);
    ASSERT_TRUE(UntilPlaying(2));
    EXPECT_EQ(Played(1), Played(0));
    PromptEnds(1);
    Pass(4999ms, run);
    Key('3');
    EXPECT_EQ(Type(run, "#"), 0);
    EXPECT_EQ(Collected(), "3");

    // On an empty sequence with no extended errors: the prompt again, nothing ends.
    run = Start(collect_.Runner(), 3);
    ASSERT_EQ(s_.context->Press('*'), Platform::S_OK);
    ASSERT_TRUE(UntilPlaying(4));
    EXPECT_EQ(Type(run, "5#"), 0);
    EXPECT_EQ(Collected(), "5");
}

TEST_F(CollectTest, TheTwoHundredFiftySixthDigitIsDropped)
{
    auto run = Start(collect_.Runner());
    EXPECT_EQ(Type(run, std::string(260, '7') + "#"), 0);
    EXPECT_EQ(Collected(), std::string(255, '7'));
}

TEST_F(CollectTest, TheStopWhilePromptingCancelsThePrompt)
{
    auto run = Start(collect_.Runner());
    s_.stop->Fire();
    EXPECT_EQ(Finished(run), 0); // the empty sequence is valid without a validator
    EXPECT_EQ(Collected(), "");
}

TEST_F(CollectTest, SuspensionSwitchesDetectionOffAndResumeWaitsForTheFirstDigitAgain)
{
    auto run = Start(collect_.Runner());
    Key('1');
    s_.context->SessionState(true);
    EXPECT_EQ(Detections(), (std::vector<std::string>{"DetectDigits 2", "DetectDigits 0"}));
    Pass(20s, run); // no timer while suspended
    const auto sleeps = clock.sleepsBegun();
    s_.context->SessionState(false);
    ASSERT_TRUE(clock.waitForSleepsBegun(sleeps + 1));
    EXPECT_EQ(Detections().back(), "DetectDigits 2");
    Pass(9999ms, run);
    clock.advance(1ms);
    EXPECT_EQ(Finished(run), 1);
    EXPECT_EQ(Collected(), "1");
}

TEST_F(CollectTest, TypedAheadDigitsAreCollectedAndThePromptNeverPlays)
{
    s_.context->TypeAhead("42#");
    s_.Param(u"FileName", Variant(Bstr(u"Welcome")));
    s_.Param(u"ClearDigitsBuffer", Variant(std::int32_t{0}));
    EXPECT_EQ(s_.Run(collect_.Runner()), 0);
    EXPECT_EQ(Collected(), "42");
    EXPECT_EQ(s_.context->PlayCount(), 0u);
}

TEST_F(CollectTest, NothingToPlayCollectsNothing)
{
    s_.Param(u"FileName", Variant(Bstr(u"")));
    EXPECT_EQ(s_.Run(collect_.Runner()), 0);
    EXPECT_TRUE(s_.Get(u"ReturnValue").IsEmpty());
    EXPECT_EQ(s_.context->AllSinks(), 0u);
}

TEST_F(CollectTest, AValidatorJudgesTheStringForTheUser)
{
    auto judge = CFakeJudge::Make(std::map<std::u16string, std::int32_t>{
        {u"9", SVR_S_VALID_INCOMPLETE_SEQUENCE}, {u"91", SVR_S_VALID_SEQUENCE}, {u"5", SVR_E_INVALID_SEQUENCE},
        {u"6", SVR_E_FORBIDDEN_SEQUENCE}, {u"7", SVR_S_LINES_ARE_BUSY | SVR_S_VALID_INCOMPLETE_SEQUENCE}});
    BlockHarness<CPlayAndCollect> checked(
        {{u"Checker", Variant(static_cast<Platform::IUnknown*>(static_cast<IWorkingObjectPool*>(judge.Get())))}});
    ASSERT_EQ(checked.loaded, Platform::S_OK);
    s_.Param(u"User", Variant(u"alice"));
    s_.Param(u"MaxDigits", Variant(std::int32_t{1})); // not read with a validator
    struct Case {
        std::string keys;
        std::int32_t extended;
        HRESULT branch;
        std::string collected;
    };
    const Case cases[] = {
        {"91", 0, 0, "91"}, // valid but incomplete goes on, valid ends
        {"5", 0, 2, "5"},   // invalid ends at once
        {"6", 0, 2, "6"},   // forbidden too
        {"7", 2, 4, "7"},   // lines busy, reported at level 2
        {"7#", 1, 0, "7"},  // below level 2 busy lines only go on
        {"3#", 0, 2, "3"},  // incomplete when the input ends: not valid
    };
    for (const Case& c : cases) {
        s_.Param(u"ExtendedError", Variant(c.extended));
        auto run = Start(checked.Runner(), s_.context->PlayCount() + 1);
        EXPECT_EQ(Type(run, c.keys), c.branch) << c.keys;
        EXPECT_EQ(Collected(), c.collected) << c.keys;
    }
    for (const auto& trustee : judge->Trustees()) EXPECT_EQ(trustee, u"alice");
}

// Without "User" the trustee is the current owner of the call's line, as the user locator
// knows it at each run: none gives an empty trustee, a line it does not know fails the run.
// Without the locator a block with a "Checker" does not load.
TEST_F(CollectTest, WithoutAUserTheValidatorJudgesForTheOwnerOfTheCallsLine)
{
    auto judge = CFakeJudge::Make(std::map<std::u16string, std::int32_t>{{u"1", SVR_S_VALID_SEQUENCE}});
    const Variant checker(static_cast<Platform::IUnknown*>(static_cast<IWorkingObjectPool*>(judge.Get())));
    BlockHarness<CPlayAndCollect> checked({{u"Checker", checker}});
    ASSERT_EQ(checked.loaded, Platform::S_OK);
    LmLineInfo line;
    line.strLineId = Bstr(u"Line"); // the fake call's address
    locator_.AddLine(line);
    for (const char16_t* owner : {u"carol", u""}) {
        locator_.SetOwner(u"Line", owner);
        auto run = Start(checked.Runner(), s_.context->PlayCount() + 1);
        EXPECT_EQ(Type(run, "1"), 0);
        EXPECT_EQ(judge->Trustees().back(), owner);
    }
    locator_.RemoveLine(u"Line");
    const std::size_t asked = judge->Trustees().size();
    s_.Param(u"FileName", Variant(Bstr(u"Welcome")));
    EXPECT_TRUE(Platform::FAILED(s_.Run(checked.Runner())));
    EXPECT_EQ(judge->Trustees().size(), asked);

    locator_.FailCreation(Platform::E_ACCESSDENIED);
    BlockHarness<CPlayAndCollect> unloaded({{u"Checker", checker}});
    EXPECT_EQ(unloaded.loaded, Platform::E_ACCESSDENIED);
    locator_.FailCreation(Platform::S_OK);
}

class ToneCollectTest : public CollectTest {
protected:
    std::vector<std::string> Tones() { return switchboard_->Requests(); }
};

TEST_F(ToneCollectTest, TheDialToneLastsUntilTheFirstDigitWithoutATimeOut)
{
    BlockHarness<CPlayToneAndCollect> tone({{u"Tone", Variant(Bstr(u"dial"))}});
    auto run = s_.Start(tone.Runner());
    ASSERT_TRUE(Testing::Eventually([&] { return Tones().size() == 1; }));
    EXPECT_EQ(Tones(), std::vector<std::string>{"Tone 1 0"});
    clock.advance(60s); // no first-digit time-out runs while the tone plays
    EXPECT_EQ(run.wait_for(20ms), std::future_status::timeout);
    EXPECT_EQ(Type(run, "12#"), 0);
    EXPECT_EQ(Collected(), "12");
    // Stopped by the first digit, and told again after each digit that no tone is needed.
    EXPECT_EQ(Tones(), (std::vector<std::string>{"Tone 1 0", "StopTone", "StopTone", "StopTone"}));

    run = s_.Start(tone.Runner());
    ASSERT_TRUE(Testing::Eventually([&] { return Tones().size() == 5; }));
    s_.stop->Fire();
    EXPECT_EQ(Finished(run), 0);
    EXPECT_EQ(Collected(), "");
    EXPECT_EQ(Tones().back(), "StopTone");
}

TEST_F(ToneCollectTest, TheDialToneComesBackWhileTheDialPlanAsksForIt)
{
    auto judge = CFakeJudge::Make(std::map<std::u16string, std::int32_t>{
        {u"9", SVR_S_DIALTONE_NEEDED | SVR_E_INCOMPLETE_SEQUENCE}, {u"91", SVR_E_INCOMPLETE_SEQUENCE},
        {u"912", SVR_S_VALID_SEQUENCE}});
    BlockHarness<CPlayToneAndCollect> tone(
        {{u"Tone", Variant(Bstr(u"dial"))},
         {u"Checker", Variant(static_cast<Platform::IUnknown*>(static_cast<IWorkingObjectPool*>(judge.Get())))}});
    s_.Param(u"User", Variant(u"bob"));
    auto run = s_.Start(tone.Runner());
    ASSERT_TRUE(Testing::Eventually([&] { return Tones().size() == 1; }));
    EXPECT_EQ(Type(run, "912"), 0);
    // 9 stops the tone and asks for it again (an outside line), 1 no longer does.
    EXPECT_EQ(Tones(), (std::vector<std::string>{"Tone 1 0", "StopTone", "Tone 1 0", "StopTone"}));
}

} // namespace
} // namespace KELvo::CallControl::Tests
