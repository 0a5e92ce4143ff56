// ProfileStoreViewer: shows the user properties database of this machine as a tree of
// groups, folders and properties, edits a property's value and deletes what is chosen.
//
//   ProfileStoreViewer
//   ProfileStoreViewer --help | -h | --version
#include "Components/DesktopTools/ProfileStoreViewer/MainWindow.h"
#include "Platform/Base/CommandLine.h"
#include "Platform/Com/ClassRegistry.h"

#include <QApplication>

#include <memory>
#include <string>

namespace {

constexpr std::string_view kUsage = "usage: ProfileStoreViewer\n"
                                    "       ProfileStoreViewer --help | -h | --version\n"
                                    "\n"
                                    "Shows and edits the user properties database of this machine.\n";

constexpr Platform::CommandLine::Tool kTool("ProfileStoreViewer", kUsage, KELVO_VERSION_TEXT);

} // namespace

int main(int argc, char** argv)
{
    if (auto done = kTool.AnswerOwnOptions(argc, argv)) return *done;
    if (argc > 1) return kTool.UsageError("unexpected argument '" + std::string(argv[1]) + "'");
    int appArgc = 1;
    QApplication app(appArgc, argv);
    if (Platform::FAILED(Platform::CoInitializeEx(nullptr, Platform::COINIT_APARTMENTTHREADED))) return kTool.Failure("the object model cannot be initialised");
    int status = 0;
    {
        auto window = std::make_unique<KELvo::ProfileStoreViewer::CMainWindow>();
        window->show();
        status = QApplication::exec();
    }
    Platform::CoUninitialize();
    return status;
}
