// The anchor layout of resizable dialogs: controls following the client area's edges, a
// corner button keeping its size, proportional rules over a reference of no width, a control
// collapsed while it would lie over an earlier one (and back when there is room), and the
// real rectangle that later rules follow when controls move at once.
#include "Components/Mmc/ConsoleUi/AnchorLayout.h"
#include "Testing/Ui/OffscreenApplication.h"

#include <QWidget>

#include <gtest/gtest.h>

#include <memory>

namespace {

[[maybe_unused]] static const bool g_app = Testing::UseOffscreenApplication();

using KELvo::ConsoleUi::CAnchorLayout;
using Rule = CAnchorLayout::Rule;
using Edge = CAnchorLayout::EdgeRule;
constexpr int kOffset = CAnchorLayout::kOffset;
constexpr int kProportional = CAnchorLayout::kProportional;

class AnchorLayoutTest : public ::testing::Test {
protected:
    AnchorLayoutTest() { dialog->resize(200, 100); }
    QWidget* Add(int id, QRect at, QWidget* parent = nullptr)
    {
        auto* control = new QWidget(parent ? parent : dialog.get());
        control->setObjectName(QString::number(id));
        control->setGeometry(at);
        return control;
    }
    void Resize(int width, int height)
    {
        dialog->resize(width, height);
        layout.Layout();
    }
    std::unique_ptr<QWidget> dialog = std::make_unique<QWidget>();
    CAnchorLayout layout;
};

TEST_F(AnchorLayoutTest, ControlsFollowTheClientAreaAndEarlierControls)
{
    QWidget* list = Add(1, {10, 10, 180, 60});
    QWidget* ok = Add(2, {120, 75, 70, 20});
    // Inside a frame that does not move: the dialog's coordinates are what the rules speak of.
    QWidget* frame = Add(9, {5, 5, 190, 90});
    frame->lower();
    QWidget* label = Add(3, {5, 70, 50, 20}, frame); // (10, 75) in the dialog
    const Rule rules[] = {
        {1, {kOffset, 0, CAnchorLayout::kLeft}, {kOffset, 0, CAnchorLayout::kTop}, {kOffset, 0, CAnchorLayout::kRight},
         {kOffset, 0, CAnchorLayout::kBottom}},
        {2, {kOffset, 0, CAnchorLayout::kRight}, {kOffset, 0, CAnchorLayout::kBottom}, {CAnchorLayout::kKeepWidth},
         {CAnchorLayout::kKeepHeight}},
        // Below the list, its right edge at the list's centre.
        {3, {kOffset, 1, CAnchorLayout::kLeft}, {kOffset, 1, CAnchorLayout::kBottom}, {kOffset, 1, CAnchorLayout::kCentreX},
         {CAnchorLayout::kKeepHeight}},
    };
    layout.SetUp(dialog.get(), std::nullopt, rules);
    Resize(300, 150);
    EXPECT_EQ(list->geometry(), QRect(10, 10, 280, 110));
    EXPECT_EQ(ok->geometry(), QRect(220, 125, 70, 20));
    EXPECT_EQ(label->geometry(), QRect(5, 120, 150 - 100 + 50, 20)) << "right: the centre 150 less the initial 100 to it";
    // Smaller than at set-up, and back.
    Resize(150, 90);
    EXPECT_EQ(list->geometry(), QRect(10, 10, 130, 50));
    EXPECT_EQ(ok->geometry(), QRect(70, 65, 70, 20));
    Resize(200, 100);
    EXPECT_EQ(list->geometry(), QRect(10, 10, 180, 60));
    EXPECT_EQ(ok->geometry(), QRect(120, 75, 70, 20));
}

TEST_F(AnchorLayoutTest, ProportionalRulesScaleAndAReferenceOfNoWidthCountsAsOne)
{
    Add(1, {20, 0, 100, 10});
    Add(2, {50, 20, 0, 10}); // no width at set-up
    QWidget* scaled = Add(3, {70, 40, 20, 10});
    QWidget* overNothing = Add(4, {52, 60, 10, 10});
    const Rule rules[] = {
        {1, {kOffset, 0, CAnchorLayout::kLeft}, {kOffset, 0, CAnchorLayout::kTop}, {kProportional, 0, CAnchorLayout::kRight},
         {CAnchorLayout::kKeepHeight}},
        {2, {kOffset, 0, CAnchorLayout::kLeft}, {kOffset, 0, CAnchorLayout::kTop}, {kOffset, 0, CAnchorLayout::kRight},
         {CAnchorLayout::kKeepHeight}},
        // Within control 1: its place scales with the control's width.
        {3, {kProportional, 1, CAnchorLayout::kLeft}, {kOffset, 0, CAnchorLayout::kTop}, {CAnchorLayout::kKeepWidth},
         {CAnchorLayout::kKeepHeight}},
        {4, {kProportional, 2, CAnchorLayout::kLeft}, {kOffset, 0, CAnchorLayout::kTop}, {CAnchorLayout::kKeepWidth},
         {CAnchorLayout::kKeepHeight}},
    };
    layout.SetUp(dialog.get(), std::nullopt, rules);
    Resize(400, 100);
    // Control 1: right = 0 + 120 * 400 / 200 = 240, so 220 wide (100 at set-up).
    EXPECT_EQ(layout.Placed(1), QRect(20, 0, 220, 10));
    EXPECT_EQ(scaled->geometry(), QRect(20 + 50 * 220 / 100, 40, 20, 10));
    // Control 2 is now 200 wide; 2 * 200 / 1 past its left.
    EXPECT_EQ(layout.Placed(2), QRect(50, 20, 200, 10));
    EXPECT_EQ(overNothing->geometry(), QRect(50 + 2 * 200, 60, 10, 10));
}

TEST_F(AnchorLayoutTest, AControlOverAnEarlierOneCollapsesUntilThereIsRoom)
{
    Add(1, {10, 10, 80, 20});                // stays where it is
    QWidget* right = Add(2, {120, 10, 70, 20}); // keeps its distance to the right border
    QWidget* hidden = Add(3, {120, 40, 70, 20});
    hidden->hide();
    QWidget* group = Add(4, {0, 0, 200, 100}); // lies over its siblings by design
    Add(5, {100, 70, 0, 20});                  // no width: lies over nothing
    QWidget* below = Add(6, {95, 70, 10, 20});
    const Edge left{kOffset, 0, CAnchorLayout::kLeft}, top{kOffset, 0, CAnchorLayout::kTop};
    const Edge fromRight{kOffset, 0, CAnchorLayout::kRight};
    const Rule rules[] = {
        {1, left, top, {CAnchorLayout::kKeepWidth}, {CAnchorLayout::kKeepHeight}},
        {2, fromRight, top, {CAnchorLayout::kKeepWidth}, {CAnchorLayout::kKeepHeight}},
        {3, fromRight, {kOffset, 0, CAnchorLayout::kTop}, {CAnchorLayout::kKeepWidth}, {CAnchorLayout::kKeepHeight}},
        {4, left, top, {kOffset, 0, CAnchorLayout::kRight}, {kOffset, 0, CAnchorLayout::kBottom}, true},
        {5, left, top, {CAnchorLayout::kKeepWidth}, {CAnchorLayout::kKeepHeight}},
        {6, left, top, {CAnchorLayout::kKeepWidth}, {CAnchorLayout::kKeepHeight}},
    };
    layout.SetUp(dialog.get(), std::nullopt, rules);
    dialog->show();
    Resize(150, 100); // control 2 would start at 70, inside control 1
    EXPECT_TRUE(layout.Collapsed(2));
    EXPECT_EQ(layout.Placed(2), QRect());
    EXPECT_EQ(right->size(), QSize(0, 0));
    EXPECT_FALSE(layout.Collapsed(3)) << "a hidden control is not tested";
    EXPECT_EQ(hidden->geometry(), QRect(70, 40, 70, 20));
    EXPECT_FALSE(layout.Collapsed(4));
    EXPECT_EQ(group->geometry(), QRect(0, 0, 150, 100));
    EXPECT_FALSE(layout.Collapsed(5));
    EXPECT_FALSE(layout.Collapsed(6)) << "a control of no width covers nothing";
    EXPECT_EQ(below->geometry(), QRect(95, 70, 10, 20));
    Resize(250, 100);
    EXPECT_FALSE(layout.Collapsed(2));
    EXPECT_EQ(right->geometry(), QRect(170, 10, 70, 20));
}

TEST_F(AnchorLayoutTest, MovedAtOnceLaterRulesFollowTheRealRectangle)
{
    QWidget* limited = Add(1, {10, 10, 80, 20});
    limited->setMaximumWidth(100);
    QWidget* after = Add(2, {100, 10, 40, 20});
    const Rule rules[] = {
        {1, {kOffset, 0, CAnchorLayout::kLeft}, {kOffset, 0, CAnchorLayout::kTop}, {kOffset, 0, CAnchorLayout::kRight},
         {CAnchorLayout::kKeepHeight}},
        {2, {kOffset, 1, CAnchorLayout::kRight}, {kOffset, 0, CAnchorLayout::kTop}, {CAnchorLayout::kKeepWidth},
         {CAnchorLayout::kKeepHeight}},
    };
    layout.SetUp(dialog.get(), std::nullopt, rules);
    Resize(300, 100);
    EXPECT_EQ(after->geometry(), QRect(200, 10, 40, 20)) << "deferred: the computed 190 wide";
    layout.SetOptions(CAnchorLayout::kMoveImmediately);
    layout.Layout();
    EXPECT_EQ(limited->width(), 100);
    EXPECT_EQ(after->geometry(), QRect(120, 10, 40, 20)) << "at once: the 100 it really took";
}

} // namespace
