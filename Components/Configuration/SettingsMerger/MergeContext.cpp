/*
 * Carries a merge's state between the layers that run it. Entering a script pushes its full path
 * and moves the context's directory beside it, so names in nested scripts resolve next to the file
 * that uses them; leaving a script undoes this. Output feeds the event target and the log, and
 * ReportError sends the shared error record through it. The mutex guards the event target alone;
 * the stack, the record and the log rely on callers running one merge at a time.
 */
#include "Components/Configuration/SettingsMerger/MergeContext.h"

#include "Platform/Registry/Text.h"

#include <cinttypes>
#include <system_error>

namespace KELvo {

namespace {

std::filesystem::path ProcessDirectory()
{
    std::error_code ec;
    std::filesystem::path dir = std::filesystem::current_path(ec);
    return ec ? std::filesystem::path("/") : dir;
}

std::string Narrow(const std::u16string& text) { return Platform::Registry::Text::Utf16ToUtf8Lossy(text); }

std::u16string Wide(const std::string& text) { return Platform::Registry::Text::Utf8ToUtf16Lossy(text); }

} // namespace

bool HasDriveLetter(const std::u16string& name)
{
    return name.size() >= 2 && name[1] == u':' &&
           ((name[0] >= u'A' && name[0] <= u'Z') || (name[0] >= u'a' && name[0] <= u'z'));
}

CMergeContext::CMergeContext() : directory_(ProcessDirectory()) {}

CMergeContext::~CMergeContext() { OpenLog(false); }

const char16_t* DeclaredTypeName(std::int32_t type)
{
    switch (type) {
    case TypeString: return u"String";
    case TypeReference: return u"Reference";
    case TypeInteger: return u"Integer";
    default: return u"Variant";
    }
}

// Leaves the directory, the flags and the log alone, so a directory set between merges still holds
// for the next one.
void CMergeContext::Reset()
{
    Tables.Clear();
    scripts_.clear();
    Error = MergeError{};
}

// Closes an open log first in either case. Opening again truncates the file, so it holds the lines
// since the last opening.
void CMergeContext::OpenLog(bool open)
{
    if (log_) {
        std::fclose(log_);
        log_ = nullptr;
    }
    if (open) {
        // A log that cannot be made is no reason to stop: the merge runs without it.
        log_ = std::fopen((directory_ / "SettingsMerger.log").c_str(), "wb");
    }
}

void CMergeContext::SetEventTarget(IMergeOutputTarget* target)
{
    std::lock_guard<std::mutex> hold(targetLock_);
    target_ = target;
}

// Compares first, so a target that was already replaced does not remove its successor.
void CMergeContext::ClearEventTarget(IMergeOutputTarget* target)
{
    std::lock_guard<std::mutex> hold(targetLock_);
    if (target_ == target)
        target_ = nullptr;
}

std::filesystem::path CMergeContext::FullPath(const std::u16string& name) const
{
    std::u16string slashed = name;
    for (char16_t& c : slashed) {
        if (c == u'\\')
            c = u'/';
    }
    std::filesystem::path path(Narrow(slashed));
    if (path.is_relative())
        path = directory_ / path;
    return path.lexically_normal();
}

// With directory /a, entering "sub\x.txt" pushes /a/sub/x.txt together with /a, and the directory
// becomes /a/sub.
void CMergeContext::EnterScript(const std::u16string& name)
{
    Error.File = name;
    // An empty name, or one with a drive letter, has no full path here: its entry keeps the
    // current directory so that the reader's refusal leaves the other entries and the
    // directory as they were.
    if (name.empty() || HasDriveLetter(name)) {
        // Appending an empty part leaves a trailing slash: the parent of "/a/" is "/a", so
        // LeaveScript gets the same directory back from this entry.
        scripts_.push_back({directory_ / "", directory_});
        return;
    }
    std::filesystem::path full = FullPath(name);
    scripts_.push_back({full, directory_});
    directory_ = full.parent_path();
}

void CMergeContext::LeaveScript()
{
    if (scripts_.empty())
        return;
    ScriptEntry left = scripts_.back();
    scripts_.pop_back();
    if (scripts_.empty()) {
        // The text merged from a string goes on resolving as it did before the include, and
        // names no file.
        directory_ = left.directoryBefore;
        Error.File.clear();
        return;
    }
    directory_ = scripts_.back().full.parent_path();
    Error.File = Wide(scripts_.back().full.filename().string());
}

// The 33rd open script is refused whatever its name. Paths are compared after lexical normalising,
// so "/a/b/../x" matches "/a/x", but links are not followed.
bool CMergeContext::ScriptRecurses() const
{
    constexpr std::size_t kDeepest = 32;
    if (scripts_.size() > kDeepest)
        return true;
    for (std::size_t i = 0; i + 1 < scripts_.size(); ++i) {
        if (scripts_[i].full == scripts_.back().full)
            return true;
    }
    return false;
}

std::filesystem::path CMergeContext::CurrentScript() const
{
    return scripts_.empty() ? std::filesystem::path() : scripts_.back().full;
}

void CMergeContext::Output(const std::u16string& text, bool error)
{
    {
        // Held during the callback, so ClearEventTarget waits for a running call to finish. For
        // the same reason OnMergeOutput must not set or clear the target itself.
        std::lock_guard<std::mutex> hold(targetLock_);
        if (target_)
            target_->OnMergeOutput(text, error);
    }
    if (log_) {
        std::string bytes = Narrow(text);
        bytes += "\r\n";
        std::fwrite(bytes.data(), 1, bytes.size(), log_);
        std::fflush(log_);
    }
}

void CMergeContext::ReportError()
{
    char number[16];
    std::snprintf(number, sizeof number, "0x%08" PRIX32, static_cast<std::uint32_t>(Error.Number));
    std::u16string line = Wide(directory_.string());
    if (line.empty() || line.back() != u'/')
        line += u'/';
    line += Error.File + u"(" + Wide(std::to_string(Error.Line)) + u"): " + Error.Source + u" " + Wide(number) +
            u": " + Error.Description;
    Output(line, true);
}

// Built on the first call, which is when the process's directory is captured.
CMergeContext& ProcessMergeContext()
{
    static CMergeContext context;
    return context;
}

} // namespace KELvo
