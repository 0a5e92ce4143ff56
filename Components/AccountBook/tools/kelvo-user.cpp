// Adds users of the suite to the running server, through the configuration toolkit and the
// user directory, as the consoles do:
//
//   kelvo-user add NAME --extension NUMBER [--full-name TEXT] [--secret-file FILE | --secret-stdin]
//   kelvo-user import NAME --extension NUMBER [--secret-file FILE | --secret-stdin]
//   kelvo-user phone NUMBER (--secret-file FILE | --secret-stdin)
//   kelvo-user remove NAME
//   kelvo-user trunk CHANNELS
//
// "add" makes the directory's account NAME, "import" takes the one the directory has; both
// make it a user with the extension, the user's lines and a SIP terminal at the extension, in
// one commit that the configuration manager's hot restart takes. With a secret, or with
// "phone" for a user that has the extension, the media service gains the SIP phone of the
// extension: its account is the extension, its Digest secret the first line of the file or of
// standard input, never an argument (every user of the machine can read those) and never
// shown. "remove" takes the user NAME off the server with her lines, her terminal and her
// extension's phone, in one commit; the directory's account stays. "trunk" gives the media
// service's SIP trunk into the PBX, through which the phones call, CHANNELS more channels
// (calls at once). Exit codes: 0 done, 1 refused or failed (the message says why; nothing was
// committed unless it says so), 2 bad usage.
#include "Components/AccountBook/SuiteUsers/SuiteUserSetup.h"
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

using namespace KELvo::SuiteUsers;

constexpr std::string_view kUsage =
    "usage: kelvo-user add NAME --extension NUMBER [--full-name TEXT] [--secret-file FILE | --secret-stdin]\n"
    "       kelvo-user import NAME --extension NUMBER [--secret-file FILE | --secret-stdin]\n"
    "       kelvo-user phone NUMBER (--secret-file FILE | --secret-stdin)\n"
    "       kelvo-user remove NAME\n"
    "       kelvo-user trunk CHANNELS\n"
    "       kelvo-user --help | -h | --version\n";
constexpr Platform::CommandLine::Tool kTool("kelvo-user", kUsage, KELVO_VERSION_TEXT);

struct Options {
    std::string command;
    std::string operand;
    std::optional<std::string> extension;
    std::optional<std::string> fullName;
    std::optional<std::string> secretFile;
    bool secretStdin = false;
    int channels = 0; // "trunk"
};

// The secret: the stream's first line, without a line end.
std::optional<std::string> FirstLine(std::istream& in)
{
    std::string line;
    if (!std::getline(in, line)) return std::nullopt;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
}

int Failed(const std::string& why)
{
    std::fprintf(stderr, "kelvo-user: %s\n", why.c_str());
    return 1;
}

// The secret of the phone, from where the options name; nothing when none is asked for, an
// error text in `why` when it cannot be had.
std::optional<std::string> ReadSecret(const Options& options, std::string& why)
{
    std::optional<std::string> secret;
    if (options.secretFile) {
        std::ifstream in(*options.secretFile);
        if (!in) {
            why = "the secret file " + *options.secretFile + " cannot be read";
            return std::nullopt;
        }
        secret = FirstLine(in);
    } else if (options.secretStdin) {
        secret = FirstLine(std::cin);
    } else {
        return std::nullopt;
    }
    if (!secret || secret->empty()) {
        why = "the phone's secret is empty";
        return std::nullopt;
    }
    return secret;
}

