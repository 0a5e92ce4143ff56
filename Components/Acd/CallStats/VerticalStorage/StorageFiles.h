// Opening the files of the statistics folder, and the names that may be used in it.
//
// A file is appended to by one writer at a time: the append and repair opens take an
// exclusive advisory lock (flock) without waiting, so a second writer of the same file fails
// to open it, while readers take no lock and read beside the writer whatever it has flushed.
#pragma once
#include "Platform/Com/Bstr.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace KELvo::CallStats {

// Read-only, existing files only, read sequentially. -1 when it cannot be opened.
int OpenStorageFileForReading(const std::filesystem::path& path);
// Appending, creating the file (and, when that fails, its missing folders); -1 when it
// cannot be opened or another writer holds it.
int OpenStorageFileForAppending(const std::filesystem::path& path);
// Reading and writing an existing file, locked as a writer locks it; -1 otherwise.
int OpenStorageFileForRepair(const std::filesystem::path& path);
// Empties an existing file or creates it, locked as a writer locks it.
int CreateStorageFileAnew(const std::filesystem::path& path);

bool IsFolder(const std::filesystem::path& path);
bool IsPlainFile(const std::filesystem::path& path);

// A folder setting as the server keeps it: backslashes become '/', trailing separators go,
// and a relative folder lies under the state root's statistics folder.
std::filesystem::path ResolveStoragePath(std::u16string_view setting);

// A name given from outside (a login name, a dictionary name) as one file name inside a
// folder: '\' and '/' become '_'; none for an empty name, "." or "..", which name no file.
std::optional<std::string> StorageFileName(std::u16string_view name);
// A readers' name pattern: the same replacement, so no pattern reaches outside its folder.
std::string StoragePattern(std::u16string_view pattern);

// Whether a file name matches a pattern of '*' (any run) and '?' (one character), without
// regard to ASCII case.
bool MatchStorageName(std::string_view pattern, std::string_view name);

} // namespace KELvo::CallStats
