/*
 * Draws one view of a console host and passes what the administrator does back to that host.
 * Changes arrive as the host's TreeChanged and ViewChanged signals, which Schedule turns into a
 * queued Redraw, and that rebuilds the tree and the result pane from the host's model. Clicks,
 * selections, menus and toolbar buttons call straight into the host with the view's index. Since
 * filling the widgets raises the same Qt signals as a user's click, drawing_ is set while drawing
 * and the selection and expansion handlers return early on it. Several windows can share one host,
 * each with its own view index.
 */
#include "Platform/Ui/Console/ConsoleWindow.h"

#include "Platform/Com/TaskMemory.h"
#include "Platform/Ui/Console/AddSnapinDialog.h"
#include "Platform/Ui/Console/ConsoleTexts.h"
#include "Platform/Ui/Console/ResultModel.h"
#include "Platform/Ui/Console/StatusText.h"
#include "Platform/Ui/Prompter.h"

#include <QAction>
#include <QApplication>
#include <QCoreApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QProgressBar>
#include <QPushButton>
#include <QSplitter>
#include <QStackedWidget>
#include <QStatusBar>
#include <QStyle>
#include <QToolBar>
#include <QTreeView>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>
#include <QVBoxLayout>

namespace Platform::Ui {

namespace {

// The data role under which a tree item keeps its HSCOPEITEM, in column 0. It is stored as
// qlonglong and must be read back as qlonglong, as the selection, expansion and refresh code does.
constexpr int kHandleRole = Qt::UserRole + 1;

QString Q(const std::u16string& s) { return QString::fromStdU16String(s); }

// The style's picture for a message view's icon; none for Icon_None.
QIcon MessageViewIcon(IconIdentifier icon)
{
    // A value outside these four yields a null icon, which RefreshView takes as the sign to hide
    // the icon label.
    switch (icon) {
    case Icon_Error: return QApplication::style()->standardIcon(QStyle::SP_MessageBoxCritical);
    case Icon_Warning: return QApplication::style()->standardIcon(QStyle::SP_MessageBoxWarning);
    case Icon_Information: return QApplication::style()->standardIcon(QStyle::SP_MessageBoxInformation);
    case Icon_Question: return QApplication::style()->standardIcon(QStyle::SP_MessageBoxQuestion);
    default: return {};
    }
}

} // namespace

// Builds the widgets first, then connects them, then draws once. The result pane is a stack of
// three pages (inserted rows, owner data, message view), and RefreshView chooses the page to show.
// The host is held by reference, so it must outlive the window.
CConsoleWindow::CConsoleWindow(CConsoleHost& host, int view, QWidget* parent)
    : QMainWindow(parent), host_(host), view_(view)
{
    setWindowTitle(ConsoleText(IDS_CONSOLE_ROOT));
    auto* splitter = new QSplitter(this);
    tree_ = new QTreeWidget(splitter);
    tree_->setHeaderHidden(true);
    tree_->setContextMenuPolicy(Qt::CustomContextMenu);

    auto* right = new QWidget(splitter);
    auto* rightLayout = new QVBoxLayout(right);
    rightLayout->setContentsMargins(0, 0, 0, 0);
    description_ = new QLabel(right);
    description_->setObjectName("description");
    rightLayout->addWidget(description_);
    pane_ = new QStackedWidget(right);
    list_ = new QTreeView(pane_);
    list_->setRootIsDecorated(false);
    list_->setUniformRowHeights(true);
    list_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    list_->setSelectionBehavior(QAbstractItemView::SelectRows);
    list_->setContextMenuPolicy(Qt::CustomContextMenu);
    list_->header()->setSectionsClickable(true);
    // Both lists have a model of their own over the same host view; RefreshView reloads just the
    // one whose page it shows.
    listModel_ = new CResultModel(host_, view_, list_);
    list_->setModel(listModel_);
    pane_->addWidget(list_);
    virtualList_ = new QTreeView(pane_);
    virtualList_->setRootIsDecorated(false);
    virtualList_->setUniformRowHeights(true);
    virtualList_->setSelectionMode(QAbstractItemView::SingleSelection);
    virtualList_->header()->setSectionsClickable(true);
    virtualModel_ = new CResultModel(host_, view_, virtualList_);
    virtualList_->setModel(virtualModel_);
    pane_->addWidget(virtualList_);
    message_ = new QWidget(pane_);
    auto* messageLayout = new QVBoxLayout(message_);
    auto* titleRow = new QHBoxLayout;
    messageTitle_ = new QLabel(message_);
    messageIcon_ = new QLabel(message_);
    messageIcon_->setObjectName("messageIcon");
    QFont bold = messageTitle_->font();
    bold.setBold(true);
    messageTitle_->setFont(bold);
    messageBody_ = new QLabel(message_);
    messageBody_->setWordWrap(true);
    titleRow->addWidget(messageIcon_);
    titleRow->addWidget(messageTitle_, 1);
    messageLayout->addLayout(titleRow);
    messageLayout->addWidget(messageBody_);
    messageLayout->addStretch();
    pane_->addWidget(message_);
    rightLayout->addWidget(pane_);
    splitter->setStretchFactor(1, 3);
    setCentralWidget(splitter);

    AddMenus();
    toolbar_ = addToolBar(ConsoleText(IDS_SNAPIN_TOOLBAR));
    status_ = new QLabel(this);
    progress_ = new QProgressBar(this);
    progress_->setRange(0, 100);
    progress_->setMaximumWidth(160);
    right_ = new QLabel(this);
    statusBar()->addWidget(status_, 1);
    statusBar()->addPermanentWidget(progress_);
    statusBar()->addPermanentWidget(right_);
    auto* cancel = new QPushButton(ConsoleText(IDS_CANCEL), this);
    cancel->setObjectName("cancelProgress");
    statusBar()->addPermanentWidget(cancel);
    // The button takes the same path as the Escape key in keyPressEvent.
    connect(cancel, &QPushButton::clicked, this, [] { PressEscape(); });

    connect(tree_, &QTreeWidget::itemSelectionChanged, this, [this] { OnScopeSelected(); });
    // RefreshTree also expands items while it restores the tree. Without the drawing_ test, each
    // of those would ask the host to expand a node that is expanded already.
    connect(tree_, &QTreeWidget::itemExpanded, this, [this](QTreeWidgetItem* item) {
        if (drawing_) return;
        host_.ExpandNode(item->data(0, kHandleRole).value<qlonglong>());
    });
    // This must come after setModel, which gives the list a new selection model; a connection made
    // earlier would not reach it.
    connect(list_->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] { OnRowsSelected(); });
    // The header supplies just the column and the direction of its sort indicator. The sorting is
    // asked of the host, and the view does not reorder rows itself.
    connect(list_->header(), &QHeaderView::sectionClicked, this, [this](int column) {
        host_.SortColumn(view_, column, list_->header()->sortIndicatorOrder() == Qt::DescendingOrder);
    });
    connect(virtualList_->header(), &QHeaderView::sectionClicked, this, [this](int column) {
        host_.SortColumn(view_, column, virtualList_->header()->sortIndicatorOrder() == Qt::DescendingOrder);
    });
    connect(tree_, &QWidget::customContextMenuRequested, this, [this](const QPoint& p) { OnContextMenu(p, false); });
    connect(list_, &QWidget::customContextMenuRequested, this, [this](const QPoint& p) { OnContextMenu(p, true); });
    connect(list_, &QAbstractItemView::doubleClicked, this, [this](const QModelIndex& index) {
        CConsoleView& v = host_.View(view_);
        host_.RunVerb(view_, index.row(), v.DefaultVerb());
    });
    // A snap-in inserts rows one by one: the window draws once they are in, on the next turn
    // of the event loop, rather than once per row.
    connect(&host_, &CConsoleHost::TreeChanged, this, [this] { Schedule(treePending_); });
    // The host announces changes of each of its views by index; those of other windows' views are
    // ignored here.
    connect(&host_, &CConsoleHost::ViewChanged, this, [this](int v) {
        if (v == view_) Schedule(viewPending_);
    });
    // The first drawing is done directly, so the window has its content before any change is
    // announced.
    RefreshTree();
    RefreshView();
}

