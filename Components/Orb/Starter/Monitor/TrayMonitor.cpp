#include "Components/Orb/Starter/Monitor/TrayMonitor.h"

#include "Components/Orb/Starter/Autostart.h"
#include "Components/Orb/Starter/TrayControl.h"
#include "Platform/Registry/Key.h"

#include <cctype>
#include <utility>

namespace KELvo::Starter::Monitor {

namespace Reg = Platform::Registry;
namespace Svc = Platform::Service;

// String ids the model hands to the icon (MonitorStrings.h holds their texts).
enum : int {
    kTipRunning = 101, kTipStopped = 102, kTipStarting = 103, kTipStopping = 104,
    kTextStart = 105, kTextTerminate = 107, kTextManage = 108, kTextStartType = 109,
    kTextManual = 110, kTextAutomatic = 111, kTextRemoveIcon = 116, kTextAbout = 117,
    kTipTerminating = 119, kMsgTerminated = 121, kMsgStarted = 122, kMsgStopped = 123,
    kMsgStartFailed = 124, kMsgTerminateFailed = 125, kMsgNotRegistered = 126, kMsgFailure = 128,
    kTextOptions = 129, kMsgAccessDenied = 130,
};

namespace {

bool OpenOptions(Reg::Key& key)
{
    return Reg::Key::Root(Reg::RootKey::CurrentUser).Create(kOptionsKeyPath, key) == 0;
}

bool ReadFlag(const Reg::Key& key, const char* name, bool fallback)
{
    std::uint32_t v = 0;
    return key.QueryDword(name, v) == 0 ? v != 0 : fallback;
}

} // namespace

MonitorOptions ReadOptions()
{
    MonitorOptions o;
    Reg::Key key;
    if (!OpenOptions(key)) return o;
    std::uint32_t v = 0;
    if (key.QueryDword("PollingInterval", v) == 0) o.pollingInterval = v;
    o.askTerminate = ReadFlag(key, "AskTerminate", true);
    o.askExit = ReadFlag(key, "AskExit", true);
    o.askStop = ReadFlag(key, "AskStop", true);
    return o;
}

void WriteOptions(const MonitorOptions& o)
{
    Reg::Key key;
    if (!OpenOptions(key)) return;
    if (o.pollingInterval != 0) key.SetDword("PollingInterval", o.pollingInterval);
    key.SetDword("AskExit", o.askExit ? 1 : 0);
    key.SetDword("AskTerminate", o.askTerminate ? 1 : 0);
    key.SetDword("AskStop", o.askStop ? 1 : 0);
}

bool AsksConfirmation(const char* value)
{
    Reg::Key key;
    if (Reg::Key::Root(Reg::RootKey::CurrentUser).Open(kOptionsKeyPath, key, Reg::KEY_READ) != 0) return true;
    std::uint32_t v = 1;
    return key.QueryDword(value, v) != 0 || v != 0;
}

void ConfirmationClosed(int dialog, bool dontAskAgain)
{
    if (!dontAskAgain) return;
    Reg::Key key;
    if (!OpenOptions(key)) return;
    key.SetDword(dialog == kDialogConfirmTerminate ? "AskTerminate" : "AskExit", 0);
}

std::uint32_t PollPeriodMs(std::uint32_t pollingInterval)
{
    return (pollingInterval == 0 ? 5u : pollingInterval) * 1000u;
}

std::uint32_t ClampPollingField(const std::string& text)
{
    std::uint32_t v = 0;
    std::size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i)
        v = std::min<std::uint32_t>(v * 10 + static_cast<std::uint32_t>(text[i] - '0'), 1000);
    if (v == 0) return 1;
    return v > 99 ? 99 : v;
}

std::string AboutVersionLine(const std::string& templ, unsigned major, unsigned minor, unsigned build, bool debug,
                             const std::string& servicePack)
{
    // The template is ours (the string table), so only its four fields are filled, in order.
    std::string out;
    int field = 0;
    for (std::size_t i = 0; i < templ.size(); ++i) {
        if (templ[i] != '%' || i + 1 >= templ.size()) {
            out += templ[i];
            continue;
        }
        const char f = templ[++i];
        if (f == 'd' && field < 3)
            out += std::to_string(field == 0 ? major : field == 1 ? minor : build), ++field;
        else if (f == 's' && field == 3)
            out += debug ? " DEBUG" : "", ++field;
        else
            out += f == '%' ? std::string("%") : std::string("%") + f;
    }
    if (!servicePack.empty() && servicePack != "0") out += " SP" + servicePack;
    return out;
}

