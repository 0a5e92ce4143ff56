// The dialog layout on widgets: a control on all four client edges grows with the dialog, a
// button on the right edge keeps its width and distance, a proportional rule over a
// reference of no width divides by one, the later of two overlapping visible controls is
// collapsed while a size grip collapses nothing, a reference to a control not earlier in the
// table follows the dialog, and the immediate mode follows where a widget really went.
#include "Components/Mmc/ConsoleUi/DialogLayout.h"
#include "Testing/Ui/OffscreenApplication.h"

#include <QVariant>
#include <QWidget>

#include <gtest/gtest.h>

#include <memory>

namespace {

[[maybe_unused]] static const bool g_app = Testing::UseOffscreenApplication();

using namespace KELvo::ConsoleUi;

constexpr EdgeRule Offset(std::int32_t reference, std::int32_t edge) { return {kKeepOffset, reference, edge}; }
constexpr EdgeRule kWidth{kKeepWidth, 0, 0};
constexpr EdgeRule kHeight{kKeepHeight, 0, 0};

class DialogLayoutTest : public ::testing::Test {
protected:
    DialogLayoutTest() { dialog->resize(200, 100); }
    QWidget* Add(int id, QRect at)
    {
        auto* control = new QWidget(dialog.get());
        control->setObjectName(QString::number(id));
        control->setGeometry(at);
        return control;
    }
    void Resize(int width, int height)
    {
        dialog->resize(width, height);
        layout.Update();
    }
    std::unique_ptr<QWidget> dialog = std::make_unique<QWidget>();
    DialogLayout layout;
};

TEST_F(DialogLayoutTest, EdgesFollowTheDialogAndAButtonKeepsItsWidthAtTheRight)
{
    QWidget* list = Add(1, {10, 10, 180, 60});
    QWidget* ok = Add(2, {120, 75, 70, 20});
    QWidget* cancel = Add(3, {20, 75, 60, 20});
    const LayoutRule rules[] = {
        {1, Offset(0, kEdgeLeft), Offset(0, kEdgeTop), Offset(0, kEdgeRight), Offset(0, kEdgeBottom)},
        {2, Offset(0, kEdgeRight), Offset(0, kEdgeBottom), kWidth, kHeight},
        {3, Offset(0, kEdgeRight), Offset(0, kEdgeBottom), Offset(0, kEdgeRight), kHeight},
    };
    layout.Init(dialog.get(), std::nullopt, rules);
    Resize(260, 140);
    EXPECT_EQ(list->geometry(), QRect(10, 10, 240, 100));
    EXPECT_EQ(ok->geometry(), QRect(180, 115, 70, 20));
    // Both horizontal edges offset from the dialog's right: width and distance kept.
    EXPECT_EQ(cancel->geometry(), QRect(80, 115, 60, 20));
}

TEST_F(DialogLayoutTest, AProportionalRuleOverAReferenceOfNoWidthDividesByOne)
{
    Add(1, {50, 10, 0, 10});
    QWidget* shown = Add(2, {60, 30, 10, 10});
    const LayoutRule rules[] = {
        {1, Offset(0, kEdgeLeft), Offset(0, kEdgeTop), Offset(0, kEdgeLeft), kHeight},
        {2, {kProportional, 1, kEdgeLeft}, Offset(0, kEdgeTop), kWidth, kHeight},
    };
    layout.Init(dialog.get(), std::nullopt, rules);
    Resize(300, 100);
    // The reference's new width is 0, its initial one 0 (counted as 1): left = 50 + 10 * 0 / 1.
    EXPECT_EQ(shown->geometry().left(), 50);
}

TEST_F(DialogLayoutTest, TheLaterOfTwoOverlappingVisibleControlsCollapsesButAGripCollapsesNothing)
{
    Add(5, {150, 60, 40, 40})->setProperty("clipsSiblings", true);
    QWidget* first = Add(1, {10, 10, 50, 20});
    QWidget* second = Add(2, {100, 10, 50, 20});
    const LayoutRule rules[] = {
        {5, Offset(0, kEdgeRight), Offset(0, kEdgeBottom), Offset(0, kEdgeRight), Offset(0, kEdgeBottom)},
        {1, Offset(0, kEdgeLeft), Offset(0, kEdgeTop), kWidth, kHeight},
        {2, Offset(0, kEdgeRight), Offset(0, kEdgeTop), kWidth, kHeight},
    };
    layout.Init(dialog.get(), std::nullopt, rules);
    dialog->show();
    Resize(140, 100);
    EXPECT_EQ(first->geometry(), QRect(10, 10, 50, 20));
    EXPECT_TRUE(layout.Placed(2).isEmpty());
    EXPECT_EQ(second->size(), QSize(0, 0));
    // With room again it comes back.
    Resize(300, 100);
    EXPECT_EQ(second->geometry(), QRect(200, 10, 50, 20));
    EXPECT_EQ(layout.Placed(5), QRect(250, 60, 40, 40));
}

TEST_F(DialogLayoutTest, AReferenceNotEarlierInTheTableFollowsTheDialog)
{
    QWidget* early = Add(1, {10, 10, 20, 20});
    Add(2, {100, 10, 20, 20});
    const LayoutRule rules[] = {
        {1, Offset(2, kEdgeRight), Offset(2, kEdgeBottom), kWidth, kHeight},
        {2, Offset(0, kEdgeLeft), Offset(0, kEdgeTop), kWidth, kHeight},
    };
    layout.Init(dialog.get(), std::nullopt, rules);
    Resize(250, 120);
    EXPECT_EQ(early->geometry(), QRect(60, 30, 20, 20));
}

TEST_F(DialogLayoutTest, TheImmediateModeFollowsWhereAWidgetReallyWent)
{
    QWidget* capped = Add(1, {10, 10, 100, 20});
    capped->setMaximumWidth(120);
    QWidget* next = Add(2, {120, 10, 30, 20});
    const LayoutRule rules[] = {
        {1, Offset(0, kEdgeLeft), Offset(0, kEdgeTop), Offset(0, kEdgeRight), kHeight},
        {2, Offset(1, kEdgeRight), Offset(1, kEdgeTop), kWidth, kHeight},
    };
    layout.Init(dialog.get(), std::nullopt, rules);
    layout.SetFlags(DialogLayout::kImmediate);
    Resize(300, 100);
    EXPECT_EQ(capped->width(), 120);
    EXPECT_EQ(next->geometry(), QRect(140, 10, 30, 20));
    // Deferred, the second follows what was asked of the first.
    layout.SetFlags(0);
    Resize(300, 100);
    EXPECT_EQ(next->geometry().left(), 220);
}

} // namespace
