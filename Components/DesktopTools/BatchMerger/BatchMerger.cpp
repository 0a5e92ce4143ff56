// BatchMerger: merges every configuration script (*.kcs) of a folder tree into the
// configuration store in one transaction, as the set-up runs it, and ends by itself; with
// a window when there is a display, else on standard output and error.
//
//   BatchMerger [folder]
//   BatchMerger --help | -h | --version
#include "Components/DesktopTools/BatchMerger/BatchMerge.h"
#include "Components/DesktopTools/BatchMerger/ConsoleView.h"
#include "Components/DesktopTools/BatchMerger/MergeWindow.h"
#include "Platform/Base/CommandLine.h"
#include "Platform/Com/ClassRegistry.h"

#include <QApplication>

#include <filesystem>
#include <iostream>
#include <system_error>

namespace {

constexpr std::string_view kUsage = "usage: BatchMerger [folder]\n"
                                    "       BatchMerger --help | -h | --version\n"
                                    "\n"
                                    "Merges every configuration script (*.kcs) of the folder and its subfolders\n"
                                    "into the configuration store in one transaction; the folder is the arguments\n"
                                    "joined by blanks, else the program's own folder. Exit status 0 when every\n"
                                    "script was merged and committed, 1 otherwise.\n";

constexpr Platform::CommandLine::Tool kTool("BatchMerger", kUsage, KELVO_VERSION_TEXT);

std::filesystem::path ProgramPath(const char* argv0)
{
    std::error_code ec;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::filesystem::path(argv0) : self;
}

} // namespace

int main(int argc, char** argv)
{
    if (auto done = kTool.AnswerOwnOptions(argc, argv)) return *done;
    const std::filesystem::path folder =
        KELvo::BatchMerger::FolderOfCommandLine(std::vector<std::string>(argv + 1, argv + argc), ProgramPath(argv[0]));
    if (Platform::FAILED(Platform::CoInitializeEx(nullptr, Platform::COINIT_APARTMENTTHREADED)))
        return kTool.Failure("the object model cannot be initialised");
    int status = 1;
    if (!KELvo::BatchMerger::HasDisplay()) {
        KELvo::BatchMerger::CConsoleView view(std::cout, std::cerr);
        status = KELvo::BatchMerger::RunBatchMerge(folder, view);
    } else {
        int appArgc = 1;
        QApplication app(appArgc, argv);
        KELvo::BatchMerger::CMergeWindow window;
        window.Centre();
        window.show();
        QApplication::processEvents();
        status = KELvo::BatchMerger::RunBatchMerge(folder, window);
    }
    Platform::CoUninitialize();
    return status;
}
