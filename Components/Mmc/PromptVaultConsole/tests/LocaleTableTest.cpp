// The languages offered for the store's default language and for a prompt's new language.
#include "Components/Mmc/PromptVaultConsole/LocaleTable.h"

#include "Components/PromptVault/Browser/LanguageNames.h"
#include "Testing/TextLanguage.h"

#include <gtest/gtest.h>

#include <set>

using namespace KELvo::PromptVaultConsole;
using Testing::TextLanguage;

// Pins the table of languages the console offers: its order against the prompt editor's own list,
// its names under the English and the Russian interface, and the lookup of an id among the named
// entries. The expected table is built from the editor's list at run time, so a change to that
// list has to be matched in kLocaleTable. Names follow the TextLanguage object in scope, which is
// why the name checks create one first.
TEST(LocaleTableTest, TheTableIsPromptEditingsListWithSinhalaAfterSindhi)
{
    std::vector<std::int32_t> expected(KELvo::PromptEditing::kBrowserLanguages.begin(),
                                       KELvo::PromptEditing::kBrowserLanguages.end());
    const auto sindhi = std::find(expected.begin(), expected.end(), 1113);
    ASSERT_NE(sindhi, expected.end());
    expected.insert(sindhi + 1, 1115);
    EXPECT_EQ(std::vector<std::int32_t>(kLocaleTable.begin(), kLocaleTable.end()), expected);
    // The set drops repeats, so 74 shows that the ids are distinct; the comparison above would
    // accept a repeat present in both lists.
    EXPECT_EQ(std::set<std::int32_t>(kLocaleTable.begin(), kLocaleTable.end()).size(), 74u);
}

TEST(LocaleTableTest, EveryLanguageHasItsOwnNameInBothLanguages)
{
    for (const Platform::EventLog::LANGID ui : {Platform::EventLog::LANGID(1033), Platform::EventLog::LANGID(1049)}) {
        TextLanguage language(ui);
        const auto entries = LocaleEntries();
        ASSERT_EQ(entries.size(), 74u);
        std::set<std::string> names;
        for (const LocaleEntry& e : entries) {
            // 1047 yields the text for an unknown language, so an entry equal to it has no name of
            // its own.
            EXPECT_NE(e.name, KELvo::PromptEditing::LanguageName(1047)) << e.id << " has no name";
            names.insert(e.name);
        }
        EXPECT_EQ(names.size(), 74u) << ui;
    }
    TextLanguage english(1033);
    const auto entries = LocaleEntries();
    EXPECT_EQ(entries.front().name, "Language Neutral");
    EXPECT_EQ(entries[FindLocale(entries, 1115)].name, "Sinhala");
}

TEST(LocaleTableTest, LanguageNamesForTheSpecialIds)
{
    TextLanguage english(1033);
    struct Case {
        std::uint16_t id;
        const char* name;
    } cases[] = {{1033, "English"}, {0xFFFF, "All Languages"}, {1047, "Unknown language"}, {0, "Language Neutral"}};
    for (const Case& c : cases) EXPECT_EQ(KELvo::PromptEditing::LanguageName(c.id), c.name) << c.id;
}

TEST(LocaleTableTest, ExcludedLanguagesAreLeftOutAndAbsentOnesAreNotFound)
{
    const auto entries = LocaleEntries({1033, 1049});
    EXPECT_EQ(entries.size(), 72u);
    EXPECT_EQ(FindLocale(entries, 1033), -1);
    EXPECT_EQ(FindLocale(entries, 1049), -1);
    // Leaving out 1033 moves German up one place. Leaving out 1049 does not move it, so the shift
    // is one and not two.
    EXPECT_EQ(FindLocale(entries, 1031), FindLocale(LocaleEntries(), 1031) - 1)
        << "German comes after English in table order";

    const auto all = LocaleEntries();
    EXPECT_EQ(all[FindLocale(all, 1049)].id, 1049);
    EXPECT_EQ(FindLocale(all, 2057), -1) << "a sublanguage outside the table selects nothing";

    const std::vector<std::uint16_t> everything(kLocaleTable.begin(), kLocaleTable.end());
    EXPECT_TRUE(LocaleEntries(everything).empty());
}
