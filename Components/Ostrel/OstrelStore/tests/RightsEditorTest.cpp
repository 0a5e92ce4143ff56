// The rights editor on its own: what grant, deny and revoke make of an object's own entries
// and the global entries behind them, when nothing is to be stored, and the two masks.
#include "Components/Ostrel/OstrelStore/RightsEditor.h"

#include "Platform/Com/ErrorInfo.h"
#include "Platform/Registry/Key.h"

#include <gtest/gtest.h>

#include <functional>
#include <sstream>

namespace KELvo::Ostrel::Tests {
namespace {

namespace Sec = Platform::Security;
using Sec::AceType;

// S-1-22-1-n stands for the Unix user n and S-1-22-2-n for the Unix group n. kNull is the null
// SID, which no entry in these lists names, so an edit for it touches no account.
const Sec::Sid kAnn = Sec::Sid::Parse("S-1-22-1-1001");
const Sec::Sid kBen = Sec::Sid::Parse("S-1-22-1-1002");
const Sec::Sid kUsers = Sec::Sid::Parse("S-1-22-2-5001");
const Sec::Sid kNull = Sec::Sid::Parse("S-1-0-0");

// An entry is the object's own unless inherited is set; an inherited one is a copy of an entry of
// the global descriptor.
RecordingAce Allow(const Sec::Sid& sid, std::uint32_t letters, bool inherited = false)
{
    return {AceType::Allow, sid, letters, inherited};
}
RecordingAce Deny(const Sec::Sid& sid, std::uint32_t letters, bool inherited = false)
{
    return {AceType::Deny, sid, letters, inherited};
}

// Turns a list into text, so that one comparison covers order, type, letters and origin, and a
// failure can be read. Ann denied D is "!S-1-22-1-1001(16) ". An absent list prints "unchanged"
// and an empty one prints nothing, so the two results stay distinct.
std::string Show(const std::optional<RecordingAcl>& acl)
{
    if (!acl) return "unchanged";
    std::ostringstream out;
    for (const RecordingAce& e : *acl)
        out << (e.type == AceType::Deny ? "!" : "") << e.sid.ToString() << "(" << e.letters << ")"
            << (e.inherited ? "i" : "") << " ";
    return out.str();
}

TEST(RightsEditorTest, GrantDenyAndRevokeOnOwnAndInheritedEntries)
{
    // In the global descriptor itself the entries are not marked inherited; they get that mark
    // when they are placed behind an object's own entries.
    const RecordingAcl global = {Allow(kUsers, kLetterR | kLetterX)};
    // A line descriptor: Ann allowed R and denied D, Ben allowed R, then the global entry.
    const RecordingAcl line = {Allow(kAnn, kLetterR), Deny(kAnn, kLetterD), Allow(kBen, kLetterR),
                               Allow(kUsers, kLetterR | kLetterX, true)};
    const RecordingAcl newGlobal = {Deny(kUsers, kLetterD)};
    // base is the global descriptor, null when the global one is itself being edited. current is
    // the object's list, null when it has none. An expected nullopt means that nothing is to be
    // stored. The row for kUsers with mask 0 shows that an inherited allow entry does not count as
    // the account's own. In the last row nobody is removed, yet a list comes back, because the
    // inherited part has changed from the old global to the new one.
    struct Case {
        const char* what;
        const RecordingAcl* base;
        const RecordingAcl* current;
        Sec::Sid sid;
        std::uint32_t letters;
        RightsEdit mode;
        std::optional<RecordingAcl> expected;
    } cases[] = {
        {"the same allow letters again change nothing", &global, &line, kAnn, kLetterR, RightsEdit::Allow,
         std::nullopt},
        {"the same deny letters again change nothing", &global, &line, kAnn, kLetterD, RightsEdit::Deny,
         std::nullopt},
        {"mask 0 for an account without an allow entry changes nothing", &global, &line, kUsers, 0,
         RightsEdit::Allow, std::nullopt},
        {"mask 0 for an account with one leaves an allow entry without letters", &global, &line, kBen, 0,
         RightsEdit::Allow,
         RecordingAcl{Allow(kAnn, kLetterR), Deny(kAnn, kLetterD), Allow(kBen, 0), Allow(kUsers, kLetterR | kLetterX, true)}},
        {"grant comes after the own entries, before the inherited ones, and keeps the deny entry", &global, &line,
         kAnn, kLetterR | kLetterX, RightsEdit::Allow,
         RecordingAcl{Deny(kAnn, kLetterD), Allow(kBen, kLetterR), Allow(kAnn, kLetterR | kLetterX),
                      Allow(kUsers, kLetterR | kLetterX, true)}},
        {"deny comes before every own entry and keeps the allow entry", &global, &line, kBen, kLetterX,
         RightsEdit::Deny,
         RecordingAcl{Deny(kBen, kLetterX), Allow(kAnn, kLetterR), Deny(kAnn, kLetterD), Allow(kBen, kLetterR),
                      Allow(kUsers, kLetterR | kLetterX, true)}},
        {"revoke removes both entries of the account", &global, &line, kAnn, 0, RightsEdit::Remove,
         RecordingAcl{Allow(kBen, kLetterR), Allow(kUsers, kLetterR | kLetterX, true)}},
        {"revoke on the global descriptor adds nothing back", nullptr, &global, kUsers, 0, RightsEdit::Remove,
         RecordingAcl{}},
        {"a first grant on an object without a descriptor", &global, nullptr, kAnn, kLetterR, RightsEdit::Allow,
         RecordingAcl{Allow(kAnn, kLetterR), Allow(kUsers, kLetterR | kLetterX, true)}},
        {"rebuilding on a new global keeps the own entries and replaces the inherited ones",
         &newGlobal, &line, kNull, 0, RightsEdit::Remove,
         RecordingAcl{Allow(kAnn, kLetterR), Deny(kAnn, kLetterD), Allow(kBen, kLetterR), Deny(kUsers, kLetterD, true)}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Show(EditRights(c.base, c.current, c.sid, c.letters, c.mode)), Show(c.expected)) << c.what;
    }
}

// The public mask and the letters number their bits differently: R and X together are 5 as letters
// and 3 in the public mask. A value must therefore be converted before it crosses from one side to
// the other.
TEST(RightsEditorTest, PublicMasksAndLettersAndABadSid)
{
    EXPECT_EQ(PublicToLetters(1), kLetterR);
    EXPECT_EQ(PublicToLetters(2), kLetterX);
    EXPECT_EQ(PublicToLetters(4), kLetterD);
    EXPECT_EQ(PublicToLetters(8), kLetterW);
    // With all bits set the result has R, W, X and D but not C, which has no public bit.
    EXPECT_EQ(PublicToLetters(-1), kLetterR | kLetterW | kLetterX | kLetterD);
    // Bits without a meaning are dropped and raise no error; LettersToPublic does the same with
    // 0x20 below.
    EXPECT_EQ(PublicToLetters(0x30), 0u);
    EXPECT_EQ(LettersToPublic(kLetterR | kLetterX), 3);
    EXPECT_EQ(LettersToPublic(kLetterC | 0x20), 0);
    // Five letters become the four public bits 1 + 2 + 4 + 8, as C is lost on the way.
    EXPECT_EQ(LettersToPublic(0x1F), 15);

    EXPECT_EQ(AccountSid("S-1-22-1-1001"), kAnn);
    try {
        AccountSid("Ann");
        // Reached when the bad text raised nothing, which would otherwise pass unnoticed.
        ADD_FAILURE() << "no error";
    } catch (const Platform::ComError& e) {
        EXPECT_EQ(e.Error(), Platform::E_FAIL);
        Platform::Bstr text;
        // Stops the test if the error carries no information object, since the next line uses it.
        ASSERT_TRUE(e.Info());
        e.Info()->GetDescription(&text);
        EXPECT_EQ(Platform::Utf16ToUtf8(text.View()), "Assertion failed - ::ConvertStringSidToSid(stringSid, & m_pSid)");
    }
}

// Gives the description of the error that the code raises. The result is empty when the error has
// no information object, and "nothing raised" when the code returns normally, so neither can be
// taken for an expected message. Other kinds of exception pass through to the test framework.
std::string Raised(const std::function<void()>& code)
{
    try {
        code();
    } catch (const Platform::ComError& e) {
        Platform::Bstr text;
        if (e.Info()) e.Info()->GetDescription(&text);
        return Platform::Utf16ToUtf8(text.View());
    }
    return "nothing raised";
}

// The identities live in the program's own state root (Testing/TestMain.cpp): their cache
// keeps the key open for the life of the process.
TEST(RightsTextTest, EntriesKeepTheirOrderAndAccountsTheirNames)
{
    namespace Reg = Platform::Registry;
    Reg::Key identities;
    ASSERT_EQ(Reg::Key::Root(Reg::RootKey::LocalMachine)
                  .Create("Software\\VORQUEN\\Kelvo Communications Suite\\CurrentVersion\\Identities", identities),
              0);
    // Gives the group a name. Parsing turns the name into the SID and writing turns the SID back
    // into the name.
    ASSERT_EQ(identities.SetString("KelvoUsers", "S-1-22-2-5001"), 0);

    // A leading "!" makes a deny entry, the parentheses hold the letters, and a comma or a blank
    // separates entries. An account without parentheses gets all five letters, 0x1F.
    const RecordingAcl parsed = ParseRightsText(u"!KelvoUsers(D), S-1-22-1-1001 S-1-22-1-1002(XR)");
    EXPECT_EQ(Show(parsed), Show(RecordingAcl{Deny(kUsers, kLetterD), Allow(kAnn, 0x1F), Allow(kBen, kLetterR | kLetterX)}));
    // Writing normalizes the text: XR becomes RX, separators become a comma and a blank, and a
    // full set of letters is written without parentheses.
    EXPECT_EQ(Platform::Utf16ToUtf8(RightsText(parsed)), "!KelvoUsers(D), S-1-22-1-1001, S-1-22-1-1002(RX)");

    // An allow entry before a deny entry stays before it; inherited entries are not written.
    const RecordingAcl ordered = ParseRightsText(u"S-1-22-1-1001(R), !S-1-22-1-1001(R)");
    EXPECT_EQ(Show(ordered), Show(RecordingAcl{Allow(kAnn, kLetterR), Deny(kAnn, kLetterR)}));
    RecordingAcl withGlobal = ordered;
    // Inherited entries belong to the global descriptor. Writing them into an object's text would
    // turn them into own entries when it is read back.
    withGlobal.push_back(Allow(kUsers, kLetterR, true));
    EXPECT_EQ(Platform::Utf16ToUtf8(RightsText(withGlobal)), "S-1-22-1-1001(R), !S-1-22-1-1001(R)");
    // An entry without letters (a grant of mask 0) is written and read back as such.
    EXPECT_EQ(Platform::Utf16ToUtf8(RightsText(RecordingAcl{Allow(kAnn, 0)})), "S-1-22-1-1001()");
    // Empty parentheses mean no letters, while leaving them out means all five, so the writer must
    // keep the pair.
    EXPECT_EQ(Show(ParseRightsText(u"S-1-22-1-1001()")), Show(RecordingAcl{Allow(kAnn, 0)}));

    EXPECT_TRUE(ParseRightsText(u"").empty());
    EXPECT_TRUE(RightsText({}).empty());
    // The entry has an unknown letter and lacks its closing parenthesis.
    EXPECT_EQ(Raised([] { ParseRightsText(u"S-1-22-1-1001(Q"); }), "Invalid string ACL format");
    // An account that is neither a SID nor a known identity stops the parsing, and the message
    // names it.
    EXPECT_EQ(Raised([] { ParseRightsText(u"Nobody(R)"); }), "Invalid object ID: Nobody");
}

// DefaultGlobalRights turns the accounts of the OstrelUsers value into allow entries with R and X.
// Unlike ParseRightsText, it passes over names it cannot resolve.
TEST(RightsTextTest, TheDefaultGlobalRightsLetOstrelUsersViewAndListen)
{
    namespace Reg = Platform::Registry;
    const std::string suite = "Software\\VORQUEN\\Kelvo Communications Suite\\CurrentVersion";
    Reg::Key identities, roles;
    ASSERT_EQ(Reg::Key::Root(Reg::RootKey::LocalMachine).Create(suite + "\\Identities", identities), 0);
    ASSERT_EQ(identities.SetString("KelvoUsers", "S-1-22-2-5001"), 0);
    ASSERT_EQ(Reg::Key::Root(Reg::RootKey::LocalMachine).Create(suite + "\\Roles", roles), 0);

    const std::uint32_t rx = kLetterR | kLetterX;
    // The first row shows that an unknown name is skipped and a repeated account is taken once. In
    // the second the list ends at the empty item between the two commas, so Ann is not taken. When
    // no account is left the result is nullopt and not an empty list, meaning that there is no
    // global descriptor at all.
    struct Case {
        const char* value;
        std::optional<RecordingAcl> expected;
    } cases[] = {
        {"S-1-22-1-1001, KelvoUsers,Nobody, S-1-22-1-1001",
         RecordingAcl{Allow(kAnn, rx), Allow(kUsers, rx)}},
        {"S-1-22-1-1002,, S-1-22-1-1001", RecordingAcl{Allow(kBen, rx)}},
        {"Nobody, Somebody", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(roles.SetString("OstrelUsers", c.value), 0);
        EXPECT_EQ(Show(DefaultGlobalRights()), Show(c.expected)) << c.value;
    }
    // Checks that a missing value gives no rights either, and leaves no role behind for the cases
    // that follow.
    roles.DeleteValue("OstrelUsers");
    EXPECT_EQ(Show(DefaultGlobalRights()), Show(std::nullopt)) << "no value";
}

} // namespace
} // namespace KELvo::Ostrel::Tests
