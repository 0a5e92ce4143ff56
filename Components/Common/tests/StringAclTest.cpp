/*
 * Pins down the text form of access lists: which texts parse, what rights they give, how a list
 * prints back, and how the reference counting under the lists behaves. Most parse tests go through
 * Parse or Canonical, which build a fresh list per text, and then compare plain values. The last
 * two tests check the counted pointer by itself, first step by step and then from several threads.
 */
#include "Components/Common/Security/StringAcl.h"
#include "Platform/Com/ErrorInfo.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

using namespace KELvo::Security;
using KELvo::RCPtr::Ptr;
using Platform::ComError;

namespace {

// A plain copy of one list entry, so that whole lists compare by value with the defaulted
// equality.
struct Entry {
    std::uint32_t type;
    std::u16string account;
    std::uint32_t rights;
    bool operator==(const Entry&) const = default;
};

std::vector<Entry> Entries(const CStringACL& acl)
{
    std::vector<Entry> out;
    for (std::size_t i = 0; i < acl.GetCount(); ++i)
        out.push_back({acl[i]->Type(), std::u16string(acl[i]->Account().View()), acl[i]->Rights()});
    return out;
}

// Also checks that the parser reports the full length as used, so a text whose tail was silently
// dropped fails here.
std::vector<Entry> Parse(std::u16string_view text)
{
    Ptr<CStringACL> acl(new CStringACL);
    EXPECT_EQ(acl->Parse(text), text.size());
    return Entries(*acl);
}

std::u16string Canonical(std::u16string_view text)
{
    Ptr<CStringACL> acl(new CStringACL);
    acl->Parse(text);
    return std::u16string(acl->ToBstr().View());
}

// GoogleTest finds this overload through the argument's type, so a failed comparison shows
// readable fields.
void PrintTo(const Entry& e, std::ostream* os)
{
    *os << "{" << e.type << ", " << Platform::Utf16ToUtf8(e.account) << ", " << e.rights << "}";
}

} // namespace

