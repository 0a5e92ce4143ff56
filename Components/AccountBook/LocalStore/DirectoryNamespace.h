// Directory namespaces: one store of accounts behind the directory object. The directory
// object picks a namespace by SID or by path and calls one of its operations; the
// namespace answers with records (property maps with the keys "ObjectType", "ID", "SID",
// "DisplayName", "Description" and, for users, "LoginName" and "AccountName").
//
//   CDirectoryNamespace     the operations; every default raises E_NOTIMPL
//   CEmptyNamespace         owns nothing (the second namespace in standalone mode)
//   CAdsNamespace           the algorithms shared by the stores reached through the
//                           directory-entry interface (DirectoryEntry.h): listing with a
//                           class filter, records of enumerated entries, finding by SID and
//                           by path, membership, the lazy binding of the root container
//   CWinNTNamespace,        the computer's own accounts (LocalComputerNamespace.h)
//   CLocalComputerNamespace
//
// Types are _UD_OBJECT_TYPE values (0 = users and groups alike), SIDs string SIDs, paths
// "WinNT://..." or directory paths. Errors are ComError. Namespaces take no lock of their
// own: the root container is bound once by EnsureInitialized and only read afterwards.
#pragma once
#include "Components/AccountBook/LocalStore/DirectoryEntry.h"
#include "Components/Common/PropertyMap/PropertyMap.h"
#include "Components/Common/Security/RCPtr.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace KELvo::AccountBook {

// Object types as the type library declares them (_UD_OBJECT_TYPE).
constexpr std::int32_t kObjectTypeUnknown = 0;
constexpr std::int32_t kObjectTypeUser = 1;
constexpr std::int32_t kObjectTypeGroup = 2;

// The two namespace kinds that report a failed start.
enum class NamespaceKind { LocalComputer, ActiveDirectory };

// Message ids of the start failures ("Cannot initialize ... namespace .").
constexpr std::uint32_t kMsgLocalNamespaceInitFailed = 0xC004050D;
constexpr std::uint32_t kMsgDirectoryNamespaceInitFailed = 0xC004050C;

// What a namespace needs from the directory object that owns it, which outlives it.
class INamespaceOwner {
public:
    virtual ~INamespaceOwner() = default;
    // The class of a SID: 0 unknown authority, 1 world, 2 NT but not an account domain,
    // 3 the computer's (or on a controller the domain's) own account domain, 4 an account
    // of another domain.
    virtual int ClassifySid(std::u16string_view stringSid) = 0;
    // Writes an event of the owner's source: type error, category 1 (General), with the
    // inserts. Must not throw.
    virtual void ReportNamespaceEvent(std::uint32_t id, const std::vector<std::u16string>& inserts) noexcept = 0;
};

class CDirectoryNamespace : public RCPtr::RCObjectBase {
public:
    explicit CDirectoryNamespace(INamespaceOwner* owner) : m_owner(owner) {}
    ~CDirectoryNamespace() override = default;

    // A list: a map of unnamed Node items, one record each.
    virtual CPropertyMapPtr ListObjects(std::int32_t type);
    virtual CPropertyMapPtr ListGroupMembers(std::u16string_view groupSid, std::int32_t type);
    virtual bool IsGroupMember(std::u16string_view groupSid, std::u16string_view memberSid);
    virtual void AddGroupMember(std::u16string_view groupSid, std::u16string_view memberSid);
    virtual void DelGroupMember(std::u16string_view groupSid, std::u16string_view memberSid);
    // A record, or null when there is none.
    virtual CPropertyMapPtr FindObjectBySid(std::int32_t type, std::u16string_view sid);
    // FindObjectBySid; none raises E_FAIL "Object not found: %1".
    virtual CPropertyMapPtr GetObjectBySid(std::int32_t type, std::u16string_view sid);
    virtual CPropertyMapPtr FindObjectByPath(std::int32_t type, std::u16string_view path);
    virtual CPropertyMapPtr CreateObject(std::int32_t type, CPropertyMap& input);
    virtual CPropertyMapPtr ModifyObject(std::int32_t type, std::u16string_view sid, CPropertyMap& changes);
    virtual void RemoveObject(std::int32_t type, std::u16string_view sid);
    virtual bool OwnsSid(std::u16string_view sid);
    virtual bool OwnsPath(std::u16string_view path);
    // Does nothing here.
    virtual void EnsureInitialized();
    virtual std::u16string SidToPath(std::u16string_view sid);

protected:
    INamespaceOwner* Owner() const { return m_owner; }

private:
    INamespaceOwner* m_owner;
};

