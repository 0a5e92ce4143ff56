// The directory object: what every directory request of the provider module goes through.
// It reads the directory mode, learns what the computer is and which account domain it
// has, holds the two namespaces that serve requests (primary first), classifies SIDs, and
// resolves object IDs, SIDs and paths to the namespace that owns them.
//
// Start-up (the constructor): the mode ("DirectoryMode"; unusable: event and error
// 0xC0040502), the domain-first flag (a domain controller), the local account domain, the
// refusal of standalone mode on a domain controller (0xC0040503, no event), in AD mode the
// directory account's credentials, then the namespaces:
//
//   Standalone                local computer, empty
//   AD, member computer       local computer, directory
//   AD, domain controller     directory, local computer
//
// Concurrency: the namespace references and the domain-first flag are guarded by one lock,
// taken only to copy or exchange them; every request works on its own copies, so an
// exchange by SetDirectoryMode never frees a namespace in use. No namespace is called with
// the lock held. Lock order: the provider module's directory lock, then this one.
#pragma once
#include "Components/AccountBook/LocalStore/DirectoryNamespace.h"
#include "Components/AccountBook/Provider/DirectoryEvents.h"
#include "Components/AccountBook/Provider/DomainConnection.h"
#include "Components/AccountBook/Provider/DirectorySettings.h"
#include "Components/Common/Security/RCPtr.h"
#include "Platform/Com/Bstr.h"
#include "Platform/Security/Sid.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace KELvo::AccountBook {

using Platform::Security::Sid;

// Object ID forms as the type library declares them (_UD_ID_TYPE).
enum IdType : std::int32_t {
    kIdUnknown = 0,
    kIdID = 1,
    kIdSid = 2,
    kIdWellKnownName = 3,
    kIdPath = 4,
    kIdAccountName = 5,
};

// SID classes of ClassifySid.
enum SidClass : int {
    kSidOtherAuthority = 0,
    kSidWorld = 1,
    kSidBuiltIn = 2,       // NT authority, not an account domain
    kSidAccountDomain = 3, // this computer's account domain
    kSidOtherDomain = 4,
};

// What start-up learns from the machine and where the namespaces come from: the machine's
// own for the provider module (MachineDirectoryEnvironment), a script of its own in tests.
class IDirectoryEnvironment {
public:
    virtual ~IDirectoryEnvironment() = default;
    virtual SystemFacts Facts() = 0;
    // The computer's account domain SID (S-1-5-21-x-y-z); raises when it cannot be read.
    virtual Sid LocalAccountDomainSid() = 0;
    virtual CDirectoryNamespacePtr MakeLocalNamespace(INamespaceOwner& owner) = 0;
    virtual CDirectoryNamespacePtr MakeDirectoryNamespace(INamespaceOwner& owner) = 0;
};

class CDirectoryInfo : public RCPtr::RCObjectBase, public INamespaceOwner {
public:
    // Runs the start-up; its error is raised and nothing is left behind.
    explicit CDirectoryInfo(std::shared_ptr<IDirectoryEnvironment> environment);
    ~CDirectoryInfo() override;

    // 1 or 3, as read at start-up; SetDirectoryMode never changes it.
    DirectoryMode Mode() const { return m_mode; }
    bool DomainFirst() const;
    const SystemFacts& Facts() const { return m_facts; }
    // The account the directory is reached with ("name@dns.domain"), empty when binds use
    // the process's own identity. The password is kept but never handed out.
    const std::u16string& DomainUserName() const { return m_domainUser; }
    // The connection to the directory domain, configured with that account (AD mode) or
    // none; the directory namespace and the access checker reach the domain through it.
    const std::shared_ptr<CDomainConnection>& DomainConnection() const { return m_connection; }
    // The "LDAP://" path of the domain object with the SID (or SID history); empty when none.
    std::u16string SidToAdsPath(std::u16string_view sid);