// Queues a Redraw unless one is already pending for this flag. The flag belongs to the caller,
// treePending_ or viewPending_, so 500 view changes in one turn of the event loop queue one call.
// When both the tree and the view change, two calls are queued: the first draws both and the
// second finds both flags false and does nothing.
void CConsoleWindow::Schedule(bool& pending)
{
    if (pending) return;
    pending = true;
    QMetaObject::invokeMethod(this, [this] { Redraw(); }, Qt::QueuedConnection);
}

void CConsoleWindow::Redraw()
{
    // The flags are taken and cleared before drawing. A change that arrives during the drawing
    // then sets its flag again and queues another Redraw, instead of being lost.
    const bool tree = std::exchange(treePending_, false);
    const bool view = std::exchange(viewPending_, false);
    if (tree) RefreshTree();
    // A rebuilt tree has new items, so the view is drawn too: its pass marks the selected node in
    // them again.
    if (tree || view) RefreshView();
}

// Adds the items for the given nodes and, by recursion, for their descendants. A null parent puts
// them at the top level of the tree. An id for which the host has no node is skipped along with
// whatever lies below it.
void CConsoleWindow::AddChildren(QTreeWidgetItem* parent, const std::vector<HSCOPEITEM>& children)
{
    for (HSCOPEITEM id : children) {
        const ScopeNode* node = host_.Node(id);
        if (!node) continue;
        auto* item = parent ? new QTreeWidgetItem(parent) : new QTreeWidgetItem(tree_);
        item->setText(0, Q(host_.NodeName(id)));
        if (const QImage image = host_.NodeImage(id); !image.isNull()) item->setIcon(0, QIcon(QPixmap::fromImage(image)));
        item->setData(0, kHandleRole, static_cast<qlonglong>(id));
        // A node that reports children but has not been expanded yet has no child items to show.
        // The forced indicator lets the administrator open it, and the itemExpanded handler then
        // asks the host to expand it.
        if (!node->expanded && node->data.cChildren > 0)
            item->setChildIndicatorPolicy(QTreeWidgetItem::ShowIndicator);
        // The children go in before the item is expanded, so that there is something to open.
        AddChildren(item, node->children);
        if (node->expanded) item->setExpanded(true);
        if (id == host_.View(view_).Selected()) item->setSelected(true);
    }
}

