#include "Components/Mmc/ConsoleUi/DialogLayout.h"

#include <QVariant>
#include <QWidget>

#include <algorithm>

namespace KELvo::ConsoleUi {

namespace {

LayoutRect FromQRect(const QRect& r) { return {r.left(), r.top(), r.left() + r.width(), r.top() + r.height()}; }

} // namespace

QWidget* DialogLayout::Control(std::int32_t id) const
{
    if (!dialog_ || id == 0) return nullptr;
    return dialog_->findChild<QWidget*>(QString::number(id));
}

LayoutRect DialogLayout::Geometry(QWidget* widget) const
{
    QWidget* parent = widget->parentWidget();
    const QPoint at = parent == dialog_ ? widget->pos() : parent->mapTo(dialog_.data(), widget->pos());
    return {at.x(), at.y(), at.x() + widget->width(), at.y() + widget->height()};
}

void DialogLayout::Move(QWidget* widget, const LayoutRect& rect) const
{
    QWidget* parent = widget->parentWidget();
    const QPoint at = parent == dialog_ ? QPoint(rect.left, rect.top) : parent->mapFrom(dialog_.data(), QPoint(rect.left, rect.top));
    widget->setGeometry(at.x(), at.y(), std::max(0, rect.right - rect.left), std::max(0, rect.bottom - rect.top));
}

bool DialogLayout::Init(QWidget* dialog, std::optional<QRect> rect, std::span<const LayoutRule> rules)
{
    dialog_ = dialog;
    rules_.assign(rules.begin(), rules.end());
    initial_.clear();
    placed_.clear();
    initialClient_ = dialog ? FromQRect(rect ? *rect : dialog->rect()) : LayoutRect{};
    for (const LayoutRule& rule : rules_) {
        if (rule.controlId == 0) {
            initial_.push_back(initialClient_);
            continue;
        }
        QWidget* widget = Control(rule.controlId);
        initial_.push_back(widget ? Geometry(widget) : LayoutRect{});
    }
    return true;
}

void DialogLayout::Update()
{
    if (!dialog_ || rules_.empty()) return;
    std::vector<QWidget*> widgets;
    std::vector<LayoutControl> controls;
    for (std::size_t i = 0; i < rules_.size(); ++i) {
        QWidget* widget = Control(rules_[i].controlId);
        widgets.push_back(widget);
        const bool overlapTested = widget && !widget->isHidden() && !widget->property("clipsSiblings").toBool();
        controls.push_back({initial_[i], overlapTested});
    }
    const bool immediate = (flags_ & kImmediate) != 0;
    placed_ = LayOut(rules_, controls, initialClient_, FromQRect(dialog_->rect()),
                     [&](std::size_t i, const LayoutRect& rect) {
                         if (!immediate || !widgets[i]) return rect;
                         Move(widgets[i], rect);
                         return Geometry(widgets[i]);
                     });
    if (immediate) return;
    // One batch: every widget moves after the pass, so the dialog repaints once.
    dialog_->setUpdatesEnabled(false);
    for (std::size_t i = 0; i < widgets.size(); ++i)
        if (widgets[i]) Move(widgets[i], placed_[i]);
    dialog_->setUpdatesEnabled(true);
}

QRect DialogLayout::Placed(std::int32_t controlId) const
{
    for (std::size_t i = 0; i < rules_.size() && i < placed_.size(); ++i)
        if (rules_[i].controlId == controlId) {
            const LayoutRect& r = placed_[i];
            return QRect(r.left, r.top, r.right - r.left, r.bottom - r.top);
        }
    return {};
}

} // namespace KELvo::ConsoleUi
