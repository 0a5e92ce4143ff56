#include "Components/Orb/Starter/Monitor/TrayMonitorProgram.h"

#include "Components/Common/PropertyMap/ClientUtilities.h"
#include "Components/Orb/Starter/ClockSleep.h"
#include "Components/Orb/Starter/Monitor/MonitorInstance.h"
#include "Components/Orb/Starter/Monitor/MonitorText.h"
#include "Components/Orb/Starter/Monitor/TrayWindow.h"
#include "Components/Orb/Starter/TrayControl.h"
#include "Platform/EventLog/Language.h"
#include "Platform/Ui/Prompter.h"

#include <QApplication>
#include <QProcess>

#include <memory>

namespace KELvo::Starter::Monitor {

namespace {

int MonitorLanguage()
{
    const Platform::EventLog::LANGID chosen =
        Platform::EventLog::SelectLanguage(Platform::EventLog::ReadLocales(), 0);
    return chosen ? chosen : kLanguageEnglish;
}

} // namespace

int RunTrayMonitor(int argc, char** argv, bool silent, const std::string& program)
{
    CMonitorInstance instance;
    if (!instance.Listen()) return 0; // the user's monitor runs already

    Platform::Service::SystemServiceManager services;
    const StartupCheck check = CheckServerService(services, silent, program);
    const int language = MonitorLanguage();
    if (check.exitCode) {
        // Only a message to show needs the desktop.
        if (check.message) {
            QApplication app(argc, argv);
            Platform::Ui::Prompter().ShowMessage(nullptr, MonitorText(check.message, language), MonitorText(120, language),
                                                 Platform::Ui::MessageIcon::Stop);
        }
        return *check.exitCode;
    }

    QApplication app(argc, argv);
    // The monitor lives in the notification area: closing a dialog does not end it.
    app.setQuitOnLastWindowClosed(false);
    const std::unique_ptr<IProcessSet> processes = SystemProcessSet();
    CTrayControl control(*processes, services);
    const QString console = QCoreApplication::applicationDirPath() + QStringLiteral("/kelvo-console");
    CTrayWindow window({services, control, [] { return IsServerUp(); },
                        [](std::uint32_t ms) { SleepOn(Platform::Sync::SteadyClock::instance(), ms); }, language,
                        [console](const QStringList& arguments) { QProcess::startDetached(console, arguments); }});
    QObject::connect(&window, &CTrayWindow::Finished, &app, [&app](int code) { app.exit(code); });
    window.Watch(instance);
    window.Start();
    const int code = window.ExitCode() ? *window.ExitCode() : app.exec();
    control.InvalidateProcessList();
    return code;
}

} // namespace KELvo::Starter::Monitor
