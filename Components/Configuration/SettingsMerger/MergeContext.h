// The state of a merge: the error record every layer writes, the stack of script files being
// read with the directory relative names resolve against, the two merge flags, and the output
// channel (event target and log file).
#pragma once
#include "Components/Configuration/SettingsMerger/ScriptTables.h"

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

namespace KELvo {

struct MergeError {
    std::int32_t Number = 0;
    std::int32_t Line = 0;
    std::u16string Source;
    std::u16string File;
    std::u16string Description;
};

// Receives the merge's output lines; the merger object whose subscribers get the events.
class IMergeOutputTarget {
public:
    virtual void OnMergeOutput(const std::u16string& text, bool error) = 0;

protected:
    ~IMergeOutputTarget() = default;
};

class CMergeContext {
public:
    // The directory starts as the process's; from then on the context keeps its own, since
    // changing the process's would move every other thread of the host.
    CMergeContext();
    ~CMergeContext();
    CMergeContext(const CMergeContext&) = delete;
    CMergeContext& operator=(const CMergeContext&) = delete;

    void Reset();
    void SetDeleteMode(bool on) { deleteMode_ = on; }
    void SetTestMode(bool on) { testMode_ = on; }
    bool IsDeleteMode() const { return deleteMode_; }
    bool IsTestMode() const { return testMode_; }

    void OpenLog(bool open);
    bool IsLogOpen() const { return log_ != nullptr; }

    // A target clears itself (SetEventTarget(nullptr) when it is the target) before it goes.
    void SetEventTarget(IMergeOutputTarget* target);
    void ClearEventTarget(IMergeOutputTarget* target);

    void EnterScript(const std::u16string& name);
    void LeaveScript();
    std::filesystem::path CurrentScript() const;
    std::size_t ScriptDepth() const { return scripts_.size(); }
    // True when the script on top is already open below it, or scripts nest too deep: reading
    // it would never end.
    bool ScriptRecurses() const;

    const std::filesystem::path& CurrentDirectory() const { return directory_; }
    void SetCurrentDirectory(const std::filesystem::path& directory) { directory_ = directory; }
    // The full path of a name as the current script would see it; "\" counts as a separator.
    std::filesystem::path FullPath(const std::u16string& name) const;

    void Output(const std::u16string& text, bool error);
    void ReportError();

    MergeError Error;
    ScriptTables Tables;

private:
    struct ScriptEntry {
        std::filesystem::path full;
        std::filesystem::path directoryBefore; // where names resolved before the script was entered
    };
    std::vector<ScriptEntry> scripts_;
    std::filesystem::path directory_;
    std::mutex targetLock_;
    IMergeOutputTarget* target_ = nullptr;
    std::FILE* log_ = nullptr;
    bool testMode_ = false;
    bool deleteMode_ = false;
};

// The context of this process, made when the library is loaded.
CMergeContext& ProcessMergeContext();

// True when the name begins with a drive letter ("C:"), which names nothing here.
bool HasDriveLetter(const std::u16string& name);

} // namespace KELvo
