// The group hunter's order of calls with scripted members on the virtual clock: what each
// member does when it rings, which members rang for how long, and the hunt's result.
#include "Components/ServiceBlocks/Greeter/Hunt.h"
#include "Testing/ChildProcess.h"
#include "Testing/VirtualClock.h"

#include <gtest/gtest.h>

#include <map>

namespace KELvo::Greeter {
namespace {

using namespace std::chrono_literals;

// What a member does when it rings: passed over, rings out, or answers after a while.
enum class Member { Busy, NeverAnswers, Answers };

// Stands in for the telephone side of a hunt: it plays each member's part, moves the clock by the
// time that would take and records what the hunt asked for. The runner's functions capture this
// object's address, so it must outlive the runner and stay where it is.
struct ScriptedGroup {
    std::map<std::u16string, Member> members;
    std::uint32_t answersAfter = 3000;
    Testing::VirtualClock clock;
    std::vector<std::string> rung; // "<member> <ms>"
    // What the next hunt finds as its stored position. Saved positions are not copied here; a test
    // sets it by hand to play the following hunt.
    std::optional<std::int32_t> kept;
    std::vector<std::int32_t> saved;
    std::vector<CycleResult> cycles; // what cycles of ringing all at once give, in turn
    std::vector<std::uint32_t> cycleLimits, pauses;

