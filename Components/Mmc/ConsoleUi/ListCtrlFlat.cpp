#include "Components/Mmc/ConsoleUi/ListCtrlFlat.h"

#include <QMouseEvent>
#include <QPainter>
#include <qdrawutil.h>

namespace KELvo::ConsoleUi {

namespace {

// The width of a window edge; the caption keeps three of them from each side.
constexpr int kEdge = 2;
constexpr int kCaptionLength = 255;

void DrawFlatFace(QPainter* painter, const QRect& rect, const QPalette& palette)
{
    painter->fillRect(rect, palette.color(QPalette::Button));
    qDrawShadeRect(painter, rect, palette, false, 1);
}

} // namespace

CListCtrlFlatHeader::CListCtrlFlatHeader(CListCtrlFlat* list) : QHeaderView(Qt::Horizontal, list), list_(list)
{
    setSectionsClickable(true);
}

void CListCtrlFlatHeader::paintEvent(QPaintEvent* event)
{
    QHeaderView::paintEvent(event);
    if (!list_->CustomHeaderDraw()) return;
    // The part right of the last column (all of it with no columns).
    int right = 0;
    for (int i = 0; i < count(); ++i)
        if (!isSectionHidden(i)) right = std::max(right, sectionViewportPosition(i) + sectionSize(i));
    const QRect rest(right, 0, viewport()->width() - right, viewport()->height());
    if (rest.width() <= 0 || rest.height() <= 0) return;
    QPainter painter(viewport());
    list_->OnHeaderCustomDraw(&painter, rest, -1);
}

void CListCtrlFlatHeader::paintSection(QPainter* painter, const QRect& rect, int logicalIndex) const
{
    if (!list_->CustomHeaderDraw()) {
        QHeaderView::paintSection(painter, rect, logicalIndex);
        return;
    }
    painter->save();
    list_->OnHeaderCustomDraw(painter, rect, logicalIndex);
    painter->restore();
}

void CListCtrlFlatHeader::mousePressEvent(QMouseEvent* event)
{
    QHeaderView::mousePressEvent(event);
    if (event->button() == Qt::LeftButton) {
        // On a divider the press resizes rather than presses an item.
        const int item = logicalIndexAt(event->position().toPoint());
        if (item >= 0 && cursor().shape() != Qt::SplitHCursor) pressed_ = item;
    } else {
        pressed_ = -1;
    }
    viewport()->update();
}

void CListCtrlFlatHeader::mouseReleaseEvent(QMouseEvent* event)
{
    QHeaderView::mouseReleaseEvent(event);
    pressed_ = -1;
    viewport()->update();
}

CListCtrlFlat::CListCtrlFlat(QWidget* parent) : QTreeWidget(parent), header_(new CListCtrlFlatHeader(this))
{
    setHeader(header_);
    setRootIsDecorated(false);
    setItemsExpandable(false);
    setUniformRowHeights(true);
    setAllColumnsShowFocus(true);
    setSelectionBehavior(QAbstractItemView::SelectRows);
}

void CListCtrlFlat::SetMessage(const QString& text)
{
    message_ = text;
    viewport()->update();
}

void CListCtrlFlat::ShowMessage(bool on)
{
    showMessage_ = on;
    viewport()->update();
}

QRect CListCtrlFlat::MessageRect() const { return viewport()->rect().translated(20, 30); }

void CListCtrlFlat::OnHeaderCustomDraw(QPainter* painter, const QRect& rect, int column)
{
    if (column < 0)
        DrawHeaderBackground(painter, rect);
    else
        DrawHeaderItem(painter, rect, column);
}

void CListCtrlFlat::DrawHeaderBackground(QPainter* painter, const QRect& rect)
{
    if (rect.isEmpty()) return;
    DrawFlatFace(painter, rect, palette());
}

void CListCtrlFlat::DrawHeaderItem(QPainter* painter, const QRect& rect, int column)
{
    const QPalette& colours = palette();
    DrawFlatFace(painter, rect, colours);
    QAbstractItemModel* headerModel = header_->model();
    const QVariant caption = headerModel ? headerModel->headerData(column, Qt::Horizontal, Qt::DisplayRole) : QVariant();
    const QVariant decoration =
        headerModel ? headerModel->headerData(column, Qt::Horizontal, Qt::DecorationRole) : QVariant();
    QPixmap image;
    if (decoration.canConvert<QIcon>()) {
        const QIcon icon = decoration.value<QIcon>();
        if (!icon.isNull()) image = icon.pixmap(icon.availableSizes().value(0, QSize(10, 10)));
    }
    QRect area = rect.adjusted(3 * kEdge, 1, -3 * kEdge, -1);
    int textRight = area.left();
    // An item without text gets the flat face and nothing more.
    if (caption.isValid() && !caption.toString().isEmpty()) {
        const QString text = caption.toString().left(kCaptionLength);
        painter->setPen(colours.color(QPalette::ButtonText));
        const QFontMetrics metrics(painter->font());
        const int textWidth = metrics.horizontalAdvance(text);
        if (textMode_ == TwoLines) {
            area.translate(0, 1);
            if (!image.isNull() && textWidth > area.width())
                area.setRight(area.right() - (image.width() + 1 + 3 * kEdge));
            if (2.0 * area.width() < 1.2 * textWidth) {
                // Cut in two: the second line is the right half.
                const int second = text.size() / 2;
                const QRect upper(area.left(), area.top(), area.width(), area.height() / 2);
                const QRect lower(area.left(), upper.bottom() + 1, area.width(), area.height() - upper.height());
                painter->drawText(upper, Qt::AlignLeft | Qt::AlignVCenter,
                                  metrics.elidedText(text.left(text.size() - second), Qt::ElideRight, area.width()));
                painter->drawText(lower, Qt::AlignLeft | Qt::AlignVCenter,
                                  metrics.elidedText(text.right(second), Qt::ElideRight, area.width()));
            } else {
                painter->drawText(area, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextWordWrap, text);
            }
            textRight = area.left() + std::min(textWidth, area.width());
        } else {
            const QString shown = metrics.elidedText(text, Qt::ElideRight, area.width());
            painter->drawText(area, Qt::AlignLeft | Qt::AlignVCenter, shown);
            textRight = area.left() + metrics.horizontalAdvance(shown);
        }
    }
    if (!image.isNull()) {
        const int x = textRight + 3 * kEdge;
        if (x + image.width() <= area.right() + 1)
            painter->drawPixmap(x, rect.top() + (rect.height() - image.height()) / 2, image);
    }
    if (pressedInversion_ && header_->PressedItem() == column) {
        painter->setCompositionMode(QPainter::RasterOp_SourceXorDestination);
        painter->fillRect(rect, Qt::white);
        painter->setCompositionMode(QPainter::CompositionMode_SourceOver);
    }
}

void CListCtrlFlat::paintEvent(QPaintEvent* event)
{
    if (!showMessage_) {
        QTreeWidget::paintEvent(event);
        return;
    }
    // The message takes the place of the rows.
    QPainter painter(viewport());
    painter.fillRect(viewport()->rect(), palette().color(QPalette::Base));
    painter.setPen(palette().color(QPalette::Text));
    painter.drawText(MessageRect(), Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, message_);
}

} // namespace KELvo::ConsoleUi
