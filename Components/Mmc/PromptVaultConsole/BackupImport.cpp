/*
 * Carries checked backup records into the prompt store, after letting users the server does not
 * know be replaced by ones it does. The existing users are read first; SubstitutionRows then keeps
 * one row per user found in the records and marks whether that user, or the one chosen in its
 * place, is known. ImportRun applies those rows, groups the records by the resulting user, and
 * works through them with one open connection at a time, committing it when the user changes and
 * after the last record. Sound files reach the store through CopyBackupFile.
 */
#include "Components/Mmc/PromptVaultConsole/BackupImport.h"

#include "Components/Mmc/PromptVaultConsole/PromptRecord.h"
#include "Components/Mmc/PromptVaultConsole/PromptVaultConsoleStrings.h"
#include "Components/Mmc/PromptVaultConsole/PromptVaultDocument.h"
#include "Components/Mmc/PromptVaultConsole/ServiceRecords.h"
#include "Components/PromptVault/Browser/FileRoutines.h"
#include "Components/PromptVault/Browser/LanguageNames.h"
#include "Platform/Com/Bstr.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace KELvo::PromptVaultConsole {

using namespace Platform;
using PromptEditing::FormatText;

// The comparison is exact, including case, and both parts must match the same entry: a known key
// under a changed display name counts as unknown. "System" passes whatever its label.
bool IsKnownUser(const std::string& key, const std::string& label, const ExistingUsers& existing)
{
    if (key == "System") return true;
    return std::any_of(existing.begin(), existing.end(),
                       [&](const auto& user) { return user.first == key && user.second == label; });
}

bool ReadExistingUsers(ILocationManager* locator, ExistingUsers& out)
{
    if (!locator) return false;
    ComPtr<ILmUsers> users;
    if (FAILED(locator->get_users(users.Put())) || !users) return false;
    std::int32_t count = 0;
    if (FAILED(users->get_Count(&count))) return false;
    for (std::int32_t i = 0; i < count; ++i) {
        // The holders are declared inside the loop so that each call fills an empty one.
        ComPtr<ILmUserInfo> user;
        Bstr key, label;
        if (FAILED(users->get_Item(i, user.Put())) || !user || FAILED(user->get_AdGuid(&key)) ||
            FAILED(user->get_DisplayName(&label)))
            return false;
        out.emplace_back(key.Utf8(), label.Utf8());
    }
    return true;
}

std::vector<UserRef> SubstitutionCandidates(const ExistingUsers& existing)
{
    std::vector<UserRef> out{{"System", "System", true}};
    for (const auto& [key, label] : existing) out.push_back({key, label, true});
    return out;
}

// ---- SubstitutionRows

void SubstitutionRows::Build(std::vector<BackupRecord> records, const ExistingUsers& existing)
{
    std::stable_sort(records.begin(), records.end(),
                     [](const BackupRecord& a, const BackupRecord& b) { return CompareNoCase(a.userKey, b.userKey) < 0; });
    std::vector<UserSubstitution> kept;
    // Rows with a substitute are set aside before the list is emptied, so a choice survives a
    // rebuild. If its user no longer occurs in the new records, the choice is dropped with the
    // row.
    for (auto& row : rows_)
        if (row.substitute) kept.push_back(std::move(row));
    rows_.clear();
    // The whole list is searched, not just the last row, because the sort ignores case and looks
    // at the key alone. Records with labels A, B, A under one key stay in that order, and the
    // third must find the first row.
    for (const BackupRecord& r : records) {
        // One row per (key, label), wherever the sort put its records.
        if (std::any_of(rows_.begin(), rows_.end(),
                        [&](const auto& row) { return row.original.key == r.userKey && row.original.label == r.userLabel; }))
            continue;
        UserSubstitution row;
        row.original = {r.userKey, r.userLabel, IsKnownUser(r.userKey, r.userLabel, existing)};
        for (const auto& old : kept) {
            if (old.original.key != r.userKey || old.original.label != r.userLabel) continue;
            row.substitute = old.substitute;
            // The set of existing users may differ from the one of the last build, so the earlier
            // verdict is not reused.
            row.substitute->valid = IsKnownUser(row.substitute->key, row.substitute->label, existing);
            break;
        }
        rows_.push_back(std::move(row));
    }
}

bool SubstitutionRows::Substitute(std::string& key, std::string& label) const
{
    for (const auto& row : rows_) {
        if (row.original.key != key || row.original.label != label) continue;
        // Pairs are unique among the rows, so the first match settles the answer. Key and label
        // stay untouched when false is returned.
        if (!row.substitute) return false;
        key = row.substitute->key;
        label = row.substitute->label;
        return true;
    }
    return false;
}

void SubstitutionRows::SetSubstitute(std::size_t row, UserRef user)
{
    if (row >= rows_.size()) return;
    // The user is taken as known without a lookup, so callers should pass one of the
    // SubstitutionCandidates. The next Build checks it against the existing users.
    user.valid = true;
    rows_[row].substitute = std::move(user);
}

void SubstitutionRows::ClearSubstitute(std::size_t row)
{
    if (row < rows_.size()) rows_[row].substitute.reset();
}

bool SubstitutionRows::AllValid() const
{
    // True for an empty list as well.
    return std::all_of(rows_.begin(), rows_.end(), [](const auto& row) { return row.Valid(); });
}

// ---- ImportRun