TEST(StringAclParse, EntriesAndRights)
{
    struct Case {
        std::u16string text;
        std::vector<Entry> entries;
    };
    // Rights are bits: R 0x01, W 0x02, X 0x04, C 0x08, D 0x10. No parentheses means all of them,
    // 0x1F, while empty parentheses mean none. Letters are case-sensitive, and unknown characters
    // between the parentheses are skipped, so (D C x?X) gives 0x10 + 0x08 + 0x04 = 0x1C.
    const std::vector<Case> cases = {
        {u"", {}},
        {u"  , ,\t\n,", {}},
        {u"KelvoAdmins", {{ACE_TYPE_ALLOW, u"KelvoAdmins", 0x1F}}},
        {u"KelvoAdmins()", {{ACE_TYPE_ALLOW, u"KelvoAdmins", 0}}},
        {u"KelvoAdmins(rw)", {{ACE_TYPE_ALLOW, u"KelvoAdmins", 0}}},
        {u"KelvoAdmins(RRX)", {{ACE_TYPE_ALLOW, u"KelvoAdmins", 0x05}}},
        {u"KelvoAdmins(D C x?X)", {{ACE_TYPE_ALLOW, u"KelvoAdmins", 0x1C}}},
        {u"!KelvoUsers(W)", {{ACE_TYPE_DENY, u"KelvoUsers", 0x02}}},
        {u"A!B", {{ACE_TYPE_ALLOW, u"A", 0x1F}, {ACE_TYPE_DENY, u"B", 0x1F}}},
        // Domain accounts and string SIDs are single account ids; other scripts count as letters.
        {u"DOMAIN\\user.name_1@x, S-1-22-2-1000(R)",
         {{ACE_TYPE_ALLOW, u"DOMAIN\\user.name_1@x", 0x1F}, {ACE_TYPE_ALLOW, u"S-1-22-2-1000", 0x01}}},
        {u"Администраторы(RW)", {{ACE_TYPE_ALLOW, u"Администраторы", 0x03}}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Parse(c.text), c.entries) << Platform::Utf16ToUtf8(c.text);
}

TEST(StringAclParse, SeparatorsAreOptionalAfterRightsAndMayRepeat)
{
    const std::vector<Entry> expected = {{ACE_TYPE_ALLOW, u"A", 0x01}, {ACE_TYPE_ALLOW, u"B", 0x02}};
    for (std::u16string text : {u"A(R)B(W)", u"A(R), B(W)", u"  A(R) ,, B(W)  ", u"\tA(R),\n,B(W),"})
        EXPECT_EQ(Parse(text), expected) << Platform::Utf16ToUtf8(text);
}

TEST(StringAclParse, MalformedTextsFailWithTheFormatError)
{
    // One bad entry fails the whole text, even after good ones: "A, !" starts with a valid entry
    // and still throws.
    for (std::u16string text : {u"A;B", u"!", u"!(R)", u"A(R", u"(R)", u"~", u"A, !", u"A(R)!", u"A,\"B\""}) {
        Ptr<CStringACL> acl(new CStringACL);
        try {
            acl->Parse(text);
            ADD_FAILURE() << "parsed: " << Platform::Utf16ToUtf8(text);
        } catch (const ComError& e) {
            EXPECT_EQ(e.Error(), Platform::E_FAIL) << Platform::Utf16ToUtf8(text);
            EXPECT_EQ(e.Description().Utf8(), "Invalid string ACL format") << Platform::Utf16ToUtf8(text);
        }
    }
}

TEST(StringAclParse, ParsingReplacesEarlierEntries)
{
    Ptr<CStringACL> acl(new CStringACL);
    acl->Parse(u"A, B, C");
    acl->Parse(u"D(R)");
    EXPECT_EQ(Entries(*acl), (std::vector<Entry>{{ACE_TYPE_ALLOW, u"D", 0x01}}));
}

TEST(StringAclParse, EntryReportsCharactersUsed)
{
    CStringACE ace;
    const std::u16string text = u"!Admins(RW), Users";
    // Only the first entry is read: one for the exclamation mark, six for the name and four for
    // "(RW)" make 11, which leaves the comma for the caller.
    EXPECT_EQ(ace.Parse(text.data(), text.size()), 11u);
    EXPECT_EQ(ace.Type(), ACE_TYPE_DENY);
    ace.Clear();
    EXPECT_EQ(ace.Type(), ACE_TYPE_NONE);
    EXPECT_TRUE(ace.Account().Empty());
    EXPECT_EQ(ace.Rights(), 0u);

    std::uint32_t mask = 0;
    // Without an opening parenthesis nothing is consumed, yet the mask is set to all rights; this
    // is how a bare account name gets 0x1F.
    EXPECT_EQ(ParseRights(u"xyz", 3, mask), 0u);
    EXPECT_EQ(mask, RIGHTS_ALL);
    EXPECT_EQ(ParseRights(u"(CD)rest", 8, mask), 4u);
    EXPECT_EQ(mask, RIGHT_CREATE | RIGHT_DELETE);
}

TEST(StringAclPrint, CanonicalText)
{
    // Printing puts the rights in the fixed order RWXCD and leaves the parentheses out when all
    // five are set, so WR becomes RW and RWXCD disappears.
    EXPECT_EQ(Canonical(u"!G(WR),U(RWXCD)"), u"!G(RW), U");
    EXPECT_EQ(Canonical(u"  A()  B(DCXWR)C(X)"), u"A(), B, C(X)");
    EXPECT_EQ(Canonical(u""), u"");
    // The printed text parses back to itself.
    for (std::u16string text : {u"!G(RW), U", u"A(), B, C(X)", u"!S-1-5-32-544(RWXC)"})
        EXPECT_EQ(Canonical(text), text);
}

TEST(StringAclPrint, AppendToKeepsWhatIsThere)
{
    Ptr<CStringACL> acl(new CStringACL);
    acl->Parse(u"A(R)");
    std::u16string out = u"acl=";
    acl->AppendTo(out);
    EXPECT_EQ(out, u"acl=A(R)");
}

TEST(StringAclChars, AccountCharacters)
{
    for (char16_t c : std::u16string(u"aZ09\\-._@$#%&*+/=<>[]{}|^`Я"))
        EXPECT_TRUE(IsAccountNameChar(c)) << static_cast<int>(c);
    // The explicit length carries the embedded NUL into the string; without it the text would end
    // before that character.
    for (char16_t c : std::u16string(u",;!~?'\"() \t\n\r\0", 15))
        EXPECT_FALSE(IsAccountNameChar(c)) << static_cast<int>(c);
}

TEST(RCPtrTest, CountsAndDeletesAtZero)
{
    // Static because the destructor of a local class cannot use an automatic variable of the
    // function. It is zeroed below so that a repeated run starts afresh.
    static int destroyed = 0;
    struct Counted : KELvo::RCPtr::RCObjectBase {
        ~Counted() override { ++destroyed; }
    };
    destroyed = 0;
    auto* raw = new Counted;
    // A new object starts at zero, and the first Ptr to take it makes the count one.
    EXPECT_EQ(raw->RefCount(), 0);
    {
        Ptr<Counted> a(raw);
        Ptr<Counted> b = a;
        EXPECT_EQ(raw->RefCount(), 2);
        KELvo::RCPtr::PtrArray<Counted> array;
        EXPECT_EQ(array.Add(a), 0u);
        EXPECT_EQ(array.Add(b), 1u);
        // Inserting at the front moves the two references to raw to indexes 1 and 2.
        array.InsertAt(0, Ptr<Counted>(new Counted));
        EXPECT_EQ(array.GetCount(), 3u);
        EXPECT_EQ(array[1].Get(), raw);
        // Four holders: a, b and two array slots. Clearing b leaves three, so nothing is destroyed
        // yet.
        EXPECT_EQ(raw->RefCount(), 4);
        b = nullptr;
        EXPECT_EQ(destroyed, 0);
    }
    // Leaving the block releases raw and the object that only the array held.
    EXPECT_EQ(destroyed, 2);
}

TEST(RCPtrTest, CopiesAndReleasesOnSeveralThreads)
{
    Ptr<CStringACL> acl(new CStringACL);
    std::vector<std::thread> threads;
    // Each lambda captures its own reference by value. A lost update among the copies and releases
    // would leave the final count different from one, or delete the list early.
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([acl] {
            for (int i = 0; i < 10000; ++i) {
                Ptr<CStringACL> copy = acl;
                copy.Reset();
            }
        });
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(acl->RefCount(), 1);
}
