/*
 * Runs the merge tool that reports in message boxes. RunMergeTool reads switches and names, then
 * either adds or removes the tool's file types and returns, or sets up Qt and COM and hands the
 * names to CMergeToolApp with a callback that shows each text. Registration writes two files below
 * the user's data folder: a MIME package that defines the script types and a desktop entry that
 * starts this program for scripts. Unregistration deletes the same two.
 */
#include "Components/Configuration/SettingsMerger/tools/MergeToolWindowed.h"

#include "Components/Configuration/SettingsMerger/SettingsMerger.h"
#include "Components/Configuration/SettingsMerger/tools/MergeToolApp.h"
#include "Platform/Base/CommandLine.h"
#include "Platform/Com/ClassRegistry.h"
#include "Platform/Ui/Prompter.h"

#include <QApplication>

#include <cctype>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace KELvo {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kUsage = "usage: MergeTool [/d] [/l] [/r] [/s] [/t] name...\n"
                                    "       MergeTool /RegServer | /UnregServer\n"
                                    "       MergeTool --help | -h | --version\n"
                                    "\n"
                                    "/d - delete mode\n"
                                    "/l - log to file\n"
                                    "/r - recursive: the names' patterns in every subfolder too\n"
                                    "/s - silent mode\n"
                                    "/t - test mode\n";

constexpr Platform::CommandLine::Tool kTool("MergeTool", kUsage, KELVO_VERSION_TEXT);

const QString kCaption = QStringLiteral("Merge Script");

// A relative or empty XDG_DATA_HOME is ignored in favour of .local/share below HOME, or below the
// root when HOME is not set either.
fs::path DataHome()
{
    const char* data = std::getenv("XDG_DATA_HOME");
    if (data && *data == '/') return data;
    const char* home = std::getenv("HOME");
    return fs::path(home ? home : "/") / ".local" / "share";
}

// A desktop entry's argument in double quotes, with the characters the quotes keep escaped.
std::string DesktopQuoted(const std::string& text)
{
    std::string out = "\"";
    for (char c : text) {
        // The entry is decoded twice, so a $ is written as two backslashes and a $: reading the
        // string value turns the pair into one backslash, which then escapes the $ inside the
        // quotes.
        if (c == '"' || c == '`' || c == '$' || c == '\\') out += "\\\\";
        out += c;
    }
    return out + "\"";
}

// Writes a file whole or not at all.
bool WriteFile(const fs::path& path, const std::string& text, std::string& error)
{
    std::error_code ec;
    // The result is not checked here; if the folder is missing, opening the temporary file fails
    // and is reported below.
    fs::create_directories(path.parent_path(), ec);
    // The temporary file lies beside its target, so the rename stays within one file system and
    // replaces an older file in one step.
    const fs::path temporary = path.string() + ".new";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out << text;
        // A failed open or write leaves the stream in a failed state, so this one test after the
        // flush covers them all. The enclosing block closes the file before it is renamed.
        if (!out.flush()) {
            error = "cannot write " + temporary.string();
            return false;
        }
    }
    fs::rename(temporary, path, ec);
    if (ec) {
        fs::remove(temporary, ec);
        error = "cannot write " + path.string();
        return false;
    }
    return true;
}

// Builds both texts around the path of the running program, so the tool has to be registered again
// after it has been moved.
bool RegisterFileTypes(std::string& error)
{
    std::error_code ec;
    // On Linux this link names the running executable, however it was started; argv[0] might be
    // only a bare command name.
    const fs::path self = fs::read_symlink("/proc/self/exe", ec);
    if (ec) {
        error = "cannot find the program's own path";
        return false;
    }
    const std::string program = DesktopQuoted(self.string());
    // %F lets the desktop pass several files to one run. The Clean action adds /D, which
    // RunMergeTool reads as delete mode, since it ignores case. The header type is not listed
    // under MimeType, so this entry does not claim *.kch files.
    const std::string entry = "[Desktop Entry]\n"
                              "Type=Application\n"
                              "Name=KELvo Configuration Script Merger\n"
                              "Comment=Merges configuration scripts into the configuration store\n"
                              "Exec=" + program + " %F\n"
                              "MimeType=text/x-kelvo-configuration-script;\n"
                              "NoDisplay=true\n"
                              "Actions=Clean;\n"
                              "\n"
                              "[Desktop Action Clean]\n"
                              "Name=Clean\n"
                              "Exec=" + program + " /D %F\n";
    const std::string mime =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<mime-info xmlns=\"http://www.freedesktop.org/standards/shared-mime-info\">\n"
        "  <mime-type type=\"text/x-kelvo-configuration-script\">\n"
        "    <comment>KELvo Configuration Script</comment>\n"
        "    <sub-class-of type=\"text/plain\"/>\n"
        "    <glob pattern=\"*.kcs\"/>\n"
        "    <glob pattern=\"*._kcs\"/>\n"
        "  </mime-type>\n"
        "  <mime-type type=\"text/x-kelvo-configuration-script-header\">\n"
        "    <comment>KELvo Configuration Script Header</comment>\n"
        "    <sub-class-of type=\"text/plain\"/>\n"
        "    <glob pattern=\"*.kch\"/>\n"
        "  </mime-type>\n"
        "</mime-info>\n";
    // The MIME package is written first, and if that fails the desktop entry is not attempted.
    return WriteFile(MergeToolMimePackage(), mime, error) && WriteFile(MergeToolDesktopEntry(), entry, error);
}

