// Roles: who is a user, an administrator, the server itself or the owner.
//
// Each role is a string ACL stored under the suite's Roles key, in the value named after the
// role; a token holds the role when that ACL grants it all five rights. Further values of
// the key are named ACLs checked the same way by name. The key is read through a
// process-wide cache rebuilt when the key changes, or the Identities key whose account
// IDs the lists name.
//
// A role whose value is empty (no entries) is held by nobody, and the event log gets a
// warning, because an access list without entries would otherwise let every caller in.
// A named ACL without entries is likewise held by nobody.
//
// A deny entry whose rights group holds characters that name no right ("!Everyone(w)") is
// kept as parsed, denying only the rights its capital letters name, and the event log gets
// a warning naming the value and the entry: the entry looks stricter than it is.
#pragma once
#include "Components/Common/Security/SecurityDescriptor.h"
#include "Platform/Registry/Key.h"
#include "Platform/Security/Token.h"

#include <cstdint>
#include <map>
#include <vector>
#include <string>
#include <string_view>

namespace KELvo::Security {

using Platform::Security::Token;

inline constexpr std::string_view kRolesKey = "Roles";

// The roles; 0 is no role.
enum : std::uint32_t {
    KELVO_ROLE_INVALID = 0,
    KELVO_ROLE_USERS = 1,
    KELVO_ROLE_ADMINS = 2,
    KELVO_ROLE_SERVER = 3,
    KELVO_ROLE_OWNER = 4,
};
// Role r is bit r - 1 of a role mask.
enum : std::uint32_t {
    ROLE_MASK_USERS = 0x1,
    ROLE_MASK_ADMINS = 0x2,
    ROLE_MASK_SERVER = 0x4,
    ROLE_MASK_OWNER = 0x8,
};

// "KelvoUsers", "KelvoAdmins", "LineBridge", "Owner" for roles 1 to 4; "" otherwise.
const char16_t* GetRoleGroupName(std::uint32_t role);

// The event source of the library's warnings.
inline constexpr std::string_view kSecurityEventSource = "Kelvo Security";

class CRoleMap : public RCPtr::RCObjectBase {
public:
    // Against the four role descriptors; a role outside 1..4 or without a descriptor: false.
    bool IsInRole(const Token& token, std::uint32_t role) const;
    // Against the named descriptors (exact name); an unknown name: false.
    bool IsInRole(const Token& token, std::u16string_view name) const;
    // Bit r - 1 for each role r of 1..4 the token holds.
    std::uint32_t GetRoles(const Token& token) const;

    void SetRole(std::uint32_t role, RCPtr::Ptr<CSecurityDescriptorPtr> descriptor);
    // Keeps the first descriptor given for a name.
    void AddNamed(const std::u16string& name, RCPtr::Ptr<CSecurityDescriptorPtr> descriptor);

    // The warnings of the map's values: roles whose value was empty, so that they are held
    // by nobody, and deny entries with ignored characters in their rights group (one per
    // value and entry, whatever the value's name case). The event log hears of them once
    // per change of the Roles key (`keyTime`, its last-write time when the map was built;
    // a map rebuilt for an Identities change says nothing new), from the first user,
    // outside the cache's lock.
    void SetKeyTime(std::uint64_t keyTime) { m_keyTime = keyTime; }
    void AddEmptyRole(const char16_t* name) { m_emptyRoles.emplace_back(name); }
    void AddIgnoredLetters(std::u16string_view valueName, const std::u16string& entry);
    void ReportWarningsOnce() const;

private:
    struct IgnoredLetters {
        std::u16string valueName;
        std::u16string entry;
    };

    std::uint64_t m_keyTime = 0;
    std::vector<std::u16string> m_emptyRoles;
    std::vector<IgnoredLetters> m_ignoredLetters;
    RCPtr::Ptr<CSecurityDescriptorPtr> m_roles[4];
    std::map<std::u16string, RCPtr::Ptr<CSecurityDescriptorPtr>, std::less<>> m_named;
};

// Builds the map from the key. A malformed ACL or an unknown account ID in any value fails
// the whole build with its error.
RCPtr::Ptr<CRoleMap> BuildRoleMap(const Platform::Registry::Key& roles);

// Bracket every use of the roles cache. The first user opens the Roles key; when it is
// missing, HRESULT_FROM_WIN32 of the failure is raised.
void AcquireRolesCache();
void ReleaseRolesCache();
RCPtr::Ptr<CRoleMap> GetRolesMap();

// The roles of the token; with no token, of the thread (its impersonation token, else the
// process's).
std::uint32_t GetTokenRoles(const Token* token = nullptr);
bool IsCallerInRole(std::uint32_t role, const Token* token = nullptr);
bool IsCallerInRole(std::u16string_view roleName, const Token* token = nullptr);

} // namespace KELvo::Security
