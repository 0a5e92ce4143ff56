// The control-flow blocks loaded from the store: Switch's matching, Count's loops, TryCatch's
// rounds (and its stop once the session is being stopped), Wait's times on a virtual clock.
#include "Components/ServiceBlocks/FlowBlocks/tests/FlowScenario.h"

#include "Testing/ServiceBlockScenario/VirtualStopEvent.h"
#include "Testing/Wait.h"

#include <thread>

namespace KELvo::ServiceBlocks::Tests {
namespace {

using Testing::ServiceBlockScenario;
using Testing::TestBlockRunNames;
using Strings = std::vector<std::string>;

// Runs Switch, Count, TryCatch and Wait as configured blocks and compares the code each run
// returns with a table of cases. Each test writes its objects through the fixture's scenario,
// commits them, and only then loads a block by name and runs it. Params turns name and value pairs
// into the parameter bag of one run. Non-negative codes are answers, such as an index or "go round
// again", while negative ones are failures. Count also keeps its position in the session bag
// between runs, and Wait runs on a second thread so that the test can move the clock.
ComPtr<Platform::IDispatchEx> Params(const std::vector<std::pair<const char16_t*, Variant>>& values)
{
    auto bag = ServiceBlockScenario::NewBag();
    for (const auto& [name, value] : values) ServiceBlockScenario::Put(bag.Get(), name, value);
    return bag;
}

TEST_F(FlowTest, SwitchReturnsTheFirstEqualItemAfterConvertingTheValueToItsType)
{
    auto make = [&](const std::u16string& name, const std::vector<Variant>& items) {
        ConfigObject sw = S().Object(name, u"KELvo.ServiceBlock.Switch.1");
        S().Set(sw, u"Values", Ref(S().List(sw, u"Values", items)));
    };
    make(u"Strings", {Variant(u"1"), Variant(u"2"), Variant(u"3")});
    make(u"ZeroOrEmpty", {Variant(std::int32_t{0}), Variant(u"")});
    make(u"FiveOrEmpty", {Variant(std::int32_t{5}), Variant(u"")});
    make(u"None", {});
    S().Commit();
    struct Case {
        const char16_t* block;
        Variant value; // VT_EMPTY: no Value in the parameters
        // Zero-based index of the matching item, or the number of items when none matches. So "02"
        // against the three strings gives 3, and the 0 for the empty list means no match, not the
        // first item.
        std::int32_t expected;
    };
    const Case cases[] = {
        {u"Strings", Variant(std::int32_t{2}), 1}, // 2 becomes "2"
        {u"Strings", Variant(u"3"), 2},
        {u"Strings", Variant(u"02"), 3},            // strings compare as strings: no item
        {u"Strings", Variant(), 3},                 // empty is "", which no item is
        {u"ZeroOrEmpty", Variant(), 0},             // empty is 0
        {u"FiveOrEmpty", Variant(), 1},             // ... and ""
        {u"FiveOrEmpty", Variant(u"five"), 2},      // "five" is no number: that item cannot match
        {u"None", Variant(std::int32_t{1}), 0},
    };
    for (const Case& c : cases) {
        // An empty value becomes a bag without Value at all, so these cases cover an omitted
        // parameter, not one that is present but empty.
        auto params = c.value.IsEmpty() ? Params({}) : Params({{u"Value", c.value}});
        EXPECT_EQ(S().Run(S().Load(c.block).Get(), params).hr, c.expected)
            << Bstr(c.block).Utf8() << " " << (c.value.IsEmpty() ? "(empty)" : "");
    }
}

TEST_F(FlowTest, CountStepsTheSessionCounterUntilItPassesTo)
{
    ConfigObject count = S().Object(u"Count", u"KELvo.ServiceBlock.Count.1");
    S().Set(count, u"VariableName", Variant(u"N"));
    S().Commit();
    // One pool serves all the cases. The counter lives in the session bag under N, so a new bag is
    // enough to start a count afresh.
    auto pool = S().Load(u"Count");
    struct Case {
        const char* name;
        std::vector<std::pair<const char16_t*, Variant>> params;
        std::vector<std::int32_t> results, counters;
    };
    // Result 1 means go round again and 0 means the count is over; the counter already holds the
    // next value when a run returns. From 1 to 3 the runs leave 2, 3 and 4, and the fourth finds 4
    // past 3, answers 0 and leaves it alone. By -2 from 5 the runs leave 3, 1 and -1, and -1 is
    // past 1 going down. With a step of 0 the counter stays at 0 and both runs answer 1. The text
    // "5" and the double -2.0 are accepted as numbers.
    const Case cases[] = {
        {"1..3", {{u"From", Variant(std::int32_t{1})}, {u"To", Variant(std::int32_t{3})}}, {1, 1, 1, 0}, {2, 3, 4, 4}},
        {"5..1 by -2", {{u"From", Variant(u"5")}, {u"To", Variant(std::int32_t{1})}, {u"Delta", Variant(-2.0)}},
         {1, 1, 1, 0}, {3, 1, -1, -1}},
        {"by 0", {{u"Delta", Variant(std::int32_t{0})}}, {1, 1}, {0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto session = ServiceBlockScenario::NewBag();
        for (std::size_t i = 0; i < c.results.size(); ++i) {
            EXPECT_EQ(S().Run(pool.Get(), Params(c.params), nullptr, session).hr, c.results[i]) << "run " << i;
            EXPECT_EQ(ServiceBlockScenario::Get(session.Get(), u"N"), Variant(c.counters[i])) << "run " << i;
        }
    }
    auto session = ServiceBlockScenario::NewBag();
    // A counter already in the session must be a 32-bit integer: the text "7" is refused, although
    // From takes the text "5" above.
    ServiceBlockScenario::Put(session.Get(), u"N", Variant(u"7"));
    auto r = S().Run(pool.Get(), Params({}), nullptr, session);
    EXPECT_EQ(r.hr, Platform::E_FAIL);
    EXPECT_EQ(r.error, "Assertion failed - v.vt == VT_I4");
    // This run is not handed the session holding the text N, so the type mismatch comes from To,
    // which cannot be converted to a number.
    r = S().Run(pool.Get(), Params({{u"To", Variant(u"many")}}));
    EXPECT_EQ(r.hr, Platform::DISP_E_TYPEMISMATCH);
}

TEST_F(FlowTest, TryCatchRunsCatchOnFailureRepeatsOnOneAndAlwaysRunsFinally)
{
    struct Case {
        const char* name;
        // Comma-separated results, one for each run of the block: "-2147467259,3" fails the first
        // time and answers 3 the second.
        std::u16string tryResults, catchResults;
        bool tryFiresStop;
        std::int32_t expected;
        Strings ran;
    };
    // -2147467259 is E_FAIL (0x80004005) and -2147024809 is E_INVALIDARG (0x80070057). In the
    // repeating case T fails, C answers 1, T runs again and answers 3, and F runs once after the
    // last round, so the result is 3. When Catch answers 0 or fails, its code replaces Try's
    // failure.
    const Case cases[] = {
        {"try succeeds", u"2", u"0", false, 2, {"T", "F"}},
        {"catch answers 0", u"-2147467259", u"0", false, 0, {"T", "C", "F"}},
        {"catch repeats once", u"-2147467259,3", u"1", false, 3, {"T", "C", "T", "F"}},
        {"catch fails", u"-2147467259", u"-2147024809", false, -2147024809, {"T", "C", "F"}},
        // Once the session is being stopped no new round starts: the result is Catch's 1.
        {"stopped while catch repeats", u"-2147467259", u"1", true, 1, {"T", "C", "F"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh scenario for each case lets the names T, C, F and TC be used again with other
        // properties.
        TearDown();
        SetUp();
        ConfigObject t = S().TestBlock(u"T", c.tryResults);
        if (c.tryFiresStop) S().Set(t, u"FireStop", Variant(std::int32_t{1}));
        ConfigObject tc = S().Object(u"TC", u"KELvo.ServiceBlock.TryCatch.1");
        S().Set(tc, u"Try", Ref(t));
        S().Set(tc, u"Catch", Ref(S().TestBlock(u"C", c.catchResults)));
        // Finally answers 5, which no case expects, so a result taken from it would show up at
        // once.
        S().Set(tc, u"Finally", Ref(S().TestBlock(u"F", u"5")));
        S().Commit();
        EXPECT_EQ(S().Run(S().Load(u"TC").Get()).hr, c.expected);
        EXPECT_EQ(TestBlockRunNames(), c.ran);
    }
}

TEST_F(FlowTest, WaitWaitsItsSecondsOnTheStopEventAndWithoutLimitWhenNegativeOrTooLarge)
{
    struct Case {
        std::int32_t timeout;
        std::int32_t asked; // milliseconds passed to the stop event's Wait
        bool endsByTime;
    };
    const Case cases[] = {{0, 0, true}, {5, 5000, true}, {-1, -1, false}, {2147483, 2147483000, true},
                          {2147484, -1, false}}; // 2147484000 ms does not fit in 32 bits
    for (const Case& c : cases) {
        SCOPED_TRACE(c.timeout);
        // Adding 10 keeps a minus sign out of the object name: -1 gives W9 and 0 gives W10.
        const std::u16string name = u"W" + Platform::Utf8ToUtf16(std::to_string(c.timeout + 10));
        ConfigObject wait = S().Object(name, u"KELvo.ServiceBlock.Wait.1");
        S().Set(wait, u"Timeout", Variant(c.timeout));
        S().Commit();
        auto pool = S().Load(name);
        Testing::VirtualClock clock;
        auto stop = Testing::CVirtualStopEvent::Make(clock);
        Testing::SessionResult r;
        // Run does not return until the wait ends, so it needs its own thread while this one moves
        // the clock or fires the event.
        std::thread session([&] { r = S().Run(pool.Get(), nullptr, ComPtr<IEventObject>(stop.Get())); });
        if (c.timeout != 0) {
            // The session must be asleep on the virtual clock before time is moved; otherwise its
            // deadline would be counted from the later time and never reached.
            ASSERT_TRUE(clock.waitForSleepers(1));
            // A day later only a limited wait is over; the others end when the event fires.
            const auto begun = clock.sleepsBegun();
            // 600 hours are 2160000000 ms, just more than the longest limited wait of 2147483000
            // ms, so one step ends every limited case.
            clock.advance(std::chrono::hours(24 * 25));
            if (!c.endsByTime) {
                // The count was read before the clock moved, so one more sleep shows that the
                // session woke, found no limit reached and went on waiting. Only then is the event
                // fired.
                ASSERT_TRUE(clock.waitForSleepsBegun(begun + 1));
                stop->Fire();
            }
        }
        // The thread writes r, so it may be read only after the join.
        session.join();
        EXPECT_EQ(r.hr, 0);
        // The block must call Wait exactly once with the whole time, not in slices; both unlimited
        // cases ask for -1.
        EXPECT_EQ(stop->Waits(), std::vector<std::int32_t>{c.asked});
    }
}

} // namespace
} // namespace KELvo::ServiceBlocks::Tests