bool CopyBackupFile(const std::string& source, const std::string& target)
{
    const auto slash = source.rfind('/');
    // The slash stays with the folder so that a file in the root works: "/a.wav" splits into "/"
    // and "a.wav", not into an empty folder name.
    const std::string folder = slash == std::string::npos ? "." : source.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? source : source.substr(slash + 1);
    if (!IsPlainFileName(name)) {
        errno = EINVAL;
        return false;
    }
    const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) return false;
    const int in = OpenBeneath(dir, name, O_RDONLY);
    // Closing the folder may overwrite errno, which the caller is promised, so it is saved first.
    const int openError = errno;
    ::close(dir);
    if (in < 0) {
        errno = openError;
        return false;
    }
    struct stat st {};
    // The check is made on the open descriptor, so it concerns the very file that is copied next.
    // Folders and devices are turned down here.
    bool ok = ::fstat(in, &st) == 0 && S_ISREG(st.st_mode);
    if (!ok) errno = EINVAL;
    ok = ok && CopyFdReplacing(in, target);
    ::close(in);
    return ok;
}

bool ImportRun::CopyInto(const BackupRecord& record, const std::string& target)
{
    if (!CopyBackupFile(record.wavePath, target)) return false;
    PromptEditing::MakeWritable(target);
    return true;
}

bool ImportRun::Run(std::vector<BackupRecord> records, const SubstitutionRows* rows)
{
    if (done_) return true;
    ComPtr<IPromptVault> vault;
    // Leaves done_ false, so the run can be started again once the store is reachable.
    if (FAILED(OpenPromptVault(true, vault.Put()))) return false;

    // Substitution has to precede the sort: two backup users replaced by the same store user then
    // lie side by side and share one connection. Records whose row has no substitute keep their
    // own user.
    if (rows)
        for (BackupRecord& r : records) rows->Substitute(r.userKey, r.userLabel);
    std::stable_sort(records.begin(), records.end(), [](const BackupRecord& a, const BackupRecord& b) {
        if (int c = CompareNoCase(a.userKey, b.userKey)) return c < 0;
        if (int c = CompareNoCase(a.service, b.service)) return c < 0;
        if (int c = CompareNoCase(a.item, b.item)) return c < 0;
        return a.language < b.language;
    });

    ComPtr<IMRConnection> connection;
    std::string currentKey;
    bool haveKey = false;
    unsigned failures = 0;
    bool ignoreAll = false, asked = false;
    for (const BackupRecord& record : records) {
        // Runs before the first record too.
        if (between_) between_();
        const std::string language =
            PromptEditing::LanguageName(static_cast<PromptEditing::LANGID>(record.language));
        bool commitFailed = false;
        // This test respects case although the sort does not, so keys that differ only in case get
        // separate connections.
        if (!haveKey || record.userKey != currentKey) {
            if (connection) {
                commitFailed = FAILED(connection->Commit(VARIANT_FALSE));
                connection.Reset();
            }
            // If connecting fails, haveKey is still set with a null connection. Further records of
            // this user then make no new attempt, and each one leads to the connection question
            // below.
            if (!commitFailed && FAILED(vault->Connect(Bstr::FromUtf8(record.userKey), connection.Put())))
                connection.Reset();
            // After a failed commit the next record connects afresh for its own user.
            haveKey = !commitFailed;
            currentKey = record.userKey;
        }

        ComPtr<IMRItem> item;
        Bstr file;
        // The && chain stops at the first failure, so item is used only after OpenItem succeeded,
        // and file holds the store's target path only when opened is true.
        const bool opened =
            !commitFailed && connection &&
            SUCCEEDED(connection->OpenItem(MROpenFlag_CanModifyAll | MROpenFlag_CanCreate | MROpenFlag_CanOpen,
                                           Bstr::FromUtf8(record.service), Bstr::FromUtf8(record.item),
                                           record.language, Bstr(u"wav"), item.Put())) &&
            SUCCEEDED(item->put_DisplayName(Bstr::FromUtf8(record.displayName))) &&
            SUCCEEDED(item->put_Description(Bstr::FromUtf8(record.description))) &&
            SUCCEEDED(item->get_FileName(&file));
        if (!opened) {
            const std::string question =
                connection || commitFailed
                    ? FormatText(ConsoleText(IDS_ASK_OPEN_ITEM_FAILED),
                                 {record.service, record.userKey, record.displayName, language})
                    : FormatText(ConsoleText(IDS_ASK_CONNECTION_FAILED), {record.userKey});
            // No ends the loop, yet the commit after it still runs, so what was already written
            // for the current user is kept.
            if (!prompter_.Message(question, IRunPrompter::Icon::Question, true)) break;
            continue;
        }

        // The copy comes first in the condition, so ignoreAll silences the messages but later
        // files are still copied.
        if (!CopyInto(record, file.Utf8()) && !ignoreAll) {
            ++failures;
            struct stat st {};
            // lstat does not follow links, so a link in place of the sound file counts as present
            // and gets the copy message instead of the missing one.
            if (::lstat(record.wavePath.c_str(), &st) != 0)
                prompter_.Message(FormatText(ConsoleText(IDS_ERR_IMPORT_SOUND_MISSING),
                                             {record.service, record.userKey, record.displayName, language,
                                              record.wavePath}),
                                  IRunPrompter::Icon::Warning);
            else
                prompter_.Message(FormatText(ConsoleText(IDS_ERR_COPY_FILE), {record.wavePath, file.Utf8()}),
                                  IRunPrompter::Icon::Error);
            // Asked once per run, at the second reported failure. After a No, each later failure
            // still shows its own message.
            if (!asked && failures >= 2) {
                asked = true;
                ignoreAll = prompter_.Message(ConsoleText(IDS_ASK_IGNORE_ALL), IRunPrompter::Icon::Question, true);
            }
        }
    }
    // The loop commits only on a change of user, so the last user's items are committed here.
    if (connection && FAILED(connection->Commit(VARIANT_FALSE)))
        prompter_.Message(ConsoleText(IDS_ERR_SAVING), IRunPrompter::Icon::Error);
    done_ = true;
    return false;
}

} // namespace KELvo::PromptVaultConsole
