/*
 * Checks how a language is picked from a snapshot of the Locales key, an optional requested
 * language and the thread's locale. The snapshots are built in memory, so the selection tests
 * touch no store. The later tests change process-wide state, the environment variables and the
 * locale source, and put neutral values back before they end, since other tests in the same
 * process may read both.
 */
#include "Platform/EventLog/Language.h"
#include "Testing/FakeLocales.h"

#include <gtest/gtest.h>

using namespace Platform::EventLog;
using Testing::Locales;

namespace {

TEST(Language, SelectionTable)
{
    struct {
        const char* name;
        LocalesSnapshot locales;
        // Zero means no request. An expected 0 means no language was chosen, as when two are
        // installed and neither the default nor 1033 is among them.
        LANGID requested;
        LANGID expected;
    } cases[] = {
        {"no key: nothing is loaded", LocalesSnapshot{}, 0, 0},
        {"the default value names an installed language", Locales("1049", {"1033", "1049"}), 0, 1049},
        {"only 1049 installed, thread locale 1033", Locales(std::nullopt, {"1049"}), 0, 1049},
        {"default not installed: 1033 wins", Locales("3082", {"1033", "1049"}), 0, 1033},
        {"neither matches and two installed", Locales(std::nullopt, {"1049", "1058"}), 0, 0},
        {"names that are no number do not count", Locales("3082", {"", "abc", "1049"}), 0, 1049},
        {"a requested language wins", Locales("1033", {"1033", "1049"}), 1049, 1049},
        {"a requested language not installed", Locales("1049", {"1049"}), 1058, 1049},
        {"default value read as a number", Locales(" 1049xyz", {"1049", "1058"}), 0, 1049},
        {"an empty key", Locales(std::nullopt, {}), 0, 0},
        {"a name too long ends the enumeration", Locales(std::nullopt, {"12345678901234567890", "1049"}), 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(SelectLanguage(c.locales, c.requested), c.expected);
    }
}

TEST(Language, DefaultAndInstalled)
{
    EXPECT_EQ(DefaultLanguage(Locales("1049", {})), 1049);
    EXPECT_EQ(DefaultLanguage(Locales("abc", {})), 0);
    EXPECT_EQ(DefaultLanguage(Locales("66585", {})), 1049);  // only the low 16 bits count
    EXPECT_EQ(DefaultLanguage(Locales(std::nullopt, {})), 1033);
    // Asking about 0 asks about the default language: 1049 is installed in this snapshot and
    // missing from the next.
    EXPECT_TRUE(IsLanguageInstalled(Locales("1049", {"1049"}), 0));
    EXPECT_FALSE(IsLanguageInstalled(Locales("1049", {"1033"}), 0));
    EXPECT_FALSE(IsLanguageInstalled(LocalesSnapshot{}, 1033));
}

TEST(Language, ThreadLanguageFromEnvironment)
{
    setenv("LANG", "ru_RU.UTF-8", 1);
    EXPECT_EQ(ThreadLanguage(), 1049);
    EXPECT_EQ(DefaultLanguage(Locales(std::nullopt, {})), 1049);
    setenv("LC_MESSAGES", "en_US.UTF-8", 1);  // the messages category wins over LANG
    EXPECT_EQ(ThreadLanguage(), 1033);
    unsetenv("LC_MESSAGES");
    // Back to the value the test environment sets; a locale that names no language gives 1033.
    setenv("LANG", "C.UTF-8", 1);
    EXPECT_EQ(ThreadLanguage(), 1033);
}

TEST(Language, UnreadableKeyCountsAsMissing)
{
    struct Throwing : LocaleSource {
        LocalesSnapshot Read() override { throw std::runtime_error("store unavailable"); }
    };
    SetLocaleSource(std::make_shared<Throwing>());
    EXPECT_FALSE(ReadLocales().keyExists);
    // Takes the throwing source out again, so later tests read an absent key.
    SetLocaleSource(std::make_shared<Testing::FakeLocales>(LocalesSnapshot{}));
}

} // namespace
