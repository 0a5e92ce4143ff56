// The call router: its Data, its transitions one per rule, and its general page with the
// evaluation order, offscreen.
#include "Components/ScenarioEditor/FlowStep/RouterState.h"
#include "Components/ScenarioEditor/FlowStep/RouterPages.h"
#include "Platform/EventLog/MessageTable.h"
#include "Testing/FakeTransitionConfigurator.h"
#include "Testing/Ui/OffscreenApplication.h"

#include <QAction>
#include <QMenu>
#include <QPushButton>
#include <QTest>
#include <QTreeWidget>

#include <gtest/gtest.h>

namespace {

[[maybe_unused]] static const bool g_app = Testing::UseOffscreenApplication();

using namespace KELvo::FlowStep;
using Platform::Bstr;
using Platform::ComPtr;
using Platform::Ui::CPropertySheet;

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

class RouterGeneralPage : public RouterState {
protected:
    CRouterGeneralPage* Open()
    {
        auto callback = Platform::Ui::MakeSheetCallback(&sheet);
        EXPECT_EQ(state->CreatePropertyPages(callback.Get(), -1), Platform::S_OK);
        sheet.show();
        return dynamic_cast<CRouterGeneralPage*>(sheet.Page(0));
    }
    static std::vector<QString> Rows(CRouterGeneralPage* page)
    {
        std::vector<QString> out;
        for (int i = 0; i < page->Rules()->topLevelItemCount(); ++i)
            out.push_back(page->Rules()->topLevelItem(i)->text(0) + "/" + page->Rules()->topLevelItem(i)->text(1));
        return out;
    }
    static void Select(CRouterGeneralPage* page, int row) { page->Rules()->setCurrentItem(page->Rules()->topLevelItem(row)); }

    CPropertySheet sheet{"Call Router"};
};

TEST_F(RouterGeneralPage, RulesMovedAndApplied)
{
    for (int i = 0; i < 3; ++i) state->AddChildItem();
    state->data.rules[2].AddCondition(Caller(u"12*"));
    editor->names = {{0, Bstr(u"Default")}, {1, Bstr(u"First")}, {2, Bstr(u"Second")}, {3, Bstr(u"Third")}};
    CRouterGeneralPage* page = Open();
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(Rows(page), (std::vector<QString>{"First/Unconfigured rule", "Second/Unconfigured rule",
                                                "Third/If Caller ID = 12*", "Default/Default rule"}));
    EXPECT_FALSE(page->MoveUpButton()->isEnabled());
    EXPECT_FALSE(page->MoveDownButton()->isEnabled());

    // Which moves each row allows: the default row never moves, nothing passes it.
    struct Case {
        int row;
        bool up;
        bool down;
    };
    for (const Case& c : {Case{0, false, true}, Case{1, true, true}, Case{2, true, false}, Case{3, false, false}}) {
        Select(page, c.row);
        EXPECT_EQ(page->MoveUpButton()->isEnabled(), c.up) << c.row;
        EXPECT_EQ(page->MoveDownButton()->isEnabled(), c.down) << c.row;
    }

    Select(page, 2);
    QTest::mouseClick(page->MoveUpButton(), Qt::LeftButton);
    QTest::mouseClick(page->MoveUpButton(), Qt::LeftButton);
    EXPECT_EQ(page->Rules()->indexOfTopLevelItem(page->Rules()->currentItem()), 0);
    EXPECT_EQ(Rows(page).front(), "Third/If Caller ID = 12*");
    EXPECT_EQ(state->data.order, (std::vector<std::int32_t>{0, 1, 2}));  // untouched until Apply
    QTest::mouseClick(sheet.ApplyButton(), Qt::LeftButton);
    EXPECT_EQ(state->data.order, (std::vector<std::int32_t>{2, 0, 1}));
    EXPECT_EQ(DataOf(state.Get()), std::string("1|4|Data|0|28|3|0|0|1|1|1|3|12*|3|3|2|0|1||"));
    EXPECT_EQ(NameOf(state.Get(), 3), Bstr(u"On rule # 3"));
    EXPECT_TRUE(ValidationOf(state.Get(), 3).Empty());  // transition 3 is still the configured rule
}

TEST_F(RouterGeneralPage, ContextMenuMovesAsTheButtons)
{
    for (int i = 0; i < 3; ++i) state->AddChildItem();
    CRouterGeneralPage* page = Open();
    ASSERT_NE(page, nullptr);
    for (int row : {0, 1, 2, 3}) {
        Select(page, row);
        std::unique_ptr<QMenu> menu(page->MakeContextMenu());
        EXPECT_EQ(menu->title(), "Modify rule");
        EXPECT_EQ(menu->findChild<QAction*>("32772")->isEnabled(), page->MoveUpButton()->isEnabled()) << row;
        EXPECT_EQ(menu->findChild<QAction*>("32773")->isEnabled(), page->MoveDownButton()->isEnabled()) << row;
    }
    Select(page, 2);
    std::unique_ptr<QMenu> menu(page->MakeContextMenu());
    menu->findChild<QAction*>("32772")->trigger();
    EXPECT_EQ(page->Rules()->indexOfTopLevelItem(page->Rules()->currentItem()), 1);
    EXPECT_TRUE(page->IsModified());
}

TEST_F(RouterGeneralPage, CancelAfterMovingLeavesTheOrder)
{
    for (int i = 0; i < 2; ++i) state->AddChildItem();
    CRouterGeneralPage* page = Open();
    ASSERT_NE(page, nullptr);
    Select(page, 0);
    QTest::mouseClick(page->MoveDownButton(), Qt::LeftButton);
    QTest::mouseClick(sheet.CancelButton(), Qt::LeftButton);
    EXPECT_EQ(state->data.order, (std::vector<std::int32_t>{0, 1}));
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
