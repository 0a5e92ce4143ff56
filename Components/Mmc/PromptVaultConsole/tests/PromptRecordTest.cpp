// The prompt record's derived fields, as the user node and the prompt item show them.
#include "Components/Mmc/PromptVaultConsole/PromptRecord.h"

#include "Testing/TextLanguage.h"

#include <gtest/gtest.h>

using namespace KELvo::PromptVaultConsole;
using Testing::TextLanguage;

namespace {


// Exercises what a prompt record derives from its versions: status, display name, latest date and
// language list, and also the name proposed for a new prompt. A language has a system slot and a
// user slot; a version's status picks the slot, 0 the system one and 1 or 2 the user one, and the
// user version is the effective one when both are filled. The records are built in memory from
// Version rows, without a store.
struct Version {
    std::int32_t language;
    std::int32_t status;
    Date modified;
    const char* displayName;
};

// Rows are applied in the order given, which matters when two of them fill the same slot: the
// later one stays.
PromptRecord Make(const char* user, std::initializer_list<Version> versions, std::int32_t defaultLanguage = 1033)
{
    PromptRecord r("{item}", "Service", user);
    r.SetDefaultLanguage(defaultLanguage);
    for (const Version& v : versions)
        r.SetVersion(v.language, v.status, v.modified, "/f", v.displayName, std::string(v.displayName) + " text");
    return r;
}

} // namespace

TEST(PromptRecordTest, StatusDisplayNameAndDateComeFromTheVersions)
{
    struct Case {
        const char* name;
        // Case counts here: "System" owns the built-in prompts and keeps status 0 even with a user
        // version, while "system" is treated like alice.
        const char* user;
        std::vector<Version> versions;
        std::int32_t defaultLanguage;
        std::int32_t status;
        // For an ordinary user an own version beats a system one, even in another language. Own
        // versions in 1031 and 1033 give "De" although the default is 1033; with system versions
        // alone the default language decides and gives "En".
        const char* displayName;
        // The latest date over both slots, not the date of the effective version: system 10.0 and
        // own 9.0 give 10.0.
        Date modified;
    } cases[] = {
        {"system English, user German", "alice", {{1033, 0, 10.0, "EnSys"}, {1031, 1, 12.0, "DeUser"}}, 1033, 2,
         "DeUser", 12.0},
        {"system and overridden in one language", "alice", {{1033, 0, 10.0, "Sys"}, {1033, 2, 9.0, "Own"}}, 1033, 2,
         "Own", 10.0},
        {"user versions only", "alice", {{1031, 1, 3.0, "De"}, {1033, 1, 4.0, "En"}}, 1033, 1, "De", 4.0},
        {"system versions only", "alice", {{1031, 0, 3.0, "De"}, {1033, 0, 2.0, "En"}}, 1033, 0, "En", 3.0},
        {"System user: default language wins", "System", {{1031, 0, 1.0, "De"}, {1033, 0, 1.0, "En"}}, 1033, 0, "En",
         1.0},
        {"System user: lowest language without the default", "System", {{1031, 0, 1.0, "De"}, {1049, 0, 5.0, "Ru"}},
         1033, 0, "De", 5.0},
        {"System user keeps status 0 with user versions", "System", {{1033, 1, 1.0, "Own"}, {1031, 0, 1.0, "De"}}, 1033,
         0, "Own", 1.0},
        {"system in another case is a plain user", "system", {{1033, 0, 1.0, "Sys"}, {1049, 1, 1.0, "Ru"}}, 1033, 2,
         "Ru", 1.0},
    };
    for (const Case& c : cases) {
        PromptRecord r("{item}", "Service", c.user);
        r.SetDefaultLanguage(c.defaultLanguage);
        for (const Version& v : c.versions) r.SetVersion(v.language, v.status, v.modified, "/f", v.displayName, "d");
        EXPECT_EQ(r.Status(), c.status) << c.name;
        EXPECT_EQ(r.DisplayName(), c.displayName) << c.name;
        EXPECT_EQ(r.LastModified(), c.modified) << c.name;
    }
}

TEST(PromptRecordTest, AFreshRecordIsUnknownAndEmpty)
{
    PromptRecord r("", "Service", "alice");
    EXPECT_EQ(r.Status(), kPromptUnknown);
    EXPECT_EQ(r.LastModified(), 0.0);
    EXPECT_EQ(r.DefaultLanguage(), 0);
    EXPECT_TRUE(r.Versions().empty());
    // Asking for a language the record lacks gives null, so callers must test the pointer before
    // using it.
    EXPECT_EQ(r.EffectiveVersion(1033), nullptr);
}

