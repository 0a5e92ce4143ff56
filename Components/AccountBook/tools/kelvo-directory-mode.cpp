// Chooses the user directory's mode from the command line, by the same rules as the
// configuration dialog:
//
//   kelvo-directory-mode standalone
//   kelvo-directory-mode ad [--user NAME] (--password-file FILE | --password-stdin) [--test]
//
// The password is read from the first line of a file or of standard input, never from the
// arguments, where every user of the machine could read it. With --test the account is
// only tested and nothing is written. Exit codes: 0 written (or the test passed), 1 not
// written (the message says why), 2 bad usage, 3 a failure.
#include "Components/AccountBook/Provider/DirectoryModeSetup.h"
#include "Components/Common/Module/ComErrors.h"
#include "Platform/Base/CommandLine.h"
#include "Platform/Com/Bstr.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>

namespace {

using namespace KELvo::AccountBook;

struct Options {
    bool directory = false;
    // Kept apart from an empty name: without --user the dialog's user name is not set at all.
    std::optional<std::string> user;
    std::optional<std::string> passwordFile;
    bool passwordStdin = false;
    bool testOnly = false;
};

constexpr std::string_view kUsage =
    "usage: kelvo-directory-mode standalone\n"
    "       kelvo-directory-mode ad [--user NAME] (--password-file FILE | --password-stdin) [--test]\n"
    "       kelvo-directory-mode --help | -h | --version\n";
constexpr Platform::CommandLine::Tool kTool("kelvo-directory-mode", kUsage, KELVO_VERSION_TEXT);

int Usage(const char* why)
{
    return kTool.UsageError(why);
}

std::string FirstLine(std::istream& in)
{
    std::string line;
    // An empty source gives an empty string, not an error. Whatever follows the first line is
    // ignored.
    std::getline(in, line);
    // getline removes just the \n, so a file with CRLF line ends would leave a \r in the password:
    // "pw\r\n" has to give "pw".
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    return line;
}

// Takes the place of a person at the dialog. Run does the clicking and typing from the options,
// ShowMessage prints what the dialog says, and Passed keeps the outcome of the last message for
// main.
class CCommandLineFrontEnd final : public IDirectoryModeFrontEnd {
public:
    CCommandLineFrontEnd(const Options& options, std::u16string password)
        : m_options(options), m_password(std::move(password))
    {
    }
    ~CCommandLineFrontEnd() override { std::memset(m_password.data(), 0, m_password.size() * sizeof(char16_t)); }

    bool Run(CDirectoryModeDialog& dialog) override
    {
        // Standalone mode needs no account, so it is confirmed at once.
        if (!m_options.directory) {
            dialog.ClickStandalone();
            return dialog.Ok();
        }
        dialog.ClickDirectory();
        if (m_options.user)
            dialog.SetUserName(Platform::Utf8ToUtf16(*m_options.user));
        dialog.SetPassword(m_password);
        // Ok is never reached on this path and the result is false, so a test confirms no change.
        // Its outcome comes back through ShowMessage.
        if (m_options.testOnly) {
            dialog.Test();
            return false;
        }
        return dialog.Ok();
    }

    void ShowMessage(MessageIcon icon, std::u16string_view caption, std::u16string_view text) override
    {
        // Errors go to stderr, so a script can keep them apart from the other messages.
        std::FILE* to = icon == MessageIcon::Error ? stderr : stdout;
        std::fprintf(to, "%s: %s\n", Platform::Utf16ToUtf8(caption).c_str(), Platform::Utf16ToUtf8(text).c_str());
        // Each message overwrites the one before, so the last decides. Passed is false as long as
        // no message has been shown.
        m_passed = icon != MessageIcon::Error;
    }

    bool Passed() const { return m_passed; }

private:
    // A reference: the options in main have to live longer than the front end.
    const Options& m_options;
    std::u16string m_password;
    bool m_passed = false;
};

} // namespace

int main(int argc, char** argv)
{
    // Asked before the mode is looked at, so that --help or --version alone is answered and not
    // refused as an unknown mode.
    if (auto done = kTool.AnswerOwnOptions(argc, argv))
        return *done;
    if (argc < 2)
        return Usage("a mode is required");
    Options options;
    const std::string_view mode = argv[1];
    if (mode == "ad")
        options.directory = true;
    else if (mode != "standalone")
        return Usage("the mode is \"standalone\" or \"ad\"");
    for (int i = 2; i < argc; ++i) {
        const std::string_view arg = argv[i];
        // An option at the end without its value fails this test and drops through to the errors
        // below. Otherwise the next argument is taken as it stands, even if it begins with "--",
        // and a repeated option keeps its last value.
        if (arg == "--user" && i + 1 < argc)
            options.user = argv[++i];
        else if (arg == "--password-file" && i + 1 < argc)
            options.passwordFile = argv[++i];
        else if (arg == "--password-stdin")
            options.passwordStdin = true;
        else if (arg == "--test")
            options.testOnly = true;
        else if (arg.starts_with("--password"))
            return Usage("the password is read from a file or standard input, never on the command line");
        else
            return Usage("unknown argument");
    }
    // Refused and not ignored, so that nobody believes an account was set or tested in standalone
    // mode.
    if (!options.directory && (options.user || options.passwordFile || options.passwordStdin || options.testOnly))
        return Usage("standalone mode takes no account");
    if (options.passwordFile && options.passwordStdin)
        return Usage("one source of the password only");

    std::string password;
    if (options.passwordFile) {
        // Opened before the dialog is started, so an unreadable file ends as a usage error with
        // nothing changed.
        std::ifstream in(*options.passwordFile);
        if (!in)
            return Usage("the password file cannot be read");
        password = FirstLine(in);
    } else if (options.passwordStdin) {
        password = FirstLine(std::cin);
    }

    try {
        CCommandLineFrontEnd frontEnd(options, Platform::Utf8ToUtf16(password));
        std::memset(password.data(), 0, password.size());
        auto systemInfo = MachineSystemInfo();
        const Platform::HRESULT hr = SelectDirectoryMode(frontEnd, *systemInfo, TestDirectoryCredentials);
        // The HRESULT says nothing about the test, because Run returns false after it in either
        // case; the last message decides.
        if (options.testOnly)
            return frontEnd.Passed() ? 0 : 1;
        // Compared with S_OK itself, so another success code such as S_FALSE also ends with 1.
        return hr == Platform::S_OK ? 0 : 1;
    } catch (const Platform::ComError& e) {
        // Just the description and the code are printed; the options and the password are not part
        // of the message.
        std::fprintf(stderr, "kelvo-directory-mode: %s (0x%08x)\n", e.Description().Utf8().c_str(),
                     static_cast<unsigned>(e.Error()));
        return 3;
    }
}
