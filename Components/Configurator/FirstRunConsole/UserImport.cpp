/*
 * Holds the state of an import between the wizard's pages: a snapshot of the SIDs already on the
 * server, the entries left after filtering, and how far the pages have been accepted. LoadImported
 * has to run before Pick, since Pick, Run and CountsOver test accounts against that snapshot. Pick
 * refills the entries, EntryForPage and AcceptEntry read and store them page by page, and Run
 * hands them to the account operations. A ComError raised by the directory is caught here and does
 * not reach the pages.
 */
#include "Components/Configurator/FirstRunConsole/UserImport.h"

#include "Components/Configurator/FirstRunConsole/ConsoleText.h"
#include "Components/Configurator/FirstRunConsole/FirstRunConsoleStrings.h"  // generated
#include "Components/Common/Module/ComErrors.h"

namespace KELvo::FirstRun {

namespace {

void Join(std::u16string& list, const std::u16string& name)
{
    if (!list.empty())
        list += u", ";
    list += name;
}

} // namespace

void CUserImport::LoadImported()
{
    try {
        // The set is replaced only when the whole read succeeds. After a failure the earlier
        // snapshot stays; on a first call that is the empty set, and no account then counts as
        // imported.
        m_imported = m_directory.ImportedSids();
    } catch (const Platform::ComError& e) {
        m_messages.Show(KELvo::ErrorMessageText(e), MessageIcon::Error, ConsoleText(IDS_IMPORT_USERS_CAPTION));
    }
}

bool CUserImport::Pick()
{
    const std::u16string caption = ConsoleText(IDS_IMPORT_USERS_CAPTION);
    std::vector<std::u16string> picked;
    try {
        picked = m_directory.PickUsers();
    } catch (const Platform::ComError& e) {
        m_messages.Show(KELvo::ErrorMessageText(e), MessageIcon::Information, caption);
        return false;
    }
    if (picked.empty()) {
        m_messages.Show(ConsoleText(IDS_NO_USERS_PICKED), MessageIcon::Information, caption);
        return false;
    }
    // Both early returns lie above this point, so a failed or empty pick keeps the entries of the
    // pick before it.
    m_entries.clear();
    m_visited = 0;
    std::u16string system, imported;
    for (const auto& sid : picked) {
        bool isSystem = false;
        try {
            isSystem = m_directory.IsSystemAccount(sid);
        } catch (const Platform::ComError&) {
        }
        const bool isImported = m_imported.count(sid) != 0;
        if (!isSystem && !isImported) {
            ServerUserParams entry;
            entry.accountSid = sid;
            m_entries.push_back(entry);
            continue;
        }
        try {
            // The name is read before either list is touched, so a ComError leaves both lists as
            // they were. An account that is both system and imported is named in both.
            const std::u16string name = m_directory.Account(sid).displayName;
            if (isSystem)
                Join(system, name);
            if (isImported)
                Join(imported, name);
        } catch (const Platform::ComError& e) {
            // The name cannot be read: the entry stays in the import.
            m_messages.Show(KELvo::ErrorMessageText(e), MessageIcon::Error, caption);
            // An already imported account kept this way is still passed over by Run and
            // CountsOver.
            ServerUserParams entry;
            entry.accountSid = sid;
            m_entries.push_back(entry);
        }
    }
    if (!system.empty())
        m_messages.Show(FormatConsoleText(ConsoleText(system.find(u',') != std::u16string::npos ? IDS_SYSTEM_USERS
                                                                                                 : IDS_SYSTEM_USER),
                                          {system}),
                        MessageIcon::Information, caption);
    if (!imported.empty())
        m_messages.Show(
            FormatConsoleText(ConsoleText(imported.find(u',') != std::u16string::npos ? IDS_ALREADY_IMPORTED_MANY
                                                                                        : IDS_ALREADY_IMPORTED),
                              {imported}),
            MessageIcon::Information, caption);
    if (m_entries.empty())
        Clear();
    return !m_entries.empty();
}

ServerUserParams CUserImport::EntryForPage(std::size_t index)
{
    ServerUserParams values = m_entries.at(index);
    // Only an entry not yet accepted gets a proposal. With 7104 and the supervisor role accepted
    // at index 0, index 1 opens with 7105, that role and its own SID. If the previous entry has no
    // number, its roles are not copied either. The result is a copy: nothing is stored here.
    if (index >= m_visited && index > 0) {
        const ServerUserParams& previous = m_entries[index - 1];
        if (!previous.extension.empty()) {
            values = previous;
            values.extension = NextExtension(previous.extension);
            values.accountSid = m_entries[index].accountSid;
        }
    }
    return values;
}

bool CUserImport::AcceptEntry(std::size_t index, const ServerUserParams& values, CAccountOperations& operations)
{
    for (std::size_t i = 0; i < m_entries.size(); ++i) {
        // An empty number passes this loop and is left to CheckExtensionNumber.
        if (i != index && !values.extension.empty() && m_entries[i].extension == values.extension && i < m_visited) {
            m_messages.Show(ConsoleText(IDS_EXTENSION_REPEATED), MessageIcon::Warning,
                            ConsoleText(IDS_CREATE_USER_CAPTION));
            return false;
        }
    }
    if (!operations.CheckExtensionNumber(values))
        return false;
    m_entries.at(index) = values;
    // The maximum keeps the mark from falling when the user goes back: accepting index 0 after
    // index 2 leaves it at 3.
    m_visited = std::max(m_visited, index + 1);
    return true;
}

void CUserImport::Clear()
{
    m_entries.clear();
    m_visited = 0;
}

std::u16string CUserImport::Caption(std::size_t index)
{
    try {
        const std::u16string name = m_directory.Account(m_entries.at(index).accountSid).displayName;
        // The caption counts from 1: index 0 of three entries gives 1 and 3.
        return FormatConsoleText(ConsoleText(IDS_IMPORT_CAPTION_USER),
                                 {name, static_cast<long long>(index + 1), static_cast<long long>(m_entries.size())});
    } catch (const Platform::ComError& e) {
        m_messages.Show(KELvo::ErrorMessageText(e), MessageIcon::Error, ConsoleText(IDS_IMPORT_USERS_CAPTION));
        return {};
    }
}

void CUserImport::Run(CAccountOperations& operations, const std::function<void(std::size_t)>& progress,
                      const std::function<bool()>& stop) const
{
    for (std::size_t i = 0; i < m_entries.size(); ++i) {
        const ServerUserParams& entry = m_entries[i];
        if (!WasImported(entry.accountSid)) {
            // The first step that returns false skips the later ones and this entry's progress
            // call; what the earlier steps wrote is not undone here.
            if (!operations.AddConfigurationUser(entry) || !operations.SetUserExtension(entry) ||
                !operations.ApplyUserRoles(entry))
                continue;  // its message has been shown; on with the next
        }
        progress(i + 1);
        if (stop())
            return;
    }
    // A run that reaches the end reports the full count even if its last entries failed; a stopped
    // run has returned before this.
    progress(m_entries.size());
}

// Run leaves m_imported unchanged, so the users it has just added still count here. Reloading the
// snapshot between a run and its counts would drop them.
ImportCounts CUserImport::CountsOver(std::size_t n) const
{
    ImportCounts counts;
    for (std::size_t i = 0; i < n && i < m_entries.size(); ++i) {
        const ServerUserParams& e = m_entries[i];
        if (WasImported(e.accountSid))
            continue;
        // Each flag adds 0 or 1, so one account can count under several roles.
        counts.agents += e.agent;
        counts.knowledgeWorkers += e.knowledgeWorker;
        counts.supervisors += e.supervisor;
        counts.campaignManagers += e.campaignManager;
        counts.recordingManagers += e.recordingManager;
    }
    return counts;
}

} // namespace KELvo::FirstRun
