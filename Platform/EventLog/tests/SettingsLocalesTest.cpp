// The Locales key read from the settings store, as a server reads it.
#include "Platform/EventLog/Language.h"
#include "Testing/FakeLocales.h"
#include "Platform/EventLog/tests/TestMessages.h"
#include "Platform/Registry/Key.h"

#include <gtest/gtest.h>

using namespace Platform::EventLog;
namespace Reg = Platform::Registry;

namespace {

TEST(SettingsLocales, ReadFromTheSettingsStore)
{
    Reg::Key root = Reg::Key::Root(Reg::RootKey::LocalMachine);
    root.DeleteTree(kLocalesKey);
    SetLocaleSource(nullptr);  // the settings store
    EXPECT_FALSE(ReadLocales().keyExists);
    EXPECT_EQ(ModuleLanguage(ThisModule()), LANG_ENGLISH_US);

    Reg::Key locales;
    ASSERT_EQ(root.Create(kLocalesKey, locales), Reg::ERROR_SUCCESS);
    ASSERT_EQ(locales.SetString("", "1049"), Reg::ERROR_SUCCESS);
    ASSERT_EQ(locales.SetString("1033", ""), Reg::ERROR_SUCCESS);
    ASSERT_EQ(locales.SetDword("1049", 1), Reg::ERROR_SUCCESS);  // only the name counts
    LocalesSnapshot s = ReadLocales();
    EXPECT_TRUE(s.keyExists);
    EXPECT_EQ(s.defaultValue, "1049");
    EXPECT_EQ(s.valueNames, (std::vector<std::string>{"", "1033", "1049"}));

    // The choice is made once; a module asks again only when told to.
    EXPECT_EQ(ModuleLanguage(ThisModule()), LANG_ENGLISH_US);
    ResetLanguageChoices();
    EXPECT_EQ(ModuleLanguage(ThisModule()), LANG_RUSSIAN);
    EXPECT_EQ(LoadString(ThisModule(), IDS_TITLE), "Конфигурация");

    // An unnamed value that is not a string gives the thread's language.
    ASSERT_EQ(locales.SetDword("", 1049), Reg::ERROR_SUCCESS);
    EXPECT_EQ(ReadLocales().defaultValue, std::nullopt);

    root.DeleteTree(kLocalesKey);
    SetLocaleSource(std::make_shared<Testing::FakeLocales>(LocalesSnapshot{}));
}

} // namespace
