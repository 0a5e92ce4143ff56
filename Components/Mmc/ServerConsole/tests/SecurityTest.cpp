// The security page's reading and storing of the string ACLs of translators and lines: an
// empty text, a top-level object, several objects alike and different, an emptied list, and
// a store into several that one of them refuses.
#include "Components/Mmc/ServerConsole/Security/SecurityPageModel.h"
#include "Components/Mmc/ServerConsole/Security/SecurityTexts.h"
#include "Components/Mmc/ServerConsole/tests/ToolkitStandIns.h"

#include <gtest/gtest.h>

namespace KELvo::ServerConsole {
namespace {

using namespace Platform;
using Entries = std::vector<TrusteeEntry>;

TEST(ServerConsoleSecurityTest, StoredTextsReadAndStoreBackAsTheyWere)
{
    struct Case {
        std::vector<std::u16string> texts;
        bool nested;
        Entries entries;
        bool isProtected, showProtection, differs;
        std::u16string storedBack;
    };
    const Case cases[] = {
        // Empty: Everyone allowed, the rights from above; stored back empty.
        {{u""}, true, {{u"Everyone", false}}, false, true, false, u""},
        // At the top there is no above: shown and stored protected.
        {{u""}, false, {{u"Everyone", false}}, true, false, false, u"Everyone"},
        {{u"!KelvoExternalAnonymous, Everyone"}, false, {{u"KelvoExternalAnonymous", true}, {u"Everyone", false}}, true,
         false, false, u"!KelvoExternalAnonymous, Everyone"},
        // An entry of some rights keeps them.
        {{u"KelvoUsers(X), !Guest"}, true, {{u"KelvoUsers", false, 0x04}, {u"Guest", true}}, true, true, false,
         u"KelvoUsers(X), !Guest"},
        // Several alike: their text; different: nothing of theirs, and the notice.
        {{u"!Guest, Everyone", u"!Guest, Everyone"}, true, {{u"Guest", true}, {u"Everyone", false}}, true, true, false,
         u"!Guest, Everyone"},
        {{u"!Guest, Everyone", u"Everyone"}, true, {{u"Everyone", false}}, false, true, true, u""},
        {{u"!Guest, Everyone", u"Everyone"}, false, {{u"Everyone", false}}, true, false, true, u"Everyone"},
    };
    for (const Case& c : cases) {
        const SecurityPageState page = ReadSecurityTexts(c.texts, c.nested);
        const std::string what = Utf16ToUtf8(c.texts.front()) + (c.nested ? " nested" : " top");
        EXPECT_EQ(page.entries, c.entries) << what;
        EXPECT_EQ(page.isProtected, c.isProtected) << what;
        EXPECT_EQ(page.showProtection, c.showProtection) << what;
        EXPECT_EQ(page.differs, c.differs) << what;
        EXPECT_EQ(SecurityTextToStore(page, c.nested), c.storedBack) << what;
    }
    EXPECT_THROW(ReadSecurityTexts({u"Everyone("}, true), ComError);
}

TEST(ServerConsoleSecurityTest, AnEmptiedListDeniesEveryone)
{
    for (bool nested : {true, false}) {
        SecurityPageState page = ReadSecurityTexts({u"!Guest, Everyone"}, nested);
        page.entries.clear();
        EXPECT_EQ(SecurityTextToStore(page, nested), u"!Everyone");
    }
    // A nested object switched to take its rights from above stores the empty text.
    SecurityPageState page = ReadSecurityTexts({u"!Guest, Everyone"}, true);
    page.isProtected = false;
    EXPECT_EQ(SecurityTextToStore(page, true), u"");
    EXPECT_EQ(ReadSecurityTexts({SecurityTextToStore(page, true)}, true).entries, (Entries{{u"Everyone", false}}));
}

TEST(ServerConsoleSecurityTest, AStoreIntoSeveralChangesAllOrNone)
{
    Tests::CSecurityTargets all(3);
    StoreSecurityText(all, u"!Guest, Everyone");
    EXPECT_EQ(all.texts, std::vector<std::u16string>(3, u"!Guest, Everyone"));
    EXPECT_EQ(all.commits, 1);

    Tests::CSecurityTargets refused(3);
    refused.refuse = 1;
    try {
        StoreSecurityText(refused, u"!Guest, Everyone");
        ADD_FAILURE() << "no error";
    } catch (const ComError& e) {
        EXPECT_EQ(e.Error(), E_ACCESSDENIED);
    }
    EXPECT_EQ(refused.texts, std::vector<std::u16string>(3, u"Everyone"));
    EXPECT_EQ(refused.rollbacks, 1);
    EXPECT_EQ(refused.commits, 0);

    // Several that differ and were left so: nothing is written.
    Tests::CSecurityTargets untouched(2);
    StoreSecurityText(untouched, u"");
    EXPECT_EQ(untouched.texts, std::vector<std::u16string>(2, u"Everyone"));
}

// The page's edits: Add skips accounts already listed, Allow and Deny change one entry, the
// switch of a nested object locks the list while the rights come from above, and a page left
// alone stores nothing.
TEST(ServerConsoleSecurityTest, ThePageEditsTheListAndStoresOnlyWhatWasChanged)
{
    CSecurityPageModel untouched({u"!Guest, Everyone", u"Everyone"}, false);
    EXPECT_TRUE(untouched.State().differs);
    EXPECT_EQ(untouched.Changes(), std::nullopt);

    CSecurityPageModel line({u"KelvoUsers"}, false);
    EXPECT_TRUE(line.ListEditable());
    EXPECT_EQ(line.Add({}), std::nullopt);
    EXPECT_EQ(line.Add({u"kelvousers", u"Guest", u"Guest"}), std::optional<std::size_t>(0));
    EXPECT_EQ(line.Entries(), (Entries{{u"KelvoUsers", false}, {u"Guest", false}}));
    line.SetDenied(1, true);
    line.SetDenied(7, true);
    EXPECT_EQ(line.Changes(), std::optional<std::u16string>(u"KelvoUsers, !Guest"));
    line.Remove(0);
    line.Remove(0);
    EXPECT_EQ(line.Changes(), std::optional<std::u16string>(u"!Everyone"));
    // Not nested: no switch, and the list is always its own.
    line.SetProtected(false);
    EXPECT_TRUE(line.ListEditable());
    line.Stored(u"!Everyone");
    EXPECT_FALSE(line.Modified());
    EXPECT_EQ(line.Entries(), (Entries{{u"Everyone", true}}));

    // Nested and taking its rights from above: nothing in the list can be changed until the
    // switch makes it the object's own.
    CSecurityPageModel nested({u""}, true);
    EXPECT_FALSE(nested.ListEditable());
    EXPECT_EQ(nested.Add({u"Guest"}), std::nullopt);
    nested.SetDenied(0, true);
    nested.Remove(0);
    EXPECT_FALSE(nested.Modified());
    nested.SetProtected(true);
    ASSERT_TRUE(nested.ListEditable());
    nested.SetDenied(0, true);
    EXPECT_EQ(nested.Changes(), std::optional<std::u16string>(u"!Everyone"));
    nested.SetProtected(false);
    EXPECT_EQ(nested.Changes(), std::optional<std::u16string>(u""));
}

} // namespace
} // namespace KELvo::ServerConsole
