// kelvo-console: the console host. It opens a console document (or an empty console) in a
// window, and registers or unregisters the console modules of a program folder under the
// state root (KELVO_ROOT, else /).
//
//   kelvo-console [document]
//   kelvo-console --register|--unregister [program folder]
#include "ConsoleRegistrations.h" // generated: the console modules, in order
#include "Platform/Base/CommandLine.h"
#include "Platform/Com/ClassRegistry.h"
#include "Platform/Com/ErrorInfo.h"
#include "Platform/Registry/Key.h"
#include "Platform/Ui/Console/ConsoleHost.h"
#include "Platform/Ui/Console/ConsoleWindow.h"

#include <QApplication>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>

namespace fs = std::filesystem;
namespace Reg = Platform::Registry;

namespace {

constexpr char kUsage[] =
    "usage: kelvo-console [document]\n"
    "       kelvo-console --register|--unregister [program folder]\n"
    "Opens the console document (or an empty console) in a window. --register registers the\n"
    "console modules of the program folder (by default kelvo-console's own) under the state\n"
    "root (KELVO_ROOT, else /); --unregister takes their registration away.\n";

fs::path OwnFolder()
{
    std::error_code ec;
    return fs::read_symlink("/proc/self/exe", ec).parent_path();
}

// What a failed registration said: the description it left as the thread's error
// information, else its result.
std::string FailureText(Platform::HRESULT hr)
{
    Platform::ComPtr<Platform::IErrorInfo> info;
    Platform::Bstr description;
    std::string message;
    if (Platform::GetErrorInfo(0, info.Put()) == Platform::S_OK && info &&
        Platform::SUCCEEDED(info->GetDescription(&description)))
        message = description.Utf8();
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r')) message.pop_back();
    char code[11];
    std::snprintf(code, sizeof code, "0x%08X", static_cast<unsigned>(hr));
    return message.empty() ? std::string("registration failed (") + code + ")" : message + " (" + code + ")";
}

// Each module in order; the first failure ends the run, named by its module.
int Registration(const Platform::CommandLine::Tool& tool, bool doRegister, const fs::path& folder)
{
    for (std::string_view module : kConsoleModules) {
        if (module.empty()) continue;
        Platform::SetErrorInfo(0, nullptr);
        // One write of everything the module stores, rather than one sync per value.
        Reg::WriteScope scope(Reg::Key::Root(Reg::RootKey::LocalMachine));
        const std::string path = (folder / module).string();
        const Platform::HRESULT hr = doRegister ? Platform::RegisterModule(path) : Platform::UnregisterModule(path);
        if (Platform::FAILED(hr)) return tool.Failure(std::string(module) + ": " + FailureText(hr));
        if (const Platform::LONG rc = scope.Commit(); rc != 0)
            return tool.Failure(std::string(module) + ": its registration could not be stored");
    }
    return Platform::CommandLine::kExitSuccess;
}

// A display to show the window on: X11, Wayland, or a platform named for Qt (offscreen).
bool HasDisplay()
{
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        if (const char* value = std::getenv(name); value && *value) return true;
    return false;
}

} // namespace

int main(int argc, char** argv)
{
    const Platform::CommandLine::Tool tool("kelvo-console", kUsage, KELVO_VERSION_TEXT);
    if (auto done = tool.AnswerHelpAndVersion(argc, argv)) return *done;
    const std::string first = argc > 1 ? argv[1] : "";
    if (first == "--register" || first == "--unregister") {
        if (argc > 3) return tool.UsageError("too many arguments");
        const fs::path folder = argc == 3 ? fs::path(argv[2]) : OwnFolder();
        if (!fs::is_directory(folder)) return tool.Failure("the program folder " + folder.string() + " does not exist");
        return Registration(tool, first == "--register", folder);
    }
    if (first.size() > 1 && first[0] == '-') return tool.UsageError("unknown option '" + first + "'");
    if (argc > 2) return tool.UsageError("too many arguments");
    if (!HasDisplay()) return tool.Failure("no display to show the console on");

    QApplication app(argc, argv);
    Platform::Ui::CConsoleHost host;
    Platform::Ui::CConsoleWindow window(host, 0);
    host.SetMainWindow(&window);
    if (argc == 2 && Platform::FAILED(host.OpenDocument(QString::fromLocal8Bit(argv[1])))) return 1;
    window.show();
    const int status = app.exec();
    host.Close();
    return status;
}
