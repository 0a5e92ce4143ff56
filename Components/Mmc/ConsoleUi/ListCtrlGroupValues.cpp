#include "Components/Mmc/ConsoleUi/ListCtrlGroupValues.h"

#include "Components/Mmc/ConsoleUi/ConsoleUiImages.h"
#include "Components/Mmc/ConsoleUi/ConsoleUiStrings.h"
#include "Components/Mmc/ConsoleUi/InPlaceEditors.h"

#include <QKeyEvent>
#include <QPainter>
#include <QScrollBar>
#include <QStyledItemDelegate>

namespace KELvo::ConsoleUi {

namespace {

constexpr int kParamRole = Qt::UserRole;
constexpr int kImageRole = Qt::UserRole + 1;
constexpr int kRunRole = Qt::UserRole + 2; // a group row's first entry
constexpr int kImageWidth = 20;
constexpr int kButtonWidth = 19;

QString ToQ(const std::u16string& s) { return QString::fromStdU16String(s); }

// Draws the rows as the grid wants them: the row image at the left edge, the name 20 pixels
// right of it, read-only rows in gray, the selection in the highlight colours while the grid
// has the focus and on the button face while it has not.
class CGroupValuesDelegate final : public QStyledItemDelegate {
public:
    explicit CGroupValuesDelegate(CListCtrlGroupValues* grid) : QStyledItemDelegate(grid), grid_(grid) {}

    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        return QSize(QStyledItemDelegate::sizeHint(option, index).width(), CListCtrlGroupValues::kRowHeight);
    }

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        const int row = index.row(), column = index.column();
        const QPalette& colours = grid_->palette();
        const bool group = grid_->RowParam(row) < 0;
        const bool selected = option.state & QStyle::State_Selected;
        QColor back = colours.color(QPalette::Base), fore = colours.color(QPalette::Text);
        if (!group && grid_->IsReadOnlyRow(row)) fore = colours.color(QPalette::Disabled, QPalette::Text);
        if (selected && grid_->hasFocus()) {
            back = colours.color(QPalette::Highlight), fore = colours.color(QPalette::HighlightedText);
        } else if (selected) {
            back = colours.color(QPalette::Button), fore = colours.color(QPalette::ButtonText);
        }
        QRect cell = option.rect;
        painter->save();
        if (column == 0) {
            painter->fillRect(QRect(cell.left(), cell.top(), kImageWidth, cell.height()), colours.color(QPalette::Base));
            const QPixmap image = grid_->RowImage(grid_->RowImageIndex(row));
            if (!image.isNull()) painter->drawPixmap(cell.left(), cell.top() + (cell.height() - image.height()) / 2, image);
            cell.setLeft(cell.left() + kImageWidth);
        }
        if (column > 0 && group) {
            painter->fillRect(cell, colours.color(QPalette::Base));
            painter->restore();
            return;
        }
        painter->setClipRect(cell);
        painter->fillRect(cell, back);
        painter->setFont(grid_->font());
        painter->setPen(fore);
        const int indent = column == 0 ? 4 : 2;
        const QFontMetrics metrics(grid_->font());
        const QString text = metrics.elidedText(index.data(Qt::DisplayRole).toString(), Qt::ElideRight, cell.width() - 4);
        painter->drawText(QRect(cell.left() + indent, cell.top() + 3, cell.width() - indent, cell.height() - 3),
                          Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine, text);
        if (grid_->currentIndex().row() == row && grid_->hasFocus()) {
            QPen pen(fore, 1, Qt::DotLine);
            painter->setPen(pen);
            painter->drawRect(cell.adjusted(0, 0, -1, -1));
        }
        painter->restore();
    }

private:
    CListCtrlGroupValues* grid_;
};

} // namespace

