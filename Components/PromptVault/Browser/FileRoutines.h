// The small file pieces prompt editing shares: the self-deleting temporary file that
// playback and recording go through, the copy of a repository stream into a file, and the
// checks on paths the user chose. Paths use '/'; "read-only" is the owner's write bit.
// None of the routines raises.
#pragma once
#include "Platform/Com/Stream.h"

#include <filesystem>
#include <string>

namespace KELvo::PromptEditing {

using Platform::HRESULT;

// One temporary file at a time, in the temporary folder ($TMPDIR, else /tmp), named
// "mrf" and six random characters with the extension .tmp, created exclusively with mode
// 0600 so nobody else can read it or put a file of theirs in its place. The file goes
// when the next is made and when the object is destroyed.
class CTempFile {
public:
    CTempFile() = default;
    ~CTempFile();
    CTempFile(const CTempFile&) = delete;
    CTempFile& operator=(const CTempFile&) = delete;

    // Deletes the current file and makes a new one; false (and no path) when the old file
    // cannot be removed or no new one can be made.
    bool Recreate();
    // A new empty file in the folder of `target` (the same file system, so it can be
    // renamed over the target once written), "mrf" and random characters, mode 0600.
    bool RecreateBeside(const std::filesystem::path& target);
    std::filesystem::path GetPathFile() const { return path_; }
    // Gives the file up without deleting it (it was renamed into place).
    void Release() { path_.clear(); }

private:
    bool Make(const std::filesystem::path& folder);
    void Delete();

    std::filesystem::path path_;
};

// The stream from its current position to its end into the file at path (created or
// emptied), in blocks of 1024 bytes. A failed read gives its HRESULT (its error information
// left as the thread's), a file that cannot be made or written E_FAIL.
HRESULT CopyStreamToFile(Platform::ISequentialStream* stream, const std::filesystem::path& path);

// The file can be opened for reading.
bool FileExists(const std::filesystem::path& path);
// False when the file does not exist; otherwise gives the owner write permission when it
// lacks it and says whether that worked.
bool MakeWritable(const std::filesystem::path& path);
// The file opens, has at least 12 bytes, "RIFF" at 0 and "WAVE" at 8.
bool IsWaveFile(const std::filesystem::path& path);
// The folder part of the path with its trailing '/' ("" for a bare file name).
std::string FolderOf(const std::string& path);
// The path, without one trailing '/', exists.
bool PathExists(const std::string& path);
// Makes every missing folder of the path; true when it exists afterwards.
bool CreateDirectoryPath(const std::string& path);

} // namespace KELvo::PromptEditing
