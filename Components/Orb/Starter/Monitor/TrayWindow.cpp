#include "Components/Orb/Starter/Monitor/TrayWindow.h"

#include "Components/Common/Module/RegistryHelpers.h"
#include "Components/Orb/Starter/Monitor/AboutDialog.h"
#include "Components/Orb/Starter/Monitor/ConfirmDialog.h"
#include "Components/Orb/Starter/Monitor/MonitorInstance.h"
#include "Components/Orb/Starter/Monitor/MonitorText.h"
#include "Components/Orb/Starter/Monitor/OptionsDialog.h"
#include "Platform/Base/Hresult.h"
#include "Platform/Ui/Prompter.h"

#include <QActionGroup>
#include <QCursor>
#include <QDialog>
#include <QFileInfo>
#include <QIcon>
#include <QMenu>
#include <QSocketNotifier>

#include <filesystem>

namespace KELvo::Starter::Monitor {

std::optional<QString> ConsoleDocument()
{
    const QString name = QString::fromUtf8(kConsoleDocument);
    if (QFileInfo(name).isFile()) return name;
    Platform::Registry::Key suite;
    std::string serverPath;
    if (OpenSuiteKey({}, Platform::Registry::KEY_READ, suite) != 0 || suite.QueryString("ServerPath", serverPath) != 0)
        return std::nullopt;
    const QString inServerPath = QString::fromStdString((std::filesystem::path(serverPath) / kConsoleDocument).string());
    if (!QFileInfo(inServerPath).isFile()) return std::nullopt;
    return inServerPath;
}

CTrayWindow::CTrayWindow(TrayWindowSeams seams, QObject* parent) : QObject(parent), s_(std::move(seams))
{
    monitor_ = std::make_unique<CTrayMonitor>(CTrayMonitor::Seams{s_.services, s_.control, *this, *this, *this,
                                                                  s_.serverUp, s_.pause});
    connect(&poll_, &QTimer::timeout, this, &CTrayWindow::Poll);
    connect(&blink_, &QTimer::timeout, this, &CTrayWindow::Blink);
    connect(&icon_, &QSystemTrayIcon::activated, this, &CTrayWindow::Activated);
}

CTrayWindow::~CTrayWindow()
{
    icon_.hide();
}

void CTrayWindow::Start()
{
    monitor_->Start();
}

void CTrayWindow::Watch(CMonitorInstance& instance)
{
    instance_ = &instance;
    delete notifier_;
    notifier_ = new QSocketNotifier(instance.Fd(), QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, [this] {
        while (const std::optional<int> command = instance_->TakeCommand()) Command(*command);
    });
}

void CTrayWindow::Activated(QSystemTrayIcon::ActivationReason reason)
{
    if (reason == QSystemTrayIcon::Context)
        ShowMenu(QCursor::pos());
    else if (reason == QSystemTrayIcon::DoubleClick)
        Command(kCmdManage);
}

namespace {

void Fill(QMenu& menu, const std::vector<MenuItem>& items, int language)
{
    for (const MenuItem& item : items) {
        if (item.command == 0) {
            menu.addSeparator();
            continue;
        }
        if (!item.submenu.empty()) {
            QMenu* sub = menu.addMenu(MonitorText(item.text, language));
            auto* group = new QActionGroup(sub);
            group->setExclusive(true);
            for (const MenuItem& choice : item.submenu) {
                QAction* action = sub->addAction(MonitorText(choice.text, language));
                action->setData(choice.command);
                action->setCheckable(true);
                action->setChecked(choice.checked);
                action->setEnabled(choice.enabled);
                group->addAction(action);
            }
            continue;
        }
        QAction* action = item.bitmap ? menu.addAction(QIcon(MonitorPicture(item.bitmap)), MonitorText(item.text, language))
                                      : menu.addAction(MonitorText(item.text, language));
        action->setData(item.command);
        action->setEnabled(item.enabled);
        if (item.isDefault) menu.setDefaultAction(action);
    }
}

} // namespace

void CTrayWindow::ShowMenu(const QPoint& at)
{
    std::vector<MenuItem> items;
    try {
        items = monitor_->BuildMenu();
    } catch (const Platform::Service::ServiceError& e) {
        // The monitor cannot go on without the service: it ends with the error.
        Quit(static_cast<int>(Platform::HRESULT_FROM_WIN32(e.Code())));
        return;
    }
    QMenu menu;
    Fill(menu, items, s_.language);
    if (QAction* chosen = Platform::Ui::Prompter().RunMenu(menu, at)) Command(chosen->data().toInt());
}

void CTrayWindow::Command(int command)
{
    if (exitCode_) return; // quitting: nothing more runs
    monitor_->Command(command);
}

void CTrayWindow::Poll()
{
    monitor_->Poll();
}

void CTrayWindow::Blink()
{
    monitor_->Blink();
}

QDialog* CTrayWindow::OpenDialog(int dialog) const
{
    const auto it = open_.find(dialog);
    return it == open_.end() ? nullptr : it->second.data();
}

void CTrayWindow::SetIcon(const IconRecord& record)
{
    if (record.icon) icon_.setIcon(QIcon(MonitorPicture(record.icon)));
    if (record.tooltip) icon_.setToolTip(MonitorText(record.tooltip, s_.language));
}

bool CTrayWindow::Modify(const IconRecord& record)
{
    // Without a notification area, or when it has gone (a restarted panel), there is no
    // icon to change: the monitor adds it again.
    if (!QSystemTrayIcon::isSystemTrayAvailable() || !icon_.isVisible()) return false;
    SetIcon(record);
    return true;
}

void CTrayWindow::Add(const IconRecord& record)
{
    SetIcon(record);
    // Before the first poll there is no picture to show yet.
    if (!icon_.icon().isNull()) icon_.show();
}

void CTrayWindow::ShowBalloon(const IconRecord& record)
{
    SetIcon(record);
    const QSystemTrayIcon::MessageIcon kind = record.balloonKind == BalloonKind::Error     ? QSystemTrayIcon::Critical
                                              : record.balloonKind == BalloonKind::Warning ? QSystemTrayIcon::Warning
                                                                                           : QSystemTrayIcon::Information;
    lastBalloon_ = {MonitorText(120, s_.language), MonitorText(record.balloonText, s_.language), kind};
    ++balloonCount_;
    icon_.showMessage(lastBalloon_.title, lastBalloon_.text, kind);
    Platform::Ui::Prompter().Beep();
}

void CTrayWindow::StartPoll(std::uint32_t ms)
{
    poll_.start(static_cast<int>(ms));
}

void CTrayWindow::StartBlink(std::uint32_t ms)
{
    blink_.start(static_cast<int>(ms));
}

void CTrayWindow::StopBlink()
{
    blink_.stop();
}

int CTrayWindow::RunOnce(int id, QDialog& dialog)
{
    open_[id] = &dialog;
    const int result = Platform::Ui::Prompter().RunDialog(dialog);
    open_.erase(id);
    return result;
}

namespace {

// The open dialog of that id comes to the front instead of a second one.
bool BringToFront(QDialog* open)
{
    if (!open) return false;
    open->raise();
    open->activateWindow();
    return true;
}

} // namespace

std::optional<bool> CTrayWindow::Confirm(int dialog)
{
    if (BringToFront(OpenDialog(dialog))) return std::nullopt;
    CConfirmDialog confirm(dialog, s_.language);
    const int result = RunOnce(dialog, confirm);
    ConfirmationClosed(dialog, confirm.DontAskAgain());
    return result == CConfirmDialog::kYes;
}

void CTrayWindow::ShowOptions()
{
    if (BringToFront(OpenDialog(kDialogOptions))) return;
    COptionsDialog options(s_.language);
    if (RunOnce(kDialogOptions, options) == QDialog::Accepted) monitor_->OptionsSaved();
}

void CTrayWindow::ShowAbout()
{
    if (BringToFront(OpenDialog(kDialogAbout))) return;
    CAboutDialog about(s_.language);
    RunOnce(kDialogAbout, about);
}

void CTrayWindow::OpenConsole()
{
    if (const std::optional<QString> document = ConsoleDocument(); document && s_.startConsole)
        s_.startConsole({*document});
}

void CTrayWindow::Quit(int exitCode)
{
    if (exitCode_) return;
    exitCode_ = exitCode;
    poll_.stop();
    blink_.stop();
    icon_.hide();
    emit Finished(exitCode);
}

} // namespace KELvo::Starter::Monitor
