// The call router's state: its Data and its transitions one per rule, without widgets.
#include "Components/ScenarioEditor/FlowStep/RouterState.h"
#include "Platform/EventLog/MessageTable.h"
#include "Testing/FakeTransitionConfigurator.h"

#include <gtest/gtest.h>

namespace {

using namespace KELvo::FlowStep;
using Platform::Bstr;
using Platform::ComPtr;

std::string DataOf(CAARouter* state)
{
    Bstr data;
    EXPECT_EQ(state->get_Data(&data), Platform::S_OK);
    return data.Utf8();
}

Bstr NameOf(CAARouter* state, std::int32_t n)
{
    Bstr name;
    state->get_HardDisplayName(n, &name);
    return name;
}

Bstr ValidationOf(CAARouter* state, std::int32_t n)
{
    Bstr text;
    state->Validate(n, &text);
    return text;
}

std::unique_ptr<KELvo::AA::CRoutingCondition> Caller(const char16_t* pattern)
{
    auto c = std::make_unique<KELvo::AA::CCallerIDCondition>();
    c->Data().push_back(KELvo::AA::CCallerID{pattern, 3});
    return c;
}

class RouterState : public ::testing::Test {
protected:
    void SetUp() override
    {
        Platform::EventLog::SetModuleLanguage(Platform::EventLog::ThisModule(), Platform::EventLog::LANG_ENGLISH_US);
        state->Advise(editor.Get());
    }
    void TearDown() override { Platform::EventLog::SetModuleLanguage(Platform::EventLog::ThisModule(), 0); }