StartupCheck CheckServerService(ServiceManager& services, bool silent, const std::string& program)
{
    try {
        services.Query(kServerServiceName);
    } catch (const ServiceError& e) {
        switch (e.Code()) {
        case Svc::ERROR_SERVICE_DOES_NOT_EXIST:
            // A broken installation is told even at log-on, and not started at the next one.
            DeleteAutostartEntry();
            return {1, kMsgNotRegistered};
        case static_cast<DWORD>(Platform::ERROR_ACCESS_DENIED):
            return {3, silent ? 0 : kMsgAccessDenied};
        case static_cast<DWORD>(Platform::ERROR_GEN_FAILURE):
            return {2, silent ? 0 : kMsgAccessDenied};
        default:
            return {4, 0};
        }
    }
    WriteAutostartEntry(program);
    return {};
}

CTrayMonitor::CTrayMonitor(Seams seams) : s_(std::move(seams)) {}

void CTrayMonitor::Start()
{
    s_.timers.StartPoll(PollPeriodMs(ReadOptions().pollingInterval));
    s_.icon.Add(record_);
    Poll();
}

void CTrayMonitor::OptionsSaved()
{
    s_.timers.StartPoll(PollPeriodMs(ReadOptions().pollingInterval));
}

void CTrayMonitor::Show(int icon, int tooltip)
{
    record_.icon = icon;
    record_.tooltip = tooltip;
    Refresh();
}

void CTrayMonitor::ShowBalloon(int text, BalloonKind kind)
{
    record_.balloonText = text;
    record_.balloonKind = kind;
    s_.icon.ShowBalloon(record_);
    // A balloon is shown once; later changes of the icon do not repeat it.
    record_.balloonText = 0;
    record_.balloonKind = BalloonKind::None;
}

void CTrayMonitor::SetBlink(bool on)
{
    if (on == blinking_) return;
    blinking_ = on;
    phase_ = false;
    if (on)
        s_.timers.StartBlink(500);
    else
        s_.timers.StopBlink();
}

void CTrayMonitor::ShowStopped(bool failure)
{
    SetBlink(false);
    Show(kIconStopped, kTipStopped);
    if (failure) {
        ShowBalloon(kMsgFailure, BalloonKind::Error);
        return;
    }
    if (awaited_ == Awaited::Ordinary)
        ShowBalloon(kMsgStopped, BalloonKind::Information);
    else if (awaited_ == Awaited::Start)
        ShowBalloon(kMsgStartFailed, BalloonKind::Error);
    awaited_ = Awaited::Ordinary;
}

void CTrayMonitor::ShowRunning()
{
    SetBlink(false);
    Show(kIconRunning, kTipRunning);
    if (awaited_ == Awaited::Ordinary || awaited_ == Awaited::Start) ShowBalloon(kMsgStarted, BalloonKind::Information);
    awaited_ = Awaited::Ordinary;
}

std::optional<ServiceStatus> CTrayMonitor::ReadStatus()
{
    try {
        return s_.services.Query(kServerServiceName);
    } catch (const ServiceError&) {
        return std::nullopt;
    }
}

void CTrayMonitor::Refresh()
{
    // Without an icon to change (no tray yet, or the tray was restarted) it is added again.
    if (!s_.icon.Modify(record_)) s_.icon.Add(record_);
}

void CTrayMonitor::Poll()
{
    const std::optional<ServiceStatus> read = ReadStatus();
    if (!read) return; // the display stays as it is
    const ServiceStatus& status = *read;
    if (lastState_ && *lastState_ == status.currentState) {
        Refresh();
        return;
    }
    const bool first = !lastState_;
    lastState_ = status.currentState;
    switch (status.currentState) {
    case Svc::SERVICE_STOPPED:
        ShowStopped(status.win32ExitCode == kExitProcessAborted && !first);
        break;
    case Svc::SERVICE_START_PENDING:
        Show(kIconStarting, kTipStarting);
        SetBlink(true);
        break;
    case Svc::SERVICE_STOP_PENDING:
        Show(kIconStopping, kTipStopping);
        SetBlink(true);
        break;
    case Svc::SERVICE_RUNNING:
        ShowRunning();
        break;
    default:
        break;
    }
}

void CTrayMonitor::Blink()
{
    const std::optional<ServiceStatus> read = ReadStatus();
    if (!read) return; // the display stays as it is
    const ServiceStatus& status = *read;
    switch (status.currentState) {
    case Svc::SERVICE_STOPPED:
        lastState_ = status.currentState;
        ShowStopped(false);
        break;
    case Svc::SERVICE_RUNNING:
        lastState_ = status.currentState;
        ShowRunning();
        break;
    case Svc::SERVICE_START_PENDING:
    case Svc::SERVICE_STOP_PENDING: {
        const bool starting = status.currentState == Svc::SERVICE_START_PENDING;
        phase_ = !phase_;
        record_.icon = starting ? (phase_ ? kIconRunning : kIconStarting) : (phase_ ? kIconStopped : kIconStopping);
        Refresh();
        break;
    }
    default:
        break;
    }
}

