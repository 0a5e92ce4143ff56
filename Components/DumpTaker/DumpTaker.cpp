// DumpTaker: the dialog in which support staff tick running processes and write their
// dumps or text reports into a folder.
//
//   DumpTaker                      shows the dialog
//   DumpTaker --help | -h | --version  answers and ends, before any window is made
// Exit status: 8 after Close, 2 after Esc or the window's close box; 2 (bad usage) for
// words on the command line.
#include "Components/DumpTaker/DebugPrivilege.h"
#include "Components/DumpTaker/DumpDialog.h"
#include "Components/DumpTaker/ProcessList.h"
#include "Platform/Base/CommandLine.h"

#include <QApplication>

namespace {

constexpr std::string_view kUsage =
    "usage: DumpTaker\n"
    "       DumpTaker --help | -h | --version\n"
    "Shows the processes of this machine and writes dumps or text reports of those ticked.\n";
constexpr Platform::CommandLine::Tool kTool("DumpTaker", kUsage, KELVO_VERSION_TEXT);

} // namespace

int main(int argc, char** argv)
{
    if (auto done = kTool.AnswerHelpAndVersion(argc, argv)) return *done;
    if (argc > 1) return kTool.UnknownArgument(argc, argv);
    QApplication app(argc, argv);
    KELvo::DumpTaker::CProcSource processes;
    KELvo::DumpTaker::CPtraceCapability privilege;
    KELvo::DumpTaker::CDumpDialog dialog(processes, privilege);
    QObject::connect(&dialog, &QDialog::finished, &app, [&app](int result) { app.exit(result); });
    dialog.show();
    return app.exec();
}
