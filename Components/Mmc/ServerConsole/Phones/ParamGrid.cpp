#include "Components/Mmc/ServerConsole/Phones/ParamGrid.h"

#include "Components/Mmc/ServerConsole/Phones/ParamGridEditors.h"
#include "Components/Mmc/ServerConsole/ServerConsoleText.h"

#include <QKeyEvent>
#include <QScrollBar>

namespace KELvo::ServerConsole {

namespace {

constexpr int kParamRole = Qt::UserRole;
constexpr int kExpandedRole = Qt::UserRole + 1;
constexpr int kRunRole = Qt::UserRole + 2; // a group row's first entry

QString ToQ(const std::u16string& s) { return QString::fromStdU16String(s); }

} // namespace

CListCtrlGroupValuesEx::CListCtrlGroupValuesEx(IParamGridSource* source, bool showDefaults, QWidget* parent)
    : CListCtrlFlatSortedPersistable(parent), source_(source), showDefaults_(showDefaults)
{
    setObjectName(QString::number(kControlId));
    QStringList columns{ToQ(Text(IDS_GRID_NAME)), ToQ(Text(IDS_GRID_VALUE))};
    if (showDefaults_) columns << ToQ(Text(IDS_GRID_DEFAULT));
    setColumnCount(static_cast<int>(columns.size()));
    setHeaderLabels(columns);
    setRootIsDecorated(false);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setFrameShape(QFrame::StyledPanel);
    SetColumnShares();
    connect(verticalScrollBar(), &QScrollBar::actionTriggered, this, [this] { CloseEditor(); });
    connect(this, &QTreeWidget::currentItemChanged, this, [this](QTreeWidgetItem* current) {
        if (current) emit RowSelected(indexOfTopLevelItem(current));
    });
}

// The proxies go before the source's accessors they wrap may go.
CListCtrlGroupValuesEx::~CListCtrlGroupValuesEx()
{
    CloseEditor();
    clear();
    entries_.clear();
}

void CListCtrlGroupValuesEx::SetColumnShares()
{
    const int width = viewport()->width();
    setColumnWidth(kName, width * 50 / 100);
    setColumnWidth(kValue, width * 25 / 100);
    if (showDefaults_) setColumnWidth(kDefault, width * 20 / 100);
}

void CListCtrlGroupValuesEx::resizeEvent(QResizeEvent* event)
{
    CListCtrlFlatSortedPersistable::resizeEvent(event);
    SetColumnShares();
}

int CListCtrlGroupValuesEx::RowParam(int row) const
{
    const QTreeWidgetItem* item = topLevelItem(row);
    return item ? item->data(0, kParamRole).toInt() : -1;
}

bool CListCtrlGroupValuesEx::IsReadOnlyRow(int row) const
{
    const int param = RowParam(row);
    return param >= 0 && entries_[param].proxy->ReadOnly();
}

bool CListCtrlGroupValuesEx::Editable(int row) const { return RowParam(row) >= 0 && !IsReadOnlyRow(row); }

void CListCtrlGroupValuesEx::AddParamRow(int index, int at)
{
    auto* item = new QTreeWidgetItem({ToQ(entries_[index].name)});
    item->setData(0, kParamRole, index);
    insertTopLevelItem(at < 0 ? topLevelItemCount() : at, item);
    ShowRow(indexOfTopLevelItem(item));
}

void CListCtrlGroupValuesEx::ShowRow(int row)
{
    QTreeWidgetItem* item = topLevelItem(row);
    const int param = RowParam(row);
    if (!item || param < 0) return;
    CGridParamProxy& proxy = *entries_[param].proxy;
    item->setText(kValue, ToQ(proxy.ValueText()));
    if (showDefaults_) item->setText(kDefault, proxy.IsDefault() ? ToQ(Text(IDS_DEFAULT_MARK)) : QString());
    const QBrush text = proxy.ReadOnly() ? palette().brush(QPalette::Disabled, QPalette::Text)
                                         : palette().brush(QPalette::Active, QPalette::Text);
    for (int column = 0; column < columnCount(); ++column) item->setForeground(column, text);
}

void CListCtrlGroupValuesEx::Fill()
{
    CloseEditor();
    clear();
    entries_.clear();
    entries_ = CollectGridEntries(*source_);
    std::u16string group;
    for (std::size_t i = 0; i < entries_.size(); ++i) {
        if (entries_[i].group != group) {
            group = entries_[i].group;
            if (group.empty()) {
                AddParamRow(static_cast<int>(i), -1);
                continue;
            }
            auto* item = new QTreeWidgetItem({ToQ(group)});
            item->setData(0, kParamRole, -1);
            item->setData(0, kExpandedRole, true);
            item->setData(0, kRunRole, static_cast<int>(i));
            QFont bold = font();
            bold.setBold(true);
            item->setFont(0, bold);
            addTopLevelItem(item);
        }
        AddParamRow(static_cast<int>(i), -1);
    }
}

void CListCtrlGroupValuesEx::Toggle(int row)
{
    QTreeWidgetItem* item = topLevelItem(row);
    if (!item || RowParam(row) >= 0) return;
    CloseEditor();
    const std::u16string group = item->text(0).toStdU16String();
    if (item->data(0, kExpandedRole).toBool()) {
        item->setData(0, kExpandedRole, false);
        while (row + 1 < topLevelItemCount() && RowParam(row + 1) >= 0 &&
               entries_[RowParam(row + 1)].group == group)
            delete takeTopLevelItem(row + 1);
        return;
    }
    item->setData(0, kExpandedRole, true);
    int at = row + 1;
    for (int i = item->data(0, kRunRole).toInt(); i < static_cast<int>(entries_.size()) && entries_[i].group == group; ++i)
        AddParamRow(i, at++);
}

void CListCtrlGroupValuesEx::RefreshValues()
{
    for (int row = 0; row < topLevelItemCount(); ++row) ShowRow(row);
    viewport()->update();
}

bool CListCtrlGroupValuesEx::Commit() { return CommitGridEntries(entries_); }

std::u16string CListCtrlGroupValuesEx::Description(int row) const
{
    const int param = RowParam(row);
    return param >= 0 ? entries_[param].description : std::u16string();
}

void CListCtrlGroupValuesEx::CloseEditor()
{
    // Closed without a commit: deleting the windows skips their focus-loss handling.
    if (!editor_) return;
    if (auto* action = qobject_cast<CGridEditAction*>(editor_.data())) delete action->Button();
    delete editor_.data();
}

void CListCtrlGroupValuesEx::Edit(int row, int column)
{
    QTreeWidgetItem* item = topLevelItem(row);
    if (!item) return;
    setCurrentItem(item);
    if (!Editable(row) || column < kValue || column >= columnCount()) return;
    CloseEditor();
    const GridEntry& entry = entries_[RowParam(row)];
    const QRect cell = visualRect(indexFromItem(item, column));
    auto finished = [this](QObject* from) {
        return [this, from](quint32 value) { OnEditorFinished(from, value); };
    };
    QWidget* editor = nullptr;
    if (column == kDefault) {
        auto* list = new CGridEditDefault(entry.proxy.get(), row, column, viewport());
        connect(list, &CGridEditList::Finished, this, finished(list));
        list->setGeometry(cell);
        editor = list;
    } else {
        switch (entry.proxy->Kind()) {
        case GridParamKind::Int: {
            auto* number = new CGridEditNumber(entry.AsInt(), row, column, viewport());
            connect(number, &CGridEditLine::Finished, this, finished(number));
            editor = number;
            break;
        }
        case GridParamKind::String: {
            auto* text = new CGridEditString(entry.AsString(), row, column, viewport());
            connect(text, &CGridEditLine::Finished, this, finished(text));
            editor = text;
            break;
        }
        case GridParamKind::Enum: {
            auto* list = new CGridEditEnum(entry.AsEnum(), row, column, viewport());
            connect(list, &CGridEditList::Finished, this, finished(list));
            editor = list;
            break;
        }
        case GridParamKind::Action: {
            auto* edit = new CGridEditAction(entry.AsAction(), row, column, viewport());
            auto* button = new CGridActionButton(entry.AsAction(), edit, viewport());
            connect(edit, &CGridEditLine::Finished, this, finished(edit));
            connect(button, &CGridActionButton::Finished, this, finished(edit));
            edit->SetButton(button);
            // The button takes the rightmost pixels, or the whole of a narrow cell.
            if (cell.width() < kButtonWidth + 1) {
                button->setGeometry(cell);
                edit->setGeometry(cell.left(), cell.top(), 0, cell.height());
            } else {
                button->setGeometry(cell.right() - kButtonWidth + 1, cell.top(), kButtonWidth, cell.height());
                edit->setGeometry(cell.left(), cell.top(), cell.width() - kButtonWidth, cell.height());
            }
            button->show();
            editor = edit;
            break;
        }
        }
        if (entry.proxy->Kind() != GridParamKind::Action) editor->setGeometry(cell);
    }
    editor_ = editor;
    editor->show();
    editor->setFocus();
    if (auto* line = qobject_cast<CGridEditLine*>(editor)) line->MarkCreated();
    if (auto* list = qobject_cast<CGridEditList*>(editor)) list->MarkCreated();
}

void CListCtrlGroupValuesEx::OnEditorFinished(QObject* editor, quint32 value)
{
    if (value & ConsoleUi::kEndChanged) RefreshValues();
    // A choice in a list: the list stays open and the holder hears nothing yet.
    if (value & kEndSelect) return;
    if (editor == editor_) editor_ = nullptr;
    if (value & (ConsoleUi::kEndTab | ConsoleUi::kEndShiftTab)) {
        const bool forward = value & ConsoleUi::kEndTab;
        const int count = topLevelItemCount();
        const int start = static_cast<int>(value >> 16);
        for (int step = 1; step < count; ++step) {
            const int row = forward ? (start + step) % count : ((start - step) % count + count) % count;
            if (Editable(row)) {
                Edit(row, kValue);
                break;
            }
        }
    }
    emit EditorFinished(value);
}

void CListCtrlGroupValuesEx::mousePressEvent(QMouseEvent* event)
{
    CListCtrlFlatSortedPersistable::mousePressEvent(event);
    if (event->button() != Qt::LeftButton) return;
    const QModelIndex index = indexAt(event->position().toPoint());
    if (!index.isValid()) return;
    if (RowParam(index.row()) >= 0 && index.column() != kName) Edit(index.row(), index.column());
}

void CListCtrlGroupValuesEx::mouseDoubleClickEvent(QMouseEvent* event)
{
    const QModelIndex index = indexAt(event->position().toPoint());
    if (!index.isValid()) return;
    if (RowParam(index.row()) < 0)
        Toggle(index.row());
    else
        Edit(index.row(), kValue);
}

void CListCtrlGroupValuesEx::keyPressEvent(QKeyEvent* event)
{
    const int row = currentIndex().isValid() ? currentIndex().row() : -1;
    const bool group = row >= 0 && RowParam(row) < 0;
    switch (event->key()) {
    case Qt::Key_Left:
    case Qt::Key_Right:
        if (group && topLevelItem(row)->data(0, kExpandedRole).toBool() == (event->key() == Qt::Key_Left))
            return Toggle(row);
        break;
    case Qt::Key_F2:
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Space:
        if (row < 0) return;
        if (group)
            Toggle(row);
        else
            Edit(row, kValue);
        return;
    default: break;
    }
    CListCtrlFlatSortedPersistable::keyPressEvent(event);
}

} // namespace KELvo::ServerConsole
