// MergeToolCon: merges configuration scripts into the configuration store from a console.
//
//   MergeToolCon [/d] [/l] [/n] [/r] [/s] [/t] name...
//   MergeToolCon --help | -h | --version
//
// Every name is expanded into script files first (its last component may hold * and ?);
// then all files are merged through one read-write connection of the store, committed once
// at the end, so that they land all together or not at all. It follows the tools'
// conventions (Platform/Base/CommandLine.h): a failed operation is one line on standard
// error and exit status 1, bad usage exit status 2.
#include "Components/Configuration/SettingsMerger/SettingsMerger.h"
#include "Components/Configuration/SettingsMerger/tools/MergeToolApp.h"
#include "Platform/Base/CommandLine.h"
#include "Platform/Com/ClassRegistry.h"

#include <cctype>
#include <cstdint>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

using Platform::HRESULT;
using namespace KELvo;

namespace {

constexpr std::string_view kUsage = "usage: MergeToolCon [/d] [/l] [/n] [/r] [/s] [/t] name...\n"
                                    "       MergeToolCon --help | -h | --version\n"
                                    "\n"
                                    "/d - delete mode\n"
                                    "/l - log to file\n"
                                    "/n - no banner\n"
                                    "/r - recursive: the names' patterns in every subfolder too\n"
                                    "/s - silent mode\n"
                                    "/t - test mode\n";

constexpr Platform::CommandLine::Tool kTool("MergeToolCon", kUsage, KELVO_VERSION_TEXT);

bool g_silent = false;

// Errors always reach standard error; other texts standard output unless silenced.
void ShowMessage(std::string text, bool error)
{
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.pop_back();
    if (error)
        kTool.Failure(text);
    else if (!g_silent)
        std::cout << text << std::endl;
}

struct Options {
    std::int32_t mode = 0;
    bool recursive = false;
    bool banner = true;
    std::vector<std::string> names;
};

} // namespace

int main(int argc, char** argv)
{
    if (auto done = kTool.AnswerHelpAndVersion(argc, argv))
        return *done;
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        // A switch is one letter after "/" or "-"; a longer argument after "/" is an absolute
        // name.
        const bool isSwitch = arg.size() == 2 && (arg[0] == '/' || arg[0] == '-');
        if (!isSwitch && arg.size() > 1 && arg[0] == '-')
            return kTool.UsageError("unknown option '" + std::string(arg) + "'");
        if (!isSwitch) {
            options.names.emplace_back(arg);
            continue;
        }
        switch (std::tolower(static_cast<unsigned char>(arg[1]))) {
        case 'd': options.mode |= CSM_MODE_DELETE; break;
        case 't': options.mode |= CSM_MODE_TEST; break;
        case 'l': options.mode |= CSM_MODE_LOG; break;
        case 'n': options.banner = false; break;
        case 'r': options.recursive = true; break;
        case 's': g_silent = true; break;
        default: return kTool.UsageError("unknown option '" + std::string(arg) + "'");
        }
    }
    if (options.names.empty())
        return kTool.UsageError("no script file named");

    if (options.banner && !g_silent)
        std::cout << "Configuration Script Merger 2.0\n"
                     "Merges configuration scripts into the Kelvo Communications Suite's configuration store.\n";
    const HRESULT hr = Platform::CoInitializeEx(nullptr, Platform::COINIT_APARTMENTTHREADED);
    if (Platform::FAILED(hr))
        return kTool.Failure("Can't initialize COM");
    const bool merged =
        CMergeToolApp(options.mode, options.recursive, true, [](const std::string& text, bool error) {
            ShowMessage(text, error);
        }).Run(options.names);
    Platform::CoUninitialize();
    return merged ? Platform::CommandLine::kExitSuccess : Platform::CommandLine::kExitFailure;
}
