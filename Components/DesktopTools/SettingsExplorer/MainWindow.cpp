// The main window's frame: controls, menus, layout and splitter, the settings kept between
// runs, the load, the exit and the commit notifications.
#include "Components/DesktopTools/SettingsExplorer/MainWindow.h"

#include "Components/DesktopTools/SettingsExplorer/ExplorerStrings.h"
#include "Components/DesktopTools/SettingsExplorer/ExplorerText.h"
#include "Components/DesktopTools/SettingsExplorer/PlainTextDelegate.h"
#include "Components/DesktopTools/SettingsExplorer/RefreshPrompt.h"
#include "Components/DesktopTools/SettingsExplorer/SplitterHandle.h"
#include "Platform/Ui/Prompter.h"

#include <QCloseEvent>
#include <QDateTime>
#include <QHeaderView>
#include <QLabel>
#include <QLocale>
#include <QMenuBar>
#include <QStatusBar>
#include <QTimer>
#include <QTreeWidget>

#include <cmath>

// The pictures are compiled into the windows' static library, whose resources a program
// linking it registers only when asked.
static void InitExplorerResources() { Q_INIT_RESOURCE(SettingsExplorer); }

namespace KELvo::SettingsExplorer {

using Platform::Ui::MessageButtons;
using Platform::Ui::MessageIcon;
using Platform::Ui::PixelsToTwips;
using Platform::Ui::Prompter;
using Platform::Ui::TwipsToPixels;

namespace {

// Settings are numbers as text in the user's locale, without digit grouping.
QLocale NumberLocale()
{
    QLocale locale;
    locale.setNumberOptions(QLocale::OmitGroupSeparator);
    return locale;
}

QString SingleText(double value)
{
    return NumberLocale().toString(static_cast<double>(static_cast<float>(value)), 'g', 7);
}

// A stored number; a text that is not one fails the load.
double ReadNumber(const Platform::Ui::CToolSettings& settings, const char* name, double fallback)
{
    const QString text = settings.Get(QString::fromLatin1(name), SingleText(fallback));
    bool ok = false;
    const double value = NumberLocale().toDouble(text, &ok);
    if (!ok) throw Platform::ComError(Platform::DISP_E_TYPEMISMATCH);
    return value;
}

} // namespace

CMainWindow::CMainWindow() : settings_(QStringLiteral("SettingsExplorer"), QStringLiteral("Settings"))
{
    InitExplorerResources();
    setObjectName(QStringLiteral("frmMain"));
    setWindowTitle(AppTitle());
    setWindowIcon(QIcon(QStringLiteral(":/SettingsExplorer/icon.png")));
    // The store's events arrive on its threads: the identifiers are copied there and the
    // prompt made on this window's thread, so no store call ever waits for the user.
    session_ = std::make_unique<CExplorerSession>([window = QPointer<CMainWindow>(this)](ChangeLists lists) {
        QMetaObject::invokeMethod(
            window.data(), [window, lists = std::move(lists)]() mutable {
                if (window) window->OnBeforeCommit(std::move(lists));
            },
            Qt::QueuedConnection);
    });
    BuildControls();
    BuildMenus();
    SizeClient(this, 9330, 6240);
    move(TwipsToPixels(2280), TwipsToPixels(2520));
}

CMainWindow::~CMainWindow() { session_.reset(); }

void CMainWindow::BuildControls()
{
    auto* client = new QWidget(this);
    setCentralWidget(client);

    picSplitter = new QWidget(client);
    picSplitter->setObjectName(QStringLiteral("picSplitter"));
    picSplitter->setAutoFillBackground(true);
    QPalette grey = picSplitter->palette();
    grey.setColor(QPalette::Window, QColor(0x80, 0x80, 0x80));
    picSplitter->setPalette(grey);
    picSplitter->hide();

    auto* bar = statusBar();
    bar->setObjectName(QStringLiteral("sbStatusBar"));
    statusText = new QLabel(Text(IDS_STATUS));
    dateText_ = new QLabel;
    timeText_ = new QLabel;
    bar->addWidget(statusText, 1);
    bar->addPermanentWidget(dateText_);
    bar->addPermanentWidget(timeText_);
    auto* clock = new QTimer(this);
    const auto tick = [this] {
        const QDateTime now = QDateTime::currentDateTime();
        dateText_->setText(QLocale().toString(now.date(), QLocale::ShortFormat));
        timeText_->setText(QLocale().toString(now.time(), QLocale::ShortFormat));
    };
    connect(clock, &QTimer::timeout, this, tick);
    tick();
    clock->start(1000);

    lvListView = new QTreeWidget(client);
    lvListView->setObjectName(QStringLiteral("lvListView"));
    lvListView->setRootIsDecorated(false);
    // Every row is one line of text: the view need not measure each one.
    lvListView->setUniformRowHeights(true);
    lvListView->setItemDelegate(new CPlainTextDelegate(lvListView));
    lvListView->setColumnCount(3);
    lvListView->setHeaderLabels({Text(IDS_COLUMN_NAME), Text(IDS_COLUMN_TYPE), Text(IDS_COLUMN_VALUE)});
    lvListView->header()->setSectionsClickable(true);
    lvListView->header()->setSortIndicatorShown(false);
    lvListView->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(lvListView->header(), &QHeaderView::sectionClicked, this, &CMainWindow::OnHeaderClicked);
    connect(lvListView, &QWidget::customContextMenuRequested, this, &CMainWindow::OnListMenu);

    tvTreeView = new QTreeWidget(client);
    tvTreeView->setObjectName(QStringLiteral("tvTreeView"));
    tvTreeView->setHeaderHidden(true);
    tvTreeView->setUniformRowHeights(true);
    tvTreeView->setItemDelegate(new CPlainTextDelegate(tvTreeView));
    tvTreeView->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(tvTreeView, &QTreeWidget::itemExpanded, this, &CMainWindow::OnExpanded);
    connect(tvTreeView, &QTreeWidget::currentItemChanged, this, [this] {
        if (!selecting_) OnNodeClicked();
    });
    connect(tvTreeView, &QWidget::customContextMenuRequested, this, &CMainWindow::OnTreeMenu);

    imgSplitter = new CSplitterHandle(client);
    imgSplitter->onDown = [this] { OnSplitterDown(); };
    imgSplitter->onMove = [this](double x) { OnSplitterMove(x); };
    imgSplitter->onUp = [this] { OnSplitterUp(); };
    Place(imgSplitter, 3360, 0, 150, 4665);
    picSplitter->raise();
}

QAction* CMainWindow::AddAction(QMenu* menu, const char* name, unsigned text, void (CMainWindow::*command)(),
                                const QKeySequence& shortcut)
{
    QAction* action = menu->addAction(Text(text));
    action->setObjectName(QString::fromLatin1(name));
    if (!shortcut.isEmpty()) action->setShortcut(shortcut);
    connect(action, &QAction::triggered, this, [this, command] { (this->*command)(); });
    return action;
}

void CMainWindow::BuildMenus()
{
    QMenu* file = menuBar()->addMenu(Text(IDS_MENU_FILE));
    file->setObjectName(QStringLiteral("mnuFile"));
    AddAction(file, "mnuFileCommit", IDS_MENU_COMMIT, &CMainWindow::Commit, QKeySequence(Qt::CTRL | Qt::Key_T));
    AddAction(file, "mnuFileRollback", IDS_MENU_ROLLBACK, &CMainWindow::Rollback, QKeySequence(Qt::CTRL | Qt::Key_R));
    file->addSeparator();
    AddAction(file, "mnuFileMerge", IDS_MENU_MERGE, &CMainWindow::Merge);
    AddAction(file, "mnuFileExtract", IDS_MENU_EXTRACT, &CMainWindow::Extract);
    file->addSeparator();
    QAction* exit = file->addAction(Text(IDS_MENU_EXIT));
    exit->setObjectName(QStringLiteral("mnuFileClose"));
    connect(exit, &QAction::triggered, this, &QWidget::close);

    QMenu* edit = menuBar()->addMenu(Text(IDS_MENU_EDIT));
    edit->setObjectName(QStringLiteral("mnuEdit"));
    AddAction(edit, "mnuEditCreateObject", IDS_MENU_CREATE_OBJECT, &CMainWindow::CreateObject,
              QKeySequence(Qt::CTRL | Qt::Key_O));
    AddAction(edit, "mnuEditAddProp", IDS_MENU_ADD_PROPERTY, &CMainWindow::AddProperty,
              QKeySequence(Qt::CTRL | Qt::Key_P));
    edit->addSeparator();
    AddAction(edit, "mnuEditChange", IDS_MENU_CHANGE, &CMainWindow::Change);
    AddAction(edit, "mnuEditDelete", IDS_MENU_DELETE, &CMainWindow::Delete, QKeySequence(Qt::Key_Delete));
    edit->addSeparator();
    AddAction(edit, "mnuEditCopyID", IDS_MENU_COPY_ID, &CMainWindow::CopyId, QKeySequence(Qt::CTRL | Qt::Key_Insert));
    AddAction(edit, "mnuEditCopyPath", IDS_MENU_COPY_PATH, &CMainWindow::CopyPath);
    edit->addSeparator();
    AddAction(edit, "mnuEditFindID", IDS_MENU_FIND_ID, &CMainWindow::FindById, QKeySequence(Qt::CTRL | Qt::Key_F));
    AddAction(edit, "mnuEditFindPath", IDS_MENU_FIND_PATH, &CMainWindow::FindByPath);

    QMenu* view = menuBar()->addMenu(Text(IDS_MENU_VIEW));
    view->setObjectName(QStringLiteral("mnuView"));
    AddAction(view, "mnuViewLastChanged", IDS_MENU_LAST_CHANGED, &CMainWindow::ShowLastChanged);
    AddAction(view, "mnuViewParents", IDS_MENU_SHOW_PARENTS, &CMainWindow::ShowParents);
    view->addSeparator();
    AddAction(view, "mnuViewRefresh", IDS_MENU_REFRESH, &CMainWindow::Refresh, QKeySequence(Qt::Key_F5));

    QMenu* help = menuBar()->addMenu(Text(IDS_MENU_HELP));
    help->setObjectName(QStringLiteral("mnuHelp"));
    AddAction(help, "mnuHelpContents", IDS_MENU_CONTENTS, &CMainWindow::HelpContents);
    AddAction(help, "mnuHelpSearchForHelpOn", IDS_MENU_SEARCH_HELP, &CMainWindow::HelpContents);
    help->addSeparator();
    AddAction(help, "mnuHelpAboutProvider", IDS_MENU_ABOUT_PROVIDER, &CMainWindow::AboutProvider);
    help->addSeparator();
    AddAction(help, "mnuHelpAbout", IDS_MENU_ABOUT, &CMainWindow::About);

    mnuTree = new QMenu(QStringLiteral("TreePopUp"), this);
    mnuTree->setObjectName(QStringLiteral("mnuTree"));
    AddAction(mnuTree, "mnuTreeCreateObject", IDS_MENU_CREATE_OBJECT, &CMainWindow::CreateObject);
    AddAction(mnuTree, "mnuTreeAddProp", IDS_MENU_ADD_PROPERTY, &CMainWindow::AddProperty);
    mnuTree->addSeparator();
    AddAction(mnuTree, "mnuTreeCopyPath", IDS_MENU_COPY_PATH, &CMainWindow::CopyPath);
    AddAction(mnuTree, "mnuTreeCopyID", IDS_MENU_COPY_ID, &CMainWindow::CopyId);
    mnuTree->addSeparator();
    AddAction(mnuTree, "mnuTreeShowParents", IDS_MENU_SHOW_PARENTS, &CMainWindow::ShowParents);

    mnuList = new QMenu(QStringLiteral("ListPopUp"), this);
    mnuList->setObjectName(QStringLiteral("mnuList"));
    AddAction(mnuList, "mnuListChange", IDS_MENU_CHANGE, &CMainWindow::Change);
    AddAction(mnuList, "mnuListDelete", IDS_MENU_DELETE, &CMainWindow::Delete);
}

bool CMainWindow::Load()
{
    try {
        ApplySettings();
        session_->Connect();
        RefreshTree();
    } catch (const Platform::ComError& error) {
        Prompter().ShowMessage(this, QString::fromStdU16String(ErrorText(error)), AppTitle(), MessageIcon::Stop);
        return false;
    }
    modified_ = false;
    pending_ = {};
    last_ = {};
    return true;
}

void CMainWindow::ApplySettings()
{
    const double left = ReadNumber(settings_, "MainLeft", 1000);
    const double top = ReadNumber(settings_, "MainTop", 1000);
    const double width = ReadNumber(settings_, "MainWidth", 9500);
    const double height = ReadNumber(settings_, "MainHeight", 6500);
    move(TwipsToPixels(left), TwipsToPixels(top));
    resize(TwipsToPixels(width), TwipsToPixels(height));
    splitterLeft_ = ReadNumber(settings_, "Splitter", 3200);
    SizeControls(splitterLeft_);

    // The tree is in text order: its nodes are added where they sort (InsertSorted).
    sortKey_ = static_cast<int>(std::lround(ReadNumber(settings_, "SortKey", 0)));
    sortDescending_ = std::lround(ReadNumber(settings_, "SortOrder", 0)) != 0;
    if (sortKey_ < 0 || sortKey_ > 2) throw Platform::ComError(Platform::E_INVALIDARG);
    ShowSortMarks();
    expanded_.Load(settings_.Get(QStringLiteral("Expanded"), QString()).toStdU16String());
}

void CMainWindow::SaveSettings()
{
    if (!isMinimized()) {
        settings_.Save(QStringLiteral("MainLeft"), SingleText(PixelsToTwips(x())));
        settings_.Save(QStringLiteral("MainTop"), SingleText(PixelsToTwips(y())));
        settings_.Save(QStringLiteral("MainWidth"), SingleText(PixelsToTwips(width())));
        settings_.Save(QStringLiteral("MainHeight"), SingleText(PixelsToTwips(height())));
        settings_.Save(QStringLiteral("Splitter"), SingleText(splitterLeft_));
    }
    settings_.Save(QStringLiteral("SortKey"), NumberLocale().toString(sortKey_));
    settings_.Save(QStringLiteral("SortOrder"), NumberLocale().toString(sortDescending_ ? 1 : 0));
    SaveExpandedNodes();
    settings_.Save(QStringLiteral("Expanded"), QString::fromStdU16String(expanded_.Text()));
}

void CMainWindow::resizeEvent(QResizeEvent* event)
{
    QMainWindow::resizeEvent(event);
    if (PixelsToTwips(width()) < 3000) resize(TwipsToPixels(3000), height());
    SizeControls(splitterLeft_);
}

void CMainWindow::SizeControls(double& x)
{
    // The client spans the window's width; its height is what the menu and status bars
    // leave, known once the window is laid out.
    const double width = PixelsToTwips(this->width());
    const double height = PixelsToTwips(centralWidget()->height());
    if (x < 1500) x = 1500;
    if (x > width - 1500) x = width - 1500;
    tvTreeView->setGeometry(0, 0, TwipsToPixels(x), TwipsToPixels(height));
    imgSplitter->setGeometry(TwipsToPixels(x), 0, TwipsToPixels(150), TwipsToPixels(height));
    lvListView->setGeometry(TwipsToPixels(x + 40), 0, std::max(0, TwipsToPixels(width - (x + 140))),
                            TwipsToPixels(height));
}

void CMainWindow::OnSplitterDown()
{
    const QRect handle = imgSplitter->geometry();
    const int barWidth = static_cast<int>(std::lround(PixelsToTwips(handle.width()))) / 2;
    picSplitter->setGeometry(handle.x(), handle.y(), TwipsToPixels(barWidth),
                             std::max(0, handle.height() - TwipsToPixels(20)));
    picSplitter->show();
    picSplitter->raise();
    moving_ = true;
}

void CMainWindow::OnSplitterMove(double x)
{
    if (!moving_) return;
    const double width = PixelsToTwips(this->width());
    const double position = PixelsToTwips(imgSplitter->x()) + x;
    double left = position;
    if (position < 500)
        left = 500;
    else if (position > width - 500)
        left = width - 500;
    picSplitter->move(TwipsToPixels(left), picSplitter->y());
}

void CMainWindow::OnSplitterUp()
{
    splitterLeft_ = PixelsToTwips(picSplitter->x());
    SizeControls(splitterLeft_);
    picSplitter->hide();
    moving_ = false;
}

void CMainWindow::closeEvent(QCloseEvent* event)
{
    Exit();
    event->accept();
}

void CMainWindow::Exit()
{
    if (modified_ &&
        Prompter().ShowMessage(this, Text(IDS_ASK_COMMIT), AppTitle(), MessageIcon::Question, MessageButtons::YesNo) ==
            Platform::Ui::MessageAnswer::Yes) {
        try {
            session_->Commit();
        } catch (const Platform::ComError& error) {
            ReportFailure(error);
        }
    }
    modified_ = false;
    const auto open = OpenWindows();
    for (auto it = open.rbegin(); it != open.rend(); ++it) (*it)->close();
    windows_.clear();
    SaveSettings();
    session_->Disconnect();
}

std::vector<QWidget*> CMainWindow::OpenWindows() const
{
    std::vector<QWidget*> open;
    for (const auto& window : windows_)
        if (window && window->isVisible()) open.push_back(window.data());
    return open;
}

void CMainWindow::Opened(QWidget* window)
{
    std::erase_if(windows_, [](const QPointer<QWidget>& w) { return w.isNull(); });
    windows_.emplace_back(window);
    window->show();
}

void CMainWindow::OnBeforeCommit(ChangeLists lists)
{
    pending_ = std::move(lists);
    Opened(new CRefreshPrompt(this));
}

void CMainWindow::AcceptNotification()
{
    try {
        // Edits not yet committed would go with the old session: they are offered first.
        if (modified_ && Prompter().ShowMessage(this, Text(IDS_ASK_COMMIT), AppTitle(), MessageIcon::Question,
                                                MessageButtons::YesNo) == Platform::Ui::MessageAnswer::Yes) {
            session_->Commit();
            modified_ = false;
        }
        session_->Reconnect();
        UpdateChangedArrays();
        RefreshTree();
    } catch (const Platform::ComError& error) {
        ReportFailure(error);
    }
}

void CMainWindow::UpdateChangedArrays() { last_ = pending_; }

void CMainWindow::ReportFailure(const Platform::ComError& error)
{
    Prompter().ShowMessage(this, QString::fromStdU16String(ErrorText(error)), AppTitle(), MessageIcon::Exclamation);
}

} // namespace KELvo::SettingsExplorer
