// The directory-entry interface over the local account store, with "WinNT://" paths:
//
//   "WinNT://HOST,computer"             the root container (HOST: the store's computer name)
//   "WinNT://HOST/alice" or
//   "WinNT://HOST/alice,user"           a user or group of the store
//   "WinNT://BUILTIN/Administrators"    a built-in alias
//   "WinNT://Unix User/bob"             an account the system names (Unix, directory):
//                                       bound for membership only, with its "ObjectSid";
//                                       a Unix group that an identity names is a group
//                                       whose members are its own and the store's
//                                       accounts added to it
//
// Names in paths match without regard to case. Attributes of store entries: "ObjectSid"
// (bytes), "FullName" (users), "Description", "UserFlags" (users), "Name". The root
// container's children are the store's users and groups.
#pragma once
#include "Components/AccountBook/LocalStore/DirectoryEntry.h"

#include <memory>

namespace KELvo::AccountBook {

class CAccountStore;

class CStoreDirectory : public IDirectoryBinder {
public:
    explicit CStoreDirectory(std::shared_ptr<CAccountStore> store);
    DirectoryEntryPtr Bind(std::u16string_view path) override;

    CAccountStore& Store() { return *m_store; }

private:
    std::shared_ptr<CAccountStore> m_store;
};

} // namespace KELvo::AccountBook