    // In AD mode with the directory not yet first, DOMAIN puts the directory first; any
    // other request does nothing. Never fails.
    void SetDirectoryMode(std::int32_t mode);
    // Binds the namespaces that are not bound (primary first).
    void InitializeNamespaces();

    // SID tests. An NT SID without sub-authorities raises "Assertion failed - pRid0 != NULL".
    int ClassifySid(const Sid& sid) const;
    // The account domain SID plus exactly one RID.
    bool IsAccountDomainSid(const Sid& sid) const;

    // INamespaceOwner. A text that is not a SID raises E_FAIL "Assertion failed -
    // ::ConvertStringSidToSid(stringSid, & m_pSid)".
    int ClassifySid(std::u16string_view stringSid) override;
    void ReportNamespaceEvent(std::uint32_t id, const std::vector<std::u16string>& inserts) noexcept override;

    // Requests. Object IDs are string SIDs or identity names; errors are ComError.
    // The group ID chooses what is listed: empty, the primary namespace; a bare path scheme
    // ("WinNT://", "LDAP://"), the whole namespace that owns such paths (0xC004050A when
    // none does), so a caller can reach the secondary one too; else the group's members.
    CPropertyMapPtr ListObjects(std::u16string_view groupId, std::int32_t type);
    // None when there is no such object (of that type when the type is not 0).
    CPropertyMapPtr FindObject(std::int32_t type, std::int32_t idType, std::u16string_view id);
    bool IsGroupMember(std::u16string_view groupId, std::u16string_view objectId);
    void AddGroupMember(std::u16string_view groupId, std::u16string_view objectId);
    void DelGroupMember(std::u16string_view groupId, std::u16string_view objectId);
    // Always in the primary namespace.
    CPropertyMapPtr CreateObject(std::int32_t type, CPropertyMap& input);
    void RemoveObject(std::int32_t type, std::u16string_view id);
    CPropertyMapPtr ModifyObject(std::int32_t type, std::u16string_view id, CPropertyMap& changes);

    // A string SID, or the SID an identity name stands for; E_FAIL 0xC0040504 otherwise.
    std::u16string IdToSid(std::u16string_view id) const;
    // The first namespace, primary first, that owns the SID (path); E_FAIL 0xC0040509
    // (0xC004050A) when none does.
    CDirectoryNamespacePtr NamespaceForSid(std::u16string_view sid) const;
    CDirectoryNamespacePtr NamespaceForPath(std::u16string_view path) const;
    // One of the server's own accounts that the Identities settings list.
    bool IsProtectedAccount(std::u16string_view sid) const;

private:
    struct Namespaces {
        CDirectoryNamespacePtr primary;
        CDirectoryNamespacePtr secondary;
    };

    void Start();
    void ReadDirectoryMode();
    void ConfigureDomainConnection(const CDirectorySettings& settings);
    Namespaces CurrentNamespaces() const;
    void WipeCredentials() noexcept;

    CEventSourceOpening m_eventSource;
    std::shared_ptr<IDirectoryEnvironment> m_environment;
    DirectoryMode m_mode = kModeStandalone;
    SystemFacts m_facts;
    std::optional<Sid> m_accountDomainPrefix; // the account domain SID + 546
    std::u16string m_domainUser;
    std::u16string m_domainPassword; // only until the connection holds it
    std::shared_ptr<CDomainConnection> m_connection;

    mutable std::mutex m_lock; // guards the three below
    bool m_domainFirst = false;
    CDirectoryNamespacePtr m_primary;
    CDirectoryNamespacePtr m_secondary;
};

using CDirectoryInfoPtr = RCPtr::Ptr<CDirectoryInfo>;

// The machine's environment: the facts of the host and the AccountBook key, the local
// account store of the configuration store's database, its local namespace and the
// directory namespace.
std::shared_ptr<IDirectoryEnvironment> MachineDirectoryEnvironment();

} // namespace KELvo::AccountBook
