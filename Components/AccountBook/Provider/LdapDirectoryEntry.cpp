#include "Components/AccountBook/Provider/LdapDirectoryEntry.h"

#include "Components/Common/Module/ComErrors.h"
#include "Platform/Com/Bstr.h"

#include <cstring>
#include <strings.h>

namespace KELvo::AccountBook {

namespace {

using Platform::Utf16ToUtf8;
using Platform::Utf8ToUtf16;

constexpr const char* kBinaryAttributes[] = {"objectSid", "sIDHistory", "objectGUID", "unicodePwd"};
constexpr const char* kIntegerAttributes[] = {"userAccountControl", "groupType", "sAMAccountType", "primaryGroupID",
                                              "instanceType", "systemFlags", "pwdProperties", "minPwdLength",
                                              "pwdHistoryLength", "adminCount", "logonCount", "badPwdCount"};

bool EqualNoCase(std::string_view a, std::string_view b)
{
    return a.size() == b.size() && ::strncasecmp(a.data(), b.data(), a.size()) == 0;
}

template <std::size_t N>
bool Listed(const char* const (&list)[N], std::string_view name)
{
    for (const char* entry : list)
        if (EqualNoCase(entry, name))
            return true;
    return false;
}

AttributeValue ToValue(std::string_view name, const std::string& raw)
{
    if (Listed(kBinaryAttributes, name))
        return std::vector<std::uint8_t>(raw.begin(), raw.end());
    if (Listed(kIntegerAttributes, name))
        return static_cast<std::int32_t>(std::strtoll(raw.c_str(), nullptr, 10));
    return Utf8ToUtf16(raw);
}

std::string FromValue(const AttributeValue& value)
{
    if (const auto* text = std::get_if<std::u16string>(&value))
        return Utf16ToUtf8(*text);
    if (const auto* number = std::get_if<std::int32_t>(&value))
        return std::to_string(*number);
    if (const auto* bytes = std::get_if<std::vector<std::uint8_t>>(&value))
        return std::string(bytes->begin(), bytes->end());
    return {};
}

// "unicodePwd" takes the password in double quotes, as UTF-16LE.
std::string PasswordValue(std::u16string_view password)
{
    std::u16string quoted = u"\"" + std::u16string(password) + u"\"";
    std::string bytes;
    for (char16_t c : quoted) {
        bytes += static_cast<char>(c & 0xFF);
        bytes += static_cast<char>(c >> 8);
    }
    return bytes;
}

// Wipes a value that held a password before it is freed.
void Wipe(std::string& s)
{
    std::memset(s.data(), 0, s.size());
}

// The position of the first unescaped comma, npos when none.
std::size_t FirstSeparator(std::string_view dn)
{
    for (std::size_t i = 0; i < dn.size(); ++i) {
        if (dn[i] == '\\')
            ++i;
        else if (dn[i] == ',')
            return i;
    }
    return std::string_view::npos;
}

[[noreturn]] void RaiseLdap(const CLdapError& e)
{
    ThrowComErrorDescription(Platform::E_FAIL, std::string_view(e.what()));
}

class CVectorEnumerator : public IDirectoryEnumerator {
public:
    explicit CVectorEnumerator(std::vector<DirectoryEntryPtr> entries) : m_entries(std::move(entries)) {}
    DirectoryEntryPtr Next() override { return m_next < m_entries.size() ? m_entries[m_next++] : nullptr; }

private:
    std::vector<DirectoryEntryPtr> m_entries;
    std::size_t m_next = 0;
};

std::string ClassFilter(const std::vector<std::u16string>& classes)
{
    if (classes.empty())
        return "(objectClass=*)";
    std::string filter = "(|";
    for (const auto& c : classes)
        filter += "(objectClass=" + LdapFilterValue(Utf16ToUtf8(c)) + ")";
    return filter + ")";
}

} // namespace

std::optional<LdapPath> LdapPath::Parse(std::u16string_view path)
{
    LdapPath p;
    std::u16string_view rest;
    if (path.starts_with(u"LDAP://")) {
        p.scheme = u"LDAP";
        rest = path.substr(7);
    } else if (path.starts_with(u"GC://")) {
        p.scheme = u"GC";
        rest = path.substr(5);
    } else {
        return std::nullopt;
    }
    // A server comes before the first "/" that is not inside a "<...>" form or escaped.
    std::size_t slash = std::u16string_view::npos;
    if (!rest.starts_with(u"<")) {
        for (std::size_t i = 0; i < rest.size(); ++i) {
            if (rest[i] == u'\\')
                ++i;
            else if (rest[i] == u'=' || rest[i] == u',')
                break;
            else if (rest[i] == u'/') {
                slash = i;
                break;
            }
        }
    }
    if (slash != std::u16string_view::npos) {
        p.server = rest.substr(0, slash);
        p.object = rest.substr(slash + 1);
    } else {
        p.object = rest;
    }
    return p;
}

std::u16string LdapPath::Text() const
{
    return scheme + u"://" + (server.empty() ? u"" : server + u"/") + object;
}

bool LdapPath::IsRootDse() const
{
    return object.size() == 7 && ::strncasecmp(Utf16ToUtf8(object).c_str(), "rootDSE", 7) == 0;
}

std::string ParentDn(std::string_view dn)
{
    auto comma = FirstSeparator(dn);
    return comma == std::string_view::npos ? std::string() : std::string(dn.substr(comma + 1));
}

std::string FirstRdn(std::string_view dn)
{
    return std::string(dn.substr(0, FirstSeparator(dn)));
}

std::shared_ptr<CLdapDirectoryEntry> ReadLdapEntry(std::shared_ptr<CLdapSession> session, const LdapPath& path)
{
    const std::string base = path.IsRootDse() ? std::string() : Utf16ToUtf8(path.object);
    std::vector<LdapObject> found;
    try {
        found = session->Search(base, LdapScope::Base, "(objectClass=*)", {"*"});
    } catch (const CLdapError& e) {
        if (e.NotFound())
            return nullptr;
        throw;
    }
    if (found.empty())
        return nullptr;
    LdapPath where = path;
    // A "<WKGUID=...>" or "<SID=...>" form is known by its real name from here on.
    if (!path.IsRootDse())
        where.object = Utf8ToUtf16(found.front().dn);
    return std::make_shared<CLdapDirectoryEntry>(std::move(session), std::move(where), std::move(found.front()));
}

CLdapDirectoryEntry::CLdapDirectoryEntry(std::shared_ptr<CLdapSession> session, LdapPath where, LdapObject object)
    : m_session(std::move(session)), m_where(std::move(where)), m_object(std::move(object))
{
}

CLdapDirectoryEntry::CLdapDirectoryEntry(std::shared_ptr<CLdapSession> session, LdapPath where, std::u16string className)
    : m_session(std::move(session)), m_where(std::move(where)), m_new(true)
{
    m_object.dn = Utf16ToUtf8(m_where.object);
    m_object.attributes.push_back({"objectClass", {Utf16ToUtf8(className)}});
}

bool CLdapDirectoryEntry::HasClass(std::string_view name) const
{
    if (const auto* classes = m_object.Values("objectClass"))
        for (const auto& c : *classes)
            if (EqualNoCase(c, name))
                return true;
    return false;
}

std::u16string CLdapDirectoryEntry::Class() const
{
    // The most specific class comes last.
    const auto* classes = m_object.Values("objectClass");
    return classes && !classes->empty() ? Utf8ToUtf16(classes->back()) : std::u16string();
}

std::u16string CLdapDirectoryEntry::Name() const
{
    return Utf8ToUtf16(FirstRdn(m_object.dn));
}

std::u16string CLdapDirectoryEntry::Path() const
{
    return m_where.Text();
}

std::u16string CLdapDirectoryEntry::Parent() const
{
    return PathOf(ParentDn(m_object.dn)).Text();
}

LdapPath CLdapDirectoryEntry::PathOf(const std::string& dn) const
{
    LdapPath p = m_where;
    p.object = Utf8ToUtf16(dn);
    return p;
}

std::string CLdapDirectoryEntry::DnOfPath(std::u16string_view path) const
{
    auto parsed = LdapPath::Parse(path);
    if (!parsed || parsed->IsRootDse())
        ThrowComError(E_ADS_BAD_PATHNAME);
    return Utf16ToUtf8(parsed->object);
}

AttributeValue CLdapDirectoryEntry::Get(std::u16string_view name)
{
    const std::string key = Utf16ToUtf8(name);
    const auto* values = m_object.Values(key);
    if (!values || values->empty())
        ThrowComError(E_ADS_PROPERTY_NOT_FOUND);
    return ToValue(key, values->front());
}

std::vector<AttributeValue> CLdapDirectoryEntry::GetAll(std::u16string_view name)
{
    const std::string key = Utf16ToUtf8(name);
    std::vector<AttributeValue> all;
    if (const auto* values = m_object.Values(key))
        for (const auto& v : *values)
            all.push_back(ToValue(key, v));
    return all;
}

void CLdapDirectoryEntry::Put(std::u16string_view name, const AttributeValue& value)
{
    const std::string key = Utf16ToUtf8(name);
    // An empty value clears the attribute (a replace without values), whether it had one
    // or not; the directory holds no empty texts.
    std::vector<std::string> values;
    std::string text = FromValue(value);
    if (!text.empty())
        values.push_back(std::move(text));
    m_pending.push_back({LdapChange::Replace, key, values});
    // Later reads see what was put, as they do once it is saved.
    for (auto& [attribute, current] : m_object.attributes) {
        if (EqualNoCase(attribute, key)) {
            current = values;
            return;
        }
    }
    m_object.attributes.push_back({key, values});
}

void CLdapDirectoryEntry::AppendValues(std::u16string_view name, const std::vector<std::u16string>& values)
{
    LdapChange change{LdapChange::Add, Utf16ToUtf8(name), {}};
    for (const auto& v : values)
        change.values.push_back(Utf16ToUtf8(v));
    m_pending.push_back(std::move(change));
}

void CLdapDirectoryEntry::DeleteValues(std::u16string_view name, const std::vector<std::u16string>& values)
{
    LdapChange change{LdapChange::Delete, Utf16ToUtf8(name), {}};
    for (const auto& v : values)
        change.values.push_back(Utf16ToUtf8(v));
    m_pending.push_back(std::move(change));
}

void CLdapDirectoryEntry::SetInfo()
{
    try {
        if (m_new) {
            std::vector<LdapChange> attributes;
            for (const auto& [name, values] : m_object.attributes)
                if (!values.empty())
                    attributes.push_back({LdapChange::Add, name, values});
            for (const auto& change : m_pending)
                if (EqualNoCase(change.attribute, "unicodePwd"))
                    attributes.push_back({LdapChange::Add, change.attribute, change.values});
            m_session->Add(m_object.dn, attributes);
            m_new = false;
        } else if (!m_pending.empty()) {
            m_session->Modify(m_object.dn, m_pending);
        }
    } catch (const CLdapError& e) {
        for (auto& change : m_pending)
            if (EqualNoCase(change.attribute, "unicodePwd"))
                for (auto& v : change.values)
                    Wipe(v);
        m_pending.clear();
        RaiseLdap(e);
    }
    m_pending.clear();
    Reread();
}

void CLdapDirectoryEntry::Reread()
{
    try {
        auto fresh = m_session->Search(m_object.dn, LdapScope::Base, "(objectClass=*)", {"*"});
        if (!fresh.empty())
            m_object = std::move(fresh.front());
    } catch (const CLdapError& e) {
        RaiseLdap(e);
    }
}

IDirectoryUser* CLdapDirectoryEntry::AsUser()
{
    return HasClass("user") ? this : nullptr;
}

IDirectoryGroup* CLdapDirectoryEntry::AsGroup()
{
    return HasClass("group") ? this : nullptr;
}

IDirectoryContainer* CLdapDirectoryEntry::AsContainer()
{
    return m_where.IsRootDse() ? nullptr : this;
}

void CLdapDirectoryEntry::SetPassword(std::u16string_view password)
{
    std::string value = PasswordValue(password);
    if (m_new) {
        // Goes out with the object's creation.
        m_pending.push_back({LdapChange::Replace, "unicodePwd", {value}});
        Wipe(value);
        return;
    }
    std::vector<LdapChange> change{{LdapChange::Replace, "unicodePwd", {value}}};
    Wipe(value);
    try {
        m_session->Modify(m_object.dn, change);
    } catch (const CLdapError& e) {
        Wipe(change[0].values[0]);
        RaiseLdap(e);
    }
    Wipe(change[0].values[0]);
}

void CLdapDirectoryEntry::ChangePassword(std::u16string_view oldPassword, std::u16string_view newPassword)
{
    std::vector<LdapChange> change{{LdapChange::Delete, "unicodePwd", {PasswordValue(oldPassword)}},
                                   {LdapChange::Add, "unicodePwd", {PasswordValue(newPassword)}}};
    auto wipe = [&] {
        for (auto& c : change)
            Wipe(c.values[0]);
    };
    try {
        m_session->Modify(m_object.dn, change);
    } catch (const CLdapError& e) {
        wipe();
        RaiseLdap(e);
    }
    wipe();
}

DirectoryEnumeratorPtr CLdapDirectoryEntry::Members(const std::vector<std::u16string>& classes)
{
    Reread();
    std::vector<DirectoryEntryPtr> members;
    if (const auto* dns = m_object.Values("member")) {
        for (const auto& dn : *dns) {
            std::shared_ptr<CLdapDirectoryEntry> entry;
            try {
                entry = ReadLdapEntry(m_session, PathOf(dn));
            } catch (const CLdapError& e) {
                RaiseLdap(e);
            }
            if (!entry)
                continue;
            bool wanted = classes.empty();
            for (const auto& c : classes)
                wanted = wanted || entry->HasClass(Utf16ToUtf8(c));
            if (wanted)
                members.push_back(entry);
        }
    }
    return std::make_unique<CVectorEnumerator>(std::move(members));
}

bool CLdapDirectoryEntry::IsMember(std::u16string_view memberPath)
{
    const std::string dn = DnOfPath(memberPath);
    Reread();
    if (const auto* dns = m_object.Values("member"))
        for (const auto& member : *dns)
            if (EqualNoCase(member, dn))
                return true;
    return false;
}

void CLdapDirectoryEntry::Add(std::u16string_view memberPath)
{
    try {
        m_session->Modify(m_object.dn, {{LdapChange::Add, "member", {DnOfPath(memberPath)}}});
    } catch (const CLdapError& e) {
        RaiseLdap(e);
    }
}

void CLdapDirectoryEntry::Remove(std::u16string_view memberPath)
{
    try {
        m_session->Modify(m_object.dn, {{LdapChange::Delete, "member", {DnOfPath(memberPath)}}});
    } catch (const CLdapError& e) {
        RaiseLdap(e);
    }
}

DirectoryEnumeratorPtr CLdapDirectoryEntry::Children(const std::vector<std::u16string>& classes)
{
    std::vector<DirectoryEntryPtr> children;
    try {
        for (auto& object : m_session->Search(m_object.dn, LdapScope::OneLevel, ClassFilter(classes), {"*"})) {
            LdapPath where = PathOf(object.dn);
            children.push_back(std::make_shared<CLdapDirectoryEntry>(m_session, std::move(where), std::move(object)));
        }
    } catch (const CLdapError& e) {
        RaiseLdap(e);
    }
    return std::make_unique<CVectorEnumerator>(std::move(children));
}

DirectoryEntryPtr CLdapDirectoryEntry::GetObject(std::u16string_view className, std::u16string_view name)
{
    std::shared_ptr<CLdapDirectoryEntry> entry;
    try {
        entry = ReadLdapEntry(m_session, PathOf(Utf16ToUtf8(name) + "," + m_object.dn));
    } catch (const CLdapError& e) {
        RaiseLdap(e);
    }
    if (!entry || (!className.empty() && !entry->HasClass(Utf16ToUtf8(className))))
        ThrowComError(E_ADS_UNKNOWN_OBJECT);
    return entry;
}

DirectoryEntryPtr CLdapDirectoryEntry::Create(std::u16string_view className, std::u16string_view name)
{
    return std::make_shared<CLdapDirectoryEntry>(m_session, PathOf(Utf16ToUtf8(name) + "," + m_object.dn),
                                                 std::u16string(className));
}

void CLdapDirectoryEntry::Delete(std::u16string_view, std::u16string_view name)
{
    try {
        m_session->Delete(Utf16ToUtf8(name) + "," + m_object.dn);
    } catch (const CLdapError& e) {
        if (e.NotFound())
            ThrowComError(E_ADS_UNKNOWN_OBJECT);
        RaiseLdap(e);
    }
}

DirectoryEntryPtr CLdapDirectoryEntry::MoveHere(std::u16string_view path, std::u16string_view newName)
{
    const std::string dn = DnOfPath(path);
    const std::string rdn = newName.empty() ? FirstRdn(dn) : Utf16ToUtf8(newName);
    std::shared_ptr<CLdapDirectoryEntry> moved;
    try {
        m_session->Rename(dn, rdn, m_object.dn);
        moved = ReadLdapEntry(m_session, PathOf(rdn + "," + m_object.dn));
    } catch (const CLdapError& e) {
        if (e.NotFound())
            ThrowComError(E_ADS_UNKNOWN_OBJECT);
        RaiseLdap(e);
    }
    if (!moved)
        ThrowComError(E_ADS_UNKNOWN_OBJECT);
    return moved;
}

} // namespace KELvo::AccountBook
