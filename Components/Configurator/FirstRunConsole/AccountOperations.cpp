/*
 * Wraps the server calls of IAccountServices, which fail by raising a ComError, in steps that
 * answer a bool and mostly show their own message. CCreateServerUser::Finish chains the steps that
 * change the server: the SID that account creation yields is put in the user record and then
 * identifies the account in the configuration, extension, agent and group calls. The checks of
 * names, fields and extension numbers are not part of Finish, so they have to run before it. What
 * Finish has already made is kept in m_made between calls.
 */
#include "Components/Configurator/FirstRunConsole/AccountOperations.h"

#include "Components/Configurator/FirstRunConsole/ConsoleText.h"
#include "Components/Configurator/FirstRunConsole/FirstRunConsoleStrings.h"  // generated
#include "Components/Common/Module/ComErrors.h"

#include <algorithm>

namespace KELvo::FirstRun {
namespace {

// The caption some failures of the server's calls are shown under.
constexpr char16_t kErrorCaption[] = u"error";

// The role groups, by identity, in the order memberships are set.
constexpr char16_t kUsersGroup[] = u"KelvoUsers";
constexpr char16_t kSupervisorsGroup[] = u"KelvoSupervisors";
constexpr char16_t kRecordingGroup[] = u"OstrelUsers";
constexpr char16_t kCampaignGroup[] = u"KelvoCampaignPlanners";

} // namespace

void CAccountOperations::ShowError(const Platform::ComError& error, MessageIcon icon, const std::u16string& caption)
{
    m_messages.Show(KELvo::ErrorMessageText(error), icon, caption);
}

int CAccountOperations::QueryDirectoryMode()
{
    try {
        return m_services.DirectoryMode();
    } catch (const Platform::ComError&) {
        // 0 differs from kDirectoryModeDomain (3), so a mode that cannot be read also keeps the
        // directory-mode page hidden.
        return 0;
    }
}

bool CAccountOperations::IsDomainController()
{
    try {
        return m_services.DomainRole() == kDomainRoleController;
    } catch (const Platform::ComError&) {
        return false;
    }
}

bool CAccountOperations::ShowsDirectoryModePage()
{
    // The mode is tested first, so the domain role is asked for only in mode 3.
    return QueryDirectoryMode() == kDirectoryModeDomain && !IsDomainController();
}

bool CAccountOperations::AccountNameExists(const WindowsAccountParams& account)
{
    try {
        if (!m_services.AccountNameExists(account))
            return false;
        m_messages.Show(ConsoleText(IDS_USER_EXISTS), MessageIcon::Information, ConsoleText(IDS_CREATE_USER_CAPTION));
        return true;
    } catch (const Platform::ComError& e) {
        ShowError(e, MessageIcon::Error, ConsoleText(IDS_CREATE_USER_CAPTION));
        return false;
    }
}

// Shows at most one message of its own: the checks below share one text, and the last that fails
// sets it.
bool CAccountOperations::ValidateWindowsAccountParams(const WindowsAccountParams& account)
{
    if (AccountNameExists(account))
        return false;
    std::u16string text;
    // All three fields are required for a directory account, and also for a local one on a domain
    // controller. Elsewhere a local account needs only its user name.
    if (!account.createLocal || IsDomainController()) {
        if (account.userName.empty() || account.fullName.empty() || account.description.empty())
            text = ConsoleText(IDS_ALL_FIELDS_REQUIRED);
    } else if (account.userName.empty()) {
        text = ConsoleText(IDS_USER_NAME_EMPTY);
    }
    // Replaces a text set above: an empty user name together with differing passwords is reported
    // as a password mismatch.
    if (account.password != account.confirmation)
        text = ConsoleText(IDS_PASSWORD_MISMATCH);
    if (text.empty())
        return true;
    m_messages.Show(text, MessageIcon::Error, ConsoleText(IDS_CREATE_USER_CAPTION));
    return false;
}

bool CAccountOperations::CreateWindowsAccount(const WindowsAccountParams& account, std::u16string& sid)
{
    try {
        sid = m_services.CreateAccount(account);
        return true;
    } catch (const Platform::ComError& e) {
        // A refused access gets the console's own text; other failures show the text taken from
        // the error.
        const std::u16string text =
            e.Error() == Platform::E_ACCESSDENIED ? ConsoleText(IDS_ACCOUNT_ACCESS_DENIED) : KELvo::ErrorMessageText(e);
        m_messages.Show(text, MessageIcon::Error, ConsoleText(IDS_CREATE_USER_CAPTION));
        return false;
    }
}

bool CAccountOperations::CheckExtensionNumber(const ServerUserParams& user)
{
    // A number is never reported as checked against a locator that could not be made.
    try {
        m_services.OpenLocator();
    } catch (const Platform::ComError& e) {
        ShowError(e, MessageIcon::Error, kErrorCaption);
        return false;
    }
    std::u16string text;
    if (user.extension.empty()) {
        text = ConsoleText(IDS_EXTENSION_EMPTY);
    } else {
        // An empty number never reaches these lookups, and the prefix groups are asked only when
        // no line has the number. Either hit gives the same message.
        try {
            if (m_services.LineExists(user.extension) || m_services.PrefixGroupHolds(user.extension))
                text = FormatConsoleText(ConsoleText(IDS_EXTENSION_IN_USE), {user.extension});
        } catch (const Platform::ComError& e) {
            ShowError(e, MessageIcon::Error, kErrorCaption);
            return false;
        }
    }
    if (text.empty())
        return true;
    m_messages.Show(text, MessageIcon::Warning, ConsoleText(IDS_CREATE_USER_CAPTION));
    return false;
}

bool CAccountOperations::AddConfigurationUser(const ServerUserParams& user)
{
    try {
        m_services.AddConfigurationUser(user.accountSid);
        return true;
    } catch (const Platform::ComError& e) {
        ShowError(e, MessageIcon::Error, ConsoleText(IDS_IMPORT_USERS_CAPTION));
        return false;
    }
}

bool CAccountOperations::SetUserExtension(const ServerUserParams& user)
{
    try {
        m_services.SetUserExtension(user.accountSid, user.extension);
        return true;
    } catch (const Platform::ComError& e) {
        ShowError(e, MessageIcon::Error, kErrorCaption);
        return false;
    }
}

bool CAccountOperations::ApplyUserRoles(const ServerUserParams& user)
{
    try {
        m_services.OpenRoleServices();
        // Agent wins when both roles are set. With neither, the type stays empty, and ReplaceAgent
        // then only removes an existing agent object.
        std::optional<int> type;
        if (user.agent)
            type = kAgentTypeAgent;
        else if (user.knowledgeWorker)
            type = kAgentTypeKnowledgeWorker;
        m_services.ReplaceAgent(user.accountSid, type);
    } catch (const Platform::ComError& e) {
        // Shown like the other server failures: the wizard only stops on its last page.
        ShowError(e, MessageIcon::Error, kErrorCaption);
        return false;
    }
    // The chain stops at the first group that fails and leaves the earlier ones as set. Running it
    // again is harmless, because SetGroupMembership changes only what differs.
    return SetGroupMembership(kUsersGroup, true, user.accountSid) &&
           SetGroupMembership(kSupervisorsGroup, user.supervisor, user.accountSid) &&
           SetGroupMembership(kRecordingGroup, user.recordingManager, user.accountSid) &&
           SetGroupMembership(kCampaignGroup, user.campaignManager, user.accountSid);
}

bool CAccountOperations::SetGroupMembership(const std::u16string& group, bool wanted, const std::u16string& accountSid)
{
    try {
        // The current members are read first so that a membership already as wanted causes no add
        // or delete call and counts as success.
        const auto members = m_services.GroupUserMembers(group);
        const bool member = std::find(members.begin(), members.end(), accountSid) != members.end();
        if (wanted && !member)
            m_services.AddGroupMember(group, accountSid);
        else if (!wanted && member)
            m_services.DelGroupMember(group, accountSid);
        return true;
    } catch (const Platform::ComError& e) {
        ShowError(e, MessageIcon::Information, kErrorCaption);
        return false;
    }
}

bool CCreateServerUser::Finish(const WindowsAccountParams& account, ServerUserParams& user)
{
    // Makes an account when none is remembered or the user name has changed. For example, if the
    // extension failed for "alice", the next Finish for "alice" skips both creations and goes
    // straight to the extension.
    if (m_made.accountSid.empty() || m_made.userName != account.userName) {
        // Cleared before the creation, so a failure here leaves no SID or configuration flag of
        // the previous user name to resume from.
        m_made = {};
        std::u16string sid;
        if (!m_operations.CreateWindowsAccount(account, sid))
            return false;
        m_made.userName = account.userName;
        m_made.accountSid = sid;
    }
    // Set on resumed runs too, since the caller's record may not hold the SID and the steps below
    // depend on it.
    user.accountSid = m_made.accountSid;
    if (!m_made.configurationUser) {
        if (!m_operations.AddConfigurationUser(user))
            return false;
        m_made.configurationUser = true;
    }
    // These two are not remembered in m_made: after failed roles the next Finish sets the
    // extension again as well, with the values then in the record.
    return m_operations.SetUserExtension(user) && m_operations.ApplyUserRoles(user);
}

} // namespace KELvo::FirstRun