// Throws away every tree item and builds the tree anew, so no QTreeWidgetItem pointer may be kept
// across a call. Expansion and selection survive because they are read from the host, not from the
// old items.
void CConsoleWindow::RefreshTree()
{
    // Clearing and refilling raise selection and expansion signals; this keeps them from reaching
    // the host as the administrator's actions.
    drawing_ = true;
    tree_->clear();
    AddChildren(nullptr, host_.RootNodes());
    drawing_ = false;
}

// Draws everything that depends on the view: description, status bar, result page, selected tree
// node and toolbar. A message view takes precedence over the lists, and owner data over inserted
// rows. drawing_ stays set to the end because both the row selection and the tree selection are
// changed on the way.
void CConsoleWindow::RefreshView()
{
    drawing_ = true;
    CConsoleView& v = host_.View(view_);
    description_->setText(Q(v.DescriptionText()));
    description_->setVisible(!v.DescriptionText().empty());
    const StatusText status = ParseStatusText(Q(v.StatusText()));
    status_->setText(status.text);
    // A negative percent means that no progress is reported: the bar and the Cancel button are
    // hidden. Zero counts as progress, so 0 shows an empty bar.
    progress_->setVisible(status.percent >= 0);
    if (status.percent >= 0) progress_->setValue(status.percent);
    right_->setText(status.right);
    statusBar()->findChild<QPushButton*>("cancelProgress")->setVisible(status.percent >= 0);

    if (v.ShowsMessageView()) {
        messageTitle_->setText(Q(v.MessageView().title));
        const QIcon icon = MessageViewIcon(v.MessageView().icon);
        messageIcon_->setPixmap(icon.isNull() ? QPixmap() : icon.pixmap(32, 32));
        messageIcon_->setVisible(!icon.isNull());
        messageBody_->setText(Q(v.MessageView().body));
        pane_->setCurrentWidget(message_);
    } else if (v.OwnerData()) {
        virtualModel_->Reload();
        // Only positive widths are applied; a column with a width of zero or less keeps the width
        // the list gave it.
        for (int c = 0; c < static_cast<int>(v.Columns().size()); ++c)
            if (v.Columns()[static_cast<std::size_t>(c)].width > 0)
                virtualList_->setColumnWidth(c, v.Columns()[static_cast<std::size_t>(c)].width);
        pane_->setCurrentWidget(virtualList_);
    } else {
        pane_->setCurrentWidget(list_);
        listModel_->Reload();
        for (int c = 0; c < static_cast<int>(v.Columns().size()); ++c)
            if (v.Columns()[static_cast<std::size_t>(c)].width > 0)
                list_->setColumnWidth(c, v.Columns()[static_cast<std::size_t>(c)].width);
        // The selected rows are collected first and applied in one step that replaces the old
        // selection. Each range runs from column 0 to the last column, because selectedRows, which
        // OnRowsSelected uses, counts a row only when all its columns are selected.
        QItemSelection selected;
        for (int i = 0; i < static_cast<int>(v.Rows().size()); ++i)
            if (v.Rows()[static_cast<std::size_t>(i)].data.nState & LVIS_SELECTED)
                selected.select(listModel_->index(i, 0), listModel_->index(i, listModel_->columnCount() - 1));
        list_->selectionModel()->select(selected, QItemSelectionModel::ClearAndSelect);
    }

    // The tree shows the node this view shows, however it was selected.
    for (QTreeWidgetItemIterator it(tree_); *it; ++it)
        (*it)->setSelected((*it)->data(0, kHandleRole).value<qlonglong>() == v.Selected());

    toolbar_->clear();
    for (const ToolbarButton& b : v.ToolbarButtons()) {
        if (b.type & TBSTYLE_SEP) {
            toolbar_->addSeparator();
            continue;
        }
        // A button without text is labelled with its tooltip.
        QAction* action = toolbar_->addAction(b.text.empty() ? Q(b.tooltip) : Q(b.text));
        // The command number serves as the object name, so an action can be found by it: command
        // 42 is named "42".
        action->setObjectName(QString::number(b.command));
        action->setToolTip(Q(b.tooltip));
        action->setEnabled(b.state & TBSTATE_ENABLED);
        action->setVisible(!(b.state & TBSTATE_HIDDEN));
        // The command is copied for the handler, because b refers to the view's button list and is
        // valid only in this pass.
        const int command = b.command;
        connect(action, &QAction::triggered, this, [this, command] { host_.ClickToolbarButton(view_, command); });
    }
    toolbar_->setVisible(!v.ToolbarButtons().empty());
    drawing_ = false;
}

