// The user import wizard's model: the picked accounts filtered of the suite's own accounts
// and of server users, a number and roles per account (proposing the next number and the
// previous account's roles), the review's rows, and the import run with its progress.
#pragma once
#include "Components/Configurator/FirstRunConsole/AccountOperations.h"

#include <functional>
#include <set>
#include <string>
#include <vector>

namespace KELvo::FirstRun {

// What the import reads of the directory and the configuration. Each raises ComError.
class IImportDirectory {
public:
    virtual ~IImportDirectory() = default;
    // The SIDs of the accounts the administrator picked (none: nothing picked).
    virtual std::vector<std::u16string> PickUsers() = 0;
    // The suite's own identities (KelvoUsers, KelvoAdmins, ...).
    virtual bool IsSystemAccount(const std::u16string& sid) = 0;
    // The SIDs of the configuration's users.
    virtual std::set<std::u16string> ImportedSids() = 0;
    struct AccountInfo {
        std::u16string loginName, displayName, description;
    };
    virtual AccountInfo Account(const std::u16string& sid) = 0;
};

struct ImportCounts {
    std::int32_t agents = 0, knowledgeWorkers = 0, supervisors = 0, campaignManagers = 0, recordingManagers = 0;
};

class CUserImport {
public:
    CUserImport(IImportDirectory& directory, IMessageSink& messages) : m_directory(directory), m_messages(messages) {}

    // When the sheet is built: the SIDs of the server's users; a failure is shown.
    void LoadImported();
    // The welcome page's Next: picks, drops system and imported accounts (their messages
    // shown), true when at least one entry remains (the cursor on the first).
    bool Pick();

    std::vector<ServerUserParams>& Entries() { return m_entries; }
    // The entry shown on the per-account page; on its first visit the values are the
    // previous entry's with the number one higher (when it had one).
    ServerUserParams EntryForPage(std::size_t index);
    // The per-account page's Next: refuses a number another entry has (message 240), then
    // checks it with the locator; stores the entry and marks it visited.
    bool AcceptEntry(std::size_t index, const ServerUserParams& values, CAccountOperations& operations);
    // The per-account page's Back: stores without checks.
    void KeepEntry(std::size_t index, const ServerUserParams& values) { m_entries.at(index) = values; }
    void Remove(std::size_t index) { m_entries.erase(m_entries.begin() + static_cast<std::ptrdiff_t>(index)); }
    void Clear();
    // The sheet's caption while the page shows the entry ("Import user %s (%u from %u)").
    std::u16string Caption(std::size_t index);

    // Imports the entries in order, calling progress(n) after each imported one (and with
    // the count at the end); stops after the current entry when stop() says so.
    void Run(CAccountOperations& operations, const std::function<void(std::size_t)>& progress,
             const std::function<bool()>& stop) const;
    // The role counts over the first n entries not imported before.
    ImportCounts CountsOver(std::size_t n) const;
    bool WasImported(const std::u16string& sid) const { return m_imported.count(sid) != 0; }

private:
    IImportDirectory& m_directory;
    IMessageSink& m_messages;
    std::set<std::u16string> m_imported;
    std::vector<ServerUserParams> m_entries;
    std::size_t m_visited = 0;  // entries whose page has been shown
};

} // namespace KELvo::FirstRun
