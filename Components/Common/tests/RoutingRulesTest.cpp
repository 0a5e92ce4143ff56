// The router's rules model: the number patterns, what each condition kind matches, rules and
// the evaluation order, deleting a rule, and the stored text read and written field by field
// against texts written out by hand.
#include "Components/Common/StateArchive/RoutingRules.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace KELvo::AA {
namespace {

// C can be any condition type whose data is a list of CCallerID. The patterns are alternatives:
// one that fits is enough. The 2 beside each pattern shows up again right behind it in the archive
// texts below.
template <class C>
std::unique_ptr<CRoutingCondition> Numbers(std::initializer_list<std::u16string> patterns)
{
    auto c = std::make_unique<C>();
    for (const auto& p : patterns) c->Data().push_back(CCallerID{p, 2});
    return c;
}

// A call type condition matches when its mask and the call's type share at least one bit. Mask 32
// does not meet type 64, and mask 0 meets nothing, even with all bits set in the call.
std::unique_ptr<CRoutingCondition> CallType(std::uint32_t mask)
{
    auto c = std::make_unique<CCallTypeCondition>();
    c->Data().mask = mask;
    return c;
}

// start and end are minutes of the day and both belong to the interval: 540 to 1080 is 9:00 to
// 18:00, with 1081 outside. Bit n of days stands for day n, so 0x3E is days 1 to 5 and 0x7F all
// seven.
std::unique_ptr<CRoutingCondition> Weekly(std::int16_t start, std::int16_t end, std::uint16_t days)
{
    auto c = std::make_unique<CDateTimeIntervalCondition>();
    // An interval from 1320 to 360 does not wrap around midnight: minute 1400 is past the start
    // but not before the end, so there is no match.
    CRoutingDateTimeInterval_One one;
    one.start = start;
    one.end = end;
    one.days = days;
    c->Data().push_back(one);
    return c;
}

CRoutingRule RuleOf(std::unique_ptr<CRoutingCondition> condition)
{
    CRoutingRule rule;
    rule.AddCondition(std::move(condition));
    return rule;
}

// Without the filled flag SelectTransition picks no rule. The other fields keep their defaults
// until a test sets the ones it needs.
CRoutingCallData Facts()
{
    CRoutingCallData f;
    f.filled = true;
    return f;
}

std::u16string Written(const CRouterData& data)
{
    CTextArchive archive;
    data.Serialize(archive);
    return archive.Text();
}

CRouterData Read(std::u16string_view text)
{
    CTextArchive archive(text);
    CRouterData data;
    data.Deserialize(archive);
    return data;
}

TEST(RoutingRules, WildcardPatterns)
{
    // A star at the end needs at least one character, so 7* rejects 7, while a star before other
    // characters may take none, so *7 accepts 7. A question mark takes exactly one character. Case
    // and blanks count, and a null pattern or number gives no match.
    struct Case {
        const char16_t* pattern;
        const char16_t* number;
        bool match;
    } cases[] = {
        {u"", u"", true},
        {u"", u"1", false},
        {u"*", u"", false},
        {u"*", u"5", true},
        {u"*", u"12345", true},
        {u"7*", u"7", false},
        {u"7*", u"71", true},
        {u"*7", u"7", true},
        {u"*7", u"127", true},
        {u"*7", u"172", false},
        {u"1?3", u"123", true},
        {u"1?3", u"13", false},
        {u"555?", u"5551", true},
        {u"555?", u"555", false},
        {u"555?", u"55512", false},
        {u"12", u"123", false},
        {u"123", u"12", false},
        {u"+7 495*", u"+7 4951", true},
        {u"+7 495*", u"+74951", false},
        {u"1*2*3", u"1abc2def3", true},
        {u"1*2*3", u"1abc3", false},
        {u"a", u"A", false},
        {nullptr, u"1", false},
        {u"1", nullptr, false},
    };
    // The failure text narrows each 16-bit unit to a char, which is enough for this table. The
    // null checks are needed because length reads through its pointer.
    for (const auto& c : cases)
        EXPECT_EQ(MatchWildcard(c.pattern, c.number), c.match)
            << (c.pattern ? std::string(c.pattern, c.pattern + std::char_traits<char16_t>::length(c.pattern)) : "null")
            << " against "
            << (c.number ? std::string(c.number, c.number + std::char_traits<char16_t>::length(c.number)) : "null");
}

TEST(RoutingRules, CreateConditionMakesEachKindAndNothingElse)
{
    // 0 to 9 are the kinds that exist; the numbers on either side give null. The same number marks
    // the condition in the archive text.
    for (int kind = 0; kind <= 9; ++kind) {
        auto c = CreateCondition(kind);
        ASSERT_NE(c, nullptr) << kind;
        EXPECT_EQ(c->GetKind(), kind);
        // A new condition has nothing to compare with, so it must not match. Added to a rule and
        // left like that, it blocks the rule.
        EXPECT_FALSE(c->Match(Facts())) << "a fresh condition of kind " << kind << " matches";
    }
    EXPECT_EQ(CreateCondition(-1), nullptr);
    EXPECT_EQ(CreateCondition(10), nullptr);
}

TEST(RoutingRules, EachKindMatchesItsOwnFact)
{
    auto address = std::make_unique<CAddressIDCondition>();
    address->Data().push_back(CAddressID{u"Internal2"});
    // Two rows of the table use this condition, so the table holds shared pointers; the unique
    // pointers from the helpers convert to them.
    const std::shared_ptr<CRoutingCondition> lines(std::move(address));

    struct Case {
        const char* what;
        std::shared_ptr<CRoutingCondition> condition;
        std::function<void(CRoutingCallData&)> facts;
        bool match;
    } cases[] = {
        {"caller", Numbers<CCallerIDCondition>({u"9", u"555*"}), [](auto& f) { f.caller.number = u"5551"; }, true},
        {"caller pattern tested on the called number", Numbers<CCallerIDCondition>({u"555*"}),
         [](auto& f) { f.called.number = u"5551"; }, false},
        {"called", Numbers<CCalledIDCondition>({u"100"}), [](auto& f) { f.called.number = u"100"; }, true},
        {"redirection", Numbers<CRedirectionIDCondition>({u"2?"}), [](auto& f) { f.redirection.number = u"21"; }, true},
        {"redirecting", Numbers<CRedirectingIDCondition>({u"2?"}), [](auto& f) { f.redirecting.number = u"21"; }, true},
        {"connected", Numbers<CConnectedIDCondition>({u"2?"}), [](auto& f) { f.connected.number = u"21"; }, true},
        {"connected against the caller", Numbers<CConnectedIDCondition>({u"2?"}),
         [](auto& f) { f.caller.number = u"21"; }, false},
        {"an empty number list", Numbers<CCallerIDCondition>({}), [](auto& f) { f.caller.number = u""; }, false},
        {"line name in other case", lines, [](auto& f) { f.lineName = u"INTERNAL2"; }, true},
        {"line names take no wildcards", lines, [](auto& f) { f.lineName = u"Internal?"; }, false},
        {"fax tone", std::make_shared<CFaxToneCondition>(), [](auto& f) { f.faxTone = true; }, true},
        {"no fax tone", std::make_shared<CFaxToneCondition>(), [](auto&) {}, false},
        {"call type sharing a bit", CallType(kCallIncoming | kCallExternal), [](auto& f) { f.callType = 64; }, true},
        {"call type sharing none", CallType(kCallOutgoing), [](auto& f) { f.callType = 64 | 8; }, false},
        {"call type mask 0", CallType(0), [](auto& f) { f.callType = 0xFFFFFFFF; }, false},
        {"call type bit 32 alone", CallType(32), [](auto& f) { f.callType = 64; }, false},
        {"weekly: inside on the day", Weekly(540, 1080, 0x3E), [](auto& f) { f.minuteOfDay = 1080; f.dayOfWeek = 5; }, true},
        {"weekly: a minute past the end", Weekly(540, 1080, 0x3E),
         [](auto& f) { f.minuteOfDay = 1081; f.dayOfWeek = 5; }, false},
        {"weekly: on a day not in the set", Weekly(540, 1080, 0x3E),
         [](auto& f) { f.minuteOfDay = 600; f.dayOfWeek = 6; }, false},
        {"weekly: crossing midnight never", Weekly(1320, 360, 0x7F),
         [](auto& f) { f.minuteOfDay = 1400; f.dayOfWeek = 1; }, false},
        {"weekly: the whole day", Weekly(0, 1439, 0x7F), [](auto& f) { f.minuteOfDay = 0; f.dayOfWeek = 0; }, true},
        {"weekly: one minute", Weekly(600, 600, 0x01), [](auto& f) { f.minuteOfDay = 600; f.dayOfWeek = 0; }, true},
        {"weekly: no days", Weekly(0, 1439, 0), [](auto& f) { f.minuteOfDay = 600; f.dayOfWeek = 0; }, false},
        {"weekly: facts not taken", Weekly(0, 1439, 0x7F), [](auto& f) { f.minuteOfDay = -1; }, false},
    };
    for (const auto& c : cases) {
        // Fresh facts for each row, so a match can come only from what that row sets. In the last
        // row, minute -1 falls outside even an interval that covers the whole day.
        CRoutingCallData f = Facts();
        c.facts(f);
        EXPECT_EQ(c.condition->Match(f), c.match) << c.what;
    }
}

// Date conditions read the current time through a replaceable function. TearDown clears it, so
// that a time fixed here does not reach other tests.
class RoutingDateIntervals : public ::testing::Test {
protected:
    void TearDown() override { SetRoutingLocalTime({}); }

