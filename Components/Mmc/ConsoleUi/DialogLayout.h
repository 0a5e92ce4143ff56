// Moves and sizes the widgets of a resizable dialog by a table of layout rules (LayoutRules.h)
// each time the dialog's size changes. A control is the dialog's descendant whose object
// name is its id; id 0 stands for the dialog's client rectangle. By default one pass
// computes every rectangle and then moves the widgets together; in the immediate mode each
// widget moves as soon as its rectangle is known, and later rules follow the rectangle it
// really took (a widget's size limits may refuse what was asked). A visible control that
// would lie over an earlier visible one is collapsed to the empty rectangle; a widget whose
// property "clipsSiblings" is true (a size grip) is never collapsed and collapses nothing.
// GUI thread only.
//
//     layout_.Init(this, std::nullopt, kRules);   // once the controls are in place
//     layout_.Update();                            // from resizeEvent
#pragma once
#include "Components/Mmc/ConsoleUi/LayoutRules.h"

#include <QPointer>
#include <QRect>

#include <optional>
#include <span>
#include <vector>

class QWidget;

namespace KELvo::ConsoleUi {

class DialogLayout {
public:
    static constexpr unsigned kImmediate = 1;

    // Records the dialog's client rectangle (or the one given) and each control's rectangle
    // in the dialog's coordinates; forgets an earlier table. A control that is not found
    // keeps an empty rectangle and is not moved.
    bool Init(QWidget* dialog, std::optional<QRect> rect, std::span<const LayoutRule> rules);
    // Places every control of the table for the dialog's current size.
    void Update();

    void SetFlags(unsigned flags) { flags_ = flags; }
    // The rectangle the last update gave the control of that id (empty when collapsed or
    // not in the table).
    QRect Placed(std::int32_t controlId) const;

private:
    QWidget* Control(std::int32_t id) const;
    LayoutRect Geometry(QWidget* widget) const;
    void Move(QWidget* widget, const LayoutRect& rect) const;

    QPointer<QWidget> dialog_;
    LayoutRect initialClient_;
    std::vector<LayoutRule> rules_;
    std::vector<LayoutRect> initial_;
    std::vector<LayoutRect> placed_;
    unsigned flags_ = 0;
};

} // namespace KELvo::ConsoleUi
