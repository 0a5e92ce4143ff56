// The prompt's row texts and the name a rename keeps.
#include "Components/Mmc/PromptVaultConsole/PromptColumns.h"

#include "Testing/TextLanguage.h"

#include <gtest/gtest.h>

using namespace KELvo::PromptVaultConsole;

// Checks how a prompt record turns into the texts of its row and how a typed name is cleaned
// before it is kept. The date formatter is passed in by the caller, so the expected date does not
// depend on regional settings.
TEST(PromptColumnsTest, TheRowShowsNameLanguagesStatusDateAndOneLineDescription)
{
    Testing::TextLanguage english(1033);
    PromptRecord r("{x}", "Greetings", "alice");
    r.SetVersion(1033, kStatusSystem, 40000.5, "/f", "Hello", "first");
    r.SetVersion(1031, kStatusUser, 40001.0, "/g", "Hallo", "Line one\r\nLine two");
    const DateFormatter date = [](Date d) { return "day " + std::to_string(static_cast<int>(d)); };
    // Alice's own German version gives the name, ahead of the built-in English one.
    EXPECT_EQ(PromptColumnText(r, kColumnName, date), "Hallo");
    EXPECT_EQ(PromptColumnText(r, kColumnLanguages, date), "German, English");
    EXPECT_EQ(PromptColumnText(r, kColumnStatus, date), "Modified");
    EXPECT_EQ(PromptColumnText(r, kColumnModified, date), "day 40001");
    EXPECT_EQ(PromptColumnText(r, kColumnDescription, date), "Line one Line two");
    // A number that stands for no column gives an empty text.
    EXPECT_EQ(PromptColumnText(r, 5, date), "");
}

// OneLine turns an inner run of line breaks into one space and drops runs at the ends;
// TrimItemName strips blanks, breaks and U+00A0 at the ends but keeps those inside.
TEST(PromptColumnsTest, DescriptionsAndNamesAreCleanedAtTheirEdges)
{
    struct Case {
        const char* text;
        const char* oneLine;
        const char* trimmed;
    } cases[] = {
        {"plain", "plain", "plain"},
        {"a\r\nb", "a b", "a\r\nb"},
        {"\r\n\r\na\n\nb\r\n", "a b", "a\n\nb"},
        {"  \t name \t ", "  \t name \t ", "name"},
        {"\xC2\xA0 N\xC2\xA0me \xC2\xA0", "\xC2\xA0 N\xC2\xA0me \xC2\xA0", "N\xC2\xA0me"},
        {" \r\n ", "   ", ""},
        {"", "", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(OneLine(c.text), c.oneLine) << c.text;
        EXPECT_EQ(TrimItemName(c.text), c.trimmed) << c.text;
    }
}
