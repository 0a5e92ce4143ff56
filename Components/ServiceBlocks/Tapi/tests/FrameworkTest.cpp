// What the call-control blocks share: the branch numbering of the call-placing blocks, the
// readers of the run's parameters, and the setting that picks a call's identifier.
#include "Components/Common/Module/RegistryHelpers.h"
#include "Components/ServiceBlocks/Tapi/CallControlBlocks.h"
#include "Testing/BlockHarness.h"
#include "Testing/ScopedEnv.h"

namespace KELvo::CallControl::Tests {
namespace {

using namespace Testing;

namespace Reg = Platform::Registry;

// Branches 1 to 3 keep their meaning at levels 1 and 2; the higher level only splits what level 1
// lumps together as 4. One failure traced through the levels: 0x80004005 gives 1 at level 0, 4 at
// level 1 and 6 at level 2. Levels outside the range are clamped, so -1 acts as 0 and 7 acts as 2.
TEST(CallResultBranch, NumbersFailuresByTheDetailLevel)
{
    struct Case {
        std::int32_t level;
        // Unsigned because literals such as 0x8004000C do not fit a signed 32-bit value and brace
        // initialisation rejects the narrowing; the cast to HRESULT is made at the call.
        std::uint32_t hr;
        std::int32_t branch;
    };
    const Case cases[] = {
        {0, 0, 0},           {1, 0, 0},           {2, 1, 0},          // success, S_FALSE too
        {0, 0x8004000C, 1},  {0, 0x80004005, 1},  {-1, 0x80040034, 1}, // level 0: every failure is 1
        {1, 0x8004000C, 1},  {1, 0x80040036, 2},  {1, 0x80040052, 2},  {1, 0x80040053, 2},
        {1, 0x8004002A, 3},  {1, 0x80040034, 4},  {1, 0x80040035, 4},  {1, 0x80004005, 4}, // above 3: 4
        {2, 0x8004000C, 1},  {2, 0x80040053, 2},  {2, 0x8004002A, 3},  {2, 0x80040034, 4},
        {2, 0x80040035, 5},  {2, 0x80040044, 5},  {2, 0x80004005, 6},
        {7, 0x80040044, 5},  {7, 0x80004005, 6}, // a level above 2 counts as 2
    };
    for (const Case& c : cases)
        EXPECT_EQ(CallResultBranch(c.level, static_cast<HRESULT>(c.hr)), c.branch)
            << "level " << c.level << " hr " << std::hex << c.hr;
}

// The readers fall into two families. ReadCharParam, ReadLongParam and ReadStringParam write
// through the reference, and ReadLongParam raises its failures; ReadWideParam and ReadInt32Param
// return an HRESULT instead.
TEST_F(CallControlTest, ParameterReadersTreatEmptyAsMissingAndConvertWhatIsThere)
{
    Session s;
    s.Param(u"Two", Variant(u"12"));
    s.Param(u"Hash", Variant(std::int32_t{35}));
    s.Param(u"Empty", Variant(u""));
    s.Param(u"Text", Variant(u"abc"));
    s.Param(u"Number", Variant(u"42"));
    s.Param(u"Unset", Variant());
    IDispatchEx* p = s.params.Get();

    // A start value no parameter holds, so an untouched variable can be told from one that was
    // written.
    char c = 'x';
    ReadCharParam(p, u"Two", c);
    EXPECT_EQ(c, '1');
    // A number is taken as a character code, and 35 is '#'. ReadStringParam below turns the same
    // parameter into the text "35".
    ReadCharParam(p, u"Hash", c);
    EXPECT_EQ(c, '#');
    // A parameter that is there but holds empty text does write, and what it writes is the null
    // character.
    ReadCharParam(p, u"Empty", c);
    EXPECT_EQ(c, '\0');
    // Set again because the read before left '\0', which would hide whether the missing parameter
    // was written.
    c = 'x';
    ReadCharParam(p, u"Missing", c);
    EXPECT_EQ(c, 'x');

    std::int32_t n = 7;
    ReadLongParam(p, u"Number", n);
    EXPECT_EQ(n, 42);
    ReadLongParam(p, u"Unset", n); // VT_EMPTY is missing: the default stays
    EXPECT_EQ(n, 42);
    // Gives the code of the raised ComError, or S_OK when the reader returns normally, so a reader
    // that fails to raise shows up as a mismatch. Other exception types pass through and fail the
    // test.
    auto failure = [](auto&& read) {
        try {
            read();
        } catch (const Platform::ComError& e) {
            return e.Error();
        }
        return Platform::S_OK;
    };
    // The fourth argument makes the parameter required: an unset value and an absent name are then
    // the same error.
    EXPECT_EQ(failure([&] { ReadLongParam(p, u"Unset", n, true); }), Platform::E_INVALIDARG);
    EXPECT_EQ(failure([&] { ReadLongParam(p, u"Missing", n, true); }), Platform::E_INVALIDARG);
    // Raised without the required flag too, because a value is there and cannot be converted.
    EXPECT_EQ(failure([&] { ReadLongParam(p, u"Text", n); }), Platform::DISP_E_TYPEMISMATCH);

    std::string text = "kept";
    ReadStringParam(p, u"Hash", text);
    EXPECT_EQ(text, "35");
    Bstr wide;
    EXPECT_EQ(ReadWideParam(p, u"Missing", wide), Platform::S_OK);
    EXPECT_EQ(wide.Utf8(), "");
    // Starts at 5 so that the 0 proves a write: here a missing parameter resets the output, while
    // ReadLongParam leaves its default alone.
    std::int32_t number = 5;
    EXPECT_EQ(ReadInt32Param(p, u"Missing", number), Platform::S_OK);
    EXPECT_EQ(number, 0);
    EXPECT_EQ(ReadInt32Param(p, u"Text", number), Platform::DISP_E_TYPEMISMATCH); // returned, not raised
}

TEST_F(CallControlTest, CallIdModeSelectsTheTrunkItemOnlyForANonZeroNumber)
{
    // Each case starts from an absent value, so neither the type nor the number of the case before
    // carries over. The ASSERT leaves only the lambda, which must therefore return void; the test
    // itself would go on.
    auto set = [](auto apply) {
        Reg::Key key;
        ASSERT_EQ(Reg::Key::Root(Reg::RootKey::LocalMachine).Create(SuiteKeyPath("TSP"), key), 0);
        key.DeleteValue("CallIDMode");
        apply(key);
    };
    set([](Reg::Key&) {});
    // The absent value and an explicit 0 select the same item.
    EXPECT_EQ(CallIdItem(), Tel::CIL_CALLID);
    set([](Reg::Key& k) { k.SetDword("CallIDMode", 0); });
    EXPECT_EQ(CallIdItem(), Tel::CIL_CALLID);
    set([](Reg::Key& k) { k.SetString("CallIDMode", "1"); });
    // Text is not converted here, unlike the run's parameters: "1" stored as a string counts as no
    // setting.
    EXPECT_EQ(CallIdItem(), Tel::CIL_CALLID);
    set([](Reg::Key& k) { k.SetDword("CallIDMode", 3); });
    EXPECT_EQ(CallIdItem(), Tel::CIL_TRUNK); // read afresh: no restart needed
    set([](Reg::Key&) {});
}

TEST(TemporaryFolder, IsTheExpandedTempVariableWithItsSeparator)
{
    // The value has no trailing separator, so the one in the result was added by TemporaryFolder
    // and a file name can be appended directly.
    Testing::ScopedEnv temp("KELvoTemp", "/srv/kelvo-tmp");
    EXPECT_EQ(TemporaryFolder(), "/srv/kelvo-tmp/");
}

TEST_F(CallControlTest, ABlockWithoutATelephonyContextFailsAndLeavesNoSubscription)
{
    BlockHarness<CAnswer> answer;
    struct Case {
        const char* name;
        // Changes a session that was built whole, so s.context stays reachable for the checks
        // after the block has lost its way to it.
        std::function<void(Session&)> spoil;
    };
    const Case cases[] = {
        {"missing", [](Session& s) { PutByName(s.session.Get(), Bstr(u"TAPIContext"), Variant()); }},
        {"a number", [](Session& s) { PutByName(s.session.Get(), Bstr(u"TAPIContext"), Variant(std::int32_t{3})); }},
        {"another object",
         [](Session& s) {
             // A genuine object of the wrong kind: checking that the value holds an object is not
             // enough, it must also be a telephony context.
             PutByName(s.session.Get(), Bstr(u"TAPIContext"),
                       Variant(static_cast<Platform::IDispatch*>(CreateContextObject().Get())));
         }},
    };
    for (const Case& c : cases) {
        Session s(CFakeCall::Make(u"L", Tel::CS_OFFERING));
        c.spoil(s);
        // Any failure code will do, since the three cases need not fail in the same way. The empty
        // request list below shows that the call was left alone.
        EXPECT_LT(s.Run(answer.Runner()), 0) << c.name;
        EXPECT_EQ(s.context->AllSinks(), 0u) << c.name;
        EXPECT_TRUE(s.call->Requests().empty()) << c.name;
    }
}

TEST_F(CallControlTest, InitCallTakesTheCallAndItsSwitchboardCallAndClearsTheDigitsUnlessTold)
{
    // InitCall insists on a switchboard call, so the successful cases need this one; the bare
    // session at the end shows the failure.
    auto withSwitchboard = [] {
        auto call = CFakeCall::Make(u"L");
        call->SetSwitchboardCall(ComPtr<KELvo::ISwitchboardCall>(
            CFakeSwitchboardCall::Make(CFakeSwitchboardLine::Make(u"L", KELvo::SwitchboardLineKind_Internal)).Get()));
        return call;
    };
    struct Case {
        const char* name;
        // Keeps a parameter that is not passed at all (nullopt) apart from one passed with an
        // empty value.
        std::optional<Variant> clear;
        int cleared;
    };
    // Only a given zero keeps the digits. Absent and empty fall back to clearing, and the text "5"
    // converts to a non-zero number.
    for (const Case& c : {Case{"absent", std::nullopt, 1}, Case{"0", Variant(std::int32_t{0}), 0},
                          Case{"empty", Variant(), 1}, Case{"5", Variant(u"5"), 1}}) {
        Session s(withSwitchboard());
        if (c.clear) s.Param(u"ClearDigitsBuffer", *c.clear);
        // A new object for each case, so a pointer left from the case before cannot satisfy the
        // checks.
        CallBase base;
        base.InitCall(s.params.Get(), s.session.Get());
        EXPECT_TRUE(SameObject(base.call.Get(), s.call->Info())) << c.name;
        EXPECT_NE(base.switchboardCall.Get(), nullptr) << c.name;
        EXPECT_EQ(s.context->Cleared(), c.cleared) << c.name;
        base.Release();
    }
    Session bare; // a call without a switchboard call behind it
    CallBase base;
    try {
        base.InitCall(bare.params.Get(), bare.session.Get());
        ADD_FAILURE() << "no failure";
    } catch (const Platform::ComError& e) {
        EXPECT_EQ(e.Error(), Platform::E_FAIL);
    }
    // Checked without a call to Release: a failed InitCall must leave no subscription behind by
    // itself.
    EXPECT_EQ(bare.context->AllSinks(), 0u);
}

TEST_F(CallControlTest, APlaybackEndsOnceAndOnlyTheLatestPlaybacksEndIsDelivered)
{
    // Guards the count, which the completion callback may change on a thread other than the one
    // that waits here.
    std::mutex lock;
    std::condition_variable changed;
    int completions = 0;
    Playback playback([&] {
        {
            std::lock_guard g(lock);
            ++completions;
        }
        // Notified after the guard's scope has closed, so the woken waiter does not run straight
        // into a held mutex.
        changed.notify_all();
    });
    // Waits for at least n ends. The limit turns a lost completion into a failed assertion instead
    // of a hang.
    auto completed = [&](int n) {
        std::unique_lock g(lock);
        return changed.wait_for(g, std::chrono::seconds(20), [&] { return completions >= n; });
    };
    // A check that nothing happens, so a passing call costs the whole 100 ms. It is true as long
    // as the count has not gone above n in that time.
    auto noMoreThan = [&](int n) {
        std::unique_lock g(lock);
        return !changed.wait_for(g, std::chrono::milliseconds(100), [&] { return completions > n; });
    };
    Session s;
    playback.Start(s.context.Get(), Variant(u"one.wav"));
    // The argument is the index of the playback, counted from 0 in the order the context accepted
    // them.
    s.context->FinishPlay(0);
    ASSERT_TRUE(completed(1));

    playback.Start(s.context.Get(), Variant(u"two.wav"));
    playback.Cancel(s.context.Get()); // a cancel is an end too
    ASSERT_TRUE(completed(2));

    // The earlier playbacks' ends coming again do not end the third.
    playback.Start(s.context.Get(), Variant(u"three.wav"));
    s.context->FinishPlay(0);
    s.context->FinishPlay(1);
    EXPECT_TRUE(noMoreThan(2));
    s.context->FinishPlay(2);
    ASSERT_TRUE(completed(3));

    // A refused Play is raised and leaves no playback running.
    s.context->PlayResult(static_cast<HRESULT>(0x80040400));
    try {
        playback.Start(s.context.Get(), Variant(u"four.wav"));
        ADD_FAILURE() << "no failure";
    } catch (const Platform::ComError& e) {
        EXPECT_EQ(static_cast<std::uint32_t>(e.Error()), 0x80040400u);
    }
    // Were the refused playback still held to be running, this start would wait for an end that
    // nobody reports.
    playback.Start(s.context.Get(), Variant(u"five.wav")); // does not wait
    EXPECT_EQ(s.context->PlayCount(), 4u);
    // The refused Play took no index, so five.wav is playback 3.
    s.context->FinishPlay(3);
    ASSERT_TRUE(completed(4));
    // The sequence counts starts, the refused one included: five starts here against four accepted
    // playbacks.
    EXPECT_EQ(playback.Sequence(), 5u);

    // A new playback waits for the one before it, and a cancel returns once the playback it
    // cancelled has ended even when the waiting start has already taken over. Whether the
    // cancelled playback's end is told depends on whether it is told before the waiting start
    // begins (after that it is no longer the latest), so only the new playback's end is
    // counted on.
    playback.Start(s.context.Get(), Variant(u"six.wav"));
    // Needs its own thread, because Start blocks until six.wav has ended and the cancel has to
    // come from this one.
    auto seventh = std::async(std::launch::async, [&] { playback.Start(s.context.Get(), Variant(u"seven.wav")); });
    EXPECT_EQ(seventh.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
    // Still five accepted playbacks: the waiting start has not reached Play yet.
    EXPECT_EQ(s.context->PlayCount(), 5u);
    playback.Cancel(s.context.Get());
    // Joins the thread and raises again here whatever the start may have thrown.
    seventh.get();
    EXPECT_EQ(s.context->PlayCount(), 6u);
    EXPECT_EQ(playback.Sequence(), 7u);
    // Index 4 is six.wav, already cancelled, so this late end must not count; index 5 is
    // seven.wav.
    s.context->FinishPlay(4);
    s.context->FinishPlay(5);
    // Four ends were counted before six.wav. The seventh's end makes five, and six if the
    // cancelled playback's end was told in time, hence the range from 5 to 6.
    ASSERT_TRUE(completed(5));
    EXPECT_TRUE(noMoreThan(6));
}

} // namespace
} // namespace KELvo::CallControl::Tests