    ComPtr<Testing::FakeTransitionConfigurator> editor = Testing::FakeTransitionConfigurator::Make();
    ComPtr<CAARouter> state = CAARouter::Make();
};

TEST_F(RouterState, NewRouterNamesAndData)
{
    EXPECT_EQ(DataOf(state.Get()), std::string("1|4|Data|0|4|0|0||"));
    EXPECT_EQ(NameOf(state.Get(), -1), Bstr(u"Call Router"));
    EXPECT_EQ(NameOf(state.Get(), 0), Bstr(u"On default rule"));
    EXPECT_EQ(NameOf(state.Get(), 1), Bstr(u"On rule # 1"));  // the one about to be inserted
    EXPECT_TRUE(NameOf(state.Get(), 2).IsNull());
    EXPECT_TRUE(ValidationOf(state.Get(), -1).Empty());
    EXPECT_TRUE(ValidationOf(state.Get(), 0).Empty());
    EXPECT_EQ(state->DeleteChildItem(0), Platform::S_FALSE);
}

TEST_F(RouterState, RulesAddedAndDeletedWithTheirTransitions)
{
    for (int i = 0; i < 3; ++i) EXPECT_EQ(state->AddChildItem(), Platform::S_OK);
    EXPECT_EQ(editor->Changes(), (std::vector<std::string>{"InsertTransition 1 null null -1", "InsertTransition 2 null null -1",
                                                           "InsertTransition 3 null null -1"}));
    EXPECT_EQ(DataOf(state.Get()), std::string("1|4|Data|0|16|3|0|0|0|3|0|1|2||"));
    for (int n = 1; n <= 3; ++n) EXPECT_EQ(ValidationOf(state.Get(), n), Bstr(u"Rule(s) is not configured.")) << n;
    EXPECT_EQ(NameOf(state.Get(), 3), Bstr(u"On rule # 3"));
    EXPECT_EQ(NameOf(state.Get(), 4), Bstr(u"On rule # 4"));
    EXPECT_TRUE(NameOf(state.Get(), 5).IsNull());

    // Rule 3 gets a condition; deleting rule 2 makes it transition 2.
    state->data.rules[2].AddCondition(Caller(u"12*"));
    editor->calls.clear();
    EXPECT_EQ(state->DeleteChildItem(2), Platform::S_OK);
    EXPECT_EQ(editor->Changes(), (std::vector<std::string>{"Delete 2"}));
    EXPECT_EQ(DataOf(state.Get()), std::string("1|4|Data|0|24|2|0|1|1|1|3|12*|3|2|0|1||"));
    EXPECT_TRUE(ValidationOf(state.Get(), 2).Empty());
    EXPECT_EQ(ValidationOf(state.Get(), 1), Bstr(u"Rule(s) is not configured."));
}

TEST_F(RouterState, DataReadLeniently)
{
    const Bstr two(u"1|4|Data|0|24|2|0|1|1|1|3|12*|3|2|1|0||");
    struct Case {
        const char16_t* data;
        const char16_t* after;  // the Data written back
    };
    const Case cases[] = {
        {u"1|4|Data|0|24|2|0|1|1|1|3|12*|3|2|1|0||", u"1|4|Data|0|24|2|0|1|1|1|3|12*|3|2|1|0||"},
        {u"0|", u"1|4|Data|0|24|2|0|1|1|1|3|12*|3|2|1|0||"},                       // no values: rules stay
        {u"1|5|Rules|0|24|2|0|1|1|1|3|12*|3|2|1|0||", u"1|4|Data|0|24|2|0|1|1|1|3|12*|3|2|1|0||"},  // any name
        {u"1|4|Data|1|7|", u"1|4|Data|0|4|0|0||"},                                   // an integer: no rules
        {u"1|4|Data|0|13|1|0|3|0|5|-1||", u"1|4|Data|0|8|1|0|1|0||"},                // order outside the rules
    };
    for (const Case& c : cases) {
        ASSERT_EQ(state->put_Data(two), Platform::S_OK);
        ASSERT_EQ(state->put_Data(Bstr(c.data)), Platform::S_OK);
        EXPECT_EQ(DataOf(state.Get()), Bstr(c.after).Utf8()) << Bstr(c.data).Utf8();
        // Whatever was read, the order names only rules that exist.
        for (std::int32_t index : state->data.order) EXPECT_LT(static_cast<std::size_t>(index), state->data.rules.size());
    }
    // Written and read on a new object: the same text.
    auto other = CAARouter::Make();
    ASSERT_EQ(other->put_Data(two), Platform::S_OK);
    EXPECT_EQ(DataOf(other.Get()), two.Utf8());
}

TEST(RouterOrder, RearrangedToTheRows)
{
    struct Case {
        std::vector<std::int32_t> rows;  // positions as filled, the default row last
        std::vector<std::int32_t> order;
    };
    const Case cases[] = {
        {{0, 1, 2, 3}, {0, 1, 2}},
        {{2, 0, 1, 3}, {2, 0, 1}},
        {{1, 0, 2, 3}, {1, 0, 2}},
        {{2, 1, 0, 3}, {2, 1, 0}},
        {{3}, {0, 1, 2}},             // the default row alone: nothing moves
        {{7, 0, 1, 3}, {0, 1, 2}},    // a row of a rule gone meanwhile stays put
    };
    for (const Case& c : cases) {
        auto state = CAARouter::Make();
        for (int i = 0; i < 3; ++i) state->data.AddRule({});
        state->RearrangeOrder(c.rows);
        EXPECT_EQ(state->data.order, c.order);
    }
}

} // namespace

namespace {

// The router's Data as the run-time router block's test reads it: two rules on the line
// name, the second tried first.
TEST(RouterGolden, DataWrittenAsTheRunTimeReadsIt)
{
    std::FILE* file = std::fopen(KELVO_ROUTER_GOLDEN, "rb");
    ASSERT_NE(file, nullptr);
    std::string golden(256, '\0');
    golden.resize(std::fread(golden.data(), 1, golden.size(), file));
    std::fclose(file);

    auto state = CAARouter::Make();
    for (const char16_t* line : {u"internal2", u"INTERNAL2"}) {
        state->AddChildItem();
        auto c = std::make_unique<KELvo::AA::CAddressIDCondition>();
        c->Data().push_back(KELvo::AA::CAddressID{line});
        state->data.rules.back().AddCondition(std::move(c));
    }
    state->RearrangeOrder({1, 0, 2});  // the rows after the second rule was moved up
    EXPECT_EQ(DataOf(state.Get()), golden);
    ASSERT_EQ(state->put_Data(Bstr::FromUtf8(golden)), Platform::S_OK);
    EXPECT_EQ(DataOf(state.Get()), golden);
}

} // namespace
