// Choosing the language of a module's texts from the Locales settings.
#include "Components/Common/Module/ResourceLanguage.h"
#include "Testing/FakeLocales.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

using namespace KELvo;
using Platform::EventLog::LocalesSnapshot;
using Testing::Locales;

class LanguageChoice : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The thread's language is English.
        setenv("LC_ALL", "C", 1);
    }
    void TearDown() override
    {
        // An empty snapshot replaces the test's languages, so a later test in this program does
        // not inherit them.
        Platform::EventLog::SetLocaleSource(std::make_shared<Testing::FakeLocales>(LocalesSnapshot{}));
    }
    static void Use(LocalesSnapshot s)
    {
        Platform::EventLog::SetLocaleSource(std::make_shared<Testing::FakeLocales>(std::move(s)));
    }
};

TEST_F(LanguageChoice, TableOfCases)
{
    // This program carries English and Russian texts.
    const auto self = Platform::EventLog::ThisModule();
    // A request of 0 asks for no particular language. In the second case the default 3082 is not
    // installed, so the thread's 1033 is taken; in the first neither fits, but 1049 is the only
    // one there is. With two misfits the choice is 0. The request 0x10419 keeps its low half,
    // 0x0419, which is 1049.
    struct {
        const char* name;
        LocalesSnapshot locales;
        std::uint32_t requested;
        LANGID selected;
        LANGID texts; // the language LoadResourceLibrary gives the module
    } cases[] = {
        {"only 1049 installed, no default, thread locale 1033", Locales(std::nullopt, {"1049"}), 0, 1049, 1049},
        {"1033 and 1049 installed, default 3082", Locales("3082", {"1033", "1049"}), 0, 1033, 1033},
        {"1049 and 1058 installed, neither fits", Locales(std::nullopt, {"1049", "1058"}), 0, 0, 1033},
        {"names that are no number and the unnamed value do not count", Locales("3082", {"", "abc", "1049"}), 0,
         1049, 1049},
        {"no Locales key", LocalesSnapshot{}, 0, 0, 1033},
        {"the default names an installed language", Locales("1049", {"1033", "1049"}), 0, 1049, 1049},
        {"a requested language wins over the default", Locales("1033", {"1033", "1049"}), 1049, 1049, 1049},
        {"only the low 16 bits of a request count", Locales("1033", {"1033", "1049"}), 0x10419, 1049, 1049},
        {"a language the module has no texts in: its own", Locales(std::nullopt, {"1058"}), 0, 1058, 1033},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Use(c.locales);
        EXPECT_EQ(SelectLanguage(c.requested), c.selected);
        // The choice and the texts can differ: for 0, or a language without texts here, the module
        // falls back to its own 1033.
        ResourceInstance r = LoadResourceLibrary(self, c.requested);
        EXPECT_EQ(r.module, self);
        EXPECT_EQ(r.language, c.texts);
    }
}

TEST_F(LanguageChoice, DefaultAndInstalledLanguages)
{
    Use(LocalesSnapshot{});
    EXPECT_EQ(GetInstalledDefaultLanguage(), 0);
    // Without a Locales key the installed default is 0, and only this call goes on to the thread's
    // language.
    EXPECT_EQ(GetDefaultLanguage(), 1033) << "the thread's language";
    EXPECT_FALSE(IsLanguageInstalled(1033));

    Use(Locales("1049", {"1049"}));
    EXPECT_EQ(GetInstalledDefaultLanguage(), 1049);
    // Language 0 passes here, where the default 1049 is installed, and fails below, where the
    // default is again 1049 but just 1033 is installed.
    EXPECT_TRUE(IsLanguageInstalled(0));
    EXPECT_TRUE(IsLanguageInstalled(1049));
    EXPECT_FALSE(IsLanguageInstalled(1033));

    Use(Locales(std::nullopt, {"1033"}));
    // This stays set after the test; SetUp puts "C" back before the next one of this fixture.
    setenv("LC_ALL", "ru_RU.UTF-8", 1);
    EXPECT_EQ(GetInstalledDefaultLanguage(), 1049) << "no unnamed value: the thread's language";
    EXPECT_FALSE(IsLanguageInstalled(0));
}

TEST(ResourceLibraryPath, LocationRule)
{
    // The path is the module's folder, Res, the language and the file name with its last extension
    // replaced by .rll. So libOrb.so.4 becomes libOrb.so.rll, the dot in my.dir is not taken for
    // an extension, and a bare name gives a relative path.
    struct {
        LANGID language;
        const char* module;
        const char* path;
    } cases[] = {
        {1049, "/opt/kelvo/Switchboard.dll", "/opt/kelvo/Res/1049/Switchboard.rll"},
        {1033, "/usr/lib/kelvo/libOrb.so", "/usr/lib/kelvo/Res/1033/libOrb.rll"},
        {1033, "/usr/lib/kelvo/libOrb.so.4", "/usr/lib/kelvo/Res/1033/libOrb.so.rll"},
        {7, "/opt/kelvo/bin/ORB", "/opt/kelvo/bin/Res/7/ORB.rll"},
        {1049, "Switchboard.dll", "Res/1049/Switchboard.rll"},
        {1049, "/opt/my.dir/ORB", "/opt/my.dir/Res/1049/ORB.rll"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ResourceLibraryPath(c.language, c.module), c.path) << c.module;
}

} // namespace
