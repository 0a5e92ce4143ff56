// The state-graph block on graphs stored in the configuration store and loaded by the
// manager: results and exits, branch range, empty lists, failing blocks, the stop event at
// stoppable and non-stoppable transitions, the graph's locals and the bindings.
#include "Components/ServiceBlocks/FlowBlocks/tests/FlowScenario.h"

namespace KELvo::ServiceBlocks::Tests {
namespace {

using Testing::TestBlockLog;
using Testing::TestBlockRunNames;

using Strings = std::vector<std::string>;

std::string Text(const Variant& v)
{
    if (v.IsEmpty()) return "(empty)";
    Variant s;
    EXPECT_EQ(Platform::ChangeType(s, v, Platform::VT_BSTR), Platform::S_OK);
    return s.Str().Utf8();
}

// One state running block A, whose outputs copy its "Result" to the local "Answer", and
// whose transitions are the given items.
class OneStateTest : public FlowTest {
protected:
    void Build(const std::u16string& results, const std::vector<Variant>& transitions)
    {
        ConfigObject a = S().TestBlock(u"A", results, u"Result=done");
        ConfigObject state = State(u"S");
        SetState(state, a, transitions, {},
                 {Ref(Binding(u"Out", u"LocalOut", {{u"Name", Variant(u"Result")}, {u"LocalName", Variant(u"Answer")}}))});
        Graph(u"G", state);
        S().Commit();
    }
};

TEST_F(OneStateTest, AnExitEndsTheRunWithItsCodeAfterTheOutputsAreBound)
{
    Build(u"0", {Ref(Exit(u"E", 3))});
    auto r = S().Run(S().Load(u"G").Get());
    EXPECT_EQ(r.hr, 3);
    EXPECT_EQ(Text(S().Get(r.params.Get(), u"Answer")), "done");
}

TEST_F(OneStateTest, ABranchNotBelowTheCountOfTransitionsFailsTheRun)
{
    Build(u"2", {Ref(Exit(u"E0", 5)), Ref(Exit(u"E1", 6))});
    EXPECT_EQ(S().Run(S().Load(u"G").Get()).hr, Platform::E_UNEXPECTED);
}

TEST_F(OneStateTest, AnEmptyListOfTransitionsEndsTheRunWithZeroAfterTheOutputs)
{
    Build(u"4", {});
    auto r = S().Run(S().Load(u"G").Get());
    EXPECT_EQ(r.hr, 0);
    EXPECT_EQ(Text(S().Get(r.params.Get(), u"Answer")), "done");
}

TEST_F(OneStateTest, ANegativeResultFailsWithEFailKeepingTheBlocksErrorAndBindingNoOutputs)
{
    Build(u"-2147024809", {Ref(Exit(u"E", 3))}); // E_INVALIDARG
    auto r = S().Run(S().Load(u"G").Get());
    EXPECT_EQ(r.hr, Platform::E_FAIL);
    EXPECT_EQ(r.error, "A failed");
    EXPECT_TRUE(S().Get(r.params.Get(), u"Answer").IsEmpty());
}

// A's block fires the session's stop event while it runs; what follows depends on the item
// its branch chooses.
TEST_F(FlowTest, TheStopEventEndsTheRunOnlyAtAStoppableTransitionOrAnExit)
{
    struct Case {
        const char* name;
        bool toExit, stoppable;
        std::int32_t expected;
        Strings ran;
    };
    const Case cases[] = {
        {"stoppable transition", false, true, 0, {"A"}},
        {"exit", true, true, 0, {"A"}},                      // 0, not the exit's 7
        // B runs; the exit after it is stoppable, so the run still ends with 0.
        {"non-stoppable transition", false, false, 0, {"A", "B"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown(); // a store of the case's own
        SetUp();
        ConfigObject a = S().TestBlock(u"A", u"0", u"Result=done");
        S().Set(a, u"FireStop", Variant(std::int32_t{1}));
        ConfigObject b = S().TestBlock(u"B");
        ConfigObject sa = State(u"SA"), sb = State(u"SB");
        ConfigObject exit = Exit(u"E", 7);
        SetState(sa, a, {Ref(c.toExit ? exit : Transition(u"T", sb, c.stoppable))}, {},
                 {Ref(Binding(u"Out", u"SessionOut", {{u"Name", Variant(u"Result")}, {u"SessionName", Variant(u"Seen")}}))});
        SetState(sb, b, {Ref(exit)});
        Graph(u"G", sa);
        S().Commit();
        auto r = S().Run(S().Load(u"G").Get());
        EXPECT_EQ(r.hr, c.expected);
        EXPECT_EQ(TestBlockRunNames(), c.ran);
        EXPECT_EQ(Text(S().Get(r.session.Get(), u"Seen")), "done"); // outputs bound before the stop
    }
}

TEST_F(FlowTest, AfterANonStoppableTransitionTheNextBlockGetsAFreshEventAndTheSessionsIsReadAgainLater)
{
    ConfigObject a = S().TestBlock(u"A");
    S().Set(a, u"FireStop", Variant(std::int32_t{1}));
    ConfigObject b = S().TestBlock(u"B"), c = S().TestBlock(u"C");
    ConfigObject sa = State(u"SA"), sb = State(u"SB"), sc = State(u"SC");
    SetState(sa, a, {Ref(Transition(u"AB", sb, false))});
    SetState(sb, b, {Ref(Transition(u"BC", sc, true))});
    SetState(sc, c, {Ref(Exit(u"E", 9))});
    Graph(u"G", sa);
    S().Commit();
    auto r = S().Run(S().Load(u"G").Get());
    EXPECT_EQ(r.hr, 0);
    const auto log = TestBlockLog();
    ASSERT_EQ(TestBlockRunNames(), (Strings{"A", "B"}));
    EXPECT_FALSE(log[1].stopFiredAtStart); // B's event is not the session's
}

TEST_F(FlowTest, LocalsAreTheCallersParametersAndAFreshBagWithoutThem)
{
    ConfigObject a = S().TestBlock(u"A", u"0", u"Result=done");
    ConfigObject sa = State(u"SA");
    SetState(sa, a, {},
             // A local never held reads as empty, and the locals gain the name.
             {Ref(Binding(u"In", u"LocalIn", {{u"Name", Variant(u"Given")}, {u"LocalName", Variant(u"Unset")}}))},
             {Ref(Binding(u"Out", u"LocalOut", {{u"Name", Variant(u"Result")}, {u"LocalName", Variant(u"Answer")}}))});
    Graph(u"G", sa);
    S().Commit();
    auto pool = S().Load(u"G");

    auto withParams = S().Run(pool.Get());
    EXPECT_EQ(withParams.hr, 0);
    EXPECT_EQ(Text(S().Get(withParams.params.Get(), u"Answer")), "done");
    EXPECT_EQ(TestBlockLog().at(0).params, (Strings{"Given=(empty)"}));
    Platform::DISPID id = 0;
    EXPECT_EQ(withParams.params->GetDispID(Bstr(u"Unset"), 0, &id), Platform::S_OK);

    auto withoutParams = S().Run(pool.Get(), nullptr, nullptr, nullptr, false);
    EXPECT_EQ(withoutParams.hr, 0);
    EXPECT_TRUE(S().Get(withoutParams.session.Get(), u"Answer").IsEmpty());
}

TEST_F(FlowTest, BindingsCopyConstantsSessionValuesAndObjectsInListOrder)
{
    ConfigObject a = S().TestBlock(u"A", u"0", u"Result=done");
    ConfigObject sa = State(u"SA");
    ConfigObject constant = S().Object(u"Const", u"KELvo.ORB.Value.String.1");
    S().Set(constant, u"Value", Variant(u"object value"));
    SetState(sa, a, {},
             {Ref(Binding(u"V1", u"ValueIn", {{u"Name", Variant(u"X")}, {u"Value", Variant(u"first")}})),
              Ref(Binding(u"V2", u"ValueIn", {{u"Name", Variant(u"X")}, {u"Value", Variant(u"second")}})),
              Ref(Binding(u"S1", u"SessionIn", {{u"Name", Variant(u"Caller")}, {u"SessionName", Variant(u"Who")}})),
              Ref(Binding(u"O1", u"ValueIn", {{u"Name", Variant(u"Obj")}, {u"Value", Ref(constant)}}))},
             {Ref(Binding(u"S2", u"SessionOut", {{u"Name", Variant(u"Missing")}, {u"SessionName", Variant(u"Got")}}))});
    Graph(u"G", sa);
    S().Commit();
    auto session = Testing::ServiceBlockScenario::NewBag();
    Testing::ServiceBlockScenario::Put(session.Get(), u"Who", Variant(u"1234"));
    auto r = S().Run(S().Load(u"G").Get(), nullptr, nullptr, session);
    EXPECT_EQ(r.hr, 0);
    // The later binding to one name wins; an object constant goes in by reference.
    EXPECT_EQ(TestBlockLog().at(0).params, (Strings{"X=second", "Caller=1234", "Obj=(object)"}));
    Platform::DISPID id = 0;
    EXPECT_EQ(session->GetDispID(Bstr(u"Got"), 0, &id), Platform::S_OK);
    EXPECT_TRUE(S().Get(session.Get(), u"Got").IsEmpty());
}

TEST_F(FlowTest, ACycleRunsUntilItsExitAndAGraphNestsInAState)
{
    // Count loops A three times (1..3), then the graph leaves by its exit 4; an outer graph
    // runs it as a state and ends with its branch's exit.
    ConfigObject count = S().Object(u"Count", u"KELvo.ServiceBlock.Count.1");
    S().Set(count, u"VariableName", Variant(u"Loop"));
    ConfigObject a = S().TestBlock(u"A");
    ConfigObject sc = State(u"SC"), sa = State(u"SA");
    SetState(sc, count, {Ref(Exit(u"Done", 4)), Ref(Transition(u"Again", sa, true))},
             {Ref(Binding(u"From", u"ValueIn", {{u"Name", Variant(u"From")}, {u"Value", Variant(std::int32_t{1})}})),
              Ref(Binding(u"To", u"ValueIn", {{u"Name", Variant(u"To")}, {u"Value", Variant(std::int32_t{3})}}))});
    SetState(sa, a, {Ref(Transition(u"Back", sc, false))});
    ConfigObject inner = Graph(u"Inner", sc);
    ConfigObject so = State(u"SO");
    SetState(so, inner, {Ref(Exit(u"X0", 10)), Ref(Exit(u"X1", 11)), Ref(Exit(u"X2", 12)), Ref(Exit(u"X3", 13)),
                         Ref(Exit(u"X4", 14))});
    Graph(u"Outer", so);
    S().Commit();
    auto r = S().Run(S().Load(u"Outer").Get());
    EXPECT_EQ(r.hr, 14);
    EXPECT_EQ(TestBlockRunNames(), (Strings{"A", "A", "A"}));
    EXPECT_EQ(S().Get(r.session.Get(), u"Loop"), Variant(std::int32_t{4}));
}

} // namespace
} // namespace KELvo::ServiceBlocks::Tests
