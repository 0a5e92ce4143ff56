// Importing a prompt backup: the rows of user substitution (each user of the checked
// prompts, whether this server knows it, and the user chosen in its place) and the import
// run that writes the checked records into the store user by user.
#pragma once
#include "Components/Locus/KELvoLocus.h"
#include "Components/Mmc/PromptVaultConsole/BackupReader.h"

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace KELvo::PromptVaultConsole {

// A user as substitution handles it: the directory identifier (or "System") and the shown
// name.
struct UserRef {
    std::string key;
    std::string label;
    bool valid = false;
};

using ExistingUsers = std::vector<std::pair<std::string, std::string>>; // key, label

// "System" always; any other user when one existing user has exactly this key and label.
bool IsKnownUser(const std::string& key, const std::string& label, const ExistingUsers& existing);

// The users of the locator as (AdGuid, display name), in its order; false when a call
// failed (what was read stays).
bool ReadExistingUsers(ILocationManager* locator, ExistingUsers& out);

struct UserSubstitution {
    UserRef original;
    std::optional<UserRef> substitute;
    const UserRef& Effective() const { return substitute ? *substitute : original; }
    bool Valid() const { return Effective().valid; }
};

class SubstitutionRows {
public:
    // The rows of the records' users, sorted by key without case, one per (key, label);
    // a row kept from the last build keeps its substitute, whose validity is checked again.
    void Build(std::vector<BackupRecord> records, const ExistingUsers& existing);
    // Replaces key and label by the substitute of their row; false when there is none.
    bool Substitute(std::string& key, std::string& label) const;
    void SetSubstitute(std::size_t row, UserRef user);
    void ClearSubstitute(std::size_t row);
    bool AllValid() const;
    const std::vector<UserSubstitution>& Rows() const { return rows_; }

private:
    std::vector<UserSubstitution> rows_;
};

// The candidates of the substitution dialog: "System" first, then the existing users.
std::vector<UserRef> SubstitutionCandidates(const ExistingUsers& existing);

class ImportRun {
public:
    explicit ImportRun(IRunPrompter& prompter) : prompter_(prompter) {}

    // Called between two records (the page repaints there).
    void SetBetweenRecords(std::function<void()> step) { between_ = std::move(step); }

    // True at once when the run was done before. Otherwise writes the records (their users
    // substituted by the rows when given) and is done unless the store could not be reached
    // (OpenPromptVault shows that); false.
    bool Run(std::vector<BackupRecord> records, const SubstitutionRows* rows);
    bool Done() const { return done_; }

private:
    bool CopyInto(const BackupRecord& record, const std::string& target);

    IRunPrompter& prompter_;
    std::function<void()> between_;
    bool done_ = false;
};

// Copies a backup's sound file over the store's file: the source is opened beneath its
// folder without following any link and must be a regular file; the target is replaced
// whole or not at all. errno tells why it failed.
bool CopyBackupFile(const std::string& source, const std::string& target);

} // namespace KELvo::PromptVaultConsole
