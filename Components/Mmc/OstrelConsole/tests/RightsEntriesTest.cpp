// The rights page's entries from an object's text under the global text, and the object's
// text stored from them.
#include "Components/Mmc/OstrelConsole/RightsEntries.h"

#include "Platform/Com/ErrorInfo.h"
#include "Platform/Registry/Key.h"

#include <gtest/gtest.h>

#include <unistd.h>

namespace KELvo::OstrelConsole::Tests {
namespace {

namespace Reg = Platform::Registry;

constexpr char kIdentities[] = "Software\\VORQUEN\\Kelvo Communications Suite\\CurrentVersion\\Identities";
// The administrators' group as the other cases of the program map it.
std::u16string Admins()
{
    return u"S-1-22-2-" + Platform::Utf8ToUtf16(std::to_string(::getgid()));
}

// The identities live in the program's own state root: the cache keeps its key open.
class RightsEntriesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Reg::Key identities;
        ASSERT_EQ(Reg::Key::Root(Reg::RootKey::LocalMachine).Create(kIdentities, identities), 0);
        ASSERT_EQ(identities.SetString("KelvoAdmins", Platform::Bstr(Admins()).Utf8()), 0);
    }
};

std::string Failure(std::u16string_view object, std::u16string_view global)
{
    try {
        EntriesFromTexts(object, global);
    } catch (const Platform::ComError& e) {
        return e.Description().Utf8();
    }
    return "<none>";
}

TEST_F(RightsEntriesTest, AnObjectsTextGoesToEntriesAndBackInTheLettersItHolds)
{
    struct Case {
        std::u16string text;
        RightsEntry entry;
        std::u16string_view stored;
    } cases[] = {
        {u"S-1-22-1-5", {u"S-1-22-1-5", false, 0x1F, false}, u"S-1-22-1-5"},
        {u"S-1-22-1-5(RWXD)", {u"S-1-22-1-5", false, 0x17, false}, u"S-1-22-1-5(RWXD)"},
        {u"S-1-22-1-5()", {u"S-1-22-1-5", false, 0, false}, u"S-1-22-1-5()"},
        {u"!S-1-22-1-5(C)", {u"S-1-22-1-5", true, 0x8, false}, u"!S-1-22-1-5(C)"},
        // An identity is shown by its SID and stored by its name again.
        {u"KelvoAdmins(R)", {Admins(), false, 0x1, false}, u"KelvoAdmins(R)"},
        // An account the Identities map does not know stays its SID.
        {u"S-1-22-1-77(X)", {u"S-1-22-1-77", false, 0x4, false}, u"S-1-22-1-77(X)"},
    };
    for (const Case& c : cases) {
        const std::vector<RightsEntry> entries = EntriesFromTexts(c.text, u"");
        ASSERT_EQ(entries.size(), 1u) << Platform::Bstr(c.text).Utf8();
        EXPECT_EQ(entries[0], c.entry) << Platform::Bstr(c.text).Utf8();
        EXPECT_EQ(TextFromEntries(entries), c.stored);
    }
    // Deny entries come first, as they are checked.
    const std::vector<RightsEntry> both = EntriesFromTexts(u"S-1-22-1-5(R), !S-1-22-1-6(W)", u"");
    ASSERT_EQ(both.size(), 2u);
    EXPECT_TRUE(both[0].deny);
    EXPECT_EQ(TextFromEntries(both), u"!S-1-22-1-6(W), S-1-22-1-5(R)");
}

TEST_F(RightsEntriesTest, TheGlobalEntriesFollowAsInheritedAndAreNeverStoredWithTheObject)
{
    const std::vector<RightsEntry> entries = EntriesFromTexts(u"S-1-22-1-1001(RX)", u"!S-1-22-1-1002");
    const std::vector<RightsEntry> expected = {
        {u"S-1-22-1-1001", false, 0x5, false},
        {u"S-1-22-1-1002", true, 0x1F, true},
    };
    EXPECT_EQ(entries, expected);
    EXPECT_EQ(TextFromEntries(entries), u"S-1-22-1-1001(RX)");

    // Under a global list the object's null-SID entries stand for nobody and are dropped;
    // without one they are the object's.
    const std::vector<RightsEntry> dropped = EntriesFromTexts(u"S-1-0-0(R), S-1-22-1-5(R)", u"S-1-1-0(R)");
    ASSERT_EQ(dropped.size(), 2u);
    EXPECT_EQ(dropped[0].sid, u"S-1-22-1-5");
    EXPECT_TRUE(dropped[1].inherited);
    EXPECT_EQ(EntriesFromTexts(u"S-1-0-0(R)", u"").size(), 1u);

    // Nothing and nothing: no entries, and the page stores the empty text.
    EXPECT_TRUE(EntriesFromTexts(u"", u"").empty());
    EXPECT_EQ(TextFromEntries({}), u"");
}

TEST_F(RightsEntriesTest, ABadTextOrAnUnknownIdentityIsRefusedByName)
{
    EXPECT_EQ(Failure(u"S-1-22-1-5(R", u""), "Invalid string ACL format");
    EXPECT_EQ(Failure(u"", u"S-1-22-1-5(R"), "Invalid string ACL format");
    EXPECT_EQ(Failure(u"Nobody(R)", u""), "Invalid object ID: Nobody");
}

} // namespace
} // namespace KELvo::OstrelConsole::Tests
