// ORBStarter: the tray monitor, and its command words for set-up scripts.
//
//   ORBStarter                  the monitor: the server's icon in the notification area
//   ORBStarter /Silent          the same without its start-up messages (the autostart entry)
//   ORBStarter /RegServer       writes the autostart entry                      0
//   ORBStarter /UnregServer     deletes it                                      0
//   ORBStarter /Kill            terminates the server, one kill pass            0 none left, 1 some left
//   ORBStarter /Kill2           the same with two passes
//   ORBStarter /KillAndRestart  two passes, then starts the server service      1 left, 3 no service, 4 start failed, 0
//   ORBStarter /Check           1 when a server process runs, else 0
//   ORBStarter /Exit            asks a running monitor to quit                  0
//   ORBStarter --help | -h | --version   answers and ends
// A word matches only as the last thing on the command line ('-' serves as well as '/').
// The words run without a display: only the monitor starts the desktop's toolkit.
#include "Components/Orb/Starter/Autostart.h"
#include "Components/Orb/Starter/CommandWords.h"
#include "Components/Orb/Starter/Monitor/MonitorInstance.h"
#include "Components/Orb/Starter/Monitor/TrayMonitor.h"
#ifdef KELVO_TRAY_MONITOR_WINDOW
#include "Components/Orb/Starter/Monitor/TrayMonitorProgram.h"
#endif
#include "Components/Orb/Starter/TrayControl.h"
#include "Platform/Base/CommandLine.h"

#include <array>
#include <filesystem>
#include <iostream>

namespace {

using namespace KELvo::Starter;

enum Word { UnregServer, RegServer, Kill, Kill2, KillAndRestart, Check, Exit, Silent };
constexpr std::array<std::string_view, 8> kWords{"UnregServer", "RegServer", "Kill",  "Kill2",
                                                 "KillAndRestart", "Check", "Exit", "Silent"};

constexpr std::string_view kUsage =
    "usage: ORBStarter [/Silent]\n"
    "       ORBStarter /RegServer | /UnregServer | /Kill | /Kill2 | /KillAndRestart | /Check | /Exit\n"
    "       ORBStarter --help | -h | --version\n";
constexpr Platform::CommandLine::Tool kTool("ORBStarter", kUsage, KELVO_VERSION_TEXT);

std::string ProgramPath()
{
    std::error_code ec;
    return std::filesystem::read_symlink("/proc/self/exe", ec).string();
}

} // namespace

int main(int argc, char** argv)
{
    if (auto done = kTool.AnswerHelpAndVersion(argc, argv)) return *done;
    const std::string line = JoinArguments(argc, argv);
    std::optional<CommandWordMatch> match = FindCommandWord(line, kWords);
    bool silent = false;
    while (match && match->word == Silent) {
        silent = true;
        match = FindCommandWord(line, kWords, match->next);
    }
    if (!match) {
        if (argc > 1 && !Platform::CommandLine::NamesASwitch(argc, argv, kWords))
            return kTool.UnknownArgument(argc, argv);
#ifdef KELVO_TRAY_MONITOR_WINDOW
        return KELvo::Starter::Monitor::RunTrayMonitor(argc, argv, silent, ProgramPath());
#else
        (void)silent;
        return kTool.UsageError("this build has no monitor window; use one of the words below");
#endif
    }
    switch (match->word) {
    case UnregServer: DeleteAutostartEntry(); return 0;
    case RegServer: WriteAutostartEntry(ProgramPath()); return 0;
    case Exit:
        // Whether a monitor ran to be asked or not, the word has done its part.
        KELvo::Starter::Monitor::SendToRunningMonitor(KELvo::Starter::Monitor::kCmdQuit);
        return 0;
    default: break;
    }
    Platform::Service::SystemServiceManager services;
    const std::unique_ptr<IProcessSet> processes = SystemProcessSet();
    CTrayControl control(*processes, services);
    switch (match->word) {
    case Kill: return control.Kill();
    case Kill2: return control.Kill2();
    case KillAndRestart: return control.KillAndRestart();
    case Check: return control.Check();
    default: return 0;
    }
}