    HuntRunner Runner()
    {
        HuntRunner r;
        r.clock = &clock;
        r.tryInTurn = [this](const std::u16string& name, std::uint32_t ring) {
            const Member m = members.at(name);
            // A busy member costs no time and leaves no entry in rung.
            if (m == Member::Busy) return TurnResult::Unavailable;
            // The ring ends at the answer or at the limit, whichever comes first. With
            // answersAfter 3000, a limit of 20000 gives 3000 and an answer, while a limit of 2000
            // gives 2000 and no answer.
            const std::uint32_t rang = m == Member::Answers ? std::min(answersAfter, ring) : ring;
            rung.push_back(std::string(name.begin(), name.end()) + " " + std::to_string(rang));
            clock.advance(std::chrono::milliseconds(rang));
            return m == Member::Answers && answersAfter <= ring ? TurnResult::Answered : TurnResult::Unanswered;
        };
        r.cycleAll = [this](std::uint32_t remaining) {
            cycleLimits.push_back(remaining);
            // The limit was pushed just before, so size minus one is this cycle's index. A hunt
            // that runs more cycles than were scripted makes at() throw.
            const CycleResult result = cycles.at(cycleLimits.size() - 1);
            // A cycle takes 20 s whatever its limit or result, so it can overrun the time that
            // remained.
            clock.advance(20s);
            return result;
        };
        r.loadPosition = [this] { return kept; };
        r.savePosition = [this](std::int32_t p) { saved.push_back(p); };
        r.pause = [this](std::uint32_t ms) {
            pauses.push_back(ms);
            clock.advance(std::chrono::milliseconds(ms));
        };
        return r;
    }
};

TEST(Hunt, MembersRingInTurnWithinTheHuntsTime)
{
    const struct Case {
        const char* what;
        std::map<std::u16string, Member> members;
        std::vector<std::u16string> order;
        // A timeout of 0 sets no total limit, -1 allows one cycle, and a positive value is the
        // whole hunt's time in milliseconds. With 60000 and 20000 for each member, A, B and A
        // again use up the time and the result is 1. Without a limit, a cycle that met a busy
        // member ends the hunt with 0.
        std::int32_t timeout, single;
        std::int32_t result;
        std::vector<std::string> rung;
    } cases[] = {
        {"no members", {}, {}, 0, 0, 0, {}},
        {"a busy member passed over, the others rung out: the cycle had someone unavailable",
         {{u"A", Member::Busy}, {u"B", Member::NeverAnswers}, {u"C", Member::NeverAnswers}},
         {u"A", u"B", u"C"}, 0, 15000, 0, {"B 15000", "C 15000"}},
        {"two members that never answer, cycles until the total time is out",
         {{u"A", Member::NeverAnswers}, {u"B", Member::NeverAnswers}},
         {u"A", u"B"}, 60000, 20000, 1, {"A 20000", "B 20000", "A 20000"}},
        {"the same with -1: one cycle",
         {{u"A", Member::NeverAnswers}, {u"B", Member::NeverAnswers}},
         {u"A", u"B"}, -1, 20000, 0, {"A 20000", "B 20000"}},
        {"the second answers", {{u"A", Member::NeverAnswers}, {u"B", Member::Answers}},
         {u"A", u"B"}, 0, 20000, 0, {"A 20000", "B 3000"}},
        {"everyone busy", {{u"A", Member::Busy}, {u"B", Member::Busy}}, {u"A", u"B"}, 0, 0, 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new group for each case starts with empty records and a fresh clock.
        ScriptedGroup group;
        group.members = c.members;
        const HuntSettings settings{HuntMode::InTurn, c.order, c.timeout, c.single};
        EXPECT_EQ(Hunt(settings, group.Runner()), c.result);
        EXPECT_EQ(group.rung, c.rung);
        EXPECT_TRUE(group.saved.empty()) << "only round robin keeps its position";
    }
}

TEST(Hunt, RoundRobinStartsAfterTheMemberTheLastHuntTriedLast)
{
    ScriptedGroup group;
    group.members = {{u"Internal21", Member::Answers}, {u"External5", Member::Answers}};
    const HuntSettings settings{HuntModeOf(2), {u"Internal21", u"External5"}, 0, 20000};
    EXPECT_EQ(Hunt(settings, group.Runner()), 0);
    // The saved value is the index at which the next hunt starts: Internal21 at 0 answered, so 1
    // is kept.
    EXPECT_EQ(group.saved, std::vector<std::int32_t>{1});
    group.kept = 1;
    group.rung.clear();
    EXPECT_EQ(Hunt(settings, group.Runner()), 0);
    EXPECT_EQ(group.rung, std::vector<std::string>{"External5 3000"});
    // External5 was last in the order, so the position wraps to 0. The list still begins with the
    // first hunt's 1 because only rung was cleared.
    EXPECT_EQ(group.saved, (std::vector<std::int32_t>{1, 0}));
    // A kept position the group no longer has starts from the first member.
    group.kept = 2;
    group.rung.clear();
    Hunt(settings, group.Runner());
    EXPECT_EQ(group.rung, std::vector<std::string>{"Internal21 3000"});

    // The name is built from the digits of the members' names in group order, so another order
    // gives another stored position.
    EXPECT_EQ(HuntPositionName({u"Internal21", u"External5"}), u"GH_Line_Pos_21_5_");
    // A mode number that is not known falls back to ringing in turn.
    EXPECT_EQ(HuntModeOf(7), HuntMode::InTurn);
}

TEST(Hunt, AllAtOnceCyclesWithAPauseUntilAnswerNobodyOrTime)
{
    const struct Case {
        const char* what;
        std::int32_t timeout;
        std::vector<CycleResult> cycles;
        std::int32_t result;
        std::vector<std::uint32_t> limits, pauses;
    } cases[] = {
        {"answered in the second cycle", 0, {CycleResult::AllUnanswered, CycleResult::Answered}, 0,
         {kHuntNoLimit, kHuntNoLimit}, {500}},
        {"nobody available", 0, {CycleResult::NoneAvailable}, 0, {kHuntNoLimit}, {}},
        {"one cycle with -1", -1, {CycleResult::AllUnanswered}, 0, {kHuntNoLimit}, {}},
        // 20 s a cycle and 0.5 s between: the third cycle has 19 s left, after it none.
        {"the time runs out between cycles", 60000,
         {CycleResult::AllUnanswered, CycleResult::AllUnanswered, CycleResult::AllUnanswered}, 1,
         {60000, 39500, 19000}, {500, 500, 500}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScriptedGroup group;
        // The members' script stays empty, since cycleAll answers from this list and never looks
        // at a name.
        group.cycles = c.cycles;
        const HuntSettings settings{HuntMode::AllAtOnce, {u"A", u"B", u"C"}, c.timeout, 0};
        EXPECT_EQ(Hunt(settings, group.Runner()), c.result);
        EXPECT_EQ(group.cycleLimits, c.limits);
        // A pause follows a cycle in which everybody rang unanswered, but not an answer, a cycle
        // with nobody available or the single cycle of -1. In the timed case the third pause is
        // made although the 60 s are already used up.
        EXPECT_EQ(group.pauses, c.pauses);
    }
}

TEST(Hunt, ALineAnotherHuntIsCallingIsPassedOver)
{
    {
        // The claim lasts as long as this object, so the inner block sets the moment at which the
        // line becomes free again.
        HuntClaim first(u"Internal21");
        EXPECT_TRUE(first.Taken());
        EXPECT_FALSE(HuntClaim(u"Internal21").Taken()) << "a hunt of another session";
        // A claim covers one name only. This temporary gives External5 back at the end of the
        // statement.
        EXPECT_TRUE(HuntClaim(u"External5").Taken());
    }
    EXPECT_TRUE(HuntClaim(u"Internal21").Taken()) << "the first hunt's claim ended with it";
    EXPECT_FALSE(HuntClaim(std::u16string(4000, u'7')).Taken()) << "a name too long to hold";

    // A hunt in another process.
    Testing::ChildProcess other([](int channel) {
        HuntClaim claim(u"Internal21");
        // Reports only after the claim was tried, so the parent's check cannot run too early. The
        // claim is then held while the child waits for the parent's byte.
        if (!Testing::ChildSend(channel, claim.Taken() ? 'h' : 'n')) return 2;
        return Testing::ChildReceive(channel) == 'x' ? 0 : 3;
    });
    ASSERT_EQ(other.Receive(), 'h');
    EXPECT_FALSE(HuntClaim(u"Internal21").Taken());
    ASSERT_TRUE(other.Send('x'));
    // Waiting for the child to exit makes sure its claim is gone before the line is claimed again.
    // The exit code tells a failed send, 2, from a wrong reply, 3.
    EXPECT_EQ(other.Join(), 0);
    EXPECT_TRUE(HuntClaim(u"Internal21").Taken());
}

} // namespace
} // namespace KELvo::Greeter
