#include "Components/Configuration/SettingsMerger/tools/MergeToolApp.h"

#include "Components/Configuration/SettingsMerger/SettingsMerger.h"
#include "Platform/Com/ClassRegistry.h"
#include "Platform/Com/ConnectionPoint.h"
#include "Platform/Com/Object.h"

#include <fnmatch.h>

#include <algorithm>
#include <filesystem>
#include <system_error>

namespace KELvo {

namespace fs = std::filesystem;
using Platform::Bstr;
using Platform::ComPtr;
using Platform::HRESULT;

namespace {

// Hands every output line of the merger to the tool's output.
class CMergeEventSink final : public Platform::ComObject<CMergeEventSink, ICSMEventNotifications> {
public:
    explicit CMergeEventSink(const CMergeToolApp::Output& output) : output_(output) {}
    HRESULT OnOutputString(const Bstr& bstrOut, Platform::VARIANT_BOOL bError) override
    {
        output_(bstrOut.Utf8(), bError != 0);
        return Platform::S_OK;
    }

private:
    const CMergeToolApp::Output& output_;
};

struct ScriptFileEntry {
    fs::path folder;
    std::string name;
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

} // namespace

bool CMergeToolApp::Run(const std::vector<std::string>& names)
{
    std::vector<ScriptFileEntry> files;
    std::error_code ec;
    const fs::path current = fs::current_path(ec);
    for (const auto& name : names) {
        const fs::path path(name);
        const std::string pattern = path.filename().string();
        const fs::path folder = path.has_parent_path() ? current / path.parent_path() : current;
        if (pattern.empty() || !FindScriptFiles(folder, pattern, recursive_, files)) {
            output_("File " + (pattern.empty() ? name : pattern) + " not found", true);
            return false;
        }
    }

    ComPtr<ISettingsMerger> merger;
    if (Platform::FAILED(Platform::CoCreateInstance(CLSID_SettingsMerger, nullptr, Platform::CLSCTX_ALL,
                                                    IID_ISettingsMerger, merger.PutVoid()))) {
        output_("Can't initialize Configuration Script Merger", true);
        return false;
    }
    ComPtr<CMergeEventSink> sink = CMergeEventSink::Make(output_);
    Advise advise(merger.Get(), sink.Get());
    if (!advise) {
        output_("Can't advise notification sink", true);
        return false;
    }
    ComPtr<IConfiguration> store;
    if (Platform::FAILED(Platform::CoCreateInstance(CLSID_Configuration, nullptr, Platform::CLSCTX_ALL,
                                                    IID_IConfiguration, store.PutVoid()))) {
        output_("Can't initialize Configuration Provider", true);
        return false;
    }
    ComPtr<IConfigConnection> connection;
    if (Platform::FAILED(store->get_Connection(CFG_MODE_READWRITE, Bstr(u"Merge Script"), connection.Put()))) {
        output_("Can't get Provider Connection object", true);
        return false;
    }
    for (const auto& file : files) {
        if (showProgress_) output_("Merging file " + (file.folder / file.name).string(), false);
        // The file's folder becomes the merger's own directory, so that the script's includes
        // and its error line start from there; the process's directory stays where it was.
        if (merger->put_WorkingDirectory(Bstr::FromUtf8(file.folder.string())) != Platform::S_OK ||
            merger->MergeFile(Bstr::FromUtf8(file.name), mode_, connection.Get()) != Platform::S_OK)
            return false; // the merger has shown its error line; nothing is committed
    }
    if (Platform::FAILED(connection->CommitTransaction())) {
        output_("Script merging failed due to transaction can't be commited.", true);
        return false;
    }
    output_("Script(s) has been merged successfully!", false);
    return true;
}

} // namespace KELvo
