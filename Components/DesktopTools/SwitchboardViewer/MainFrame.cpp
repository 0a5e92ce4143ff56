/*
 * Builds the frame and its menus, keeps the list of child windows, and stores window places as
 * twips in the settings. Load must follow the constructor: it places the frame, connects the event
 * sink and then makes and fills the lines list. Child windows go through AddChild, which records
 * them in children_, where Forms finds them again; PlaceChild and SaveChildPlace read and write
 * the same setting names. Engine events come back through the sink's two handlers, to WriteToLog
 * and OnShutdown. After OnShutdown pbx_ is null, so code using the engine has to test it.
 */
#include "Components/DesktopTools/SwitchboardViewer/MainFrame.h"

#include "Components/DesktopTools/SwitchboardViewer/AboutDialog.h"
#include "Components/DesktopTools/SwitchboardViewer/EventsLog.h"
#include "Components/DesktopTools/SwitchboardViewer/LineWindow.h"
#include "Components/DesktopTools/SwitchboardViewer/LinesList.h"
#include "Components/DesktopTools/SwitchboardViewer/SwitchboardEventSink.h"
#include "Components/DesktopTools/SwitchboardViewer/ViewerStrings.h"
#include "Components/DesktopTools/SwitchboardViewer/ViewerText.h"
#include "Platform/Com/Bstr.h"
#include "Platform/Ui/Prompter.h"

#include <QCloseEvent>
#include <QLabel>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenu>
#include <QMenuBar>
#include <QStatusBar>

#include <algorithm>

