// The file and folder routines of the console beyond prompt editing's: free space of a
// volume, folder creation, emptiness and listings, the write test of a folder, the index
// text writer and the current date. Paths use '/'. None of them raises.
#pragma once
#include "Components/PromptVault/Browser/FileRoutines.h"
#include "Platform/Com/DateTime.h"

#include <cstdint>
#include <string>
#include <vector>

namespace KELvo::PromptVaultConsole {

// The path, with one trailing '/' removed, exists.
inline bool FolderExists(const std::string& path) { return PromptEditing::PathExists(path); }
// Makes every missing folder of the path; true when it exists afterwards.
inline bool CreateFolderPath(const std::string& path) { return PromptEditing::CreateDirectoryPath(path); }
// The bytes an unprivileged writer may still put on the volume that holds the path; 0 when
// it cannot be asked.
std::uint64_t GetFreeDiskSpace(const std::string& path);
// No entry but "." and ".."; a folder that does not exist is empty; false when it cannot be
// listed.
bool IsFolderEmpty(const std::string& folder);
// The files whose extension (from the last '.', the '.' included) is `extension` in any
// letter case, as full paths or names; with recursive the subfolders after the folder.
void FindFilesByExtension(const std::string& folder, const std::string& extension, bool recursive, bool fullPath,
                          std::vector<std::string>& out);
// The subfolders, as full paths or names; a limit other than 0 stops the listing once the
// list holds that many entries.
void ListSubfolders(const std::string& folder, std::vector<std::string>& out, std::size_t limit, bool fullPath);
// The folder exists and this process may create files in it.
bool CanWriteFolder(const std::string& folder);
// Replaces the file by the text: FF FE and UTF-16 little endian, or with ansi the text in
// the system's narrow encoding (UTF-8). True when all of it was written.
bool WriteTextFile(const std::string& path, const std::u16string& text, bool ansi);
// The local date and time now, to the second, as an OLE automation date.
Platform::DATE CurrentDate();

} // namespace KELvo::PromptVaultConsole
