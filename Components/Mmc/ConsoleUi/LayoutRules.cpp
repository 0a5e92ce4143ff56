#include "Components/Mmc/ConsoleUi/LayoutRules.h"

#include <algorithm>

namespace KELvo::ConsoleUi {
namespace {

std::int32_t Edge(const LayoutRect& r, std::int32_t edge)
{
    switch (edge) {
    case kEdgeLeft: return r.left;
    case kEdgeTop: return r.top;
    case kEdgeRight: return r.right;
    case kEdgeBottom: return r.bottom;
    case kEdgeHCenter: return (r.left + r.right) / 2;
    case kEdgeVCenter: return (r.top + r.bottom) / 2;
    default: return 0;
    }
}

std::int32_t Extent(const LayoutRect& r, std::int32_t edge)
{
    switch (edge) {
    case kEdgeLeft:
    case kEdgeRight:
    case kEdgeHCenter: return r.right - r.left;
    case kEdgeTop:
    case kEdgeBottom:
    case kEdgeVCenter: return r.bottom - r.top;
    default: return 0;
    }
}

bool Intersect(const LayoutRect& a, const LayoutRect& b)
{
    return std::max(a.left, b.left) < std::min(a.right, b.right) && std::max(a.top, b.top) < std::min(a.bottom, b.bottom);
}

} // namespace

std::vector<LayoutRect> LayOut(const std::vector<LayoutRule>& rules, const std::vector<LayoutControl>& controls,
                               const LayoutRect& initialClient, const LayoutRect& newClient,
                               const std::function<LayoutRect(std::size_t, const LayoutRect&)>& place)
{
    std::vector<LayoutRect> placed;
    placed.reserve(rules.size());
    std::vector<bool> mayOverlap;
    for (std::size_t i = 0; i < rules.size(); ++i) {
        const LayoutRule& rule = rules[i];
        const LayoutRect initial = i < controls.size() ? controls[i].initial : LayoutRect{};
        // A reference to a control not earlier in the table has no new rectangle yet: it
        // takes the dialog's, before and after, so the two stay comparable.
        const auto reference = [&](std::int32_t id, LayoutRect& before, LayoutRect& after) {
            before = initialClient;
            after = newClient;
            if (id == 0) return;
            for (std::size_t j = 0; j < i; ++j)
                if (rules[j].controlId == id) {
                    before = j < controls.size() ? controls[j].initial : LayoutRect{};
                    after = placed[j];
                    return;
                }
        };
        LayoutRect rect;
        const auto compute = [&](const EdgeRule& edgeRule, std::int32_t own) -> std::int32_t {
            LayoutRect before, after;
            reference(edgeRule.reference, before, after);
            const std::int32_t offset = Edge(initial, own) - Edge(before, edgeRule.edge);
            switch (edgeRule.kind) {
            case kKeepOffset: return Edge(after, edgeRule.edge) + offset;
            case kProportional:
                return Edge(after, edgeRule.edge) +
                       static_cast<std::int32_t>(static_cast<std::int64_t>(offset) * Extent(after, own) /
                                                 std::max<std::int32_t>(Extent(before, own), 1));
            case kKeepWidth: return rect.left + (initial.right - initial.left);
            case kKeepHeight: return rect.top + (initial.bottom - initial.top);
            default: return 0;
            }
        };
        rect.left = compute(rule.left, kEdgeLeft);
        rect.top = compute(rule.top, kEdgeTop);
        rect.right = compute(rule.right, kEdgeRight);
        rect.bottom = compute(rule.bottom, kEdgeBottom);
        const bool overlapping = i < controls.size() && controls[i].mayOverlap;
        bool overlaps = false;
        for (std::size_t j = 0; j < i && !overlaps; ++j)
            overlaps = overlapping && mayOverlap[j] && Intersect(rect, placed[j]);
        if (overlaps) rect = LayoutRect{};
        placed.push_back(place ? place(i, rect) : rect);
        mayOverlap.push_back(overlapping);
    }
    return placed;
}

} // namespace KELvo::ConsoleUi