// Tells the host which node the administrator chose. An empty selection is not passed on, so the
// view keeps its node.
void CConsoleWindow::OnScopeSelected()
{
    if (drawing_) return;
    const auto selected = tree_->selectedItems();
    if (selected.isEmpty()) return;
    host_.SelectNode(view_, selected.front()->data(0, kHandleRole).value<qlonglong>());
}

void CConsoleWindow::OnRowsSelected()
{
    if (drawing_) return;
    std::vector<int> rows;
    for (const QModelIndex& index : list_->selectionModel()->selectedRows()) rows.push_back(index.row());
    // The selection model gives no promise of list order: clicking row 5 and then adding row 2 may
    // give 5, 2. The host receives 2, 5.
    std::sort(rows.begin(), rows.end());
    if (!rows.empty()) host_.SelectRows(view_, rows);
}

void CConsoleWindow::AddMenus()
{
    QMenu* file = menuBar()->addMenu(ConsoleText(IDS_MENU_FILE));
    file->addAction(ConsoleText(IDS_MENU_OPEN), this, [this] { OpenDocument(); });
    file->addAction(ConsoleText(IDS_MENU_SAVE), this, [this] { SaveDocument(false); });
    file->addAction(ConsoleText(IDS_MENU_SAVE_AS), this, [this] { SaveDocument(true); });
    file->addSeparator();
    file->addAction(ConsoleText(IDS_MENU_ADD_SNAPIN), this, [this] { AddSnapinThroughDialog(host_, this); });
    QMenu* window = menuBar()->addMenu(ConsoleText(IDS_MENU_WINDOW));
    window->addAction(ConsoleText(IDS_MENU_NEW_WINDOW), this, [this] {
        // The new window shares this host but has a view of its own, so its selection and columns
        // are separate. It has no parent and deletes itself when closed.
        auto* other = new CConsoleWindow(host_, host_.NewView());
        other->setAttribute(Qt::WA_DeleteOnClose);
        other->SetDocumentPath(documentPath_);
        other->show();
    });
    QMenu* help = menuBar()->addMenu(ConsoleText(IDS_MENU_HELP));
    help->addAction(ConsoleText(IDS_MENU_HELP_TOPICS), this, [this] { ShowHelp(); });
}

