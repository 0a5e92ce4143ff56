// Menu and MenuEx on the fake telephony context, on the virtual clock: choices matched
// after every digit, the error prompt and the menu again, the attempts without any digit,
// terminating and clearing digits, the stop, suspension, and menu items hidden or shown by
// the session's variables.
#include "Components/ServiceBlocks/Tapi/Menus.h"
#include "Components/ServiceBlocks/Tapi/tests/PromptStore.h"

namespace KELvo::CallControl::Tests {
namespace {

using namespace std::chrono_literals;
using Testing::BlockHarness;

// The block's "Branches": a value whose collection holds the items as given.

Variant Branches(std::vector<Variant> items) { return ValueList(std::move(items)); }
// The order matters: a matched choice returns its zero-based position, so with "1", "2", "9" the
// key 2 gives branch 1.
Variant Keys(std::initializer_list<const char16_t*> keys)
{
    std::vector<Variant> items;
    for (const char16_t* k : keys) items.emplace_back(Bstr(k));
    return Branches(std::move(items));
}

// A menu item loaded from its configuration.
template <class Item>
Variant MakeItem(const char16_t* sequence, const char16_t* prompt, const char16_t* variable = nullptr)
{
    ComPtr<IActiveObject> item;
    EXPECT_EQ(Item::CreateInstance(nullptr, IActiveObject::iid, item.PutVoid()), Platform::S_OK);
    std::map<std::u16string, Variant> config{{u"InputSequence", Variant(Bstr(sequence))},
                                             {u"PromptFile", Variant(Bstr(prompt))}};
    // Left out of the configuration when no variable is given, as for the simple item, which has
    // none.
    if (variable) config[u"VarName"] = Variant(Bstr(variable));
    // Starts at a value Load is not expected to give, so the 0 checked below proves that Load
    // wrote it.
    std::int32_t flags = -1;
    EXPECT_EQ(item->Load(Testing::CConfigReaderStandIn::Make(std::move(config)).Get(), &flags), Platform::S_OK);
    EXPECT_EQ(flags, 0);
    return Variant(static_cast<IUnknown*>(item.Get()));
}

// The block runs on its own thread while the test plays the caller, so the helpers wait for a
// visible step (a prompt playing or a sleep begun) before the test goes on. The session is shared
// by all runs of one test, and playback counts therefore add up across them.
class MenuBlocksTest : public PromptStoreTest {
protected:
    void SetUp() override
    {
        PromptStoreTest::SetUp();
        PromptParams(u"Menu");
    }
    std::future<HRESULT> Start(IServiceBlock* block) { return StartPrompting(block); }
    // The names played so far, one line per playback.
    std::vector<std::u16string> Prompts()
    {
        std::vector<std::u16string> out;
        for (std::size_t i = 0; i < s_.context->PlayCount(); ++i) {
            std::u16string line;
            // The files of one playback are joined with '+': "Support+Offers+Day" is a single
            // playback of three files, while separate playbacks are separate entries.
            for (const auto& name : Played(i)) line += (line.empty() ? u"" : u"+") + name;
            out.push_back(line);
        }
        return out;
    }
    // The latest prompt ends; waits for what follows (the next prompt or the timer).
    void PromptEnds(bool thenTimer)
    {
        // Both counts are taken before the prompt ends. The block may go on at once, and a count
        // read afterwards could already include the step waited for.
        const std::size_t n = s_.context->PlayCount();
        const auto sleeps = clock.sleepsBegun();
        s_.context->FinishPlay(n - 1);
        if (thenTimer) ASSERT_TRUE(clock.waitForSleepsBegun(sleeps + 1));
        else ASSERT_TRUE(UntilPlaying(n + 1));
    }
    // The first-digit wait runs out: the menu prompt again.
    void TimeOut() { ASSERT_TRUE(AdvanceUntilPlaying(s_.context->PlayCount() + 1)); }
    // The assertion leaves only this helper; a refused key is recorded as a failure but does not
    // stop the calling test.
    void Key(char key) { ASSERT_EQ(s_.context->Press(key), Platform::S_OK); }
    static HRESULT Finished(std::future<HRESULT>& run)
    {
        // The result can be taken from a future once, so a test with several runs assigns a new
        // future before it calls this again.
        EXPECT_EQ(run.wait_for(Testing::kPatience), std::future_status::ready);
        return run.get();
    }
    std::int32_t Choice() { return s_.Get(u"Choice").I4(); }
};

TEST_F(MenuBlocksTest, ADigitDuringTheFirstPromptChoosesAtOnce)
{
    BlockHarness<CMenu> menu({{u"Branches", Keys({u"1", u"2", u"9"})}});
    auto run = Start(menu.Runner());
    Key('2');
    EXPECT_EQ(Finished(run), 1);
    EXPECT_EQ(Choice(), 1);
    EXPECT_EQ(Prompts(), std::vector<std::u16string>{u"First"});
    // A finished run must have given back its subscriptions, even though the first prompt was cut
    // short by the key.
    EXPECT_EQ(s_.context->AllSinks(), 0u);
}

TEST_F(MenuBlocksTest, AnEntryThatLeavesTheChoicesPlaysTheErrorAndTheMenuAgain)
{
    BlockHarness<CMenu> menu({{u"Branches", Keys({u"12", u"13"})}});
    auto run = Start(menu.Runner());
    Key('1'); // waits for more
    // "14" begins neither "12" nor "13", so the entry is dropped at this digit without waiting for
    // a terminator or a time-out.
    Key('4');
    ASSERT_TRUE(UntilPlaying(2));
    PromptEnds(false); // the error prompt, then the menu prompt
    Key('1');
    Key('3');
    // "13" is matched from fresh digits, at position 1; the earlier 1 and 4 are no longer part of
    // the entry.
    EXPECT_EQ(Finished(run), 1);
    EXPECT_EQ(Prompts(), (std::vector<std::u16string>{u"First", u"Error", u"Menu"}));
}

TEST_F(MenuBlocksTest, TheShorterChoiceWinsAndATerminatingDigitEndsWithoutAChoice)
{
    BlockHarness<CMenu> menu({{u"Branches", Keys({u"1", u"12"})}});
    auto run = Start(menu.Runner());
    Key('1');
    // Choices are matched after every digit, so "1" ends the run and "12" beside it cannot be
    // reached.
    EXPECT_EQ(Finished(run), 0);

    BlockHarness<CMenu> single({{u"Branches", Keys({u"12"})}});
    run = Start(single.Runner());
    Key('1');
    Key('#');
    EXPECT_EQ(Finished(run), 1); // N: no exact match
    EXPECT_EQ(Choice(), 1);
}

// The first prompt is not an attempt. With two choices the results keep apart: 0 and 1 are
// choices, 2 is an end without a match, and 3 is giving up in silence.
TEST_F(MenuBlocksTest, WithoutAnyDigitTheMenuPlaysMaxAttemptsTimesThenGivesUp)
{
    BlockHarness<CMenu> menu({{u"Branches", Keys({u"1", u"2"})}});
    auto run = Start(menu.Runner());
    PromptEnds(true);
    for (int i = 0; i < 3; ++i) {
        TimeOut(); // the menu prompt
        PromptEnds(true);
    }
    // No further prompt follows the last attempt, so there is no playback to wait for; the clock
    // is moved in small steps until the run itself ends.
    ASSERT_TRUE(Testing::Eventually([&] {
        if (run.wait_for(0ms) == std::future_status::ready) return true;
        clock.advance(250ms);
        return false;
    }));
    EXPECT_EQ(Finished(run), 3); // N + 1
    EXPECT_EQ(Prompts(), (std::vector<std::u16string>{u"First", u"Menu", u"Menu", u"Menu"}));
}

TEST_F(MenuBlocksTest, WrongEntriesDoNotUseUpAttemptsAndADigitDuringTheErrorIsLost)
{
    // With a single attempt, a wrong entry that used one up would end the run before the menu
    // could play again.
    s_.Param(u"MaxAttempts", Variant(std::int32_t{1}));
    BlockHarness<CMenu> menu({{u"Branches", Keys({u"1", u"2"})}});
    auto run = Start(menu.Runner());
    PromptEnds(true);
    TimeOut(); // the menu, attempt 1
    Key('7');    // no match: the error prompt
    ASSERT_TRUE(UntilPlaying(3));
    // Had this key been kept, the run would have ended with 0; the 1 below comes from the later
    // key 2.
    Key('1'); // lost while the error plays
    PromptEnds(false); // the menu again, attempt 1 again
    Key('2');
    EXPECT_EQ(Finished(run), 1);
    EXPECT_EQ(Prompts(), (std::vector<std::u16string>{u"First", u"Menu", u"Error", u"Menu"}));
}

TEST_F(MenuBlocksTest, TheClearingDigitIsFirstTriedAsPartOfAChoice)
{
    BlockHarness<CMenu> star({{u"Branches", Keys({u"*5", u"1"})}});
    auto run = Start(star.Runner());
    // '*' begins "*5", so it is held as the start of a choice and does not clear.
    Key('*');
    Key('5');
    EXPECT_EQ(Finished(run), 0);

    BlockHarness<CMenu> plain({{u"Branches", Keys({u"1", u"2"})}});
    run = Start(plain.Runner());
    Key('*'); // clears and offers the menu again
    // The third playback counts over both runs: the first prompt of each, then the menu. No error
    // prompt comes between, so clearing is not treated as a wrong entry.
    ASSERT_TRUE(UntilPlaying(3));
    EXPECT_EQ(Prompts().back(), u"Menu");
    Key('2');
    EXPECT_EQ(Finished(run), 1);
}

TEST_F(MenuBlocksTest, TheStopDuringTheFirstPromptEndsWithoutAChoice)
{
    BlockHarness<CMenu> menu({{u"Branches", Keys({u"1", u"2"})}});
    auto run = Start(menu.Runner());
    s_.stop->Fire();
    // N, the number of choices, is the same branch that an entry ended by the terminating digit
    // without a match takes.
    EXPECT_EQ(Finished(run), 2);
    EXPECT_EQ(Choice(), 2);
}

TEST_F(MenuBlocksTest, AnEmptyMenuFails)
{
    BlockHarness<CMenu> menu({{u"Branches", Keys({})}});
    // Run directly on this thread, as the failure comes before any prompt or wait.
    EXPECT_EQ(s_.Run(menu.Runner()), Platform::E_FAIL);
    EXPECT_EQ(Testing::ErrorDescription(), "Assertion failed - !m_Sequences.m_List.empty()");
}

TEST_F(MenuBlocksTest, SuspensionPlaysTheMenuAgainOnResume)
{
    BlockHarness<CMenu> menu({{u"Branches", Keys({u"1"})}});
    auto run = Start(menu.Runner());
    PromptEnds(true);
    // The menu prompt is playing, as the second playback, when the suspension comes.
    TimeOut();
    s_.context->SessionState(true);
    s_.context->SessionState(false);
    ASSERT_TRUE(UntilPlaying(3));
    Key('1');
    EXPECT_EQ(Finished(run), 0);
    EXPECT_EQ(Prompts(), (std::vector<std::u16string>{u"First", u"Menu", u"Menu"}));
    // Suspension switches detection off and the resume switches it on again; without the last step
    // the key 1 could not arrive.
    EXPECT_EQ(Detections(), (std::vector<std::string>{"DetectDigits 2", "DetectDigits 0", "DetectDigits 2"}));
}

TEST_F(MenuBlocksTest, MenuItemsAreShownAndHiddenByTheSessionsVariables)
{
    s_.Param(u"FirstPrompt", Variant());
    // False shows the inverse item and hides the plain one. A variable the session lacks acts the
    // same way, so "Night" is hidden and "Day" is shown.
    s_.Param(u"Sales", Variant(false));
    BlockHarness<CMenuEx> menu({{u"Branches", Branches({MakeItem<CSimpleMenuItem>(u"1", u"Support"),
                                                        MakeItem<CMenuItem>(u"2", u"Sales", u"Sales"),
                                                        MakeItem<CInverseMenuItem>(u"3", u"Offers", u"Sales"),
                                                        MakeItem<CMenuItem>(u"4", u"Night", u"Missing"),
                                                        MakeItem<CInverseMenuItem>(u"5", u"Day", u"Missing"),
                                                        MakeItem<CSimpleMenuItem>(u"6", u"")})}});
    auto run = Start(menu.Runner()); // no first prompt: the menu first
    EXPECT_EQ(Prompts(), std::vector<std::u16string>{u"Support+Offers+Day"});
    // A hidden item is not merely left out of the prompt: its key counts as a wrong entry, with
    // the error and then the menu again.
    Key('2'); // hidden: no choice
    ASSERT_TRUE(UntilPlaying(2));
    PromptEnds(false);
    Key('6'); // shown without a prompt
    // Hidden items keep their positions. Key 6 returns 5, its place among all six, and not 3, its
    // place among the four shown, so the branches do not shift with the variables.
    EXPECT_EQ(Finished(run), 5);
}

TEST_F(MenuBlocksTest, AMenuWithEveryChoiceHiddenReturnsAtOnce)
{
    s_.Param(u"Sales", Variant(true));
    BlockHarness<CMenuEx> menu(
        {{u"Branches", Branches({MakeItem<CInverseMenuItem>(u"1", u"A", u"Sales"), MakeItem<CMenuItem>(u"2", u"B", u"X")})}});
    // The result is still N counted with the hidden items, here 2. Nothing is played or
    // subscribed, so the run can be made on this thread.
    EXPECT_EQ(s_.Run(menu.Runner()), 2);
    EXPECT_EQ(Choice(), 2);
    EXPECT_EQ(s_.context->PlayCount(), 0u);
    EXPECT_EQ(s_.context->AllSinks(), 0u);
}

TEST_F(MenuBlocksTest, TheSimpleItemHasNoVariableAndIsMadeStandAloneOnly)
{
    ComPtr<IMenuItem> item;
    ComPtr<IWorkingObjectPool> pool;
    const Variant simple = MakeItem<CSimpleMenuItem>(u"1", u"P");
    ASSERT_EQ(simple.Unknown()->QueryInterface(IWorkingObjectPool::iid, pool.PutVoid()), Platform::S_OK);
    ASSERT_EQ(pool->Get2(IMenuItem::iid, item.PutVoid()), Platform::S_OK);
    Bstr name;
    // The item answers the interface but reports that it has no variable, instead of returning an
    // empty name.
    EXPECT_EQ(item->get_VarName(&name), Platform::E_NOTIMPL);
    auto outer = Testing::CHolder::Make();
    // Creation with an outer object is refused for the simple item and accepted for CMenuItem
    // below. IUnknown is asked for because COM allows no other interface when aggregating.
    EXPECT_EQ(outer->Attach([](IUnknown* o, void** pv) { return CSimpleMenuItem::CreateInstance(o, Platform::IID_IUnknown, pv); }),
              Platform::CLASS_E_NOAGGREGATION);
    EXPECT_EQ(outer->Attach([](IUnknown* o, void** pv) { return CMenuItem::CreateInstance(o, Platform::IID_IUnknown, pv); }),
              Platform::S_OK);
}

} // namespace
} // namespace KELvo::CallControl::Tests
