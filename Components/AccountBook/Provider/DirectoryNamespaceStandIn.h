// The directory namespace until the directory-server connection exists: it owns what the
// directory namespace owns (every SID, "LDAP://" and "GC://" paths) but can never bind its
// root container, so it behaves as a directory that cannot be reached: the failure is
// reported once (event 0xC004050C) and every operation fails with that message.
#pragma once
#include "Components/AccountBook/LocalStore/DirectoryNamespace.h"

namespace KELvo::AccountBook {

class CUnreachableDirectoryNamespace : public CDirectoryNamespace {
public:
    explicit CUnreachableDirectoryNamespace(INamespaceOwner* owner);

    CPropertyMapPtr ListObjects(std::int32_t type) override;
    CPropertyMapPtr ListGroupMembers(std::u16string_view groupSid, std::int32_t type) override;
    bool IsGroupMember(std::u16string_view groupSid, std::u16string_view memberSid) override;
    void AddGroupMember(std::u16string_view groupSid, std::u16string_view memberSid) override;
    void DelGroupMember(std::u16string_view groupSid, std::u16string_view memberSid) override;
    CPropertyMapPtr FindObjectBySid(std::int32_t type, std::u16string_view sid) override;
    CPropertyMapPtr FindObjectByPath(std::int32_t type, std::u16string_view path) override;
    CPropertyMapPtr CreateObject(std::int32_t type, CPropertyMap& input) override;
    CPropertyMapPtr ModifyObject(std::int32_t type, std::u16string_view sid, CPropertyMap& changes) override;
    void RemoveObject(std::int32_t type, std::u16string_view sid) override;
    bool OwnsSid(std::u16string_view sid) override;
    bool OwnsPath(std::u16string_view path) override;
    // Reports the failed binding once per process until a binding succeeds (never, here).
    void EnsureInitialized() override;
    std::u16string SidToPath(std::u16string_view sid) override;
};

} // namespace KELvo::AccountBook
