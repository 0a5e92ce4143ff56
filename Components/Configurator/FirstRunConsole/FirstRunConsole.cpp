// FirstRunConsole: the administrator's quick-start console, one window showing the home page
// of this computer's server.
//
//   FirstRunConsole [--help | -h | --version]
//
// One instance runs per machine: a second start ends at once with status 0. Closing the
// window ends the program with status 1.
#include "Components/Configurator/FirstRunConsole/FirstRunWindow.h"
#include "Components/Configurator/FirstRunConsole/ServerRedundancyServices.h"
#include "Platform/Base/CommandLine.h"
#include "Platform/Com/ClassRegistry.h"
#include "Platform/Sync/KernelObjects.h"

#include <QApplication>
#include <QCoreApplication>

namespace {

constexpr std::string_view kUsage =
    "usage: FirstRunConsole [--help | -h | --version]\n"
    "Shows the home page of the server on this computer: its users, connections, phones,\n"
    "scenarios, queues and redundancy, with the wizards and consoles that manage them.\n";

constexpr char kInstanceMutex[] = "MutexFirstRunConsole{91CB1448-DB0E-4568-A72F-C0D51C98CD15}";

} // namespace

int main(int argc, char** argv)
{
    const Platform::CommandLine::Tool tool("FirstRunConsole", kUsage, KELVO_VERSION_TEXT);
    if (auto done = tool.AnswerHelpAndVersion(argc, argv))
        return *done;
    if (argc > 1)
        return tool.UnknownArgument(argc, argv);

    // The instance holds the mutex while it runs; one whose holder ended is taken over.
    Platform::Sync::Mutex instance;
    bool existed = false;
    if (Platform::FAILED(Platform::Sync::Mutex::Create(true, kInstanceMutex, instance, &existed)))
        return tool.Failure("the console's instance lock cannot be made");
    if (existed) {
        const auto waited = Platform::Sync::Wait(instance, 0);
        if (waited != Platform::Sync::WAIT_OBJECT_0 && waited != Platform::Sync::WAIT_ABANDONED_0)
            return Platform::CommandLine::kExitSuccess;
    }

    if (Platform::FAILED(Platform::CoInitializeEx(nullptr, Platform::COINIT_MULTITHREADED)))
        return tool.Failure("the object runtime cannot be started");
    int status = 0;
    {
        QApplication application(argc, argv);
        QApplication::setQuitOnLastWindowClosed(false);
        const std::filesystem::path programs =
            std::filesystem::path(QCoreApplication::applicationFilePath().toStdString()).parent_path();
        KELvo::FirstRun::CServerRedundancyServices machine;
        KELvo::FirstRun::CFirstRunWindow window(std::make_shared<KELvo::FirstRun::CServerHomePageSources>(),
                                                {programs, machine.SuiteFolder()});
        window.setAttribute(Qt::WA_QuitOnClose, false);
        QObject::connect(&application, &QApplication::lastWindowClosed, [&] { QApplication::exit(1); });
        window.show();
        status = QApplication::exec();
    }
    Platform::CoUninitialize();
    instance.Release();
    return status;
}
