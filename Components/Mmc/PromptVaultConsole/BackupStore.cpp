/*
 * Guards the folder an export is about to write into. StoreFolderCheck::Validate runs a chain of
 * checks, first on the path's text and then on the disk, and the first refusal ends it with false.
 * Late in that chain it calls the entries callback and hands the result to SpaceNeeded, which
 * opens the store and sums the file sizes, speaking through the same prompter. The prompter is
 * held by reference, so it has to outlive the check.
 */
#include "Components/Mmc/PromptVaultConsole/BackupStore.h"

#include "Components/Mmc/PromptVaultConsole/FileHelpers.h"
#include "Components/Mmc/PromptVaultConsole/PromptRecord.h"
#include "Components/Mmc/PromptVaultConsole/PromptVaultConsoleStrings.h"
#include "Components/Mmc/PromptVaultConsole/PromptVaultDocument.h"
#include "Components/PromptVault/Browser/LanguageNames.h"
#include "Platform/Com/Bstr.h"

#include <cstdlib>
#include <fcntl.h>
#include <map>
#include <sys/stat.h>
#include <unistd.h>

namespace KELvo::PromptVaultConsole {

using namespace Platform;
using PromptEditing::FormatText;
using Icon = IRunPrompter::Icon;

namespace {

// Characters, not bytes: a folder of 177 Cyrillic letters is as long as one of Latin ones.
std::size_t Characters(const std::string& text)
{
    // UTF-8 continuation bytes have the form 10xxxxxx and are skipped: the bytes C3 A9 of one
    // accented letter count once, since C3 & C0 is C0 and A9 & C0 is 80.
    std::size_t n = 0;
    for (unsigned char c : text)
        if ((c & 0xC0) != 0x80) ++n;
    return n;
}

// The page asks before a folder longer than this: the user folders below it add "###"
// and the names to a total the old file systems kept below 180.
constexpr std::size_t kLongFolder = 180 - 3;

} // namespace

std::string DefaultBackupFolder()
{
    std::string temp = "/tmp";
    if (const char* dir = std::getenv("TMPDIR"); dir && *dir && FolderExists(dir)) temp = dir;
    // A TMPDIR of "/var/tmp/" would otherwise give a doubled slash; the length test keeps a bare
    // "/" from becoming empty.
    if (temp.size() > 1 && temp.back() == '/') temp.pop_back();
    return temp + "/" + ConsoleText(IDS_DEFAULT_BACKUP_FOLDER);
}

std::uint64_t SpaceNeeded(const std::vector<ExportEntry>& entries, IRunPrompter& prompter)
{
    ComPtr<IPromptVault> vault;
    if (FAILED(OpenPromptVault(true, vault.Put()))) {
        prompter.Message(ConsoleText(IDS_ERR_REPOSITORY_UNAVAILABLE), Icon::Error);
        return 0;
    }
    std::uint64_t sum = 0;
    std::map<std::string, ComPtr<IMRConnection>> connections;
    for (const ExportEntry& entry : entries) {
        auto found = connections.find(entry.user);
        if (found == connections.end()) {
            ComPtr<IMRConnection> c;
            // A failed connection is stored as an empty pointer, so a user with many entries is
            // tried once and the further entries are skipped below.
            if (FAILED(vault->Connect(Bstr::FromUtf8(entry.user), c.Put()))) c.Reset();
            found = connections.emplace(entry.user, std::move(c)).first;
        }
        if (!found->second) continue;
        ComPtr<IMRItem> item;
        Bstr file;
        if (FAILED(found->second->OpenItem(0, Bstr::FromUtf8(entry.service), Bstr::FromUtf8(entry.prompt),
                                           static_cast<std::int32_t>(entry.language), Bstr(), item.Put())) ||
            FAILED(item->get_FileName(&file)))
            continue;
        struct stat st {};
        if (::stat(file.Utf8().c_str(), &st) != 0) return 0;
        sum += static_cast<std::uint64_t>(st.st_size);
    }
    // Whole-number division: 1005 bytes give 1005 + 100 = 1105.
    return sum + sum / 10;
}

StoreFolderCheck::StoreFolderCheck(IRunPrompter& prompter, Entries entries, FreeSpace freeSpace)
    : prompter_(prompter), entries_(std::move(entries)),
      freeSpace_(freeSpace ? std::move(freeSpace) : FreeSpace(GetFreeDiskSpace))
{
}

bool StoreFolderCheck::Validate(const std::string& folder)
{
    // The empty test comes first because front() below needs at least one character.
    if (folder.empty()) {
        prompter_.Message(ConsoleText(IDS_ERR_NO_FOLDER), Icon::Information);
        return false;
    }
    if (Characters(folder) > kLongFolder && !prompter_.Message(ConsoleText(IDS_ASK_PATH_TOO_LONG), Icon::Question, true))
        return false;
    if (folder.front() != '/') {
        prompter_.Message(ConsoleText(IDS_ERR_NO_DRIVE), Icon::None);
        return false;
    }
    if (!FolderExists(folder)) {
        if (!prompter_.Message(FormatText(ConsoleText(IDS_ASK_CREATE_FOLDER), {folder}), Icon::Question, true))
            return false;
        if (!CreateFolderPath(folder)) {
            prompter_.Message(FormatText(ConsoleText(IDS_ERR_CREATE_FOLDER), {folder}), Icon::Error);
            return false;
        }
    }
    // The folder exists from here on, found or just made, which the write, space and emptiness
    // checks rely on.
    if (!CanWriteFolder(folder)) {
        prompter_.Message(FormatText(ConsoleText(IDS_ERR_FOLDER_NOT_WRITABLE), {folder}), Icon::Error);
        return false;
    }
    // A result of 0, from an empty list or a size that could not be had, skips the question, and
    // the free space is not read.
    const std::uint64_t needed = SpaceNeeded(entries_ ? entries_() : std::vector<ExportEntry>{}, prompter_);
    if (needed && freeSpace_(folder) < needed &&
        !prompter_.Message(ConsoleText(IDS_ERR_DISK_SPACE) + "\n" + ConsoleText(IDS_CONTINUE), Icon::Question, true))
        return false;
    if (!IsFolderEmpty(folder) &&
        !prompter_.Message(FormatText(ConsoleText(IDS_ASK_FOLDER_NOT_EMPTY), {folder}), Icon::Question, true))
        return false;
    return true;
}

} // namespace KELvo::PromptVaultConsole
