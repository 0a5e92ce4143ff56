// The call router's general page with the evaluation order, offscreen.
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

// Drives the router's general page through real widgets: rules are added to the state, the
// property sheet is opened, rows are selected and moved, and both the rows and the state's order
// are compared. Moves stay in the page until Apply writes them to the state, and Cancel drops
// them. The state is advised of a fake editor, which supplies the transition names seen in the
// first column. Qt widgets need an application object, so this initialiser asks for one before a
// test builds the sheet.
[[maybe_unused]] static const bool g_app = Testing::UseOffscreenApplication();

using namespace KELvo::FlowStep;
using Platform::Bstr;
using Platform::ComPtr;
using Platform::Ui::CPropertySheet;

std::string DataOf(CAARouter* state)
{
    Bstr data;
    // A failed read is reported but does not end the test; the caller still gets whatever data
    // holds.
    EXPECT_EQ(state->get_Data(&data), Platform::S_OK);
    return data.Utf8();
}

Bstr NameOf(CAARouter* state, std::int32_t n)
{
    Bstr name;
    // The result code is not looked at, so a test judges the returned string alone.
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
        // The expectations are literal English texts, so the language has to be fixed first.
        Platform::EventLog::SetModuleLanguage(Platform::EventLog::ThisModule(), Platform::EventLog::LANG_ENGLISH_US);
        state->Advise(editor.Get());
    }
    void TearDown() override { Platform::EventLog::SetModuleLanguage(Platform::EventLog::ThisModule(), 0); }

    // Members are destroyed in reverse order, so state lets go of its reference while editor still
    // holds the fake.
    ComPtr<Testing::FakeTransitionConfigurator> editor = Testing::FakeTransitionConfigurator::Make();
    ComPtr<CAARouter> state = CAARouter::Make();
};

class RouterGeneralPage : public RouterState {
protected:
    // Gives null when the first page is of another type, hence the ASSERT_NE after each call.
    CRouterGeneralPage* Open()
    {
        auto callback = Platform::Ui::MakeSheetCallback(&sheet);
        // The state hands its pages to the sheet through the callback, so Page(0) has to be read
        // after this call.
        EXPECT_EQ(state->CreatePropertyPages(callback.Get(), -1), Platform::S_OK);
        sheet.show();
        return dynamic_cast<CRouterGeneralPage*>(sheet.Page(0));
    }
    // One "name/description" string per row, from top to bottom, with the default row included.
    static std::vector<QString> Rows(CRouterGeneralPage* page)
    {
        std::vector<QString> out;
        for (int i = 0; i < page->Rules()->topLevelItemCount(); ++i)
            out.push_back(page->Rules()->topLevelItem(i)->text(0) + "/" + page->Rules()->topLevelItem(i)->text(1));
        return out;
    }
    static void Select(CRouterGeneralPage* page, int row) { page->Rules()->setCurrentItem(page->Rules()->topLevelItem(row)); }

    // Declared in the derived fixture, so the sheet and its pages go before the state and editor
    // of the base.
    CPropertySheet sheet{"Call Router"};
};

TEST_F(RouterGeneralPage, RulesMovedAndApplied)
{
    for (int i = 0; i < 3; ++i) state->AddChildItem();
    // Rule indexes count from 0 and transitions from 1, so rules[2] is transition 3, named "Third"
    // below. Transition 0 is the default and fills the last row.
    state->data.rules[2].AddCondition(Caller(u"12*"));
    editor->names = {{0, Bstr(u"Default")}, {1, Bstr(u"First")}, {2, Bstr(u"Second")}, {3, Bstr(u"Third")}};
    CRouterGeneralPage* page = Open();
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(Rows(page), (std::vector<QString>{"First/Unconfigured rule", "Second/Unconfigured rule",
                                                "Third/If Caller ID = 12*", "Default/Default rule"}));
    // No row has been selected yet, so there is nothing to move.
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

    // The selection travels with the moved row, so the second click moves the same rule on: row 2,
    // then 1, then 0.
    Select(page, 2);
    QTest::mouseClick(page->MoveUpButton(), Qt::LeftButton);
    QTest::mouseClick(page->MoveUpButton(), Qt::LeftButton);
    EXPECT_EQ(page->Rules()->indexOfTopLevelItem(page->Rules()->currentItem()), 0);
    EXPECT_EQ(Rows(page).front(), "Third/If Caller ID = 12*");
    EXPECT_EQ(state->data.order, (std::vector<std::int32_t>{0, 1, 2}));  // untouched until Apply
    QTest::mouseClick(sheet.ApplyButton(), Qt::LeftButton);
    // The order holds rule indexes in the sequence they are tried. The rules keep their own
    // places, which is why names and validation by transition number do not change.
    EXPECT_EQ(state->data.order, (std::vector<std::int32_t>{2, 0, 1}));
    // The 28 is the length of the value after it, up to and including its last single bar. The
    // value opens with three rules, the first two without conditions, and closes with the order:
    // its count 3, then 2, 0, 1.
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
        // The caller owns the menu. A new one is made for each row, so that its actions reflect
        // the current selection.
        std::unique_ptr<QMenu> menu(page->MakeContextMenu());
        EXPECT_EQ(menu->title(), "Modify rule");
        // Actions are found by object name: 32772 moves up and 32773 moves down.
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
    // The row has moved in the page by now, but without Apply the state keeps 0, 1.
    QTest::mouseClick(sheet.CancelButton(), Qt::LeftButton);
    EXPECT_EQ(state->data.order, (std::vector<std::int32_t>{0, 1}));
}

} // namespace

namespace {

} // namespace
