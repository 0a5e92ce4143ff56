// The tray monitor on the desktop: the icon in the notification area (QSystemTrayIcon), its
// menu, the poll and blink timers, the dialogs 210, 214, 215 and 216, the management
// console's start, and the commands the user's monitor socket brings. It holds the model
// (CTrayMonitor) and is each of its seams; everything runs on the GUI thread.
//
// The icon's context request opens the menu, a double click opens the console. Every menu,
// dialog, beep and link goes through the prompter. Each dialog is open at most once: asked
// for again while it is open, it is brought to the front.
#pragma once
#include "Components/Orb/Starter/Monitor/MonitorStrings.h"
#include "Components/Orb/Starter/Monitor/TrayMonitor.h"

#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QSystemTrayIcon>
#include <QTimer>

#include <functional>
#include <map>
#include <memory>
#include <optional>

class QDialog;
class QMenu;
class QSocketNotifier;

namespace KELvo::Starter::Monitor {

class CMonitorInstance;

// The management console's document, and where the console is started with it: that name
// when such a file is there, else ServerPath followed by it; nothing when neither exists.
inline constexpr const char* kConsoleDocument = "Manage Kelvo Brennet.msc";
std::optional<QString> ConsoleDocument();

struct TrayWindowSeams {
    ServiceManager& services;
    CTrayControl& control;
    std::function<bool()> serverUp;
    std::function<void(std::uint32_t ms)> pause; // the terminate command's pause
    int language = kLanguageEnglish;
    // Starts the management console detached with these arguments; failures are not told.
    std::function<void(const QStringList& arguments)> startConsole;
};

class CTrayWindow final : public QObject, ITrayIcon, IMonitorTimers, IMonitorShell {
    Q_OBJECT
public:
    explicit CTrayWindow(TrayWindowSeams seams, QObject* parent = nullptr);
    ~CTrayWindow() override;

    // Sets up the poll timer, adds the icon and polls once.
    void Start();
    // Runs the commands that arrive on the user's monitor socket.
    void Watch(CMonitorInstance& instance);

    void Activated(QSystemTrayIcon::ActivationReason reason);
    // Builds the menu, shows it at the point and runs the command chosen.
    void ShowMenu(const QPoint& at);
    void Command(int command);
    // What the timers run.
    void Poll();
    void Blink();

    QSystemTrayIcon& TrayIcon() { return icon_; }
    const QTimer& PollTimer() const { return poll_; }
    const QTimer& BlinkTimer() const { return blink_; }
    // The last balloon shown, as the notification area was given it, and how many were.
    struct Balloon {
        QString title;
        QString text;
        QSystemTrayIcon::MessageIcon kind = QSystemTrayIcon::NoIcon;
    };
    const Balloon& LastBalloon() const { return lastBalloon_; }
    int BalloonCount() const { return balloonCount_; }
    // The dialog of that id (210, 214, 215, 216) while it is open, else null.
    QDialog* OpenDialog(int dialog) const;
    // The monitor's end: its exit code once it has quit.
    std::optional<int> ExitCode() const { return exitCode_; }

signals:
    void Finished(int exitCode);

private:
    // ITrayIcon
    bool Modify(const IconRecord& record) override;
    void Add(const IconRecord& record) override;
    void ShowBalloon(const IconRecord& record) override;
    // IMonitorTimers
    void StartPoll(std::uint32_t ms) override;
    void StartBlink(std::uint32_t ms) override;
    void StopBlink() override;
    // IMonitorShell
    std::optional<bool> Confirm(int dialog) override;
    void ShowOptions() override;
    void ShowAbout() override;
    void OpenConsole() override;
    void Quit(int exitCode) override;

    void SetIcon(const IconRecord& record);
    // Runs the dialog through the prompter, known as open while it runs.
    int RunOnce(int id, QDialog& dialog);

    TrayWindowSeams s_;
    QSystemTrayIcon icon_;
    QTimer poll_;
    QTimer blink_;
    std::unique_ptr<CTrayMonitor> monitor_;
    std::map<int, QPointer<QDialog>> open_;
    Balloon lastBalloon_;
    int balloonCount_ = 0;
    CMonitorInstance* instance_ = nullptr;
    QSocketNotifier* notifier_ = nullptr;
    std::optional<int> exitCode_;
};

} // namespace KELvo::Starter::Monitor
