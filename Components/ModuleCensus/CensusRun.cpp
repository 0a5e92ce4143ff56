/*
 * Parses the command line into a CensusOptions, prints the banner on standard error, then does one
 * of three things: shows the usage, checks an existing report, or writes a new one. Help is tested
 * before the check and the check before the report, so -h wins over -c, and -c over -o and -r.
 * Parsing ends before the banner, so a bad option stops the run before a log file is opened.
 * Report and CheckReport signal failure by throwing, and RunModuleCensus turns CensusError and
 * bad_alloc into a message and an exit status.
 */
#include "Components/ModuleCensus/CensusRun.h"

#include "Components/ModuleCensus/CensusError.h"
#include "Components/ModuleCensus/VersionResource.h"
#include "Platform/Base/CommandLine.h"

#include <cerrno>
#include <cstdio>
#include <new>

namespace KELvo::Census {

namespace {

constexpr std::string_view kName = "ModuleCensus";

std::string Usage(const std::string& programPath)
{
    const std::size_t slash = programPath.rfind('/');
    std::string name = slash == std::string::npos ? programPath : programPath.substr(slash + 1);
    // Empty when the path is empty or ends in a slash; "/opt/x/census" leaves "census".
    if (name.empty())
        name = kName;
    return "usage: " + name +
           " [-o] [-c <log-file-name>]\n\n"
           "Options:\n"
           "\t-o\t\t\tRedirect log file to stdout\n"
           "\t-c <log-file-name>\tCheck log file checksum\n"
           "\t-r <scan-root-path>\tScan the root folder with subfolders only\n";
}

// The program's own version note: the running file, wherever it was found.
void PrintBanner()
{
    VersionResource version;
    // Without a readable version note there is no banner, not even its closing blank line, and the
    // run goes on.
    if (!version.load("/proc/self/exe"))
        return;
    std::vector<std::u16string> values;
    version.stringValues("FileDescription", values);
    if (!values.empty()) {
        const FixedFileInfo& fixed = version.fixedInfo();
        const VersionNumbers v = SplitVersion(fixed.fileVersionMS, fixed.fileVersionLS);
        std::fprintf(stderr, "%s v.%u.%u.%u.%u\n", VersionText(values.front()).c_str(), v.a, v.b, v.c, v.d);
    }
    version.stringValues("LegalCopyright", values);
    if (!values.empty()) {
        std::u16string text = values.front();
        std::string line;
        for (const char16_t c : text) {
            if (c == 0)
                break;
            line += c == u'\u00A9' ? std::string("(c)") : VersionText(std::u16string(1, c));
        }
        std::fprintf(stderr, "%s\n", line.c_str());
    }
    std::fprintf(stderr, "\n");
}

void Report(const CensusOptions& options, const ReportEnvironment& environment)
{
    if (options.toStdout) {
        CensusReport(stdout, options, environment).write();
        return;
    }
    const std::string path = LogFileName(options.programPath);
    // Mode "w" empties an earlier log of the same name, so a run that fails later leaves the new
    // partial log.
    std::FILE* log = std::fopen(path.c_str(), "w");
    if (!log)
        ThrowSystemError("Can't open log file");
    try {
        CensusReport(log, options, environment).write();
    } catch (...) {
        // What was written stays in the file.
        std::fclose(log);
        throw;
    }
    // Buffered text may reach the disk only at the close, so a full disk can show up first here;
    // untested, a cut-off log would pass as success.
    if (std::fclose(log) != 0)
        ThrowSystemError("Can't close log file");
}

} // namespace

std::string LogFileName(const std::string& programPath)
{
    std::string base = programPath;
    // The folder part stays: "bin/census.exe" gives "bin/census.log". The match minds letter case,
    // and a bare ".exe" is kept whole, giving ".exe.log".
    if (base.size() > 4 && base.ends_with(".exe"))
        base.resize(base.size() - 4);
    if (base.empty())
        base = kName;
    return base + ".log";
}

int RunModuleCensus(int argc, char** argv, const ReportEnvironment& environment)
{
    CensusOptions options;
    if (argc > 0 && argv[0])
        options.programPath = argv[0];
    const std::string usage = Usage(options.programPath);
    const Platform::CommandLine::Tool tool(kName, usage, KELVO_VERSION_TEXT);
    if (auto done = tool.AnswerHelpAndVersion(argc, argv))
        return *done;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // Long options are the suite's; the program's own switches are one letter.
        if (arg.size() > 2 && arg.starts_with("--"))
            return tool.UsageError("unknown option '" + arg + "'");
        // A switch is exactly two characters, "-o" or "/o"; joined forms such as "-cfile" and bare
        // file names are refused.
        if (arg.size() != 2 || (arg[0] != '-' && arg[0] != '/'))
            return tool.UsageError("Bad program option: " + arg);
        switch (arg[1]) {
        case '?':
        case 'h':
            options.showHelp = true;
            break;
        case 'o':
            options.toStdout = true;
            break;
        case 'd':
            options.debug = true;
            break;
        case 'c':
        case 'r':
            // The value is the next word, taken as it stands: "-c -o" names a file "-o". A
            // repeated switch keeps its last value.
            if (i + 1 >= argc)
                return tool.UsageError("Bad program option: " + arg);
            (arg[1] == 'c' ? options.checkFile : options.scanRoot) = argv[++i];
            break;
        default:
            return tool.UsageError("Bad program option: " + arg);
        }
    }
    try {
        PrintBanner();
        if (options.showHelp) {
            std::fputs(usage.c_str(), stdout);
            return Platform::CommandLine::kExitSuccess;
        }
        if (!options.checkFile.empty()) {
            // A bad checksum is an answer, not an error: both outcomes exit with success, so a
            // script has to read the output.
            std::fputs(CheckReport(options.checkFile) ? "Checksum OK\n" : "Checksum Bad\n", stdout);
            return Platform::CommandLine::kExitSuccess;
        }
        Report(options, environment);
        return Platform::CommandLine::kExitSuccess;
    } catch (const std::bad_alloc&) {
        return tool.Failure("Not enough memory");
    } catch (const CensusError& error) {
        const std::string message = error.what();
        return tool.Failure(message.empty() ? "Unknown error" : message);
    }
}

} // namespace KELvo::Census