TEST(PromptRecordTest, RemovingTheUserVersionKeepsTheSystemOneAsEffective)
{
    PromptRecord r = Make("alice", {{1033, 0, 1.0, "Sys"}, {1033, 2, 2.0, "Own"}});
    ASSERT_NE(r.EffectiveVersion(1033), nullptr);
    EXPECT_EQ(r.EffectiveVersion(1033)->displayName, "Own");

    // The flag picks the slot, false for the user version and true for the system one; the result
    // tells whether there was anything to remove.
    EXPECT_TRUE(r.RemoveVersion(1033, false));
    ASSERT_NE(r.EffectiveVersion(1033), nullptr);
    EXPECT_EQ(r.EffectiveVersion(1033)->displayName, "Sys");
    EXPECT_EQ(r.EffectiveVersion(1033)->status, kStatusSystem);
    EXPECT_FALSE(r.RemoveVersion(1033, false)) << "the slot is already empty";

    EXPECT_TRUE(r.RemoveVersion(1033, true));
    EXPECT_TRUE(r.Versions().empty()) << "a language with neither version leaves the record";
    EXPECT_FALSE(r.RemoveVersion(1033, true));
    EXPECT_FALSE(r.RemoveVersion(1049, false));
}

TEST(PromptRecordTest, ASecondVersionOfTheSameSlotReplacesTheFirst)
{
    PromptRecord r = Make("alice", {{1033, 1, 1.0, "First"}, {1033, 2, 2.0, "Second"}});
    ASSERT_EQ(r.Versions().size(), 1u);
    EXPECT_EQ(r.Versions().at(1033).system, nullptr);
    EXPECT_EQ(r.EffectiveVersion(1033)->displayName, "Second");
    // The record's status comes from which slots are filled. The remaining version carries status
    // 2, yet without a system version beside it the record counts as user only.
    EXPECT_EQ(r.Status(), kPromptUserOnly);
}

TEST(PromptRecordTest, CopiesAreDeep)
{
    PromptRecord r = Make("alice", {{1033, 0, 1.0, "Sys"}, {1049, 1, 2.0, "Ru"}});
    PromptRecord copy(r);
    // The returned pointer leads into the record itself, so a copy that shared its versions would
    // show this change too.
    r.EffectiveVersion(1049)->displayName = "changed";
    r.RemoveVersion(1033, true);
    EXPECT_EQ(copy.EffectiveVersion(1049)->displayName, "Ru");
    ASSERT_NE(copy.EffectiveVersion(1033), nullptr);
    EXPECT_EQ(copy.Status(), kPromptModified);
    // Starts with other values in its three strings, so that the check of the user shows
    // assignment replacing them as well.
    PromptRecord assigned("x", "y", "z");
    assigned = copy;
    EXPECT_EQ(assigned.User(), "alice");
    EXPECT_EQ(assigned.Versions().size(), 2u);
}

TEST(PromptRecordTest, LanguagesAreListedInAscendingOrderByName)
{
    TextLanguage english(1033);
    PromptRecord r = Make("alice", {{1033, 0, 1.0, "En"}, {1031, 1, 1.0, "De"}});
    // The order is that of the ids, 1031 before 1033; sorting by the names would put English
    // first.
    EXPECT_EQ(r.LanguageList(), "German, English");
    EXPECT_EQ(Make("alice", {}).LanguageList(), "");
    EXPECT_EQ(Make("alice", {{1115, 1, 1.0, "Si"}}).LanguageList(), "Sinhala");
}

// A code without a text of its own is shown as its number, so 3 gives "3" in both languages.
TEST(PromptRecordTest, StatusTextsInBothLanguages)
{
    struct Case {
        std::int32_t status;
        const char* english;
        const char* russian;
    } cases[] = {
        {-1, "Unknown", "Неизвестно"},       {0, "Original", "Исходная"}, {1, "User Defined", "Пользовательская"},
        {2, "Modified", "Изменённая"},       {3, "3", "3"},               {-7, "-7", "-7"},
    };
    for (const Case& c : cases) {
        {
            TextLanguage english(1033);
            EXPECT_EQ(PromptStatusText(c.status), c.english) << c.status;
        }
        TextLanguage russian(1049);
        EXPECT_EQ(PromptStatusText(c.status), c.russian) << c.status;
    }
}

// A name counts as taken on an exact match: "prompt 1" does not block "Prompt 1".
TEST(PromptRecordTest, TheFirstFreePromptNameFillsTheGap)
{
    TextLanguage english(1033);
    struct Case {
        std::vector<std::string> used;
        const char* expected;
    } cases[] = {
        {{}, "Prompt 1"},
        {{"Prompt 1", "Prompt 3"}, "Prompt 2"},
        {{"prompt 1", "Other"}, "Prompt 1"},
        {{"Prompt 1", "Prompt 2"}, "Prompt 3"},
    };
    for (const Case& c : cases) EXPECT_EQ(FirstFreePromptName(c.used), c.expected);

    std::vector<std::string> all;
    for (int n = 1; n <= 1000; ++n) all.push_back("Prompt " + std::to_string(n));
    EXPECT_EQ(FirstFreePromptName(all), "") << "all 1000 candidates taken";
    // Frees number 1000 again, which shows that the last candidate is itself offered.
    all.pop_back();
    EXPECT_EQ(FirstFreePromptName(all), "Prompt 1000");
}