using CDirectoryNamespacePtr = RCPtr::Ptr<CDirectoryNamespace>;

class CEmptyNamespace : public CDirectoryNamespace {
public:
    using CDirectoryNamespace::CDirectoryNamespace;
    CPropertyMapPtr ListGroupMembers(std::u16string_view groupSid, std::int32_t type) override;
    bool IsGroupMember(std::u16string_view groupSid, std::u16string_view memberSid) override;
    CPropertyMapPtr FindObjectBySid(std::int32_t type, std::u16string_view sid) override;
    bool OwnsSid(std::u16string_view sid) override;
    bool OwnsPath(std::u16string_view path) override;
};

class CAdsNamespace : public CDirectoryNamespace {
public:
    CAdsNamespace(INamespaceOwner* owner, NamespaceKind kind) : CDirectoryNamespace(owner), m_kind(kind) {}

    CPropertyMapPtr ListObjects(std::int32_t type) override;
    CPropertyMapPtr ListGroupMembers(std::u16string_view groupSid, std::int32_t type) override;
    bool IsGroupMember(std::u16string_view groupSid, std::u16string_view memberSid) override;
    void AddGroupMember(std::u16string_view groupSid, std::u16string_view memberSid) override;
    void DelGroupMember(std::u16string_view groupSid, std::u16string_view memberSid) override;
    CPropertyMapPtr FindObjectBySid(std::int32_t type, std::u16string_view sid) override;
    CPropertyMapPtr FindObjectByPath(std::int32_t type, std::u16string_view path) override;
    // Binds the root container when it is not bound (BindRootContainer). A failure is
    // reported once per namespace kind (until a binding of that kind succeeds again) and
    // swallowed: the namespace stays unbound.
    void EnsureInitialized() override;

    // The bound root container; unbound: E_FAIL with the kind's start-failure message.
    virtual DirectoryEntryPtr GetRootContainer();
    // A fresh binding of the root container's path.
    virtual DirectoryEntryPtr OpenContainer() = 0;
    // The entry of the SID (of the type when the type is not 0), or null.
    virtual DirectoryEntryPtr BindBySid(std::int32_t type, std::u16string_view sid) = 0;
    virtual DirectoryEntryPtr BindByPath(std::int32_t type, std::u16string_view path) = 0;
    virtual CPropertyMapPtr BuildRecord(IDirectoryEntry& entry, std::int32_t type) = 0;

    // "user" 1, "group" 2 (any letter case), anything else 0.
    static std::int32_t ObjectTypeOf(IDirectoryEntry& entry);
    // The class filter of a type: {"user"}, {"group"}, or none.
    static std::vector<std::u16string> MakeClassFilter(std::int32_t type);
    // Records of the walk's entries of the type (0: any known type); an error of the walk
    // ends it, an error while building a record ends the call.
    CPropertyMapPtr CollectObjects(IDirectoryEnumerator& entries, std::int32_t type);
    // The group entry of the SID; E_FAIL "Group not found: %1" when there is none.
    DirectoryEntryPtr BindGroup(std::u16string_view groupSid);

    // Whether a failed start of the kind has been reported (process-wide).
    static bool FailureLogged(NamespaceKind kind);

protected:
    // Binds the root container: returns it and its path; raises on failure.
    virtual DirectoryEntryPtr BindRootContainer(std::u16string* rootPath) = 0;
    // The root container's path; empty until it is bound.
    std::u16string RootPath() const;
    NamespaceKind Kind() const { return m_kind; }

private:
    NamespaceKind m_kind;
    // Guards the two fields below; held while binding, so two bindings never race.
    mutable std::mutex m_bindLock;
    std::u16string m_rootPath;
    DirectoryEntryPtr m_root;
};

} // namespace KELvo::AccountBook
