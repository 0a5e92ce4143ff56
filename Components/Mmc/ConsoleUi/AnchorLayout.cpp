#include "Components/Mmc/ConsoleUi/AnchorLayout.h"

#include <QWidget>

#include <algorithm>

namespace KELvo::ConsoleUi {

namespace {

int EdgeOf(int left, int top, int right, int bottom, int edge)
{
    switch (edge) {
    case CAnchorLayout::kLeft: return left;
    case CAnchorLayout::kTop: return top;
    case CAnchorLayout::kRight: return right;
    case CAnchorLayout::kBottom: return bottom;
    case CAnchorLayout::kCentreX: return (left + right) / 2;
    case CAnchorLayout::kCentreY: return (top + bottom) / 2;
    default: return 0;
    }
}

bool Horizontal(int edge) { return edge == CAnchorLayout::kLeft || edge == CAnchorLayout::kRight || edge == CAnchorLayout::kCentreX; }

QWidget* Control(QWidget* dialog, int id)
{
    return dialog->findChild<QWidget*>(QString::number(id));
}

// Moves a control to a box in the dialog's coordinates, its parent being the dialog or a
// widget inside it.
void Place(QWidget* dialog, QWidget* control, int left, int top, int right, int bottom)
{
    QWidget* parent = control->parentWidget();
    const QPoint at = parent == dialog ? QPoint(left, top) : parent->mapFrom(dialog, QPoint(left, top));
    control->setGeometry(at.x(), at.y(), std::max(0, right - left), std::max(0, bottom - top));
}

} // namespace

void CAnchorLayout::SetUp(QWidget* dialog, std::optional<QRect> reference, std::span<const Rule> rules)
{
    dialog_ = dialog;
    entries_.clear();
    const QRect area = reference ? *reference : dialog->rect();
    reference_ = {area.left(), area.top(), area.left() + area.width(), area.top() + area.height()};
    for (const Rule& rule : rules) {
        Entry entry;
        entry.rule = rule;
        entry.widget = Control(dialog, rule.control);
        if (entry.widget) {
            const QPoint at = entry.widget->parentWidget() == dialog
                                  ? entry.widget->pos()
                                  : entry.widget->parentWidget()->mapTo(dialog, entry.widget->pos());
            entry.initial = {at.x(), at.y(), at.x() + entry.widget->width(), at.y() + entry.widget->height()};
        }
        entries_.push_back(entry);
    }
}

const CAnchorLayout::Box* CAnchorLayout::Reference(int id, std::size_t before, bool initial) const
{
    // Only a control listed earlier has a rectangle in this pass; any other reference
    // follows the dialog.
    for (std::size_t i = 0; i < before; ++i)
        if (entries_[i].rule.control == id) return initial ? &entries_[i].initial : &entries_[i].placed;
    return nullptr;
}

bool CAnchorLayout::Intersect(const Box& a, const Box& b)
{
    // Empty when either is: a control of no width or height covers nothing.
    return std::max(a.left, b.left) < std::min(a.right, b.right) && std::max(a.top, b.top) < std::min(a.bottom, b.bottom);
}

int CAnchorLayout::EdgeValue(const EdgeRule& rule, int which, const Box& sofar, const Entry& entry,
                             std::size_t index) const
{
    const Box& initial = entry.initial;
    const int own = EdgeOf(initial.left, initial.top, initial.right, initial.bottom, which);
    if (rule.mode == kKeepWidth) return initial.right + sofar.left - initial.left;
    if (rule.mode == kKeepHeight) return initial.bottom + sofar.top - initial.top;
    if (rule.mode != kOffset && rule.mode != kProportional) return 0;

    const QRect client = dialog_->rect();
    const Box current{client.left(), client.top(), client.left() + client.width(), client.top() + client.height()};
    const Box* now = rule.reference ? Reference(rule.reference, index, false) : nullptr;
    const Box* then = rule.reference ? Reference(rule.reference, index, true) : nullptr;
    if (!now) {
        now = &current;
        then = &reference_;
    }
    const int nowEdge = EdgeOf(now->left, now->top, now->right, now->bottom, rule.edge);
    const int thenEdge = EdgeOf(then->left, then->top, then->right, then->bottom, rule.edge);
    if (rule.mode == kOffset) return nowEdge + (own - thenEdge);
    const bool across = Horizontal(rule.edge);
    const int nowSize = across ? now->right - now->left : now->bottom - now->top;
    int thenSize = across ? then->right - then->left : then->bottom - then->top;
    if (thenSize <= 0) thenSize = 1;
    return nowEdge + (own - thenEdge) * nowSize / thenSize;
}

void CAnchorLayout::Layout()
{
    if (!dialog_) return;
    for (std::size_t i = 0; i < entries_.size(); ++i) {
        Entry& entry = entries_[i];
        Box box;
        box.left = EdgeValue(entry.rule.left, kLeft, box, entry, i);
        box.top = EdgeValue(entry.rule.top, kTop, box, entry, i);
        box.right = EdgeValue(entry.rule.right, kRight, box, entry, i);
        box.bottom = EdgeValue(entry.rule.bottom, kBottom, box, entry, i);
        entry.testOverlap = entry.widget && !entry.widget->isHidden() && !entry.rule.overSiblings;
        entry.collapsed = false;
        if (entry.testOverlap)
            for (std::size_t j = 0; j < i && !entry.collapsed; ++j)
                entry.collapsed = entries_[j].testOverlap && Intersect(box, entries_[j].placed);
        if (entry.collapsed) box = {};
        entry.placed = box;
        if ((options_ & kMoveImmediately) && entry.widget) {
            Place(dialog_, entry.widget, box.left, box.top, box.right, box.bottom);
            QWidget* parent = entry.widget->parentWidget();
            const QPoint at = parent == dialog_ ? entry.widget->pos() : parent->mapTo(dialog_, entry.widget->pos());
            entry.placed = {at.x(), at.y(), at.x() + entry.widget->width(), at.y() + entry.widget->height()};
        }
    }
    if (options_ & kMoveImmediately) return;
    for (const Entry& entry : entries_)
        if (entry.widget)
            Place(dialog_, entry.widget, entry.placed.left, entry.placed.top, entry.placed.right, entry.placed.bottom);
}

QRect CAnchorLayout::Placed(int control) const
{
    for (const Entry& entry : entries_)
        if (entry.rule.control == control)
            return QRect(entry.placed.left, entry.placed.top, entry.placed.right - entry.placed.left,
                         entry.placed.bottom - entry.placed.top);
    return {};
}

bool CAnchorLayout::Collapsed(int control) const
{
    for (const Entry& entry : entries_)
        if (entry.rule.control == control) return entry.collapsed;
    return false;
}

} // namespace KELvo::ConsoleUi
