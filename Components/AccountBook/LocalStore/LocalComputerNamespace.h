// The local computer namespace: the users and groups of the computer's own account store,
// reached through "WinNT://" paths (StoreDirectory.h).
//
//   root container     "WinNT://" + computer name + ",computer"
//   an account         "WinNT://" + domain + "/" + name   (domain: the computer, BUILTIN,
//                      "Unix User", "Unix Group", or a directory's domain for members)
//
// CWinNTNamespace holds what works with such paths; CLocalComputerNamespace adds which
// SIDs and paths it owns and how its root container is bound. Records:
//   "ObjectType"  1 or 2
//   "SID"         the entry's "ObjectSid" (else "objectSid") as a string SID
//   "ID"          the identity name the Identities settings give the SID, else the SID
//   "DisplayName" "FullName", else the entry's name
//   "Description" "Description", else empty
//   "LoginName"   users: the entry's name
//   "AccountName" users: "DOMAIN\name" as the system resolves the SID
#pragma once
#include "Components/AccountBook/LocalStore/DirectoryNamespace.h"

#include <functional>
#include <memory>
#include <string>

namespace KELvo::AccountBook {

class CWinNTNamespace : public CAdsNamespace {
public:
    CWinNTNamespace(INamespaceOwner* owner, std::shared_ptr<IDirectoryBinder> binder);

    bool IsGroupMember(std::u16string_view groupSid, std::u16string_view memberSid) override;
    // Type 1 needs "LoginName", type 2 "DisplayName"; other types raise E_INVALIDARG.
    CPropertyMapPtr CreateObject(std::int32_t type, CPropertyMap& input) override;
    // Renames by "LoginName" (users) or "DisplayName" (groups); sets "DisplayName" (users:
    // the full name), "Description", "Password" (with "OldPassword": a change from it).
    CPropertyMapPtr ModifyObject(std::int32_t type, std::u16string_view sid, CPropertyMap& changes) override;
    void RemoveObject(std::int32_t type, std::u16string_view sid) override;
    std::u16string SidToPath(std::u16string_view sid) override;

    DirectoryEntryPtr OpenContainer() override;
    DirectoryEntryPtr BindBySid(std::int32_t type, std::u16string_view sid) override;
    // E_ADS_BAD_PATHNAME, E_ADS_INVALID_USER_OBJECT and E_ADS_UNKNOWN_OBJECT mean not found.
    DirectoryEntryPtr BindByPath(std::int32_t type, std::u16string_view path) override;
    CPropertyMapPtr BuildRecord(IDirectoryEntry& entry, std::int32_t type) override;

protected:
    IDirectoryBinder& Binder() { return *m_binder; }

private:
    std::shared_ptr<IDirectoryBinder> m_binder;
};

class CLocalComputerNamespace : public CWinNTNamespace {
public:
    // `computerName` names the root container; the constructor binds it
    // (EnsureInitialized), reporting a failure once.
    CLocalComputerNamespace(INamespaceOwner* owner, std::shared_ptr<IDirectoryBinder> binder,
                            std::u16string computerName);

    // True for a valid SID unless the owner classes it as another domain's (class 4).
    bool OwnsSid(std::u16string_view sid) override;
    // True for a path that begins with "WinNT://" (letter case as written).
    bool OwnsPath(std::u16string_view path) override;

protected:
    DirectoryEntryPtr BindRootContainer(std::u16string* rootPath) override;

private:
    std::u16string m_computerName;
};

} // namespace KELvo::AccountBook
