// How every command-line tool of the suite talks to the administrator, so that each one
// behaves the same way and a script can rely on it:
//
//   tool --help, tool -h    the usage on standard output; exit status 0
//   tool --version          "tool (Kelvo Communications Suite) <version>" on standard output; 0
//   bad usage               one line "tool: <what is wrong>" on standard error, then the
//                           usage; 2 (an unknown option or command, a missing or extra argument)
//   a failed operation      one line "tool: <the system's message>" on standard error; 1
//   success                 0
//
// The tool's own options come first, before its command or operands; what follows belongs
// to the command. A tool builds one Tool with its name, usage text and the suite's version
// (the build passes KELVO_VERSION_TEXT), lets it answer its own options, and reports every
// error through it:
//
//   const Platform::CommandLine::Tool tool("kelvo-xyz", kUsage, KELVO_VERSION_TEXT);
//   if (auto done = tool.AnswerOwnOptions(argc, argv))
//       return *done;
//   ...
//   return tool.UsageError("unknown command '" + name + "'");
#pragma once
#include <cctype>
#include <initializer_list>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>

namespace Platform::CommandLine {

inline constexpr int kExitSuccess = 0;
inline constexpr int kExitFailure = 1;
inline constexpr int kExitUsage = 2;

inline constexpr std::string_view kSuiteName = "Kelvo Communications Suite";

// Whether an argument is one of a program's switches: "-" or "/" and its name in any letter
// case. A server whose switches count only in one place (as the last word, say) reads a
// command line that names one by its own rule, and refuses one that names none of them,
// before it starts anything.
template <class Names>
bool NamesASwitch(int argc, char** argv, const Names& switches)
{
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg.size() < 2 || (arg[0] != '-' && arg[0] != '/'))
            continue;
        const std::string_view name = arg.substr(1);
        for (const std::string_view candidate : switches) {
            if (candidate.size() != name.size())
                continue;
            bool same = true;
            for (std::size_t c = 0; c < name.size() && same; ++c)
                same = std::tolower(static_cast<unsigned char>(name[c])) ==
                       std::tolower(static_cast<unsigned char>(candidate[c]));
            if (same)
                return true;
        }
    }
    return false;
}

// The same, for the names written out as a braced list.
inline bool NamesASwitch(int argc, char** argv, std::initializer_list<std::string_view> switches)
{
    return NamesASwitch<std::initializer_list<std::string_view>>(argc, argv, switches);
}

class Tool {
public:
    // usage: whole lines, each ending in a newline, starting with "usage: <name> ...".
    constexpr Tool(std::string_view name, std::string_view usage, std::string_view version)
        : m_name(name), m_usage(usage), m_version(version)
    {
    }

    // Answers --help, -h and --version given as the first argument (whatever follows them)
    // and refuses any other first argument that starts with "-" ("-" alone is an operand,
    // standard input or output). The exit status when the tool is done; nothing when its
    // command or operands follow.
    std::optional<int> AnswerOwnOptions(int argc, char** argv) const
    {
        if (auto done = AnswerHelpAndVersion(argc, argv))
            return done;
        if (argc < 2)
            return std::nullopt;
        const std::string_view first = argv[1];
        if (first.size() > 1 && first[0] == '-')
            return UsageError("unknown option '" + std::string(first) + "'");
        return std::nullopt;
    }

    // Answers only --help, -h and --version given as the first argument. For a program whose
    // own switches start with "-" or "/" (-RegServer, /Kill): it reads its switches itself
    // and refuses with UnknownArgument what it does not know, before it starts anything.
    std::optional<int> AnswerHelpAndVersion(int argc, char** argv) const
    {
        if (argc < 2)
            return std::nullopt;
        const std::string_view first = argv[1];
        if (first == "--help" || first == "-h") {
            std::cout << m_usage << std::flush;
            return kExitSuccess;
        }
        if (first == "--version") {
            std::cout << m_name << " (" << kSuiteName << ") " << m_version << std::endl;
            return kExitSuccess;
        }
        return std::nullopt;
    }

    // Bad usage naming the first argument: for a program whose command line names none of
    // its switches (NamesASwitch).
    int UnknownArgument(int argc, char** argv) const
    {
        const std::string first = argc > 1 ? argv[1] : "";
        return UsageError((first.size() > 1 && first[0] == '-' ? "unknown option '" : "unknown argument '") + first +
                          "'");
    }

    // Bad usage: one line saying what is wrong, then the usage, on standard error.
    int UsageError(std::string_view what) const
    {
        std::cerr << m_name << ": " << what << "\n" << m_usage << std::flush;
        return kExitUsage;
    }

    // A failed operation: its message on standard error.
    int Failure(std::string_view message) const
    {
        std::cerr << m_name << ": " << message << std::endl;
        return kExitFailure;
    }

private:
    std::string_view m_name;
    std::string_view m_usage;
    std::string_view m_version;
};

} // namespace Platform::CommandLine
