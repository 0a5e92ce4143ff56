// Reading a prompt backup back: the records of its index files and the check-box model
// of the import's items page (the backup, its services, their users, each user's prompts
// with their language versions), from which the later pages and the import run take the
// checked records.
//
// A backup is outside input. Only real folders and regular files below the chosen folder
// are looked at, never through a symbolic link; an index file is opened beneath its user
// folder and parsed without network, external entities or document types; a record whose
// `file` is not a plain file name is refused and counted.
#pragma once
#include "Components/Mmc/PromptVaultConsole/BackupExport.h"

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace KELvo::PromptVaultConsole {

// The state-image indexes of the check boxes.
enum CheckState : int { kUnchecked = 1, kChecked = 2, kThirdState = 3 };

// Recomputes a parent from its children's states: all unchecked, all checked, or the third
// state; no child at all leaves it unchecked.
CheckState ParentState(const std::vector<CheckState>& children);
// A check box clicked: unchecked becomes checked, checked and the third state unchecked.
CheckState Toggled(CheckState state);

// One prompt in one language as an index file lists it.
struct BackupRecord {
    std::string item;
    std::string displayName;
    std::string description;
    std::string wavePath; // the index file's folder, '/', the file's name
    std::int32_t language = 0;
    std::string userKey;
    std::string userLabel;
    std::string service;
    std::string serviceLabel;
};

struct BackupUser;

struct BackupPrompt {
    BackupUser* user = nullptr;
    CheckState state = kUnchecked;
    std::map<std::int32_t, BackupRecord> versions; // at least one
    const BackupRecord& First() const { return versions.begin()->second; }
};

struct BackupUser {
    std::string key, label, service, serviceLabel;
    CheckState state = kUnchecked;
    std::vector<std::unique_ptr<BackupPrompt>> prompts; // in the order first met
};

struct BackupService {
    std::string name, label;
    CheckState state = kUnchecked;
    std::vector<std::unique_ptr<BackupUser>> users;
};

// A plain file name: not empty, not "." or "..", no '/', '\\' or NUL.
bool IsPlainFileName(const std::string& name);
// Opens the relative path beneath the folder with no symbolic link on the way (openat2);
// -1 with errno set when it cannot.
int OpenBeneath(int folderFd, const std::string& relative, std::uint64_t flags);
// A langid text read as hexadecimal with or without "0x"; 0 when it is no number.
std::int32_t ParseLanguageId(const std::string& text);

// The records of one index file, appended to out. The file is opened beneath `folderFd`
// (the folder that holds the user folders) at the relative path, without following links.
// False when the file was not read to its end (what was read stays); refused counts the
// records whose file name was not a plain name.
bool ReadIndexFile(int folderFd, const std::string& folder, const std::string& relativePath,
                   const std::string& userKey, const std::string& userLabel, std::int32_t defaultLanguage,
                   std::vector<BackupRecord>& out, std::size_t& refused);

// Whether a folder holds, anywhere below it and never through a link, at least one ".xml"
// and one ".wav" file.
bool LooksLikeBackup(const std::string& folder);

class BackupModel {
public:
    explicit BackupModel(IRunPrompter& prompter) : prompter_(prompter) {}

    // Reads the backup below the folder into services, users and prompts, all unchecked.
    // Refused records are told once, after everything was read.
    void Rebuild(const std::string& folder);
    void Clear();

    const std::vector<std::unique_ptr<BackupService>>& Services() const { return services_; }
    CheckState RootState() const { return root_; }
    bool Empty() const { return services_.empty(); }
    std::size_t Refused() const { return refused_; }

    // The check changes with their propagation up and down.
    void SetRootState(CheckState state);
    void SetServiceState(BackupService& service, CheckState state);
    void SetUserState(BackupUser& user, CheckState state);
    void SetPromptState(BackupPrompt& prompt, CheckState state);
    BackupService* ServiceOf(const BackupUser& user) const;

    // Copies of the checked prompts' records, each prompt's languages ascending; only the
    // given languages when a list is given.
    std::vector<BackupRecord> CollectChecked(const std::vector<std::int32_t>* languages = nullptr) const;
    // The languages of the checked prompts, each once, in the order first met.
    std::vector<std::int32_t> CheckedLanguages() const;

private:
    void RecomputeUp(BackupService& service);

    IRunPrompter& prompter_;
    std::vector<std::unique_ptr<BackupService>> services_;
    CheckState root_ = kUnchecked;
    std::size_t refused_ = 0;
};

} // namespace KELvo::PromptVaultConsole
