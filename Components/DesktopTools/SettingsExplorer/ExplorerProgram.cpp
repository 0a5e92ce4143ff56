/*
 * Runs the explorer from command line to exit status. Arguments are settled first, then the
 * application object, the object model and the main window are set up in that order, and the event
 * loop runs until it ends.
 */
#include "Components/DesktopTools/SettingsExplorer/ExplorerProgram.h"

#include "Components/DesktopTools/SettingsExplorer/MainWindow.h"
#include "Platform/Base/CommandLine.h"
#include "Platform/Com/ClassRegistry.h"

#include <QApplication>

#include <memory>
#include <string>

namespace KELvo::SettingsExplorer {

namespace {

constexpr std::string_view kUsage = "usage: SettingsExplorer\n"
                                    "       SettingsExplorer --help | -h | --version\n"
                                    "\n"
                                    "Browses and edits the configuration store of this machine.\n";

constexpr Platform::CommandLine::Tool kTool("SettingsExplorer", kUsage, KELVO_VERSION_TEXT);

} // namespace

int RunSettingsExplorer(int argc, char** argv)
{
    if (auto done = kTool.AnswerOwnOptions(argc, argv)) return *done;
    if (argc > 1) return kTool.UsageError("unexpected argument '" + std::string(argv[1]) + "'");
    std::unique_ptr<QApplication> app;
    int appArgc = 1;
    // An application object made by the caller is reused; otherwise this one lives until the
    // function returns.
    if (!QApplication::instance()) app = std::make_unique<QApplication>(appArgc, argv);
    if (Platform::FAILED(Platform::CoInitializeEx(nullptr, Platform::COINIT_APARTMENTTHREADED))) {
        kTool.Failure("the object model cannot be initialised");
        return 1;
    }
    int status = 1;
    {
        auto* main = new CMainWindow;
        // Closing the window deletes it, so it must be on the heap and is not touched after exec.
        main->setAttribute(Qt::WA_DeleteOnClose);
        if (main->Load()) {
            main->show();
            status = QApplication::exec();
        } else {
            // A window that failed to load is never shown or closed, so it is deleted here, before
            // CoUninitialize.
            delete main;
        }
    }
    Platform::CoUninitialize();
    return status;
}

} // namespace KELvo::SettingsExplorer