    // The third field, the day of the week, stays 0 although 3 March 2026 is a Tuesday, so the
    // comparisons cannot depend on it.
    static CSystemTime At(std::uint16_t y, std::uint16_t mo, std::uint16_t d, std::uint16_t h, std::uint16_t mi,
                          std::uint16_t s = 0, std::uint16_t ms = 0)
    {
        return CSystemTime{y, mo, 0, d, h, mi, s, ms};
    }
    // The lambda keeps its own copy of the time and stays valid after this method returns.
    void Now(CSystemTime t)
    {
        SetRoutingLocalTime([t] { return t; });
    }
};

TEST_F(RoutingDateIntervals, CompareTheStoredTimesExactly)
{
    CDateIntervalsCondition oneDay;
    oneDay.Data().push_back({At(2026, 3, 3, 0, 0), At(2026, 3, 3, 23, 59, 59, 999), false});
    CDateIntervalsCondition toMidnight;
    // The end belongs to the interval, so 3 March is covered only for its first second: 0:00:00
    // matches and 0:00:01 does not. The annual flag is set to show that it does not carry the
    // match over to 2027.
    toMidnight.Data().push_back({At(2026, 3, 1, 0, 0), At(2026, 3, 3, 0, 0), true});
    CDateIntervalsCondition toWholeSecond;
    // By milliseconds this interval starts after it ends. With them dropped, both ends are
    // 9:00:00, so 9:00:00.500 matches and 9:00:01 does not.
    toWholeSecond.Data().push_back({At(2026, 3, 3, 9, 0, 0, 999), At(2026, 3, 3, 9, 0, 0, 0), false});
    CDateIntervalsCondition none;

    struct Case {
        const char* what;
        CSystemTime now;
        bool oneDay;
        bool toMidnight;
    } cases[] = {
        {"the first moment of the day", At(2026, 3, 3, 0, 0), true, true},
        {"the last moment of the day", At(2026, 3, 3, 23, 59, 59, 999), true, false},
        {"a second after midnight", At(2026, 3, 3, 0, 0, 1), true, false},
        {"the day before", At(2026, 3, 2, 23, 59, 59, 999), false, true},
        {"the next day", At(2026, 3, 4, 0, 0), false, false},
        {"the same day a year on, though annual", At(2027, 3, 2, 12, 0), false, false},
    };
    for (const auto& c : cases) {
        Now(c.now);
        EXPECT_EQ(oneDay.Match(Facts()), c.oneDay) << c.what;
        EXPECT_EQ(toMidnight.Match(Facts()), c.toMidnight) << c.what;
        EXPECT_FALSE(none.Match(Facts())) << c.what;
    }
    Now(At(2026, 3, 3, 9, 0, 0, 500));
    EXPECT_TRUE(toWholeSecond.Match(Facts())) << "milliseconds take no part";
    Now(At(2026, 3, 3, 9, 0, 1));
    EXPECT_FALSE(toWholeSecond.Match(Facts()));
}

TEST(RoutingRules, ARuleNeedsAllOfItsConditions)
{
    CRoutingRule rule;
    EXPECT_FALSE(rule.Matches(Facts())) << "a rule without conditions";
    rule.AddCondition(Numbers<CCallerIDCondition>({u"1*"}));
    rule.AddCondition(CallType(kCallIncoming));
    CRoutingCallData f = Facts();
    f.caller.number = u"12";
    EXPECT_FALSE(rule.Matches(f));
    f.callType = kCallIncoming;
    EXPECT_TRUE(rule.Matches(f));

    // Now the rule has three conditions, two of them of kind 9. RemoveConditions takes out both,
    // and the number pattern that is left matches on its own.
    rule.AddCondition(CallType(kCallInternal));
    EXPECT_EQ(rule.FindCondition(9)->GetKind(), 9);
    EXPECT_EQ(rule.FindCondition(4), nullptr);
    rule.RemoveConditions(9);
    EXPECT_EQ(rule.ConditionCount(), 1u);
    EXPECT_TRUE(rule.Matches(f));
}

TEST(RoutingRules, ACopyIsDeepAndHoldsWhatTheArchiveHolds)
{
    auto weekly = std::make_unique<CDateTimeIntervalCondition>();
    CRoutingDateTimeInterval_One one;
    one.start = 0;
    one.end = 1439;
    one.days = 0x7F;
    one.text = u"every day";
    weekly->Data().push_back(one);
    CRoutingRule source;
    source.AddCondition(std::move(weekly));
    source.AddCondition(Numbers<CCallerIDCondition>({u"5"}));

    // Copied before the source loses its number condition, so a copy that shared conditions with
    // the source would end up with one and not two.
    CRoutingRule copy = source;
    source.RemoveConditions(1);
    ASSERT_EQ(copy.ConditionCount(), 2u);
    // The cast relies on the copy keeping the order of the conditions: the weekly one was added
    // first.
    const auto& copied = static_cast<const CDateTimeIntervalCondition&>(copy.Condition(0));
    EXPECT_EQ(copied.Data().at(0).days, 0x7F);
    EXPECT_EQ(copied.Data().at(0).text, u"") << "display texts are not stored, so not copied";
}

TEST(RoutingRules, SelectTransitionFollowsTheEvaluationOrder)
{
    const auto caller = [](std::u16string pattern) { return RuleOf(Numbers<CCallerIDCondition>({pattern})); };
    CRouterData data;
    EXPECT_EQ(data.SelectTransition(Facts()), 0) << "no rules";

    data.AddRule(CRoutingRule{});  // transition 1: unconfigured
    data.AddRule(caller(u"1*"));   // transition 2
    data.AddRule(caller(u"12*"));  // transition 3
    data.AddRule(caller(u"9"));    // transition 4
    // AddRule appends the new rule's index to the order. The order holds indexes from 0, while a
    // transition is the index plus one, which leaves 0 free to mean that no rule matched.
    ASSERT_EQ(data.order, (std::vector<std::int32_t>{0, 1, 2, 3}));

    // With the order 2, 0, 1, 3 and the number 123, the pattern 12* at index 2 is tried first, and
    // the result is 3: the rule's place in the list plus one, not its place in the order. A rule
    // whose index is not in the order is not tried at all.
    struct Case {
        const char* what;
        std::vector<std::int32_t> order;
        std::u16string number;
        bool filled;
        int transition;
    } cases[] = {
        {"the first matching rule wins; the empty one does not stop it", {0, 1, 2, 3}, u"123", true, 2},
        {"moved to the top, rule 3 keeps its number", {2, 0, 1, 3}, u"123", true, 3},
        {"order 2 then 0", {2, 0}, u"123", true, 3},
        {"only a later rule matches", {0, 1, 2, 3}, u"9", true, 4},
        {"nothing matches", {0, 1, 2, 3}, u"8", true, 0},
        {"facts not filled", {0, 1, 2, 3}, u"123", false, 0},
        {"an empty order", {}, u"123", true, 0},
    };
    for (const auto& c : cases) {
        data.order = c.order;
        CRoutingCallData f = Facts();
        f.filled = c.filled;
        f.caller.number = c.number;
        EXPECT_EQ(data.SelectTransition(f), c.transition) << c.what;
    }

    data.order = {0, 1, 2, 3};
    // The order becomes 2, 1, 0, 3, so position 0 now leads to rule index 2 and transition 3. Past
    // the last position TransitionAt gives 0, while RuleAt throws.
    data.SwapPositions(0, 2);
    EXPECT_EQ(data.TransitionAt(0), 3);
    EXPECT_EQ(data.TransitionAt(4), 0);
    EXPECT_EQ(data.RuleAt(0).ConditionCount(), 1u);
    EXPECT_THROW(data.RuleAt(4), std::out_of_range);
}

TEST(RoutingRules, DeleteRuleRenumbersTheRulesAfterIt)
{
    CRouterData data;
    for (const char16_t* p : {u"1", u"2", u"3"}) data.AddRule(RuleOf(Numbers<CCallerIDCondition>({p})));
    data.order = {2, 1, 0};
    // The argument is a transition number, so 2 removes the rule at index 1. Its entry leaves the
    // order 2, 1, 0, and the index above it drops by one, which gives 1, 0.
    data.DeleteRule(2);
    ASSERT_EQ(data.rules.size(), 2u);
    EXPECT_EQ(data.order, (std::vector<std::int32_t>{1, 0})) << "the same rules in the same relative order";
    CRoutingCallData f = Facts();
    f.caller.number = u"3";
    EXPECT_EQ(data.SelectTransition(f), 2) << "the former rule 3 is rule 2";
    // Two rules are left, so 3 is one past the last transition, and 0 names no rule.
    EXPECT_THROW(data.DeleteRule(3), std::out_of_range);
    EXPECT_THROW(data.DeleteRule(0), std::out_of_range);
}

TEST(RoutingRules, ArchiveTextsReadAndWritten)
{
    // Each field ends with a bar: the number of rules, for each rule the number of its conditions
    // and the conditions themselves, then the order with its own count. A text comes after its
    // length. So 1|1|1|1|3|12*|2|1|0| is one rule, one condition, kind 1, one entry, length 3,
    // 12*, the 2 beside it, and an order with the single entry 0.
    struct Case {
        const char* what;
        std::function<void(CRouterData&)> build;
        std::u16string text;
    } cases[] = {
        {"no rules", [](CRouterData&) {}, u"0|0|"},
        {"one caller pattern",
         [](CRouterData& d) { d.AddRule(RuleOf(Numbers<CCallerIDCondition>({u"12*"}))); }, u"1|1|1|1|3|12*|2|1|0|"},
        {"an unconfigured rule", [](CRouterData& d) { d.AddRule(CRoutingRule{}); }, u"1|0|1|0|"},
        {"weekly interval, a line name, fax tone and call type",
         [](CRouterData& d) {
             CRoutingRule r;
             // Numbers are written in decimal and with their sign: start stays -1, the day set
             // 0x41 becomes 65, and the call type mask 0x90 below becomes 144.
             r.AddCondition(Weekly(-1, 1080, 0x41));
             auto lines = std::make_unique<CAddressIDCondition>();
             lines->Data().push_back(CAddressID{u"Internal2"});
             r.AddCondition(std::move(lines));
             // This kind has no data, so only its number 4 is written, and the 9 after it is
             // already the kind of the next condition.
             r.AddCondition(std::make_unique<CFaxToneCondition>());
             r.AddCondition(CallType(0x90));
             d.AddRule(r);
         },
         u"1|4|0|1|-1|1080|65|3|1|9|Internal2|4|9|144|1|0|"},
        {"a date interval: FILETIME high then low, each signed",
         [](CRouterData& d) {
             // Each time is stored as two 32-bit halves. A low half with its top bit set prints as
             // negative: -1380728832 stands for 2914238464. The field after both times is the
             // annual flag.
             auto dates = std::make_unique<CDateIntervalsCondition>();
             dates->Data().push_back(
                 {CSystemTime{2026, 3, 0, 3, 0, 0, 0, 0}, CSystemTime{2026, 3, 0, 3, 23, 59, 59, 999}, true});
             d.AddRule(RuleOf(std::move(dates)));
         },
         u"1|1|8|1|31238816|-1380728832|31239017|-669165328|1|1|0|"},
        {"two rules tried the other way round",
         [](CRouterData& d) {
             d.AddRule(RuleOf(Numbers<CCalledIDCondition>({u"1"})));
             d.AddRule(RuleOf(Numbers<CConnectedIDCondition>({u"2", u"3"})));
             // Only the order changes, to 1|0 at the end of the text; the rules themselves stay
             // where they were stored.
             d.SwapPositions(0, 1);
         },
         u"2|1|2|1|1|1|2|1|7|2|1|2|2|1|3|2|2|1|0|"},
    };
    for (const auto& c : cases) {
        CRouterData data;
        c.build(data);
        EXPECT_EQ(Written(data), c.text) << c.what;
        // Goes from text to data and back, so reading is held to the same handwritten text as
        // writing.
        EXPECT_EQ(Written(Read(c.text)), c.text) << c.what;
    }

    // The date reads back as the day it was, day of week included (a Tuesday).
    const CRouterData dates = Read(u"1|1|8|1|31238816|-1380728832|31239017|-669165328|7|1|0|");
    // The archive has no field for the day of the week, so the 2 expected below must be worked out
    // from the stored time.
    const auto& interval = static_cast<const CDateIntervalsCondition&>(dates.rules.at(0).Condition(0)).Data().at(0);
    EXPECT_EQ(interval.start, (CSystemTime{2026, 3, 2, 3, 0, 0, 0, 0}));
    EXPECT_EQ(interval.end, (CSystemTime{2026, 3, 2, 3, 23, 59, 59, 999}));
    EXPECT_TRUE(interval.annual) << "any non-zero flag is true";
}

TEST(RoutingRules, DamagedTextsReadLeniently)
{
    // Reading does not fail on bad input, and fields missing at the end count as 0. In the text
    // that is cut off, the length says 3 but only 12 is left: those two characters are kept, the
    // length is written as 2, and the number behind the pattern and the order count become 0.
    struct Case {
        const char* what;
        // The huge count gives one empty rule, because reading ends with the text and not with the
        // count. For the unknown kind 42 only its number is used up, so the next field, 9, is read
        // as the kind of the following condition.
        std::u16string text;
        // Counts are written from what was kept: one condition remains of the two announced, and
        // one order entry of three, since 5 and -1 name no rule. The day set 4095 has twelve bits,
        // of which the low nine make 511.
        std::u16string rewritten;
    } cases[] = {
        {"empty", u"", u"0|0|"},
        {"cut inside a condition", u"1|1|1|1|3|12", u"1|1|1|1|2|12|0|0|"},
        {"a huge count", u"99999999|", u"1|0|0|"},
        {"an unknown kind reads nothing more", u"1|2|42|9|144|1|0|", u"1|1|9|144|1|0|"},
        {"day set keeps its low nine bits", u"1|1|0|1|0|10|4095|1|0|", u"1|1|0|1|0|10|511|1|0|"},
        {"order entries naming no rule are dropped", u"1|0|3|5|-1|0|", u"1|0|1|0|"},
    };
    for (const auto& c : cases) EXPECT_EQ(Written(Read(c.text)), c.rewritten) << c.what;
}

} // namespace
} // namespace KELvo::AA
