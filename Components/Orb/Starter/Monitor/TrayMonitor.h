// The tray monitor's state and menu logic, without widgets: the poll and the blink of the
// server service's state, the icon record with its balloons, the menu with its enabling, the
// commands 200 to 240, the per-user options and the confirmations. The Qt adapter owns the
// icon, the menu and the dialogs and calls in here; tests hand in fakes of every seam.
#pragma once
#include "Components/Orb/Starter/ServiceControl.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace KELvo::Starter {
class CTrayControl;
}

namespace KELvo::Starter::Monitor {

// Resource ids: icons, menu pictures, dialogs and the string table (MonitorStrings.h).
enum : int {
    kIconRunning = 201, kIconStopped = 202, kIconStarting = 203, kIconStopping = 204, kIconTerminating = 213,
    kBitmapStart = 205, kBitmapTerminate = 207, kBitmapManage = 209, kBitmapAbout = 212,
    kDialogAbout = 210, kDialogConfirmTerminate = 214, kDialogConfirmExit = 215, kDialogOptions = 216,
};

// Menu commands.
enum : int {
    kCmdStart = 200, kCmdTerminate = 210, kCmdOptions = 220, kCmdRemoveIcon = 221, kCmdQuit = 222,
    kCmdManage = 230, kCmdAutomatic = 231, kCmdManual = 232, kCmdAbout = 240,
};

// The program ended abnormally: what the service manager reports for a service whose
// process went away without a stopped report.
inline constexpr DWORD kExitProcessAborted = 1067;

enum class BalloonKind { None = 0, Information = 1, Warning = 2, Error = 3 };

// What the notification area shows: texts by string id, the adapter looks them up.
struct IconRecord {
    int icon = 0;
    int tooltip = 0;
    int balloonText = 0; // 0: no balloon
    BalloonKind balloonKind = BalloonKind::None;
    friend bool operator==(const IconRecord&, const IconRecord&) = default;
};

// The icon in the notification area.
class ITrayIcon {
public:
    virtual ~ITrayIcon() = default;
    // Changes icon and tooltip; false when there is no icon to change (no tray, or the
    // tray restarted), and then the monitor adds it again.
    virtual bool Modify(const IconRecord& record) = 0;
    virtual void Add(const IconRecord& record) = 0;
    // Shows the record's balloon (title string 120) with the matching beep.
    virtual void ShowBalloon(const IconRecord& record) = 0;
};

// The two timers: 1 polls the service, 2 blinks. The adapter calls Poll() and Blink().
class IMonitorTimers {
public:
    virtual ~IMonitorTimers() = default;
    virtual void StartPoll(std::uint32_t ms) = 0;
    virtual void StartBlink(std::uint32_t ms) = 0;
    virtual void StopBlink() = 0;
};

// The user's side: confirmations, dialogs, the console and the end of the monitor.
class IMonitorShell {
public:
    virtual ~IMonitorShell() = default;
    // Shows dialog 214 or 215 (or brings it to the front when it is open, answering
    // nullopt); the answer is true for Yes. The dialog writes its check box itself
    // (ConfirmationClosed).
    virtual std::optional<bool> Confirm(int dialog) = 0;
    virtual void ShowOptions() = 0;
    virtual void ShowAbout() = 0;
    // Starts the management console detached; failures are not reported.
    virtual void OpenConsole() = 0;
    virtual void Quit(int exitCode) = 0;
};

// The per-user options (HKCU ...\CurrentVersion\ORBStarter).
struct MonitorOptions {
    std::uint32_t pollingInterval = 5;
    bool askTerminate = true;
    bool askExit = true;
    bool askStop = true;
};
inline constexpr const char* kOptionsKeyPath = "Software\\VORQUEN\\Kelvo Communications Suite\\CurrentVersion\\ORBStarter";
// Reads them (creating the key); an absent value keeps its default.
MonitorOptions ReadOptions();
// Writes the polling interval (when not 0) and the three confirmations as 1 or 0.
void WriteOptions(const MonitorOptions& options);
// True unless the value exists as a DWORD equal to 0.
bool AsksConfirmation(const char* value);
// A confirmation dialog closed with Yes, No or Cancel while its check box was checked.
void ConfirmationClosed(int dialog, bool dontAskAgain);
// The poll timer's period: PollingInterval seconds, 0 counting as 5.
std::uint32_t PollPeriodMs(std::uint32_t pollingInterval);
// What the options dialog makes of the field while it is typed: no number or 0 becomes 1,
// above 99 becomes 99.
std::uint32_t ClampPollingField(const std::string& text);

// The about box's version line from its template "Version %d.%d (Build %d%s)": " DEBUG"
// for a debug build, then " SP" and the service pack unless it is empty or "0".
std::string AboutVersionLine(const std::string& templ, unsigned major, unsigned minor, unsigned build, bool debug,
                             const std::string& servicePack);

// What the monitor's start makes of the server service: go on (no exit code; the autostart
// entry for `program` is written), or end with the exit code after the message box with
// string `message` (0: none). The service manager cannot be reached (it cannot answer at
// all): 130 unless silent, 2. Access denied: 130 unless silent, 3. The service does not
// exist: 126 even when silent, the autostart entry is deleted, 1. Anything else: 4.
struct StartupCheck {
    std::optional<int> exitCode;
    int message = 0;
};
StartupCheck CheckServerService(ServiceManager& services, bool silent, const std::string& program);

struct MenuItem {
    int command = 0;   // 0: a break; -1: the start-type submenu
    int text = 0;      // string id
    int bitmap = 0;    // 0: none
    bool enabled = true;
    bool isDefault = false;
    bool checked = false;               // radio mark (submenu entries)
    std::vector<MenuItem> submenu;
    friend bool operator==(const MenuItem&, const MenuItem&) = default;
};

// Services the monitor reads; an error leaves the display as it is.
class CTrayMonitor {
public:
    struct Seams {
        ServiceManager& services;
        CTrayControl& control;
        ITrayIcon& icon;
        IMonitorTimers& timers;
        IMonitorShell& shell;
        std::function<bool()> serverUp;                   // the server-up event exists
        std::function<void(std::uint32_t ms)> pause;      // the terminate command's pause
    };
    explicit CTrayMonitor(Seams seams);

    // Sets up the poll timer, adds the icon and polls once.
    void Start();
    void Poll();
    void Blink();
    // The menu, built anew; a status that cannot be read throws ServiceError (the program
    // ends with it, HRESULT_FROM_WIN32 of its code).
    std::vector<MenuItem> BuildMenu();
    void Command(int command);
    // The options were saved: the poll timer restarts with the new interval.
    void OptionsSaved();

    const IconRecord& Icon() const { return record_; }

private:
    enum class Awaited { None, Ordinary, Start, Terminate };
    std::optional<ServiceStatus> ReadStatus();
    void Refresh();
    void Show(int icon, int tooltip);
    void ShowBalloon(int text, BalloonKind kind);
    void ShowStopped(bool failure);
    void ShowRunning();
    void SetBlink(bool on);
    void Terminate();

    Seams s_;
    IconRecord record_;
    std::optional<DWORD> lastState_;
    Awaited awaited_ = Awaited::None;
    bool blinking_ = false;
    bool phase_ = false;
};

} // namespace KELvo::Starter::Monitor
