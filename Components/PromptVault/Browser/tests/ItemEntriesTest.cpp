// The rows behind the browser's item list over the real prompt store module on SQLite: one
// entry per item with its languages in LANGID order, its status and whether it may be
// deleted, the display name in the user's default language else the lowest one, and the
// system user counting every version as its own.
#include "Components/PromptVault/Browser/ItemEntries.h"

#include "Components/PromptVault/Browser/tests/EditingFixture.h"

#include <gtest/gtest.h>

namespace KELvo::PromptBrowser {
namespace {

using namespace Platform;

class ItemEntriesTest : public PromptEditing::Tests::VaultCase {
protected:
    // Builds a new session for each call and returns the entries by value, keyed by the item's
    // Name. They stay usable after the session is gone, and two calls share nothing but the store.
    std::map<std::u16string, ListEntry> Load(std::u16string_view user)
    {
        BrowserSession session;
        session.SetUser(Bstr(user));
        session.SetService(Bstr(u"Greetings"));
        return LoadServiceEntries(session);
    }
};

TEST_F(ItemEntriesTest, EachItemIsOneEntryWithItsLanguagesStatusAndDeletability)
{
    // A system version and a version of anna's under one Name make the item "Modified". It is
    // deletable because anna has a version of her own in it, which "shipped" below lacks.
    Seed(u"System", u"mixed", 1033, u"Mixed");
    Seed(u"anna", u"mixed", 1031, u"Gemischt");
    Seed(u"anna", u"own", 1033, u"Own");
    Seed(u"anna", u"own", 1049, u"Svoj");
    Seed(u"System", u"shipped", 1033, u"Shipped");
    Seed(u"System", u"shipped", 1031, u"Geliefert");
    // The default language decides the name shown: "mixed" is "Mixed" (1033) and not "Gemischt",
    // although 1031 is the lower LANGID.
    ASSERT_EQ(vault_->put_DefaultLanguage(Bstr(u"anna"), 1033), S_OK);
    struct Case {
        std::u16string name, shown;
        std::string languages, status;
        bool deletable;
    } cases[] = {
        {u"mixed", u"Mixed", "German, English", "Modified", true},
        {u"own", u"Own", "English, Russian", "User Defined", true},
        {u"shipped", u"Shipped", "German, English", "Original", false},
    };
    const auto entries = Load(u"anna");
    // The equal count together with the lookup of each expected Name shows that no item is split
    // into several entries and none is added.
    ASSERT_EQ(entries.size(), std::size(cases));
    for (const Case& c : cases) {
        auto it = entries.find(c.name);
        ASSERT_NE(it, entries.end()) << Bstr(c.name).Utf8();
        EXPECT_EQ(it->second.Name(), c.name);
        EXPECT_EQ(it->second.DisplayName(), c.shown) << Bstr(c.name).Utf8();
        EXPECT_EQ(it->second.LanguagesText(), c.languages) << Bstr(c.name).Utf8();
        EXPECT_EQ(it->second.StatusText(), c.status) << Bstr(c.name).Utf8();
        EXPECT_EQ(it->second.IsDeletable(), c.deletable) << Bstr(c.name).Utf8();
    }
}

TEST_F(ItemEntriesTest, WithoutTheDefaultLanguageTheLowestLanguageNamesTheRow)
{
    Seed(u"anna", u"far", 1049, u"Daleko");
    Seed(u"anna", u"far", 1031, u"Weit");
    // The default 1033 is not among the item's languages, so the lowest one, 1031, gives the name
    // "Weit". It is seeded after 1049, so the order of seeding cannot explain the result.
    ASSERT_EQ(vault_->put_DefaultLanguage(Bstr(u"anna"), 1033), S_OK);
    const auto entries = Load(u"anna");
    ASSERT_EQ(entries.count(u"far"), 1u);
    EXPECT_EQ(entries.at(u"far").DisplayName(), u"Weit");
}

TEST_F(ItemEntriesTest, TheSystemUserMayDeleteShippedItemsWhichStayOriginal)
{
    Seed(u"System", u"shipped", 1033, u"Shipped");
    const auto entries = Load(u"System");
    ASSERT_EQ(entries.count(u"shipped"), 1u);
    // For this user the system versions are its own, so the item is deletable while its status is
    // still "Original". Deletability therefore cannot be derived from the status text alone.
    EXPECT_TRUE(entries.at(u"shipped").IsDeletable());
    EXPECT_EQ(entries.at(u"shipped").StatusText(), "Original");
}

TEST(ItemEntryTexts, StatusTextsAndAnEmptyEntry)
{
    EXPECT_EQ(EntryStatusText(0), "Original");
    EXPECT_EQ(EntryStatusText(1), "User Defined");
    EXPECT_EQ(EntryStatusText(2), "Modified");
    // A code outside 0 to 2 gets a text of its own instead of failing.
    EXPECT_EQ(EntryStatusText(3), "Unknown Status");
    // An entry with no language answers without error: its status is 0, the same code as
    // "Original", and there is nothing in it to delete.
    ListEntry none;
    EXPECT_EQ(none.Status(), 0);
    EXPECT_FALSE(none.IsDeletable());
    EXPECT_EQ(none.LanguagesText(), "");
}

} // namespace
} // namespace KELvo::PromptBrowser
