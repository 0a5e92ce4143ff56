// The geometry of a resizable dialog: a table of rules over a dialog grown from 200x300 to
// 400x500, every kind and reference checked in the rectangles it gives, the collapse of
// overlapping controls, and a move that lands elsewhere than asked.
#include "Components/Mmc/ConsoleUi/LayoutRules.h"

#include <gtest/gtest.h>

namespace KELvo::ConsoleUi {
namespace {

// The new dialog is 200 wider and 200 taller than the first. An edge kept at an offset from the
// right or bottom therefore moves by 200, one kept from a centre moves by 100, and one kept from
// the left or top stays. Proportional horizontal edges double.
constexpr LayoutRect kInitialClient{0, 0, 200, 300};
constexpr LayoutRect kNewClient{0, 0, 400, 500};

// Reference 0 is the dialog itself; other values name the control of another rule, whose placed
// rectangle is then the base of the offset.
EdgeRule Offset(std::int32_t reference, std::int32_t edge) { return {kKeepOffset, reference, edge}; }
EdgeRule Proportional(std::int32_t reference, std::int32_t edge) { return {kProportional, reference, edge}; }

TEST(LayoutRules, EveryKindAndReference)
{
    struct Case {
        const char* what;
        LayoutRule rule;
        LayoutControl control;
        LayoutRect expected;
    };
    const EdgeRule width{kKeepWidth, 0, 0}, height{kKeepHeight, 0, 0};
    // The button in the corner starts 80 left of the right edge (120 - 200), so it lands at 400 -
    // 80 = 320, and its kept width of 60 puts the right edge at 380. The button beside it starts
    // at 50, 70 left of control 11, and lands at 320 - 70 = 250. The centre case moves from 10
    // before 100 to 10 before 200, which is 190.
    const Case cases[] = {
        {"a list keeps its distance to every edge of the dialog",
         {10, Offset(0, kEdgeLeft), Offset(0, kEdgeTop), Offset(0, kEdgeRight), Offset(0, kEdgeBottom)},
         {{10, 10, 190, 250}, false},
         {10, 10, 390, 450}},
        {"a button keeps its size in the bottom right corner",
         {11, Offset(0, kEdgeRight), Offset(0, kEdgeBottom), width, height},
         {{120, 260, 180, 290}, false},
         {320, 460, 380, 490}},
        {"a button beside another follows that one's new place",
         {12, Offset(11, kEdgeLeft), Offset(11, kEdgeTop), width, height},
         {{50, 260, 110, 290}, false},
         {250, 460, 310, 490}},
        {"proportional edges keep their place within the dialog's width",
         {13, Proportional(0, kEdgeLeft), Offset(0, kEdgeTop), Proportional(0, kEdgeLeft), height},
         {{100, 5, 150, 8}, false},
         {200, 5, 300, 8}},
        {"a reference to a control not earlier in the table takes the dialog",
         {14, Offset(99, kEdgeLeft), Offset(15, kEdgeTop), width, height},
         {{30, 20, 40, 30}, false},
         {30, 20, 40, 30}},
        {"a centre edge", {16, Offset(0, kEdgeHCenter), Offset(0, kEdgeVCenter), width, height},
         {{90, 140, 110, 160}, false}, {190, 240, 210, 260}},
        {"an unknown kind gives 0; an unknown reference edge stands at 0", {17, {9, 0, kEdgeLeft}, Offset(0, 9), width, height},
         {{5, 6, 15, 16}, false}, {0, 6, 10, 16}},
    };
    for (const Case& c : cases) {
        const auto placed = LayOut({c.rule}, {c.control}, kInitialClient, kNewClient);
        // Laid out alone, rule 12 would find no control 11 and fall back to the dialog, so this
        // case is run again with the rule it refers to, and the result from the single rule is not
        // checked.
        if (c.rule.left.reference == 11) {
            // The reference must come first in the table.
            const auto both = LayOut({cases[1].rule, c.rule}, {cases[1].control, c.control}, kInitialClient, kNewClient);
            EXPECT_EQ(both[1], c.expected) << c.what;
            continue;
        }
        ASSERT_EQ(placed.size(), 1u);
        EXPECT_EQ(placed[0], c.expected) << c.what;
    }
}

TEST(LayoutRules, AnEmptyInitialExtentCountsAsOne)
{
    const LayoutRule rule{1, Proportional(0, kEdgeLeft), Offset(0, kEdgeTop), Proportional(0, kEdgeLeft),
                          Offset(0, kEdgeBottom)};
    // The initial width of 0 is taken as 1, which avoids a division by zero and makes the scale
    // 400 / 1: left 3 becomes 1200 and right 4 becomes 1600. The bottom keeps its offset from the
    // height, 10 - 300 = -290, and lands at 500 - 290 = 210.
    const auto placed = LayOut({rule}, {{{3, 0, 4, 10}, false}}, LayoutRect{0, 0, 0, 300}, kNewClient);
    EXPECT_EQ(placed[0], (LayoutRect{1200, 0, 1600, 210}));
}

TEST(LayoutRules, OverlappingVisibleControlsCollapse)
{
    const EdgeRule width{kKeepWidth, 0, 0}, height{kKeepHeight, 0, 0};
    // Offsets from the left and top edges leave a control where it was when the dialog grows, so a
    // difference in the result can only come from the collapse.
    const LayoutRule keep{0, Offset(0, kEdgeLeft), Offset(0, kEdgeTop), width, height};
    auto rule = [&](std::int32_t id) {
        LayoutRule r = keep;
        r.controlId = id;
        return r;
    };
    // 2 overlaps 1 and collapses; 3 overlaps 1 but clips its siblings; 4 overlaps only the
    // collapsed 2 and stays.
    const std::vector<LayoutControl> controls = {
        {{0, 0, 50, 50}, true}, {{40, 40, 90, 90}, true}, {{10, 10, 20, 20}, false}, {{60, 60, 80, 80}, true}};
    const auto placed = LayOut({rule(1), rule(2), rule(3), rule(4)}, controls, kInitialClient, kNewClient);
    EXPECT_EQ(placed[0], (LayoutRect{0, 0, 50, 50}));
    // A collapsed control gets an all-zero rectangle. It then no longer blocks others: control 4
    // at 60 to 80 lies inside the old place of control 2, yet keeps its own.
    EXPECT_EQ(placed[1], LayoutRect{}) << "hidden";
    EXPECT_EQ(placed[2], (LayoutRect{10, 10, 20, 20}));
    EXPECT_EQ(placed[3], (LayoutRect{60, 60, 80, 80}));
}

TEST(LayoutRules, LaterRulesUseWhereAControlReallyWent)
{
    const EdgeRule width{kKeepWidth, 0, 0}, height{kKeepHeight, 0, 0};
    const LayoutRule first{1, Offset(0, kEdgeRight), Offset(0, kEdgeTop), width, height};
    const LayoutRule second{2, Offset(1, kEdgeRight), Offset(1, kEdgeTop), width, height};
    std::vector<std::size_t> moved;
    // The first control is asked to go to 300 to 350 and reports 300 to 360. The second began on
    // the right edge of the first (150 and 150, offset 0), so it is asked for 360 to 370 and is
    // widened to 420. Built on the asked rectangle, it would have started at 350.
    const auto placed = LayOut({first, second}, {{{100, 0, 150, 20}, false}, {{150, 0, 160, 20}, false}}, kInitialClient,
                               kNewClient, [&](std::size_t i, const LayoutRect& asked) {
                                   moved.push_back(i);
                                   // A control that keeps a minimum width of 60.
                                   LayoutRect real = asked;
                                   real.right = std::max(real.right, real.left + 60);
                                   return real;
                               });
    // The move is called once for each control, in table order, because a later rule needs the
    // rectangle that the earlier move returned.
    EXPECT_EQ(moved, (std::vector<std::size_t>{0, 1}));
    EXPECT_EQ(placed[0], (LayoutRect{300, 0, 360, 20}));
    EXPECT_EQ(placed[1], (LayoutRect{360, 0, 420, 20})) << "follows the real right edge of the first";
}

} // namespace
} // namespace KELvo::ConsoleUi