std::vector<MenuItem> CTrayMonitor::BuildMenu()
{
    const ServiceStatus status = s_.services.Query(kServerServiceName);
    const bool automatic = s_.services.StartType(kServerServiceName) == Svc::ServiceStartType::Automatic;
    bool terminable = s_.serverUp && s_.serverUp();
    if (!terminable) {
        s_.control.BuildProcessList();
        terminable = s_.control.ServerProcessesRunning();
    }
    s_.control.InvalidateProcessList();

    auto item = [](int command, int text, int bitmap = 0, bool enabled = true, bool isDefault = false,
                   bool checked = false) {
        MenuItem m;
        m.command = command, m.text = text, m.bitmap = bitmap;
        m.enabled = enabled, m.isDefault = isDefault, m.checked = checked;
        return m;
    };
    const MenuItem brk = item(0, 0);
    std::vector<MenuItem> menu;
    menu.push_back(item(kCmdStart, kTextStart, kBitmapStart, status.currentState == Svc::SERVICE_STOPPED));
    menu.push_back(item(kCmdTerminate, kTextTerminate, kBitmapTerminate, terminable));
    menu.push_back(brk);
    MenuItem type = item(-1, kTextStartType);
    type.submenu.push_back(item(kCmdAutomatic, kTextAutomatic, 0, true, false, automatic));
    type.submenu.push_back(item(kCmdManual, kTextManual, 0, true, false, !automatic));
    menu.push_back(type);
    menu.push_back(item(kCmdManage, kTextManage, kBitmapManage, true, true));
    menu.push_back(brk);
    menu.push_back(item(kCmdOptions, kTextOptions));
    menu.push_back(item(kCmdRemoveIcon, kTextRemoveIcon));
    menu.push_back(brk);
    menu.push_back(item(kCmdAbout, kTextAbout, kBitmapAbout));
    return menu;
}

void CTrayMonitor::Terminate()
{
    if (AsksConfirmation("AskTerminate")) {
        const std::optional<bool> yes = s_.shell.Confirm(kDialogConfirmTerminate);
        if (!yes || !*yes) return;
    }
    // The waits hold the monitor for their duration, as the icon shows.
    s_.control.TerminateServices();
    awaited_ = Awaited::Terminate;
    Show(kIconTerminating, kTipTerminating);
    s_.control.BuildProcessList();
    s_.control.KillPass();
    s_.pause(1000);
    s_.control.InvalidateProcessList();
    s_.control.BuildProcessList();
    if (s_.control.ServerProcessesRunning())
        ShowBalloon(kMsgTerminateFailed, BalloonKind::Warning);
    else
        ShowBalloon(kMsgTerminated, BalloonKind::Information);
    Show(kIconStopped, kTipStopped);
    s_.control.InvalidateProcessList();
}

void CTrayMonitor::Command(int command)
{
    switch (command) {
    case kCmdStart:
        // The display shows what the service does; a refused start ends as stopped.
        try {
            s_.services.Start(kServerServiceName);
        } catch (const ServiceError&) {
        }
        awaited_ = Awaited::Start;
        Show(kIconStarting, kTipStarting);
        SetBlink(true);
        break;
    case kCmdTerminate:
        Terminate();
        break;
    case kCmdOptions:
        s_.shell.ShowOptions();
        break;
    case kCmdRemoveIcon:
        if (AsksConfirmation("AskExit")) {
            const std::optional<bool> yes = s_.shell.Confirm(kDialogConfirmExit);
            if (!yes || !*yes) return;
        }
        DeleteAutostartEntry();
        s_.shell.Quit(0);
        break;
    case kCmdQuit:
        s_.shell.Quit(0);
        break;
    case kCmdManage:
        s_.shell.OpenConsole();
        break;
    case kCmdAutomatic:
    case kCmdManual:
        try {
            s_.services.SetStartType(kServerServiceName, command == kCmdAutomatic ? Svc::ServiceStartType::Automatic
                                                                                  : Svc::ServiceStartType::Demand);
        } catch (const ServiceError&) {
        }
        break;
    case kCmdAbout:
        s_.shell.ShowAbout();
        break;
    default:
        break;
    }
}

} // namespace KELvo::Starter::Monitor
