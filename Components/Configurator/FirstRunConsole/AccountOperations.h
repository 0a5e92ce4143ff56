// The user wizards' operations on the server: a directory account, the configuration's user
// with its extension number, and the call-center roles (the agent object of the call
// distributor and the role groups of the directory). Each operation answers false when it
// failed, after showing its own message (a few fail silently, as noted); the wizards only
// stop.
//
// A "Windows account" is an account of the user directory of the server's mode: the local
// account store when stand-alone, the domain's directory in directory mode.
#pragma once
#include "Components/Configurator/FirstRunConsole/UserRecords.h"
#include "Platform/Com/ErrorInfo.h"

#include <optional>
#include <string>
#include <vector>

namespace KELvo::FirstRun {

enum class MessageIcon { Error, Warning, Information };

// Where the operations' messages go (the prompter's message box in the console).
class IMessageSink {
public:
    virtual ~IMessageSink() = default;
    virtual void Show(const std::u16string& text, MessageIcon icon, const std::u16string& caption) = 0;
};

// The server calls the operations are made of. Each raises a ComError carrying the server's
// description when it fails.
class IAccountServices {
public:
    virtual ~IAccountServices() = default;
    // The directory's mode (UD_DIRECTORY_MODE_...), and the computer's domain role (2 for a
    // domain controller).
    virtual int DirectoryMode() = 0;
    virtual std::uint32_t DomainRole() = 0;
    // Looks an account name up in the directory the account is to be made in.
    virtual bool AccountNameExists(const WindowsAccountParams& account) = 0;
    // Makes the account; answers its SID.
    virtual std::u16string CreateAccount(const WindowsAccountParams& account) = 0;
    // The user locator: made once, then asked whether a line has the number.
    virtual void OpenLocator() = 0;
    virtual bool LineExists(const std::u16string& number) = 0;
    // Whether an address group of the PBX's address translators is the number itself (a
    // prefix group of that number): a line cannot take it.
    virtual bool PrefixGroupHolds(const std::u16string& number) = 0;
    // The configuration's normal user of the account, and its dialable number.
    virtual void AddConfigurationUser(const std::u16string& accountSid) = 0;
    virtual void SetUserExtension(const std::u16string& accountSid, const std::u16string& number) = 0;
    // The call distributor's connection and the local directory, for the roles.
    virtual void OpenRoleServices() = 0;
    // Deletes the account's agent object when there is one, then makes a new one of the type
    // (0 agent, 3 knowledge worker) when a type is given.
    virtual void ReplaceAgent(const std::u16string& accountSid, std::optional<int> agentType) = 0;
    // The SIDs of a role group's user members, the group named by its identity.
    virtual std::vector<std::u16string> GroupUserMembers(const std::u16string& group) = 0;
    virtual void AddGroupMember(const std::u16string& group, const std::u16string& accountSid) = 0;
    virtual void DelGroupMember(const std::u16string& group, const std::u16string& accountSid) = 0;
};

// The agent types of the call distributor that the roles give.
constexpr int kAgentTypeAgent = 0;
constexpr int kAgentTypeKnowledgeWorker = 3;
// The directory's mode in which accounts may go into the domain's directory.
constexpr int kDirectoryModeDomain = 3;
constexpr std::uint32_t kDomainRoleController = 2;

class CAccountOperations {
public:
    CAccountOperations(IAccountServices& services, IMessageSink& messages) : m_services(services), m_messages(messages) {}

    // 0 when the mode cannot be read (no message).
    int QueryDirectoryMode();
    // False when the role cannot be read (no message).
    bool IsDomainController();
    // The directory-mode page is shown only in directory mode on a computer that is not a
    // domain controller.
    bool ShowsDirectoryModePage();

    // True when the name is taken (message 334); a failure shows its text and answers false.
    bool AccountNameExists(const WindowsAccountParams& account);
    bool ValidateWindowsAccountParams(const WindowsAccountParams& account);
    bool CreateWindowsAccount(const WindowsAccountParams& account, std::u16string& sid);
    bool CheckExtensionNumber(const ServerUserParams& user);
    bool AddConfigurationUser(const ServerUserParams& user);
    bool SetUserExtension(const ServerUserParams& user);
    bool ApplyUserRoles(const ServerUserParams& user);
    bool SetGroupMembership(const std::u16string& group, bool wanted, const std::u16string& accountSid);

private:
    void ShowError(const Platform::ComError& error, MessageIcon icon, const std::u16string& caption);

    IAccountServices& m_services;
    IMessageSink& m_messages;
};

// The creation wizard's finish step: the account, the configuration user, its extension and
// its roles, stopping at the first failure. A finish after a failed one resumes at the
// failed step, with the account and the configuration user made before (while the user
// name is the same), instead of failing at once on the account made the first time.
class CCreateServerUser {
public:
    explicit CCreateServerUser(CAccountOperations& operations) : m_operations(operations) {}
    bool Finish(const WindowsAccountParams& account, ServerUserParams& user);
    // After a success, before the next user: nothing to resume.
    void Reset() { m_made = {}; }

private:
    struct Made {
        std::u16string userName;    // whose account was made
        std::u16string accountSid;
        bool configurationUser = false;
    };
    CAccountOperations& m_operations;
    Made m_made;
};

} // namespace KELvo::FirstRun