int Run(const Options& options)
{
    for (const std::string& notice : MoveFormerPhones()) std::fprintf(stderr, "kelvo-user: %s\n", notice.c_str());
    std::string why;
    std::optional<std::string> secret = ReadSecret(options, why);
    if (!why.empty()) return Failed(why);
    struct Wipe {
        std::optional<std::string>& text;
        ~Wipe()
        {
            // explicit_bzero, not memset: a store to memory about to be freed may be dropped.
            if (text) explicit_bzero(text->data(), text->size());
        }
    } wipe{secret};

    if (options.command == "remove") {
        if (std::string failed = RemoveUser(options.operand); !failed.empty()) return Failed(failed);
        return 0;
    }
    if (options.command == "trunk") {
        if (std::string failed = AddSipTrunk(options.channels); !failed.empty()) return Failed(failed);
        return 0;
    }
    if (options.command == "phone") {
        if (std::string failed = AddPhone(options.operand, kDefaultRealm, *secret); !failed.empty())
            return Failed(failed);
        return 0;
    }
    const std::string& extension = *options.extension;
    Account account;
    if (options.command == "import") {
        if (std::string failed = FindAccount(options.operand, account); !failed.empty()) return Failed(failed);
    } else {
        // Refusals come before the account is made, so that a refused user leaves nothing.
        if (std::string refused = CheckExtension(extension); !refused.empty()) return Failed(refused);
        const std::u16string shown = Platform::Utf8ToUtf16(options.fullName.value_or(options.operand));
        if (std::string failed = CreateAccount(shown, options.operand, account); !failed.empty())
            return Failed(failed);
    }
    if (std::string failed = AddUser(account, extension); !failed.empty()) {
        if (options.command == "add")
            failed += " (the directory's account " + account.name + " was made: \"kelvo-user import\" takes it)";
        return Failed(failed);
    }
    if (secret) {
        if (std::string failed = AddPhone(extension, kDefaultRealm, *secret); !failed.empty())
            return Failed(failed + " (the user " + account.name + " was added without a phone)");
    }
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (auto done = kTool.AnswerOwnOptions(argc, argv)) return *done;
    if (argc < 3) return kTool.UsageError("a command and its operand are required");
    Options options;
    options.command = argv[1];
    options.operand = argv[2];
    if (options.command != "add" && options.command != "import" && options.command != "phone" &&
        options.command != "remove" && options.command != "trunk")
        return kTool.UsageError("the command is \"add\", \"import\", \"phone\", \"remove\" or \"trunk\"");
    for (int i = 3; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--extension" && i + 1 < argc)
            options.extension = argv[++i];
        else if (arg == "--full-name" && i + 1 < argc)
            options.fullName = argv[++i];
        else if (arg == "--secret-file" && i + 1 < argc)
            options.secretFile = argv[++i];
        else if (arg == "--secret-stdin")
            options.secretStdin = true;
        else if (arg.starts_with("--secret") || arg.starts_with("--password"))
            return kTool.UsageError("the secret is read from a file or standard input, never on the command line");
        else
            return kTool.UsageError("unknown argument");
    }
    if (options.secretFile && options.secretStdin) return kTool.UsageError("one source of the secret only");
    if (options.command == "trunk") {
        if (options.extension || options.fullName || options.secretFile || options.secretStdin)
            return kTool.UsageError("a trunk takes only its number of channels");
        const std::string& count = options.operand;
        if (count.empty() || count.size() > 3 || count.find_first_not_of("0123456789") != std::string::npos ||
            std::stoi(count) < 1 || std::stoi(count) > kMaxTrunkChannels)
            return kTool.UsageError("the channels are a number from 1 to " + std::to_string(kMaxTrunkChannels));
        options.channels = std::stoi(count);
    } else if (options.command == "remove") {
        if (options.extension || options.fullName || options.secretFile || options.secretStdin)
            return kTool.UsageError("a removal takes only the user's name");
    } else if (options.command == "phone") {
        if (options.extension || options.fullName) return kTool.UsageError("a phone takes only its secret");
        if (!options.secretFile && !options.secretStdin) return kTool.UsageError("a phone needs its secret");
    } else if (!options.extension) {
        return kTool.UsageError("a user needs --extension");
    }
    if (options.command == "import" && options.fullName)
        return kTool.UsageError("an imported account keeps its full name");
    return Run(options);
}
