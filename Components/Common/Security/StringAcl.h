// String ACLs: short texts such as "!KelvoUsers(W), KelvoAdmins" that allow or deny
// accounts rights given by letters. Parsing, canonical printing and the rights letters.
#pragma once
#include "Components/Common/Security/RCPtr.h"
#include "Platform/Com/Bstr.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace KELvo::Security {

constexpr std::uint32_t RIGHT_READ = 0x01;
constexpr std::uint32_t RIGHT_WRITE = 0x02;
constexpr std::uint32_t RIGHT_EXECUTE = 0x04;
constexpr std::uint32_t RIGHT_CREATE = 0x08;
constexpr std::uint32_t RIGHT_DELETE = 0x10;
constexpr std::uint32_t RIGHTS_ALL = 0x1F;

// The letter at position i of "RWXCD" is bit i.
struct RightInfo {
    char16_t letter;
    const char16_t* name;
    std::uint32_t mask;
};
inline constexpr RightInfo kRights[] = {
    {u'R', u"Read", RIGHT_READ},
    {u'W', u"Write", RIGHT_WRITE},
    {u'X', u"Execute", RIGHT_EXECUTE},
    {u'C', u"Create", RIGHT_CREATE},
    {u'D', u"Delete", RIGHT_DELETE},
};

enum : std::uint32_t {
    ACE_TYPE_NONE = 0,
    ACE_TYPE_ALLOW = 1,
    ACE_TYPE_DENY = 2,
};

// True when the character may stand in an account identifier: letters and digits of any
// script, and other visible characters except , ; ! ~ ? ' " ( ).
bool IsAccountNameChar(char16_t c);

// Reads an optional rights group "(...)" at text; returns the characters used. Without a
// group the mask is all rights. Characters of the group other than the five letters are
// ignored; *ignored (when given) says whether the group held any besides white space.
// Raises E_FAIL "Invalid string ACL format" when the group is not closed.
std::size_t ParseRights(const char16_t* text, std::size_t length, std::uint32_t& mask, bool* ignored = nullptr);

class CStringACE : public RCPtr::RCObjectBase {
public:
    std::uint32_t Type() const { return m_type; }
    const Platform::Bstr& Account() const { return m_account; }
    std::uint32_t Rights() const { return m_rights; }
    void Set(std::uint32_t type, Platform::Bstr account, std::uint32_t rights);

    // Back to type none, empty account, no rights.
    void Clear();
    // One entry; returns the characters used. Raises on a malformed entry.
    std::size_t Parse(const char16_t* text, std::size_t length);
    void AppendTo(std::u16string& out) const;

    // The entry's text as parsed, when its rights group held characters that name no right
    // ("!Everyone(w)"); empty otherwise. Such an entry grants or denies less than it seems
    // to, which matters for a deny entry: the users of a list warn about it.
    const std::u16string& TextWithIgnoredLetters() const { return m_textWithIgnoredLetters; }

private:
    std::uint32_t m_type = ACE_TYPE_NONE;
    Platform::Bstr m_account = Platform::Bstr(u"");
    std::uint32_t m_rights = 0;
    std::u16string m_textWithIgnoredLetters;
};

class CStringACL : public RCPtr::RCObjectBase {
public:
    // Replaces the entries by those of the text; returns the length. Raises E_FAIL
    // "Invalid string ACL format" on a malformed text (the list is then unusable).
    std::size_t Parse(const char16_t* text, std::size_t length);
    std::size_t Parse(std::u16string_view text) { return Parse(text.data(), text.size()); }

    // Canonical text: entries separated by ", ", letters in RWXCD order, no group for all rights.
    void AppendTo(std::u16string& out) const;
    Platform::Bstr ToBstr() const;

    std::size_t GetCount() const { return m_entries.GetCount(); }
    const RCPtr::Ptr<CStringACE>& operator[](std::size_t index) const { return m_entries[index]; }
    RCPtr::PtrArray<CStringACE>& Entries() { return m_entries; }
    const RCPtr::PtrArray<CStringACE>& Entries() const { return m_entries; }

private:
    RCPtr::PtrArray<CStringACE> m_entries;
};

} // namespace KELvo::Security
