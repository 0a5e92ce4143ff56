// Draws a view's cells of one line of plain text with the text laid out once per cell.
//
// The style's own item drawing lays a cell's text out three times on every paint: to place
// it, to see whether it must be elided, and to draw it. A list of a thousand properties is
// drawn afresh on every click in the tree, and that text layout was most of its cost. Here
// the style draws the cell without its text (background, selection, focus), and the text is
// laid out once and drawn from that layout, elided only when it does not fit. Cells with an
// icon or a check box are left to the style.
#pragma once
#include <QStyledItemDelegate>

namespace KELvo::SettingsExplorer {

class CPlainTextDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
};

} // namespace KELvo::SettingsExplorer
