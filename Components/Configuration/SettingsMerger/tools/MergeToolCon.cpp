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
#include "Platform/Base/CommandLine.h"
#include "Platform/Com/ClassRegistry.h"
#include "Platform/Com/ConnectionPoint.h"
#include "Platform/Com/Object.h"

#include <fnmatch.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <iostream>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace fs = std::filesystem;
using Platform::Bstr;
using Platform::ComPtr;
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

class CMergeEventSink final : public Platform::ComObject<CMergeEventSink, ICSMEventNotifications> {
public:
    HRESULT OnOutputString(const Bstr& bstrOut, Platform::VARIANT_BOOL bError) override
    {
        ShowMessage(bstrOut.Utf8(), bError != 0);
        return Platform::S_OK;
    }
};

struct ScriptFileEntry {
    fs::path folder;
    std::string name;
};

struct Options {
    std::int32_t mode = 0;
    bool recursive = false;
    bool banner = true;
    std::vector<std::string> names;
};

// Appends the files of folder matching pattern, in name order; then, when recursive, those of
// every subfolder not beginning with ".", depth first. True when anything was found.
bool FindScriptFiles(const fs::path& folder, const std::string& pattern, bool recursive,
                     std::vector<ScriptFileEntry>& files)
{
    std::vector<std::string> names, folders;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        std::error_code typeError;
        if (it->is_directory(typeError)) {
            // A linked folder is not followed: a link back up would never end the search.
            if (name.front() != '.' && !it->is_symlink(typeError))
                folders.push_back(name);
        } else if (::fnmatch(pattern.c_str(), name.c_str(), FNM_PERIOD) == 0) {
            names.push_back(name);
        }
    }
    std::sort(names.begin(), names.end());
    std::sort(folders.begin(), folders.end());
    bool found = !names.empty();
    for (const auto& name : names)
        files.push_back({folder, name});
    if (recursive)
        for (const auto& sub : folders)
            found = FindScriptFiles(folder / sub, pattern, recursive, files) || found;
    return found;
}

// Connects the sink to the merger's events for the life of the object.
class Advise {
public:
    Advise(ISettingsMerger* merger, ICSMEventNotifications* sink)
    {
        ComPtr<Platform::IConnectionPointContainer> points;
        if (Platform::FAILED(merger->QueryInterface(Platform::IID_IConnectionPointContainer, points.PutVoid())) ||
            Platform::FAILED(points->FindConnectionPoint(IID_ICSMEventNotifications, point_.Put())) ||
            Platform::FAILED(point_->Advise(sink, &cookie_)))
            point_ = nullptr;
    }
    ~Advise()
    {
        if (point_)
            point_->Unadvise(cookie_);
    }
    Advise(const Advise&) = delete;
    Advise& operator=(const Advise&) = delete;
    explicit operator bool() const { return point_ != nullptr; }

private:
    ComPtr<Platform::IConnectionPoint> point_;
    Platform::DWORD cookie_ = 0;
};

bool Run(const Options& options)
{
    std::vector<ScriptFileEntry> files;
    std::error_code ec;
    const fs::path current = fs::current_path(ec);
    for (const auto& name : options.names) {
        const fs::path path(name);
        const std::string pattern = path.filename().string();
        const fs::path folder = path.has_parent_path() ? current / path.parent_path() : current;
        if (pattern.empty() || !FindScriptFiles(folder, pattern, options.recursive, files)) {
            ShowMessage("File " + (pattern.empty() ? name : pattern) + " not found", true);
            return false;
        }
    }

    ComPtr<ISettingsMerger> merger;
    if (Platform::FAILED(Platform::CoCreateInstance(CLSID_SettingsMerger, nullptr, Platform::CLSCTX_ALL,
                                                    IID_ISettingsMerger, merger.PutVoid()))) {
        ShowMessage("Can't initialize Configuration Script Merger", true);
        return false;
    }
    ComPtr<CMergeEventSink> sink = CMergeEventSink::Make();
    Advise advise(merger.Get(), sink.Get());
    if (!advise) {
        ShowMessage("Can't advise notification sink", true);
        return false;
    }
    ComPtr<IConfiguration> store;
    if (Platform::FAILED(Platform::CoCreateInstance(CLSID_Configuration, nullptr, Platform::CLSCTX_ALL,
                                                    IID_IConfiguration, store.PutVoid()))) {
        ShowMessage("Can't initialize Configuration Provider", true);
        return false;
    }
    ComPtr<IConfigConnection> connection;
    if (Platform::FAILED(store->get_Connection(CFG_MODE_READWRITE, Bstr(u"Merge Script"), connection.Put()))) {
        ShowMessage("Can't get Provider Connection object", true);
        return false;
    }
    for (const auto& file : files) {
        ShowMessage("Merging file " + (file.folder / file.name).string(), false);
        // The file's folder becomes the merger's own directory, so that the script's includes
        // and its error line start from there; the process's directory stays where it was.
        if (merger->put_WorkingDirectory(Bstr::FromUtf8(file.folder.string())) != Platform::S_OK ||
            merger->MergeFile(Bstr::FromUtf8(file.name), options.mode, connection.Get()) != Platform::S_OK)
            return false; // the merger has shown its error line; nothing is committed
    }
    if (Platform::FAILED(connection->CommitTransaction())) {
        ShowMessage("Script merging failed due to transaction can't be commited.", true);
        return false;
    }
    ShowMessage("Script(s) has been merged successfully!", false);
    return true;
}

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
    const bool merged = Run(options);
    Platform::CoUninitialize();
    return merged ? Platform::CommandLine::kExitSuccess : Platform::CommandLine::kExitFailure;
}
