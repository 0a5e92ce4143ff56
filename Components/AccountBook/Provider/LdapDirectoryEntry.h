// The directory-entry interface (DirectoryEntry.h) over an LDAP directory server: entries
// named by "LDAP://[server/]<distinguished name>" or "GC://..." paths, read whole when
// bound, with their writes pending until SetInfo. Passwords go through "unicodePwd" on the
// session's protected connection: a replace sets one, a delete of the old value with an
// add of the new one changes it (the server checks the old one).
//
// Attribute values: "objectSid", "sIDHistory" and "objectGUID" are bytes; the counts and
// flags the directory uses ("userAccountControl", "groupType", ...) 32-bit integers; every
// other attribute text.
#pragma once
#include "Components/AccountBook/LocalStore/DirectoryEntry.h"
#include "Components/AccountBook/Provider/LdapSession.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace KELvo::AccountBook {

// A path taken apart: "LDAP" or "GC", the server named (empty when none), and the object:
// a distinguished name, a "<WKGUID=...>" or "<SID=...>" form, or "rootDSE".
struct LdapPath {
    std::u16string scheme;
    std::u16string server;
    std::u16string object;

    // Nothing when the text is not an "LDAP://" or "GC://" path.
    static std::optional<LdapPath> Parse(std::u16string_view path);
    // "LDAP://server/object", or "LDAP://object" without a server.
    std::u16string Text() const;
    bool IsRootDse() const;
};

// The distinguished name without its first component; empty for a name of one component.
std::string ParentDn(std::string_view dn);
// The first component ("CN=Sales Desk").
std::string FirstRdn(std::string_view dn);

class CLdapDirectoryEntry;

// Reads an entry: one base search of the object. Null when the server has no such object
// (result 32 or 34); other failures raise CLdapError.
std::shared_ptr<CLdapDirectoryEntry> ReadLdapEntry(std::shared_ptr<CLdapSession> session, const LdapPath& path);

class CLdapDirectoryEntry : public IDirectoryEntry,
                            public IDirectoryUser,
                            public IDirectoryGroup,
                            public IDirectoryContainer,
                            public std::enable_shared_from_this<CLdapDirectoryEntry> {
public:
    // An existing object as read.
    CLdapDirectoryEntry(std::shared_ptr<CLdapSession> session, LdapPath where, LdapObject object);
    // A new object of the class, made by SetInfo.
    CLdapDirectoryEntry(std::shared_ptr<CLdapSession> session, LdapPath where, std::u16string className);

    std::u16string Class() const override;
    std::u16string Name() const override;
    std::u16string Path() const override;
    std::u16string Parent() const override;
    AttributeValue Get(std::u16string_view name) override;
    // Every value of a multi-valued attribute; empty when the entry has none.
    std::vector<AttributeValue> GetAll(std::u16string_view name);
    void Put(std::u16string_view name, const AttributeValue& value) override;
    // Texts added to or taken from a multi-valued attribute, pending until SetInfo.
    void AppendValues(std::u16string_view name, const std::vector<std::u16string>& values);
    void DeleteValues(std::u16string_view name, const std::vector<std::u16string>& values);
    void SetInfo() override;
    IDirectoryUser* AsUser() override;
    IDirectoryGroup* AsGroup() override;
    IDirectoryContainer* AsContainer() override;

    void SetPassword(std::u16string_view password) override;
    void ChangePassword(std::u16string_view oldPassword, std::u16string_view newPassword) override;

    DirectoryEnumeratorPtr Members(const std::vector<std::u16string>& classes) override;
    bool IsMember(std::u16string_view memberPath) override;
    void Add(std::u16string_view memberPath) override;
    void Remove(std::u16string_view memberPath) override;

    DirectoryEnumeratorPtr Children(const std::vector<std::u16string>& classes) override;
    DirectoryEntryPtr GetObject(std::u16string_view className, std::u16string_view name) override;
    DirectoryEntryPtr Create(std::u16string_view className, std::u16string_view name) override;
    void Delete(std::u16string_view className, std::u16string_view name) override;
    DirectoryEntryPtr MoveHere(std::u16string_view path, std::u16string_view newName) override;

    const std::string& Dn() const { return m_object.dn; }

private:
    bool HasClass(std::string_view name) const;
    // The same server and scheme, another object.
    LdapPath PathOf(const std::string& dn) const;
    std::string DnOfPath(std::u16string_view path) const;
    void Reread();

    std::shared_ptr<CLdapSession> m_session;
    LdapPath m_where;
    LdapObject m_object;
    bool m_new = false;
    std::vector<LdapChange> m_pending;
};

} // namespace KELvo::AccountBook
