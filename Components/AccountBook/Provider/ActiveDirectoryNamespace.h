// The directory-server namespace: the users and groups of the domain's well-known users
// container, every object opened through the domain connection, so the configured account
// (or the process's Kerberos identity) is used. It owns every SID and the "LDAP://" and
// "GC://" paths; on a member computer it is asked only after the local namespace declined.
//
// Records: "SID" from "objectSid", "ID" the identity name of the SID or the SID,
// "DisplayName" from "displayName" (else "cn"), "Description", and for users "LoginName"
// from "sAMAccountName" and "AccountName" as the system resolves the SID (empty when it
// cannot).
#pragma once
#include "Components/AccountBook/LocalStore/DirectoryNamespace.h"

#include "Platform/Security/AccountSource.h"

#include <memory>
#include <optional>

namespace KELvo::AccountBook {

class CDomainConnection;

class CActiveDirectoryNamespace : public CAdsNamespace {
public:
    // Binds the users container (EnsureInitialized), reporting a failure once. With
    // `registerAccounts` the domain's accounts are known to the system's account lookups
    // while the namespace lives (the machine's namespace).
    CActiveDirectoryNamespace(INamespaceOwner* owner, std::shared_ptr<CDomainConnection> connection,
                              bool registerAccounts = false);

    bool OwnsSid(std::u16string_view sid) override;
    bool OwnsPath(std::u16string_view path) override;
    // The object's path through the connection; none raises E_FAIL "Invalid object SID: %1".
    std::u16string SidToPath(std::u16string_view sid) override;
    // Type 1 makes a user (enabled, password never expires), type 2 a security-enabled
    // domain local group; both named "CN=" + "DisplayName". Other types: E_INVALIDARG.
    CPropertyMapPtr CreateObject(std::int32_t type, CPropertyMap& input) override;
    // A "DisplayName" renames the object first; users take "LoginName" (sAMAccountName and
    // userPrincipalName), "Description" and "Password" (with "OldPassword": a change).
    CPropertyMapPtr ModifyObject(std::int32_t type, std::u16string_view sid, CPropertyMap& changes) override;
    void RemoveObject(std::int32_t type, std::u16string_view sid) override;

    DirectoryEntryPtr OpenContainer() override;
    DirectoryEntryPtr BindBySid(std::int32_t type, std::u16string_view sid) override;
    DirectoryEntryPtr BindByPath(std::int32_t type, std::u16string_view path) override;
    CPropertyMapPtr BuildRecord(IDirectoryEntry& entry, std::int32_t type) override;

    // The "LDAP://" path of the object whose SID (or SID history) is the SID; empty when
    // the domain has none.
    static std::u16string SidToAdsPath(CDomainConnection& connection, std::u16string_view sid);

protected:
    DirectoryEntryPtr BindRootContainer(std::u16string* rootPath) override;

private:
    std::shared_ptr<CDomainConnection> m_connection;
    std::optional<Platform::Security::ScopedAccountSource> m_accounts;
};

} // namespace KELvo::AccountBook
