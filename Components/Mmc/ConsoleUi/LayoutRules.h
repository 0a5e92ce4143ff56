// How the controls of a resizable dialog follow its size: each control's rule says, edge by
// edge, how the edge's new position follows from the dialog's new client rectangle or from
// the new rectangle of a control earlier in the table. This is the geometry alone; the
// dialog's layout object moves the widgets with it.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace KELvo::ConsoleUi {

struct LayoutRect {
    std::int32_t left = 0, top = 0, right = 0, bottom = 0;
    bool operator==(const LayoutRect&) const = default;
};

// Edge numbers: 1 left, 2 top, 3 right, 4 bottom, 5 horizontal centre, 6 vertical centre.
enum LayoutEdge : std::int32_t { kEdgeLeft = 1, kEdgeTop, kEdgeRight, kEdgeBottom, kEdgeHCenter, kEdgeVCenter };
// Kinds: keep the distance to the reference edge; keep the place within the reference's
// extent; keep the control's initial width (right edge) or height (bottom edge).
enum LayoutKind : std::int32_t { kKeepOffset = 1, kProportional, kKeepWidth, kKeepHeight };

struct EdgeRule {
    std::int32_t kind = 0;
    std::int32_t reference = 0; // 0 the dialog, else a control id of the table
    std::int32_t edge = 0;
};

struct LayoutRule {
    std::int32_t controlId = 0;
    EdgeRule left, top, right, bottom;
};

// One control as the pass sees it: where it was when the layout began, and whether it
// may overlap others (a visible control that does not clip its siblings).
struct LayoutControl {
    LayoutRect initial;
    bool mayOverlap = false;
};

// Places every control in table order: place(i, rect) moves control i and gives the
// rectangle it really took, which later rules then refer to. A control that would overlap
// an earlier one that may overlap too gets the empty rectangle, which hides it. The
// rectangles placed, in table order.
std::vector<LayoutRect> LayOut(const std::vector<LayoutRule>& rules, const std::vector<LayoutControl>& controls,
                               const LayoutRect& initialClient, const LayoutRect& newClient,
                               const std::function<LayoutRect(std::size_t, const LayoutRect&)>& place = {});

} // namespace KELvo::ConsoleUi
