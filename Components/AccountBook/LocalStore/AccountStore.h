// The local account store: the computer's own users and groups, kept in the database the
// configuration store's ConnectString names (tables of AccountBook.sql), never in the
// system's user files.
//
// The store is one account domain named after the computer (the host's short name in upper
// case, at most 15 characters) with a SID S-1-5-21-x-y-z drawn at random when the store is
// first opened and kept from then on. Users and groups take the RIDs 1000, 1001, ... in
// the order they are made; a RID is never handed out twice, not even after its account is
// removed. The built-in aliases Administrators (S-1-5-32-544) and Users (S-1-5-32-545) are
// groups of the store, in the domain "BUILTIN"; they cannot be removed or renamed.
//
// Names are compared without regard to case and are unique across users and groups. Group
// members are kept as SIDs, so a group holds store accounts, Unix accounts (S-1-22-...) and
// accounts of a directory alike. Passwords are kept only as yescrypt hashes ("$y$...").
//
// Errors are ComError: E_ADS_UNKNOWN_OBJECT for an account that is not there,
// kInvalidAccountNameError for a name the store refuses (empty, longer than 256
// characters, only dots and blanks, or holding a control character or one of
// " / \ [ ] : ; | = , + * ? < > @), kUserExistsError / kGroupExistsError for a name in use,
// kInvalidPasswordError for a wrong old password, E_ACCESSDENIED for a
// change to a built-in alias that it does not allow, E_FAIL with the driver's text for a
// database failure. All methods may be called from several threads.
#pragma once
#include "Platform/Base/Hresult.h"
#include "Platform/Security/Account.h"
#include "Platform/Security/Sid.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Platform::Db {
class Connection;
}

namespace KELvo::AccountBook {

using Platform::Security::Sid;
using Platform::Security::SidType;

// The store's own failures, as the system's account calls report them.
constexpr Platform::HRESULT kInvalidPasswordError = Platform::HRESULT_FROM_WIN32(86);       // ERROR_INVALID_PASSWORD
constexpr Platform::HRESULT kInvalidAccountNameError = Platform::HRESULT_FROM_WIN32(1315);  // ERROR_INVALID_ACCOUNT_NAME
constexpr Platform::HRESULT kGroupExistsError = Platform::HRESULT_FROM_WIN32(2223);         // NERR_GroupExists
constexpr Platform::HRESULT kUserExistsError = Platform::HRESULT_FROM_WIN32(2224);          // NERR_UserExists

// Account flags as the directory shows them ("UserFlags"): a normal account whose password
// never expires, the form every new user gets.
constexpr std::int32_t kNormalAccountFlags = 0x10200;

struct StoredAccount {
    Sid sid;
    std::string name;         // as created or renamed, with its own letter case
    std::string domain;       // the computer's name, or "BUILTIN" for the built-in aliases
    SidType type = SidType::User;  // User, Group, or Alias for the built-in ones
    std::string fullName;
    std::string description;
    std::int32_t flags = 0;   // users only
    bool hasPassword = false;
};

// The fields to write; each absent one stays as it is.
struct AccountChanges {
    std::optional<std::string> fullName;
    std::optional<std::string> description;
    std::optional<std::int32_t> flags;
    std::optional<std::string> password;  // the clear text, hashed before it is stored
};

class CAccountStore {
public:
    // The computer's name for the account domain: the host's short name in upper case, cut
    // to 15 characters.
    static std::string HostComputerName();
    // The connection string of the configuration store (its ConnectString setting).
    static std::string ConfiguredConnectString();

    // Opens the database, installs the schema and, on first use, makes the domain SID and
    // the built-in aliases. Throws ComError.
    explicit CAccountStore(const std::string& connectString, std::string computerName = HostComputerName());
    ~CAccountStore();
    CAccountStore(const CAccountStore&) = delete;
    CAccountStore& operator=(const CAccountStore&) = delete;

    const std::string& ComputerName() const { return computerName_; }
    const Sid& DomainSid() const { return domainSid_; }
    // True for the store's account domain SID and the built-in domain (S-1-5-32).
    bool IsStoreSid(const Sid& sid) const;

    // By bare name, or by "DOMAIN\name" where the domain is the computer's or "BUILTIN".
    std::optional<StoredAccount> FindByName(std::string_view name);
    std::optional<StoredAccount> FindBySid(const Sid& sid);
    // Every account, built-in aliases first, then by RID.
    std::vector<StoredAccount> ListAccounts();

    // Creates a user (type User) or a group (type Group) with the next RID.
    StoredAccount Create(SidType type, std::string_view name, const AccountChanges& fields);
    void Update(const Sid& sid, const AccountChanges& changes);
    void Rename(const Sid& sid, std::string_view newName);
    // Removes the account and its memberships (as a member and, for a group, its members).
    void Remove(const Sid& sid);

    void SetPassword(const Sid& sid, std::string_view password);
    void ChangePassword(const Sid& sid, std::string_view oldPassword, std::string_view newPassword);
    bool CheckPassword(const Sid& sid, std::string_view password);

    // Direct members of a store group, in the order they were added.
    std::vector<Sid> Members(const Sid& group);
    // Adding a member twice, or removing one that is not there, changes nothing.
    void AddMember(const Sid& group, const Sid& member);
    void RemoveMember(const Sid& group, const Sid& member);
    // True when `member` is in the group directly or through groups of the store it holds.
    bool IsMember(const Sid& group, const Sid& member);
    // The store's groups that hold `member` directly or through other store groups, and
    // the system groups it was added to.
    std::vector<Sid> GroupsOf(const Sid& member);

    // Accounts of the store added to a group the system keeps (a Unix group), which the
    // system cannot extend by accounts it does not know. E_INVALIDARG for a group of the
    // store; adding an account that is not the store's is E_ACCESSDENIED. Adding twice, or
    // removing an account that was not added, changes nothing.
    std::vector<Sid> AddedMembers(const Sid& systemGroup);
    void AddToSystemGroup(const Sid& systemGroup, const Sid& member);
    void RemoveFromSystemGroup(const Sid& systemGroup, const Sid& member);

private:
    void RequireSystemGroup(const Sid& group) const;

    std::string computerName_;
    Sid domainSid_;
    std::mutex lock_;  // one user of the connection at a time
    std::unique_ptr<Platform::Db::Connection> db_;
};

// The store's schema under the component name the schema installer records.
constexpr char kAccountBookSchemaComponent[] = "AccountBook";
constexpr int kAccountBookSchemaVersion = 1;

} // namespace KELvo::AccountBook
