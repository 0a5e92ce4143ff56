/*
 * Paints a cell in two passes: the style draws everything but the text, then the text goes on top
 * with the palette and alignment of the same option. Cells with features that the single-line path
 * does not handle go to the base delegate whole.
 */
#include "Components/DesktopTools/SettingsExplorer/PlainTextDelegate.h"

#include <QApplication>
#include <QPainter>
#include <QTextLayout>

namespace KELvo::SettingsExplorer {

void CPlainTextDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    QStyleOptionViewItem cell = option;
    initStyleOption(&cell, index);
    constexpr auto kOwnFeatures = QStyleOptionViewItem::HasDecoration | QStyleOptionViewItem::HasCheckIndicator |
                                  QStyleOptionViewItem::WrapText;
    if ((cell.features & kOwnFeatures) || cell.text.contains(QChar::LineFeed)) {
        // The base delegate fills in its own copy from the index, so it gets the untouched option.
        QStyledItemDelegate::paint(painter, option, index);
        return;
    }
    const QWidget* widget = cell.widget;
    const QStyle* style = widget ? widget->style() : QApplication::style();
    // The text must be copied out before it is cleared; left in the option, it would be drawn by
    // the style and then again below.
    const QString text = cell.text;
    cell.text.clear();
    cell.features &= ~QStyleOptionViewItem::HasDisplay;
    style->drawControl(QStyle::CE_ItemViewItem, &cell, painter, widget);
    if (text.isEmpty()) return;

    // The text's place and colour as the style gives them to a cell of text alone.
    const int margin = style->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, widget) + 1;
    const QRect area = cell.rect.adjusted(margin, 0, -margin, 0);
    // With a margin of 3, a cell 200 wide leaves 194 for text, and one 6 wide or less gets its
    // background alone.
    if (area.width() <= 0) return;
    const QPalette::ColorGroup group = !(cell.state & QStyle::State_Enabled) ? QPalette::Disabled
                                       : (cell.state & QStyle::State_Active)  ? QPalette::Normal
                                                                              : QPalette::Inactive;
    const QPalette::ColorRole role = (cell.state & QStyle::State_Selected) ? QPalette::HighlightedText : QPalette::Text;

    QTextOption textOption(QStyle::visualAlignment(cell.direction, cell.displayAlignment) & Qt::AlignHorizontal_Mask);
    // Without automatic wrapping a long text runs past the line width instead of breaking, so its
    // natural width shows whether it fits.
    textOption.setWrapMode(QTextOption::ManualWrap);
    textOption.setTextDirection(cell.direction);
    QTextLayout layout(text, cell.font);
    layout.setTextOption(textOption);
    layout.beginLayout();
    QTextLine line = layout.createLine();
    line.setLineWidth(area.width());
    layout.endLayout();

    painter->save();
    painter->setPen(cell.palette.color(group, role));
    if (line.naturalTextWidth() <= area.width()) {
        const QRect at = QStyle::alignedRect(cell.direction, cell.displayAlignment & Qt::AlignVertical_Mask,
                                             QSize(area.width(), static_cast<int>(line.height())), area);
        layout.draw(painter, at.topLeft());
    } else {
        const QString elided = QFontMetrics(cell.font).elidedText(text, cell.textElideMode, area.width());
        // The layout carries its own font, but drawText uses the painter's, which must match the
        // font the text was elided with.
        painter->setFont(cell.font);
        painter->drawText(area, static_cast<int>(cell.displayAlignment) | Qt::TextSingleLine, elided);
    }
    painter->restore();
}

} // namespace KELvo::SettingsExplorer