// Opens the chosen document here while the console has no snap-ins, otherwise in a new host and
// window. An empty path means that nothing was chosen. The path is remembered only after the host
// opened the document.
void CConsoleWindow::OpenDocument()
{
    const QString path = Prompter().ChooseOpenFile(this, ConsoleText(IDS_OPEN_DOCUMENT), ConsoleText(IDS_DOCUMENT_FILTER), documentPath_);
    if (path.isEmpty()) return;
    if (host_.SnapinCount() == 0) {
        if (SUCCEEDED(host_.OpenDocument(path))) documentPath_ = path;
        return;
    }
    // A document opens into a console of its own, beside this one.
    auto* host = new CConsoleHost(QCoreApplication::instance());
    auto* other = new CConsoleWindow(*host, 0);
    other->setAttribute(Qt::WA_DeleteOnClose);
    connect(other, &QObject::destroyed, host, &QObject::deleteLater);
    host->SetMainWindow(other);
    if (FAILED(host->OpenDocument(path))) {
        // Deleting the window emits destroyed, which schedules the deletion of the new host as
        // well, so the failure needs no further cleanup.
        delete other;
        return;
    }
    other->SetDocumentPath(path);
    other->show();
}

// Save passes false and asks for a path only when none is known; Save As passes true and asks
// every time. A failed save leaves documentPath_ as it was, so the next Save still goes to the old
// document.
void CConsoleWindow::SaveDocument(bool choose)
{
    QString path = documentPath_;
    if (choose || path.isEmpty())
        path = Prompter().ChooseSaveFile(this, ConsoleText(IDS_SAVE_DOCUMENT), ConsoleText(IDS_DOCUMENT_FILTER), documentPath_);
    if (path.isEmpty()) return;
    if (SUCCEEDED(host_.SaveDocument(path))) documentPath_ = path;
}

