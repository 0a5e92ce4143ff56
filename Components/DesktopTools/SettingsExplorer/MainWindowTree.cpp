// The main window's tree and list: the root and single-object views, lazy expansion with
// the expanded list, the property list and its sorting, selection, context menus, the
// status text, and Copy ID and Copy Path.
#include "Components/DesktopTools/SettingsExplorer/ExplorerStrings.h"
#include "Components/DesktopTools/SettingsExplorer/ExplorerText.h"
#include "Components/DesktopTools/SettingsExplorer/MainWindow.h"
#include "Components/DesktopTools/SettingsExplorer/SortKeyedItem.h"

#include <QApplication>
#include <QClipboard>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QTreeWidget>

namespace KELvo::SettingsExplorer {

namespace {

// The text as it stands: a plain copy (fromUtf16 would drop a leading byte order mark, or
// swap every character after a reversed one, and costs a decoder pass per cell).
QString Q(std::u16string_view text) { return QStringView(text.data(), static_cast<qsizetype>(text.size())).toString(); }

// A kind's text made once: the rows of a list share it instead of copying it.
const QString& KindLabel(PropertyKind kind)
{
    static const QString labels[] = {Q(KindText(kString)), Q(KindText(kInteger)), Q(KindText(kReference)),
                                     Q(KindText(kOtherKind))};
    switch (kind) {
    case kString: return labels[0];
    case kInteger: return labels[1];
    case kReference: return labels[2];
    default: return labels[3];
    }
}

QIcon HeaderMark(const char* name) { return QIcon(QStringLiteral(":/SettingsExplorer/%1.png").arg(QLatin1String(name))); }

} // namespace

QString CMainWindow::NodeKeyOf(const QTreeWidgetItem* node)
{
    return node ? node->data(0, Qt::UserRole).toString() : QString();
}

std::u16string CMainWindow::SelectedId() const
{
    return std::u16string(NodeObjectId(NodeKeyOf(tvTreeView->currentItem()).toStdU16String()));
}

void CMainWindow::AddPlaceholder(QTreeWidgetItem* node) { node->addChild(new QTreeWidgetItem({Q(kPlaceholderText)})); }

QTreeWidgetItem* CMainWindow::AddTopNode(const QString& text, const std::u16string& id)
{
    auto* node = new CSortKeyedItem({text});
    // The key numbers the node by its place in the emptied tree: it is the first.
    node->setData(0, Qt::UserRole, Q(NodeKey(id, 1)));
    tvTreeView->addTopLevelItem(node);
    AddPlaceholder(node);
    ExpandNode(node);
    SelectNode(node);
    RefreshList();
    return node;
}

void CMainWindow::RefreshTree()
{
    tvTreeView->clear();
    counter_.Reset();
    const ObjectInfo root = session_->Root();
    AddTopNode(Q(TopNodeText(true, root.objectClass)), root.id);
}

void CMainWindow::ViewObjectTree(const std::u16string& id)
{
    const ObjectInfo object = session_->Object(id);
    tvTreeView->clear();
    AddTopNode(Q(TopNodeText(false, object.objectClass)), object.id);
}

void CMainWindow::ShowObject(const QString& id)
{
    try {
        ViewObjectTree(id.toStdU16String());
    } catch (const Platform::ComError& error) {
        ReportFailure(error);
    }
}

void CMainWindow::ExpandNode(QTreeWidgetItem* node)
{
    OnExpanded(node);
    node->setExpanded(true);
}

void CMainWindow::OnExpanded(QTreeWidgetItem* node)
{
    if (node->childCount() == 0 || node->child(0)->text(0) != Q(kPlaceholderText)) return;
    try {
        delete node->takeChild(0);
        EnumSubObjects(std::u16string(NodeObjectId(NodeKeyOf(node).toStdU16String())), node);
    } catch (const Platform::ComError& error) {
        ReportFailure(error);
    }
}

void CMainWindow::EnumSubObjects(const std::u16string& id, QTreeWidgetItem* node)
{
    // The children are made in the walk's order, which decides where a listed object is
    // expanded, and handed to the tree together: one sort instead of one per child. Nodes
    // can be expanded only once they are in the tree, so that waits for the outermost walk.
    ++walkDepth_;
    QList<QTreeWidgetItem*> children;
    try {
        for (const ReferenceRow& ref : session_->References(id)) children.push_back(MakeObjectNode(ref.name, ref.object));
    } catch (...) {
        qDeleteAll(children);
        if (--walkDepth_ == 0) toExpand_.clear();
        throw;
    }
    InsertSorted(node, std::move(children));
    if (--walkDepth_ > 0) return;
    const auto expand = std::move(toExpand_);
    toExpand_.clear();
    for (QTreeWidgetItem* item : expand) item->setExpanded(true);
}

QTreeWidgetItem* CMainWindow::MakeObjectNode(const std::u16string& name, const ObjectInfo& object)
{
    auto* node = new CSortKeyedItem({Q(NodeText(name, object.objectClass))});
    node->setData(0, Qt::UserRole, Q(NodeKey(object.id, counter_.Next())));
    switch (expanded_.Take(object.id)) {
    case CExpandedList::Lookup::NotListed:
        AddPlaceholder(node);
        break;
    case CExpandedList::Lookup::AlreadyUsed:
        break;
    case CExpandedList::Lookup::Expand:
        toExpand_.push_back(node);
        EnumSubObjects(object.id, node);
        break;
    }
    return node;
}

void CMainWindow::AddSubNode(QTreeWidgetItem* parent, const QString& name, const QString& objectClass,
                             const QString& id)
{
    delete ChildByName(parent, name);
    auto* node = new CSortKeyedItem({Q(NodeText(name.toStdU16String(), objectClass.toStdU16String()))});
    node->setData(0, Qt::UserRole, Q(NodeKey(id.toStdU16String(), counter_.Next())));
    InsertSorted(parent, {node});
    AddPlaceholder(node);
}

QTreeWidgetItem* CMainWindow::ChildByName(QTreeWidgetItem* node, const QString& name)
{
    std::vector<std::u16string> texts;
    for (int i = 0; i < node->childCount(); ++i) texts.push_back(node->child(i)->text(0).toStdU16String());
    const std::size_t index = ChildIndexByName(texts, name.toStdU16String());
    return index ? node->child(static_cast<int>(index - 1)) : nullptr;
}

QString CMainWindow::NodePathOf(const QTreeWidgetItem* node)
{
    std::vector<std::u16string> texts;
    for (; node; node = node->parent()) texts.push_back(node->text(0).toStdU16String());
    return Q(NodePath(texts));
}

void CMainWindow::SaveExpandedNodes()
{
    expanded_.Begin();
    if (tvTreeView->topLevelItemCount() > 0) CollectExpandedNodes(tvTreeView->topLevelItem(0));
}

void CMainWindow::CollectExpandedNodes(QTreeWidgetItem* node)
{
    for (int i = 0; i < node->childCount(); ++i) {
        QTreeWidgetItem* child = node->child(i);
        if (child->isExpanded() && expanded_.Record(NodeKeyOf(child).toStdU16String())) CollectExpandedNodes(child);
    }
}

void CMainWindow::SelectNode(QTreeWidgetItem* node)
{
    selecting_ = true;
    tvTreeView->setCurrentItem(node);
    selecting_ = false;
    UpdateStatus();
}

void CMainWindow::RefreshList()
{
    const QTreeWidgetItem* node = tvTreeView->currentItem();
    if (!node) return;
    const std::vector<PropertyRow> rows = session_->Properties(NodeObjectId(NodeKeyOf(node).toStdU16String()));
    // The view's own sorting is left off, as it starts, the rows going in sorted: turning
    // it off again would also make the headers ignore the mouse.
    //
    // The rows shown before are given the new texts, out of the view, rather than freed
    // and made again, text buffers and all: clicking through the tree refills the list.
    QList<QTreeWidgetItem*> spare = lvListView->invisibleRootItem()->takeChildren();
    lvListView->clear();
    QList<QTreeWidgetItem*> items;
    items.reserve(static_cast<qsizetype>(rows.size()));
    qsizetype used = 0;
    for (const PropertyRow& row : rows) {
        QTreeWidgetItem* item = used < spare.size() ? spare.at(used) : nullptr;
        if (item && item->type() == CSortKeyedItem::kType && item->childCount() == 0) {
            auto* keyed = static_cast<CSortKeyedItem*>(item);
            keyed->Retext(0, QStringView(row.name.data(), static_cast<qsizetype>(row.name.size())));
            keyed->Retext(1, KindLabel(row.kind));
            keyed->Retext(2, QStringView(row.value.data(), static_cast<qsizetype>(row.value.size())));
            ++used;
        } else {
            item = new CSortKeyedItem({Q(row.name), KindLabel(row.kind), Q(row.value)});
        }
        items.push_back(item);
    }
    qDeleteAll(spare.begin() + used, spare.end());
    // The rows go in already sorted, as the view's sorting would order them.
    const Qt::SortOrder order = sortDescending_ ? Qt::DescendingOrder : Qt::AscendingOrder;
    SortRows(items, sortKey_, order);
    lvListView->header()->setSortIndicator(sortKey_, order);
    lvListView->addTopLevelItems(items);
}

void CMainWindow::OnNodeClicked()
{
    try {
        RefreshList();
    } catch (const Platform::ComError& error) {
        ReportFailure(error);
    }
    UpdateStatus();
}

void CMainWindow::UpdateStatus()
{
    const QTreeWidgetItem* node = tvTreeView->currentItem();
    if (!node) return;
    statusText->setText(Q(NodeObjectId(NodeKeyOf(node).toStdU16String())) + QStringLiteral(" - ") + NodePathOf(node));
}

void CMainWindow::OnTreeMenu(const QPoint& at)
{
    QTreeWidgetItem* hit = tvTreeView->itemAt(at);
    if (hit && hit != tvTreeView->currentItem()) {
        SelectNode(hit);
        OnNodeClicked();
    }
    mnuTree->popup(tvTreeView->viewport()->mapToGlobal(at));
}

void CMainWindow::OnListMenu(const QPoint& at)
{
    if (QTreeWidgetItem* hit = lvListView->itemAt(at)) lvListView->setCurrentItem(hit);
    mnuList->popup(lvListView->viewport()->mapToGlobal(at));
}

void CMainWindow::OnHeaderClicked(int column)
{
    if (column == sortKey_) {
        sortDescending_ = !sortDescending_;
    } else {
        sortKey_ = column;
        sortDescending_ = false;
    }
    ShowSortMarks();
    lvListView->sortItems(sortKey_, sortDescending_ ? Qt::DescendingOrder : Qt::AscendingOrder);
}

void CMainWindow::ShowSortMarks()
{
    QTreeWidgetItem* header = lvListView->headerItem();
    for (int column = 0; column < 3; ++column)
        header->setIcon(column, HeaderMark(column != sortKey_ ? "null" : sortDescending_ ? "down" : "up"));
    // Which mark a header carries, for those who cannot see it.
    for (int column = 0; column < 3; ++column)
        header->setData(column, Qt::UserRole, column != sortKey_ ? 1 : sortDescending_ ? 3 : 2);
}

void CMainWindow::CopyId()
{
    const QTreeWidgetItem* node = tvTreeView->currentItem();
    if (!node) return;
    QApplication::clipboard()->clear();
    QApplication::clipboard()->setText(Q(NodeObjectId(NodeKeyOf(node).toStdU16String())));
}

void CMainWindow::CopyPath()
{
    const QTreeWidgetItem* node = tvTreeView->currentItem();
    if (!node) return;
    QApplication::clipboard()->clear();
    QApplication::clipboard()->setText(NodePathOf(node));
}

} // namespace KELvo::SettingsExplorer
