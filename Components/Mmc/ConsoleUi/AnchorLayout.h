// Moves and sizes the controls of a resizable dialog when its size changes. Each control of
// a table has a rule per edge: keep the distance to an edge of the dialog's client area or of
// a control listed earlier, keep its relative place within that reference's extent, or keep
// its own width or height. A visible control that would then lie over an earlier one is
// collapsed to nothing until a later layout gives it room again. GUI thread only.
//
//     static const CAnchorLayout::Rule rules[] = {
//         {1, {kOffset, 0, kLeft}, {kOffset, 0, kTop}, {kOffset, 0, kRight}, {kOffset, 0, kBottom}}, // the list grows
//         {2, {kOffset, 0, kRight}, {kOffset, 0, kBottom}, {kKeepWidth}, {kKeepHeight}},            // OK stays in the corner
//     };
//     layout.SetUp(this, std::nullopt, rules);   // when the controls are placed
//     layout.Layout();                           // from resizeEvent
#pragma once
#include <QPointer>
#include <QRect>

#include <optional>
#include <span>
#include <vector>

class QWidget;

namespace KELvo::ConsoleUi {

class CAnchorLayout {
public:
    // Reference edges; the centres are (left + right) / 2 and (top + bottom) / 2.
    enum Edge : int { kLeft = 1, kTop = 2, kRight = 3, kBottom = 4, kCentreX = 5, kCentreY = 6 };
    enum Mode : int {
        kOffset = 1,       // the reference's edge plus the initial distance to it
        kProportional = 2, // that distance scaled with the reference's extent
        kKeepWidth = 3,    // the new left plus the initial width (the right edge)
        kKeepHeight = 4,   // the new top plus the initial height (the bottom edge)
    };
    struct EdgeRule {
        int mode = 0;
        // 0: the dialog's client area; else the id of a control listed earlier.
        int reference = 0;
        int edge = 0;
    };
    // A control by its id (its object name is the number), its four edge rules, and whether
    // it may lie over its siblings (a group box around them): such a control is never
    // collapsed and collapses nothing.
    struct Rule {
        int control = 0;
        EdgeRule left, top, right, bottom;
        bool overSiblings = false;
    };
    // Options: each control moves at once and its real rectangle (as its size limits let it
    // be) is what later rules follow; without it every control moves after the pass.
    static constexpr unsigned kMoveImmediately = 1;

    // Forgets an earlier set-up; records the dialog, the reference rectangle (the client
    // area when none is given) and each control's rectangle in the dialog's coordinates.
    // A control not found in the dialog is passed over by Layout.
    void SetUp(QWidget* dialog, std::optional<QRect> reference, std::span<const Rule> rules);
    // Places the controls for the dialog's current size.
    void Layout();

    void SetOptions(unsigned options) { options_ = options; }
    // What the last layout gave a control (empty when collapsed); an empty rectangle for a
    // control not in the table.
    QRect Placed(int control) const;
    bool Collapsed(int control) const;

private:
    // Edges as the layout computes them: right and bottom lie just past the rectangle.
    struct Box {
        int left = 0, top = 0, right = 0, bottom = 0;
    };
    struct Entry {
        Rule rule;
        QPointer<QWidget> widget;
        Box initial;
        Box placed;
        bool testOverlap = false;
        bool collapsed = false;
    };
    int EdgeValue(const EdgeRule& rule, int which, const Box& sofar, const Entry& entry, std::size_t index) const;
    static bool Intersect(const Box& a, const Box& b);
    const Box* Reference(int id, std::size_t before, bool initial) const;

    QPointer<QWidget> dialog_;
    Box reference_;
    std::vector<Entry> entries_;
    unsigned options_ = 0;
};

} // namespace KELvo::ConsoleUi