void CConsoleWindow::ShowHelp()
{
    // The help of the snap-in that owns the selected node: its folder of HTML topics.
    const ScopeNode* node = host_.Node(host_.View(view_).Selected());
    ComPtr<ISnapinHelp> snapinHelp;
    LPOLESTR folder = nullptr;
    // The order of the tests matters: the node must exist, have a snap-in and that snap-in must be
    // live before its component data is asked for. If any step fails, the message below is shown
    // instead.
    if (node && node->snapin >= 0 && host_.SnapinLive(node->snapin) &&
        SUCCEEDED(host_.ComponentData(node->snapin)->QueryInterface(IID_ISnapinHelp, snapinHelp.PutVoid())) &&
        SUCCEEDED(snapinHelp->GetHelpTopic(&folder)) && folder) {
        // The file name is appended as it is, so the folder must end with its separator: "help/"
        // gives "help/index.htm". The text is copied before the snap-in's memory is freed.
        const std::u16string topic = std::u16string(folder) + u"index.htm";
        CoTaskMemFree(folder);
        host_.ShowHelpTopic(topic);
        return;
    }
    Prompter().ShowMessage(this, ConsoleText(IDS_NO_HELP), ConsoleText(IDS_CONSOLE), MessageIcon::Information);
}

// Shows the menu of a result row, or of the scope node when result is false. Row -1 stands for the
// scope node in the calls to the host. A click on the empty part of the list opens no menu.
void CConsoleWindow::OnContextMenu(const QPoint& at, bool result)
{
    int row = -1;
    if (result) {
        const QModelIndex index = list_->indexAt(at);
        if (!index.isValid()) return;
        row = index.row();
    }
    const auto entries = host_.ContextMenu(view_, row);
    QMenu menu(this);
    long point = 0;
    for (const MenuEntry& e : entries) {
        // A separator goes wherever the insertion point changes, but never at the top: entries at
        // points 1, 1, 2 give two entries, a line and the third.
        if (!menu.isEmpty() && e.insertionPoint != point) menu.addSeparator();
        point = e.insertionPoint;
        // Qt takes a single & as the mark of a shortcut letter, so it is doubled to be shown:
        // "R&D" becomes "R&&D".
        QAction* action = menu.addAction(Q(e.name).replace(QLatin1Char('&'), QLatin1String("&&")));
        action->setStatusTip(Q(e.statusText));
        action->setEnabled(!(e.flags & (MF_GRAYED | MF_DISABLED)));
        action->setCheckable(e.flags & MF_CHECKED);
        action->setChecked(e.flags & MF_CHECKED);
        connect(action, &QAction::triggered, this, [this, row, e] { host_.RunMenuCommand(view_, row, e); });
    }
    // The standard verbs follow the snap-in's entries, each one only while the view has it
    // enabled.
    const CConsoleView& v = host_.View(view_);
    if (v.VerbState(MMC_VERB_REFRESH, ENABLED))
        connect(menu.addAction(ConsoleText(IDS_REFRESH)), &QAction::triggered, this,
                [this, row] { host_.RunVerb(view_, row, MMC_VERB_REFRESH); });
    if (v.VerbState(MMC_VERB_DELETE, ENABLED))
        connect(menu.addAction(ConsoleText(IDS_DELETE)), &QAction::triggered, this,
                [this, row] { host_.RunVerb(view_, row, MMC_VERB_DELETE); });
    if (v.VerbState(MMC_VERB_PROPERTIES, ENABLED))
        connect(menu.addAction(ConsoleText(IDS_PROPERTIES)), &QAction::triggered, this,
                [this, row] { host_.RunVerb(view_, row, MMC_VERB_PROPERTIES); });
    // The position is relative to the viewport, not to the widget with its header, so it is mapped
    // from there. exec returns only when the menu closes, so the menu can live on the stack.
    if (!menu.isEmpty()) menu.exec((result ? list_ : tree_)->viewport()->mapToGlobal(at));
}

// Escape is acted on here and the event still goes to the base class, like every other key.
void CConsoleWindow::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Escape) PressEscape();
    QMainWindow::keyPressEvent(event);
}

// Moving, like resizing below, records the window's geometry in the host's view, which keeps it
// current without a separate query.
void CConsoleWindow::moveEvent(QMoveEvent* event)
{
    host_.View(view_).SetGeometry(geometry());
    QMainWindow::moveEvent(event);
}

void CConsoleWindow::resizeEvent(QResizeEvent* event)
{
    host_.View(view_).SetGeometry(geometry());
    QMainWindow::resizeEvent(event);
}

} // namespace Platform::Ui
