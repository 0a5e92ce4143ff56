/*
 * Parses string ACLs into entries and prints them back in canonical form. CStringACL::Parse skips
 * separators and hands the remaining text to CStringACE::Parse, which reads the account and leaves
 * the optional group to ParseRights; each returns the characters it used, so the caller can
 * advance. Printing follows the same path through the AppendTo methods, and both directions share
 * the kRights table.
 */
#include "Components/Common/Security/StringAcl.h"

#include "Components/Common/Module/ComErrors.h"
#include "Components/Common/Security/CharClass.h"

#include <new>

namespace KELvo::Security {

namespace {

[[noreturn]] void ThrowInvalidFormat()
{
    ThrowComErrorDescription(Platform::E_FAIL, Bstr(u"Invalid string ACL format"));
}

bool IsSeparator(char16_t c)
{
    return c == u',' || IsWideSpace(c);
}

} // namespace

bool IsAccountNameChar(char16_t c)
{
    // Hyphens and backslashes pass the visible-character test below, so "S-1-5-32-544" is one
    // account. An opening parenthesis ends the account and starts its rights.
    if (IsWideAlnum(c))
        return true;
    if (!IsWideGraph(c))
        return false;
    for (char16_t excluded : std::u16string_view(u",;!~?'\"()"))
        if (c == excluded)
            return false;
    return true;
}

// The count returned includes both parentheses: "(RD)" gives mask 0x01 | 0x10 = 0x11 and returns
// 4. An empty group "()" gives mask 0, unlike a missing group. Letters are matched by case.
std::size_t ParseRights(const char16_t* text, std::size_t length, std::uint32_t& mask, bool* ignored)
{
    if (ignored)
        *ignored = false;
    if (length == 0 || text[0] != u'(') {
        mask = RIGHTS_ALL;
        return 0;
    }
    std::uint32_t bits = 0;
    bool skipped = false;
    for (std::size_t i = 1; i < length; ++i) {
        const char16_t c = text[i];
        if (c == u')') {
            mask = bits;
            if (ignored)
                *ignored = skipped;
            return i + 1;
        }
        bool known = false;
        for (const RightInfo& right : kRights)
            if (c == right.letter) {
                bits |= right.mask;
                known = true;
            }
        skipped = skipped || (!known && !IsWideSpace(c));
    }
    ThrowInvalidFormat();
}

void CStringACE::Set(std::uint32_t type, Platform::Bstr account, std::uint32_t rights)
{
    m_type = type;
    m_account = std::move(account);
    m_rights = rights;
    // The kept text belongs to the previous parse, so setting new values drops it.
    m_textWithIgnoredLetters.clear();
}

void CStringACE::Clear()
{
    Set(ACE_TYPE_NONE, Bstr(u""), 0);
}

std::size_t CStringACE::Parse(const char16_t* text, std::size_t length)
{
    // Clearing first leaves an empty entry of type none if the parse raises.
    Clear();
    std::uint32_t type = ACE_TYPE_ALLOW;
    std::size_t pos = 0;
    if (length > 0 && text[0] == u'!') {
        type = ACE_TYPE_DENY;
        ++pos;
    }
    if (pos >= length)
        ThrowInvalidFormat();
    const std::size_t accountStart = pos;
    while (pos < length && IsAccountNameChar(text[pos]))
        ++pos;
    if (pos == accountStart)
        ThrowInvalidFormat();
    std::uint32_t mask = 0;
    bool ignored = false;
    // The group must follow the account directly. In "Users (R)" the space means all rights for
    // Users, and the list then fails at the parenthesis.
    const std::size_t rightsLength = ParseRights(text + pos, length - pos, mask, &ignored);
    // Set clears the kept text, so it has to run before the assignment below.
    Set(type, Bstr(std::u16string_view(text + accountStart, pos - accountStart)), mask);
    if (ignored)
        m_textWithIgnoredLetters.assign(text, pos + rightsLength);
    return pos + rightsLength;
}

void CStringACE::AppendTo(std::u16string& out) const
{
    if (m_type == ACE_TYPE_DENY)
        out.push_back(u'!');
    out += m_account.View();
    // All five rights print without a group, while mask 0 prints "()", because a bare account
    // would be read back as all rights.
    if ((m_rights & RIGHTS_ALL) == RIGHTS_ALL)
        return;
    out.push_back(u'(');
    for (const RightInfo& right : kRights)
        if (m_rights & right.mask)
            out.push_back(right.letter);
    out.push_back(u')');
}

std::size_t CStringACL::Parse(const char16_t* text, std::size_t length)
{
    m_entries.RemoveAll();
    std::size_t pos = 0;
    try {
        for (;;) {
            // Separators are optional after a closed group: "A(R)B" gives two entries. Leading,
            // repeated and trailing separators are skipped, and a text of nothing else gives an
            // empty list.
            while (pos < length && IsSeparator(text[pos]))
                ++pos;
            if (pos >= length)
                return length;
            RCPtr::Ptr<CStringACE> entry(new CStringACE);
            // For "!KelvoUsers(W), KelvoAdmins" the first entry uses 14 characters, and the second
            // starts at position 16 after the comma and space.
            pos += entry->Parse(text + pos, length - pos);
            m_entries.Add(std::move(entry));
        }
    } catch (const std::bad_alloc&) {
        ThrowOutOfMemory();
    }
}

void CStringACL::AppendTo(std::u16string& out) const
{
    bool first = true;
    for (const auto& entry : m_entries) {
        if (!first)
            out += u", ";
        first = false;
        entry->AppendTo(out);
    }
}

Platform::Bstr CStringACL::ToBstr() const
{
    try {
        std::u16string text;
        AppendTo(text);
        return Bstr(std::move(text));
    } catch (const std::bad_alloc&) {
        ThrowOutOfMemory();
    }
}

} // namespace KELvo::Security
