// The directory-entry interface: the small object model the namespaces of the user
// directory work through. A store of accounts (the local account store now, an LDAP
// directory later) hands out entries by path; an entry has a class, a name, a path, a
// parent and attributes, and may also be a user (passwords), a group (members) or a
// container (children, create, delete, rename).
//
//     auto root = binder.Bind(u"WinNT://HOST,computer")->AsContainer();
//     auto alice = root->Create(u"user", u"alice");
//     alice->Put(u"FullName", std::u16string(u"Alice Example"));
//     alice->AsUser()->SetPassword(u"...");
//     alice->SetInfo();                       // the account exists from here on
//
// Errors are ComError exceptions carrying an HRESULT and a description; the codes callers
// test for keep the values the directory API has always used (below).
//
// Writes through Put and the password calls of an entry that is being created stay
// pending until SetInfo; on an existing entry, Put is pending until SetInfo, while the
// password calls, group Add and Remove, and the container's Delete and MoveHere take
// effect at once.
#pragma once
#include "Platform/Base/Hresult.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace KELvo::AccountBook {

using Platform::HRESULT;

// A path the store cannot parse.
constexpr HRESULT E_ADS_BAD_PATHNAME = static_cast<HRESULT>(0x80005000);
// The path names no object of the store.
constexpr HRESULT E_ADS_INVALID_USER_OBJECT = static_cast<HRESULT>(0x80005002);
constexpr HRESULT E_ADS_UNKNOWN_OBJECT = static_cast<HRESULT>(0x80005004);
// Get of an attribute the entry does not have.
constexpr HRESULT E_ADS_PROPERTY_NOT_FOUND = static_cast<HRESULT>(0x8000500D);

// An attribute value: empty, text, a 32-bit integer or bytes (a SID in its binary form).
using AttributeValue = std::variant<std::monostate, std::u16string, std::int32_t, std::vector<std::uint8_t>>;

class IDirectoryEntry;
using DirectoryEntryPtr = std::shared_ptr<IDirectoryEntry>;

// A walk over entries. Next gives the next entry, null at the end; it may throw, and a
// caller may treat that as the end of the walk.
class IDirectoryEnumerator {
public:
    virtual ~IDirectoryEnumerator() = default;
    virtual DirectoryEntryPtr Next() = 0;
};
using DirectoryEnumeratorPtr = std::unique_ptr<IDirectoryEnumerator>;

// What a user entry adds.
class IDirectoryUser {
public:
    virtual ~IDirectoryUser() = default;
    virtual void SetPassword(std::u16string_view password) = 0;
    // Fails (and changes nothing) when `oldPassword` is not the current password.
    virtual void ChangePassword(std::u16string_view oldPassword, std::u16string_view newPassword) = 0;
};

// What a group entry adds. Members are named by path.
class IDirectoryGroup {
public:
    virtual ~IDirectoryGroup() = default;
    // The direct members; `classes` ("user", "group") keeps only entries of those classes,
    // empty keeps all.
    virtual DirectoryEnumeratorPtr Members(const std::vector<std::u16string>& classes = {}) = 0;
    virtual bool IsMember(std::u16string_view memberPath) = 0;
    virtual void Add(std::u16string_view memberPath) = 0;
    virtual void Remove(std::u16string_view memberPath) = 0;
};

// What a container adds: its direct children by class and name.
class IDirectoryContainer {
public:
    virtual ~IDirectoryContainer() = default;
    // `classes` as for IDirectoryGroup::Members.
    virtual DirectoryEnumeratorPtr Children(const std::vector<std::u16string>& classes = {}) = 0;
    // The child of the class and name; E_ADS_UNKNOWN_OBJECT when there is none.
    virtual DirectoryEntryPtr GetObject(std::u16string_view className, std::u16string_view name) = 0;
    // A new child, created in the store by its SetInfo.
    virtual DirectoryEntryPtr Create(std::u16string_view className, std::u16string_view name) = 0;
    virtual void Delete(std::u16string_view className, std::u16string_view name) = 0;
    // Renames (or moves here) the entry of the path; answers the entry under its new name.
    virtual DirectoryEntryPtr MoveHere(std::u16string_view path, std::u16string_view newName) = 0;
};

class IDirectoryEntry {
public:
    virtual ~IDirectoryEntry() = default;

    // "user", "group", "computer", ...
    virtual std::u16string Class() const = 0;
    virtual std::u16string Name() const = 0;
    virtual std::u16string Path() const = 0;
    virtual std::u16string Parent() const = 0;

    // The attribute's value; E_ADS_PROPERTY_NOT_FOUND when the entry has none.
    virtual AttributeValue Get(std::u16string_view name) = 0;
    // Pending until SetInfo.
    virtual void Put(std::u16string_view name, const AttributeValue& value) = 0;
    // Saves what is pending (creates an entry made by IDirectoryContainer::Create).
    virtual void SetInfo() = 0;

    // The entry's other faces; null when it has not that face.
    virtual IDirectoryUser* AsUser() { return nullptr; }
    virtual IDirectoryGroup* AsGroup() { return nullptr; }
    virtual IDirectoryContainer* AsContainer() { return nullptr; }
};

// Binds paths of one store to entries.
class IDirectoryBinder {
public:
    virtual ~IDirectoryBinder() = default;
    // E_ADS_BAD_PATHNAME for a path the store cannot parse, E_ADS_UNKNOWN_OBJECT (or
    // E_ADS_INVALID_USER_OBJECT) when no object has it; other failures with their codes.
    virtual DirectoryEntryPtr Bind(std::u16string_view path) = 0;
};

} // namespace KELvo::AccountBook