namespace KELvo::SwitchboardViewer {

using Platform::Ui::PixelsToTwips;
using Platform::Ui::Prompter;
using Platform::Ui::TwipsToPixels;

namespace {

// A missing setting is read as an empty text, which does not parse and so gives the fallback, also
// in twips. Text that is no number does the same, but a stored "0" parses and is used as 0.
int TwipsSetting(const Platform::Ui::CToolSettings& settings, const QString& name, int fallback)
{
    bool ok = false;
    const double twips = settings.Get(name, QString()).toDouble(&ok);
    return TwipsToPixels(ok ? twips : fallback);
}

// The cast cuts off the fraction, so the added half rounds a positive length to the nearest twip:
// 97.6 becomes 98.1 and is stored as 98.
QString TwipsText(int pixels) { return QString::number(static_cast<long long>(PixelsToTwips(pixels) + 0.5)); }

} // namespace

CMainFrame::CMainFrame(Platform::ComPtr<IVirtualPBX> pbx)
    : pbx_(std::move(pbx)), settings_(QStringLiteral("SwitchboardViewer"), QStringLiteral("Settings"))
{
    setObjectName(QStringLiteral("frmMain"));
    setWindowTitle(Text(IDS_MAIN_CAPTION));
    mdiArea = new QMdiArea(this);
    mdiArea->setObjectName(QStringLiteral("mdiArea"));
    setCentralWidget(mdiArea);
    statusPanel = new QLabel(Text(IDS_STATUS), this);
    statusPanel->setObjectName(QStringLiteral("Status"));
    statusBar()->addWidget(statusPanel, 1);
    BuildMenus();
}

CMainFrame::~CMainFrame()
{
    // The sink's handlers capture this frame, so it is disconnected before the members go. sink_
    // is null when Load never came so far.
    if (sink_) sink_->Disconnect();
}

void CMainFrame::BuildMenus()
{
    mnuWindow = menuBar()->addMenu(Text(IDS_MENU_WINDOW));
    mnuWindow->setObjectName(QStringLiteral("mnuWindow"));
    const auto add = [this](QMenu* menu, const char* name, unsigned text, void (CMainFrame::*command)()) {
        QAction* action = menu->addAction(Text(text));
        action->setObjectName(QString::fromLatin1(name));
        connect(action, &QAction::triggered, this, command);
    };
    add(mnuWindow, "mnuCascade", IDS_MENU_CASCADE, &CMainFrame::Cascade);
    add(mnuWindow, "mnuTileHorizontal", IDS_MENU_TILE_HORIZONTAL, &CMainFrame::TileHorizontal);
    add(mnuWindow, "mnuTileVertical", IDS_MENU_TILE_VERTICAL, &CMainFrame::TileVertical);
    add(mnuWindow, "mnuArrangeIcons", IDS_MENU_ARRANGE_ICONS, &CMainFrame::ArrangeIcons);
    // Counted after the four fixed commands, so it is 4 here. FillWindowMenu deletes all actions
    // from this index on; a command added to this menu below this line would vanish the first time
    // the menu opens.
    fixedActions_ = static_cast<std::size_t>(mnuWindow->actions().size());
    connect(mnuWindow, &QMenu::aboutToShow, this, &CMainFrame::FillWindowMenu);
    QMenu* help = menuBar()->addMenu(Text(IDS_MENU_HELP));
    help->setObjectName(QStringLiteral("mnuHelp"));
    add(help, "mnuAboutSwitchboard", IDS_MENU_ABOUT_SWITCHBOARD, &CMainFrame::AboutSwitchboard);
    add(help, "mnuAbout", IDS_MENU_ABOUT, &CMainFrame::About);
}

// The open windows follow the commands, the active one checked, as the desktop's window
// menus list them.
void CMainFrame::FillWindowMenu()
{
    // A copy of the list, so removing actions from the menu does not shift the indexes of the
    // loop.
    const QList<QAction*> actions = mnuWindow->actions();
    for (auto i = static_cast<qsizetype>(fixedActions_); i < actions.size(); ++i) {
        mnuWindow->removeAction(actions[i]);
        delete actions[i];
    }
    bool separated = false;
    for (QMdiSubWindow* child : mdiArea->subWindowList()) {
        if (!child->isVisible()) continue;
        // The separator is added with the first visible window, so a menu without windows does not
        // end in a bare line.
        if (!separated) mnuWindow->addSeparator();
        separated = true;
        QAction* action = mnuWindow->addAction(child->windowTitle());
        action->setCheckable(true);
        action->setChecked(child == mdiArea->activeSubWindow());
        // The window may be deleted between the filling of the menu and the click, so the action
        // holds a QPointer, which is then null, rather than a plain pointer.
        connect(action, &QAction::triggered, this, [this, child = QPointer<QMdiSubWindow>(child)] {
            if (!child) return;
            if (child->isMinimized()) child->showNormal();
            mdiArea->setActiveSubWindow(child);
        });
    }
}

void CMainFrame::Load()
{
    move(TwipsSetting(settings_, QStringLiteral("MainLeft"), 1000), TwipsSetting(settings_, QStringLiteral("MainTop"), 1000));
    resize(TwipsSetting(settings_, QStringLiteral("MainWidth"), 6500),
           TwipsSetting(settings_, QStringLiteral("MainHeight"), 6500));
    // Connected before the list is made: when Connect throws, no list exists and list_ stays null,
    // which closeEvent allows for.
    sink_ = CSwitchboardEventSink::Make(
        this, CSwitchboardEventSink::Handlers{[this](const std::u16string& text) { WriteToLog(QString::fromStdU16String(text)); },
                                              [this] { OnShutdown(); }});
    sink_->Connect(pbx_.Get());
    list_ = new CLinesList(*this);
    // The list must be in the area before it is placed, because PlaceChild moves the form's
    // parent, and that is the child window only after AddChild.
    QMdiSubWindow* child = AddChild(list_, false);
    PlaceChild(list_, QStringLiteral("List"));
    child->show();
    list_->RefreshList();
}

QMdiSubWindow* CMainFrame::AddChild(QWidget* form, bool closable, bool sizable)
{
    Qt::WindowFlags flags = Qt::SubWindow;
    // With both flags true Qt's default title bar is used. Otherwise CustomizeWindowHint turns the
    // defaults off and each wanted part must be named: the lines list, not closable but sizable,
    // gets a title and the minimise and maximise buttons.
    if (!closable || !sizable) {
        flags |= Qt::CustomizeWindowHint | Qt::WindowTitleHint;
        if (closable) flags |= Qt::WindowCloseButtonHint;
        if (sizable) flags |= Qt::WindowMinMaxButtonsHint;
    }
    QMdiSubWindow* child = mdiArea->addSubWindow(form, flags);
    // Closing a child window deletes it together with its form. Its entry in children_ is not
    // removed but turns null, and Forms skips it.
    child->setAttribute(Qt::WA_DeleteOnClose);
    child->setWindowTitle(form->windowTitle());
    child->hide();
    children_.emplace_back(child);
    return child;
}

std::vector<QWidget*> CMainFrame::Forms() const
{
    std::vector<QWidget*> forms;
    for (const auto& child : children_)
        if (child && child->widget()) forms.push_back(child->widget());
    return forms;
}

std::vector<QWidget*> CMainFrame::FormsCaptioned(const QString& caption) const
{
    std::vector<QWidget*> forms = Forms();
    std::erase_if(forms, [&](const QWidget* form) { return form->windowTitle() != caption; });
    return forms;
}

void CMainFrame::PlaceChild(QWidget* form, const QString& key) const
{
    // Once in the area, a form's parent is its QMdiSubWindow, and that is what has to move. With
    // the key "List" the settings read are "ListLeft" and "ListTop"; without a key the caption
    // must already be set.
    QWidget* child = form->parentWidget() ? form->parentWidget() : form;
    const QString caption = key.isEmpty() ? form->windowTitle() : key;
    child->move(TwipsSetting(settings_, caption + QStringLiteral("Left"), 1000),
                TwipsSetting(settings_, caption + QStringLiteral("Top"), 1000));
}

void CMainFrame::SaveChildPlace(QWidget* form, const QString& key) const
{
    const QWidget* child = form->parentWidget() ? form->parentWidget() : form;
    // A minimised window's position is that of its icon, so the place stored earlier is kept
    // instead.
    if (child->isMinimized()) return;
    const QString caption = key.isEmpty() ? form->windowTitle() : key;
    settings_.Save(caption + QStringLiteral("Left"), TwipsText(child->x()));
    settings_.Save(caption + QStringLiteral("Top"), TwipsText(child->y()));
}

void CMainFrame::WriteToLog(const QString& text)
{
    // log_ is a QPointer: when the user closes the log it is deleted and log_ turns null, so the
    // next text opens a new, empty log at its stored place.
    if (!log_) {
        log_ = new CEventsLog(*this);
        AddChild(log_);
        PlaceChild(log_);
    }
    log_->parentWidget()->show();
    log_->Append(text);
}

void CMainFrame::OnShutdown()
{
    // The sink is disconnected while the engine is still held, and onEnded comes last, when the
    // frame no longer holds the engine. sink_ itself stays set, so the destructor calls Disconnect
    // a second time.
    if (sink_) sink_->Disconnect();
    pbx_ = nullptr;
    if (onEnded) onEnded();
}

// The program's end unloads every window: the lines list, the line windows and the events
// log store their places (and the list its checks) as each does when it is closed.
void CMainFrame::closeEvent(QCloseEvent* event)
{
    if (list_) list_->SaveState();
    // Other kinds of form are passed over here. Forms returns them in the order made, so of two
    // windows with the same caption the later one's place is what remains stored.
    for (QWidget* form : Forms())
        if (dynamic_cast<CLineWindow*>(form) || dynamic_cast<CEventsLog*>(form)) SaveChildPlace(form);
    if (!isMinimized()) {
        // x and y include the window's frame while width and height do not, which is just how move
        // and resize in Load take them.
        settings_.Save(QStringLiteral("MainLeft"), TwipsText(x()));
        settings_.Save(QStringLiteral("MainTop"), TwipsText(y()));
        settings_.Save(QStringLiteral("MainWidth"), TwipsText(width()));
        settings_.Save(QStringLiteral("MainHeight"), TwipsText(height()));
    }
    event->accept();
}

std::vector<QMdiSubWindow*> CMainFrame::Arrangeable() const
{
    std::vector<QMdiSubWindow*> windows;
    for (QMdiSubWindow* child : mdiArea->subWindowList())
        if (child->isVisible() && !child->isMinimized()) windows.push_back(child);
    return windows;
}

void CMainFrame::Cascade() { mdiArea->cascadeSubWindows(); }

void CMainFrame::Tile(bool rows)
{
    const std::vector<QMdiSubWindow*> windows = Arrangeable();
    // Also keeps the division below from dividing by zero.
    if (windows.empty()) return;
    const QSize area = mdiArea->viewport()->size();
    const int count = static_cast<int>(windows.size());
    // Three windows in an area 601 high get 200 each, at 0, 200 and 400, and the last pixel stays
    // free. The lower limit of 1 holds when there are more windows than pixels.
    const int step = std::max(1, (rows ? area.height() : area.width()) / count);
    for (int i = 0; i < count; ++i) {
        // A maximised window is arranged too and has to leave that state before it can take its
        // new geometry.
        windows[static_cast<std::size_t>(i)]->showNormal();
        if (rows) windows[static_cast<std::size_t>(i)]->setGeometry(0, i * step, area.width(), step);
        else windows[static_cast<std::size_t>(i)]->setGeometry(i * step, 0, step, area.height());
    }
}

// Rows: each window the area's width, one above the other.
void CMainFrame::TileHorizontal() { Tile(true); }
// Columns: each window the area's height, side by side.
void CMainFrame::TileVertical() { Tile(false); }

// The minimised windows in a row along the bottom of the area, left to right.
void CMainFrame::ArrangeIcons()
{
    const QSize area = mdiArea->viewport()->size();
    int left = 0;
    int bottom = area.height();
    for (QMdiSubWindow* child : mdiArea->subWindowList()) {
        if (!child->isVisible() || !child->isMinimized()) continue;
        const QSize size = child->size();
        // In an area 500 wide, icons 200 wide go to 0 and 200; the third would end at 600, so it
        // starts a new row above. The test for left > 0 keeps an icon wider than the area from
        // skipping a row when it is already first.
        if (left > 0 && left + size.width() > area.width()) {
            left = 0;
            bottom -= size.height();
        }
        child->move(left, bottom - size.height());
        left += size.width();
    }
}

void CMainFrame::AboutSwitchboard()
{
    // The engine is gone after its shutdown; the command then does nothing.
    if (!pbx_) return;
    Platform::Bstr info;
    const Platform::HRESULT hr = pbx_->get_Info(&info);
    if (Platform::FAILED(hr)) {
        Prompter().ShowMessage(this, ErrorText(CallFailure(hr)), AppTitle(), Platform::Ui::MessageIcon::Exclamation);
        return;
    }
    Prompter().ShowMessage(this, QString::fromStdU16String(std::u16string(info.View())), AppTitle(),
                           Platform::Ui::MessageIcon::None);
}

void CMainFrame::About()
{
    CAboutDialog dialog(this);
    Prompter().RunDialog(dialog);
}

} // namespace KELvo::SwitchboardViewer
