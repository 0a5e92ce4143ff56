/*
 * Merges the configuration scripts of a folder tree through one store connection and commits that
 * connection once at the end. The run creates the store, its connection and the merger in turn,
 * collects the scripts, and hands each of them to the merger together with the same connection.
 * Any failure on the way is shown through the view and ends the run before the commit. The folder
 * comes from the command line or from the program's own path. Failures are worded from the
 * thread's COM error information, or from the merger's error record when a script fails.
 */
#include "Components/DesktopTools/BatchMerger/BatchMerge.h"

#include "Components/Configuration/SettingsMerger/SettingsMerger.h"
#include "Platform/Com/Bstr.h"
#include "Platform/Com/ClassRegistry.h"
#include "Platform/Com/ErrorInfo.h"
#include "Platform/EventLog/Format.h"

#include <algorithm>
#include <system_error>

namespace KELvo::BatchMerger {

namespace fs = std::filesystem;
using Platform::Bstr;
using Platform::ComPtr;
using Platform::HRESULT;

namespace {

constexpr std::u16string_view kStoreProgId = u"KELvo.Configuration.2";
constexpr std::u16string_view kMergerProgId = u"KELvo.Configuration.Merger.1";
constexpr std::u16string_view kApplicationName = u"setup";
constexpr char kAppTitle[] = "BatchMerger";

// Appends to the shared list, this folder's files first and then each subfolder in turn. With
// b.kcs, a.kcs and sub/0.kcs the order is a.kcs, b.kcs, sub/0.kcs, however the names compare
// across folders.
void CollectInto(const fs::path& folder, std::vector<fs::path>& scripts)
{
    std::vector<fs::path> files, folders;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
        std::error_code ec;
        // This test follows links, so a link to a folder also counts as a folder and has to be
        // sorted out by the next line. With the error code, an entry whose type cannot be read
        // does not throw but is judged by its name like a file.
        if (entry.is_directory(ec)) {
            if (!entry.is_symlink(ec)) folders.push_back(entry.path());
        } else if (entry.path().filename().string().ends_with(".kcs")) {
            files.push_back(entry.path());
        }
    }
    // A directory is listed in no particular order, and the order of merging must not depend on
    // that.
    std::sort(files.begin(), files.end());
    std::sort(folders.begin(), folders.end());
    scripts.insert(scripts.end(), files.begin(), files.end());
    for (const fs::path& sub : folders) CollectInto(sub, scripts);
}

// A failure's description; without one, the system's text of its code.
std::string Describe(HRESULT hr)
{
    // Has to run right after the failed call on the same thread, since the next COM call may
    // replace or clear the error information.
    ComPtr<Platform::IErrorInfo> info;
    (void)Platform::GetErrorInfo(0, info.Put());
    const Bstr description = Platform::ComError(hr, info).Description();
    if (!description.IsNull() && !description.View().empty()) return description.Utf8();
    return Platform::EventLog::SystemMessageText(hr);
}

// Either step's failure is returned as it is; when the ProgID is not registered, the object
// pointer is not touched.
template <class Itf>
HRESULT CreateByProgId(std::u16string_view progId, ComPtr<Itf>& object)
{
    Platform::CLSID clsid{};
    if (HRESULT hr = Platform::CLSIDFromProgID(progId, &clsid); Platform::FAILED(hr)) return hr;
    return Platform::CoCreateInstance(clsid, nullptr, Platform::CLSCTX_ALL, Itf::iid, object.PutVoid());
}

// The merger's error record as the message shows it.
std::vector<std::string> ScriptErrorLines(ISettingsMerger* merger, HRESULT hr)
{
    std::int32_t number = hr, line = 0;
    Bstr file, description;
    ComPtr<ICSMError> error;
    if (Platform::SUCCEEDED(merger->get_Error(error.Put())) && error) {
        (void)error->get_Number(&number);
        (void)error->get_File(&file);
        (void)error->get_Line(&line);
        (void)error->get_Description(&description);
    }
    return {"Error number: " + std::to_string(number), "File: " + file.Utf8(), "Line: " + std::to_string(line),
            "Description: " + description.Utf8()};
}

} // namespace

std::vector<fs::path> CollectScripts(const fs::path& folder)
{
    std::vector<fs::path> scripts;
    CollectInto(folder, scripts);
    return scripts;
}

fs::path FolderOfCommandLine(const std::vector<std::string>& arguments, const fs::path& program)
{
    std::string joined;
    // Puts an unquoted path with blanks together again: "/opt/my" and "scripts" become "/opt/my
    // scripts".
    for (const std::string& argument : arguments) joined += (joined.empty() ? "" : " ") + argument;
    if (!joined.empty()) return fs::path(joined);
    // A program path without a folder part, such as "BatchMerger", means the current folder.
    return program.parent_path().empty() ? fs::path(".") : program.parent_path();
}

int RunBatchMerge(const fs::path& folder, IBatchView& view)
{
    view.ShowProgress("Preparing...");
    ComPtr<IConfiguration> store;
    if (HRESULT hr = CreateByProgId(kStoreProgId, store); Platform::FAILED(hr)) {
        view.ShowMessage({"The configuration store cannot be created: " + Describe(hr)}, kAppTitle);
        return 1;
    }
    ComPtr<IConfigConnection> connection;
    if (HRESULT hr = store->get_Connection(CFG_MODE_READWRITE, Bstr(kApplicationName), connection.Put()); Platform::FAILED(hr)) {
        view.ShowMessage({"The configuration store cannot be opened: " + Describe(hr)}, kAppTitle);
        return 1;
    }
    ComPtr<ISettingsMerger> merger;
    if (HRESULT hr = CreateByProgId(kMergerProgId, merger); Platform::FAILED(hr)) {
        view.ShowMessage({"The configuration script merger cannot be created: " + Describe(hr)}, kAppTitle);
        return 1;
    }
    if (HRESULT hr = merger->put_WorkingDirectory(Bstr::FromUtf8(folder.string())); Platform::FAILED(hr)) {
        view.ShowMessage({"The configuration script merger cannot work in " + folder.string() + ": " + Describe(hr)}, kAppTitle);
        return 1;
    }
    std::vector<fs::path> scripts;
    // The whole tree is read before the first merge, so an unreadable subfolder ends the run with
    // no script merged.
    try {
        scripts = CollectScripts(folder);
    } catch (const fs::filesystem_error& error) {
        view.ShowMessage({"The folder " + folder.string() + " cannot be read: " + error.code().message()}, kAppTitle);
        return 1;
    }
    view.ShowScripts(scripts);
    view.SetProgressRange(static_cast<int>(scripts.size()) + 1);
    for (std::size_t i = 0; i < scripts.size(); ++i) {
        const std::string path = scripts[i].string();
        view.ShowProgress(path);
        if (HRESULT hr = merger->MergeFile(Bstr::FromUtf8(path), 0, connection.Get()); Platform::FAILED(hr)) {
            view.ShowMessage(ScriptErrorLines(merger.Get(), hr), "Configuration script error ");
            return 1; // nothing of the run is committed
        }
        view.SetProgressValue(static_cast<int>(i));
    }
    view.ShowProgress("Commiting transaction");
    const HRESULT committed = connection->CommitTransaction();
    view.ShowProgress("Done");
    if (Platform::FAILED(committed)) {
        // The result appears as a signed decimal number, so 0x80004005 would read -2147467259.
        view.ShowMessage({std::to_string(committed)}, kAppTitle);
        return 1;
    }
    return 0;
}

} // namespace KELvo::BatchMerger