CListCtrlGroupValues::CListCtrlGroupValues(std::unique_ptr<collection_param_accessor> collection, QWidget* parent)
    : CListCtrlFlatSortedPersistable(parent), collection_(std::move(collection)),
      entries_(EnumerateEntries(*collection_)), images_(ImageStrip(QStringLiteral(":/ConsoleUi/RowImages.png"), kImageWidth))
{
    setColumnCount(2);
    setHeaderLabels({ConsoleUiText(IDS_NAME), ConsoleUiText(IDS_VALUE)});
    setSelectionMode(QAbstractItemView::SingleSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setFrameShape(QFrame::StyledPanel);
    setItemDelegate(new CGroupValuesDelegate(this));
    SetColumnShares();
    connect(verticalScrollBar(), &QScrollBar::actionTriggered, this, [this] { CloseEditor(); });
    connect(this, &QTreeWidget::currentItemChanged, this, [this](QTreeWidgetItem* current) {
        if (current) emit RowSelected(indexOfTopLevelItem(current));
    });
}

// The entries' proxies go before the collection that owns the accessors they wrap.
CListCtrlGroupValues::~CListCtrlGroupValues()
{
    CloseEditor();
    clear();
    entries_.clear();
}

void CListCtrlGroupValues::SetColumnShares()
{
    const int width = viewport()->width();
    setColumnWidth(0, width * 60 / 100);
    setColumnWidth(1, width * 30 / 100);
}

QPixmap CListCtrlGroupValues::RowImage(int image) const
{
    return image >= 0 && static_cast<std::size_t>(image) < images_.size() ? images_[image] : QPixmap();
}

int CListCtrlGroupValues::RowParam(int row) const
{
    const QTreeWidgetItem* item = topLevelItem(row);
    return item ? item->data(0, kParamRole).toInt() : -1;
}

int CListCtrlGroupValues::RowImageIndex(int row) const
{
    const QTreeWidgetItem* item = topLevelItem(row);
    return item ? item->data(0, kImageRole).toInt() : -1;
}

bool CListCtrlGroupValues::IsReadOnlyRow(int row) const
{
    const int param = RowParam(row);
    return param >= 0 && entries_[param].proxy->read_only();
}

bool CListCtrlGroupValues::Editable(int row) const { return RowParam(row) >= 0 && !IsReadOnlyRow(row); }

void CListCtrlGroupValues::AddParamRow(int index, int at)
{
    auto* item = new QTreeWidgetItem({ToQ(entries_[index].name), ToQ(entries_[index].proxy->value_text())});
    item->setData(0, kParamRole, index);
    item->setData(0, kImageRole, kParameter);
    insertTopLevelItem(at < 0 ? topLevelItemCount() : at, item);
}

int CListCtrlGroupValues::AddGroupRow(std::size_t first)
{
    auto* item = new QTreeWidgetItem({ToQ(entries_[first].group)});
    item->setData(0, kParamRole, -1);
    item->setData(0, kImageRole, kExpanded);
    item->setData(0, kRunRole, static_cast<int>(first));
    addTopLevelItem(item);
    return topLevelItemCount() - 1;
}

void CListCtrlGroupValues::Fill()
{
    CloseEditor();
    clear();
    for (std::size_t i = 0; i < entries_.size(); ++i)
        if (entries_[i].group.empty()) AddParamRow(static_cast<int>(i), -1);
    // Each run of one group gets a group row of its own, in entry order.
    for (std::size_t i = 0; i < entries_.size();) {
        if (entries_[i].group.empty()) {
            ++i;
            continue;
        }
        AddGroupRow(i);
        for (const std::size_t first = i; i < entries_.size() && entries_[i].group == entries_[first].group; ++i)
            AddParamRow(static_cast<int>(i), -1);
    }
}

void CListCtrlGroupValues::Toggle(int row)
{
    QTreeWidgetItem* item = topLevelItem(row);
    if (!item || RowParam(row) >= 0) return;
    CloseEditor();
    if (RowImageIndex(row) == kExpanded) {
        item->setData(0, kImageRole, kCollapsed);
        Collapse(row);
    } else {
        item->setData(0, kImageRole, kExpanded);
        Expand(row);
    }
}

void CListCtrlGroupValues::Collapse(int row)
{
    const std::u16string group = topLevelItem(row)->text(0).toStdU16String();
    while (row + 1 < topLevelItemCount()) {
        const int param = RowParam(row + 1);
        if (param < 0 || entries_[param].group != group) break;
        delete takeTopLevelItem(row + 1);
    }
}

void CListCtrlGroupValues::Expand(int row)
{
    const std::size_t first = topLevelItem(row)->data(0, kRunRole).toUInt();
    int at = row + 1;
    for (std::size_t i = first; i < entries_.size() && entries_[i].group == entries_[first].group; ++i)
        AddParamRow(static_cast<int>(i), at++);
}

void CListCtrlGroupValues::RefreshValues()
{
    for (int row = 0; row < topLevelItemCount(); ++row) {
        const int param = RowParam(row);
        if (param >= 0) topLevelItem(row)->setText(1, ToQ(entries_[param].proxy->value_text()));
    }
    viewport()->update();
}

bool CListCtrlGroupValues::Commit() { return CommitEntries(entries_); }

std::u16string CListCtrlGroupValues::Description(int row) const
{
    const int param = RowParam(row);
    return param >= 0 ? entries_[param].description : std::u16string();
}

void CListCtrlGroupValues::CloseEditor()
{
    // Closed without a commit: deleting the windows ends them without their focus-loss
    // handling, so nothing is stored.
    if (!editor_) return;
    if (auto* buttoned = qobject_cast<CWndInPlaceEditButtoned*>(editor_.data())) delete buttoned->Button();
    delete editor_.data();
}

void CListCtrlGroupValues::Edit(int row, int column)
{
    QTreeWidgetItem* item = topLevelItem(row);
    if (!item) return;
    setCurrentItem(item);
    const int param = RowParam(row);
    if (param < 0 || entries_[param].proxy->read_only()) return;
    CloseEditor();
    const ParamEntry& entry = entries_[param];
    const QRect cell = visualRect(indexFromItem(item, column));
    QWidget* editor = nullptr;
    auto finished = [this](QObject* from) {
        return [this, from](quint32 value) { OnEditorFinished(from, value); };
    };
    switch (entry.kind) {
    case ParamKind::Int: {
        auto* number = new CWndInPlaceEditNumber(entry.AsInt(), row, column, viewport());
        connect(number, &CWndInPlaceEditNumber::Finished, this, finished(number));
        editor = number;
        break;
    }
    case ParamKind::String: {
        auto* text = new CWndInPlaceEditString(entry.AsString(), row, column, viewport());
        connect(text, &CWndInPlaceEditString::Finished, this, finished(text));
        editor = text;
        break;
    }
    case ParamKind::Enum: {
        auto* combo = new CWndInPlaceEditCombo(entry.AsEnum(), row, column, viewport());
        connect(combo, &CWndInPlaceEditCombo::Finished, this, finished(combo));
        editor = combo;
        break;
    }
    case ParamKind::Multistring:
    case ParamKind::Password: {
        CWndInPlaceEditButtoned* edit = nullptr;
        QPushButton* button = nullptr;
        if (entry.kind == ParamKind::Multistring) {
            edit = new CWndInPlaceEditMultistring(entry.AsMultistring(), row, column, viewport());
            auto* action = new CWndButtonAction(entry.AsMultistring(), edit, viewport());
            connect(action, &CWndButtonAction::Finished, this, finished(action));
            button = action;
        } else {
            edit = new CWndInPlaceEditPassword(entry.AsPassword(), row, column, viewport());
            auto* password = new CWndButtonPassword(entry.AsPassword(), edit, viewport());
            connect(password, &CWndButtonPassword::Finished, this, finished(password));
            button = password;
        }
        connect(edit, &CWndInPlaceEditButtoned::Finished, this, finished(edit));
        edit->SetButton(button);
        QRect editRect = cell;
        if (cell.width() >= kButtonWidth + 1) {
            editRect.setRight(cell.right() - kButtonWidth);
            button->setGeometry(cell.right() - kButtonWidth + 1, cell.top(), kButtonWidth, cell.height());
            button->show();
        } else {
            button->hide();
        }
        edit->setGeometry(editRect);
        editor = edit;
        break;
    }
    }
    if (entry.kind != ParamKind::Multistring && entry.kind != ParamKind::Password) editor->setGeometry(cell);
    editor_ = editor;
    editor->show();
    editor->setFocus();
}

void CListCtrlGroupValues::OnEditorFinished(QObject* editor, quint32 value)
{
    if (editor == editor_) editor_ = nullptr;
    if (value & kEndChanged) RefreshValues();
    if (value & (kEndTab | kEndShiftTab)) {
        const bool forward = value & kEndTab;
        const int count = topLevelItemCount();
        const int start = static_cast<int>(value >> 16);
        for (int step = 1; step < count; ++step) {
            const int row = forward ? (start + step) % count : (start - step % count + count) % count;
            if (Editable(row)) {
                Edit(row, 1);
                break;
            }
        }
    }
    emit EditorFinished(value);
}

void CListCtrlGroupValues::mousePressEvent(QMouseEvent* event)
{
    CListCtrlFlatSortedPersistable::mousePressEvent(event);
    if (event->button() != Qt::LeftButton) return;
    const QModelIndex index = indexAt(event->position().toPoint());
    if (!index.isValid()) return;
    const int row = index.row();
    if (RowParam(row) >= 0) {
        if (index.column() != 0 && Editable(row)) Edit(row, index.column());
    } else if (event->position().x() < kImageWidth) {
        Toggle(row);
    }
}

void CListCtrlGroupValues::mouseDoubleClickEvent(QMouseEvent* event)
{
    const QModelIndex index = indexAt(event->position().toPoint());
    if (!index.isValid()) return;
    if (RowParam(index.row()) < 0)
        Toggle(index.row());
    else
        Edit(index.row(), 1);
}

void CListCtrlGroupValues::keyPressEvent(QKeyEvent* event)
{
    const int row = currentIndex().isValid() ? currentIndex().row() : -1;
    const bool group = row >= 0 && RowParam(row) < 0;
    switch (event->key()) {
    case Qt::Key_Left:
        if (group && RowImageIndex(row) == kExpanded) return Toggle(row);
        break;
    case Qt::Key_Right:
        if (group && RowImageIndex(row) == kCollapsed) return Toggle(row);
        break;
    case Qt::Key_Insert:
    case Qt::Key_F2:
        if (row >= 0 && !group) Edit(row, 1);
        return;
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Space:
    case Qt::Key_Minus:
    case Qt::Key_Q:
        if (row < 0) return;
        if (group)
            Toggle(row);
        else
            Edit(row, 1);
        return;
    default: break;
    }
    CListCtrlFlatSortedPersistable::keyPressEvent(event);
}

void CListCtrlGroupValues::wheelEvent(QWheelEvent* event)
{
    CloseEditor();
    CListCtrlFlatSortedPersistable::wheelEvent(event);
}

} // namespace KELvo::ConsoleUi