// Errors are dropped: a file that is already gone is no failure, and the second removal is tried
// whatever the first one gave.
void UnregisterFileTypes()
{
    std::error_code ec;
    fs::remove(MergeToolDesktopEntry(), ec);
    fs::remove(MergeToolMimePackage(), ec);
}

// "/word" or "-word" made of letters only: a switch. Anything else is a name ("/etc/a.kcs").
bool IsSwitch(std::string_view arg)
{
    // A lone "/" or "-" is too short to be a switch and counts as a name.
    if (arg.size() < 2 || (arg[0] != '/' && arg[0] != '-')) return false;
    for (char c : arg.substr(1))
        if (!std::isalpha(static_cast<unsigned char>(c))) return false;
    return true;
}

// Compares without regard to case. The sizes must be compared first, because std::equal reads as
// many characters from b as a has.
bool SameWord(std::string_view a, std::string_view b)
{
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return std::tolower(x) == std::tolower(y); });
}

} // namespace

// Registration and removal both take their paths from these two functions, which keeps them
// working on the same files.
fs::path MergeToolDesktopEntry() { return DataHome() / "applications" / "kelvo-mergetool.desktop"; }
fs::path MergeToolMimePackage() { return DataHome() / "mime" / "packages" / "kelvo-mergetool.xml"; }

int RunMergeTool(int argc, char** argv)
{
    if (auto done = kTool.AnswerHelpAndVersion(argc, argv)) return *done;
    std::int32_t mode = 0;
    bool recursive = false;
    bool silent = false;
    std::vector<std::string> names;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        // Has to come before IsSwitch, which rejects the second dash and would let a mistyped long
        // option pass as a file name.
        if (arg.starts_with("--")) return kTool.UsageError("unknown option '" + std::string(arg) + "'");
        if (!IsSwitch(arg)) {
            names.emplace_back(arg);
            continue;
        }
        // Registration ends the run wherever it stands; what follows is not looked at.
        if (SameWord(arg.substr(1), "RegServer")) {
            std::string error;
            if (!RegisterFileTypes(error)) std::cerr << "MergeTool: " << error << std::endl;
            return 0;
        }
        // Both whole words must be tested before the single letters: /RegServer would otherwise
        // count as /r and switch recursion on.
        if (SameWord(arg.substr(1), "UnregServer")) {
            UnregisterFileTypes();
            return 0;
        }
        // Only the first letter counts; other letters are ignored.
        switch (std::tolower(static_cast<unsigned char>(arg[1]))) {
        case 'd': mode |= CSM_MODE_DELETE; break;
        case 't': mode |= CSM_MODE_TEST; break;
        case 'l': mode |= CSM_MODE_LOG; break;
        case 'r': recursive = true; break;
        case 's': silent = true; break;
        default: break;
        }
    }

    std::unique_ptr<QApplication> app;
    int appArgc = 1;
    // Message boxes need a QApplication, so one is made unless the process already has it. With a
    // count of 1 Qt sees only the program name and does not try to interpret the tool's own
    // switches.
    if (!QApplication::instance()) app = std::make_unique<QApplication>(appArgc, argv);
    // Silent mode holds back information only; errors are still shown. The flag is captured by
    // value, so this must stay behind the loop that sets it. Trimming removes outer white space
    // such as the usage text's last line break.
    auto show = [silent](const std::string& text, bool error) {
        if (!error && silent) return;
        Platform::Ui::Prompter().ShowMessage(nullptr, QString::fromStdString(text).trimmed(), kCaption,
                                             error ? Platform::Ui::MessageIcon::Stop
                                                   : Platform::Ui::MessageIcon::Information);
    };
    // Comes after the QApplication because the usage text is shown in a box too. With /s nothing
    // appears and only the exit status tells of the failure.
    if (names.empty()) {
        show(std::string(kUsage), false);
        return Platform::CommandLine::kExitFailure;
    }
    if (Platform::FAILED(Platform::CoInitializeEx(nullptr, Platform::COINIT_APARTMENTTHREADED))) {
        show("Can't initialize COM", true);
        return Platform::CommandLine::kExitFailure;
    }
    // Progress is off, so there is no box for each file. Run holds its interface pointers in local
    // variables, which are released when it returns and so before CoUninitialize.
    const bool merged = CMergeToolApp(mode, recursive, false, show).Run(names);
    Platform::CoUninitialize();
    return merged ? Platform::CommandLine::kExitSuccess : Platform::CommandLine::kExitFailure;
}

} // namespace KELvo
