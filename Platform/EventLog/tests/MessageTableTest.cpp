#include "Platform/EventLog/Format.h"
#include "Testing/FakeLocales.h"
#include "Platform/EventLog/tests/TestMessages.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

using namespace Platform;
using namespace Platform::EventLog;
using Testing::Locales;
using Testing::ScopedLocales;

namespace {

std::string Formatted(std::uint32_t id, std::vector<Insert> inserts)
{
    std::string text;
    HRESULT hr = FormatMessageText(ThisModule(), id, inserts, &text);
    return SUCCEEDED(hr) ? text : "failed";
}

TEST(MessageTable, CompiledTextsOfThisModule)
{
    ScopedLocales none(LocalesSnapshot{});
    EXPECT_EQ(LoadMessage(ThisModule(), TEST_I_STARTED), "Test program started with %1 objects.\r\n");
    // Lines of a block are joined with CR LF and the text ends with one.
    EXPECT_EQ(LoadMessage(ThisModule(), TEST_E_LOAD_FAILED),
              "Load of some active object failed.%r\r\nPath:        %1%r\r\nHRESULT:     0x%2!08X!\r\n");
    EXPECT_EQ(Formatted(TEST_E_LOAD_FAILED, {"/Root/Line 1", 0x80004005u}),
              "Load of some active object failed.\r\r\nPath:        /Root/Line 1\r\r\nHRESULT:     0x80004005\r\n");
    EXPECT_EQ(Formatted(TEST_W_ONLY_ENGLISH, {"x"}), "Only in English: x");
    EXPECT_EQ(LoadString(ThisModule(), IDS_TITLE), "Configuration");
    EXPECT_EQ(LoadString(ThisModule(), IDS_TWO_LINES), "First line\nSecond line");
    EXPECT_EQ(LoadMessage(ThisModule(), 0x40049999), std::nullopt);
    EXPECT_EQ(LoadString(ThisModule(), 999), std::nullopt);
}

TEST(MessageTable, RussianTextsChosenByLocales)
{
    ScopedLocales ru(Locales("1049", {"1033", "1049"}));
    EXPECT_EQ(ModuleLanguage(ThisModule()), LANG_RUSSIAN);
    EXPECT_EQ(Formatted(TEST_I_STARTED, {3}), "Тестовая программа запущена, объектов: 3.\r\n");
    EXPECT_EQ(LoadString(ThisModule(), IDS_TITLE), "Конфигурация");
    // A text the module has only in English is given in English.
    EXPECT_EQ(Formatted(TEST_W_ONLY_ENGLISH, {"x"}), "Only in English: x");
    EXPECT_EQ(LoadString(ThisModule(), IDS_TWO_LINES), "First line\nSecond line");
    // An explicit language wins over the module's choice.
    EXPECT_EQ(LoadString(ThisModule(), IDS_TITLE, LANG_ENGLISH_US), "Configuration");
}

TEST(MessageTable, LanguageTheModuleLacksFallsBackToItsOwnTexts)
{
    // 1058 is installed and chosen, but the module has no texts in it.
    ScopedLocales uk(Locales("1058", {"1058"}));
    EXPECT_EQ(ModuleLanguage(ThisModule()), LANG_ENGLISH_US);
    EXPECT_EQ(LoadString(ThisModule(), IDS_TITLE), "Configuration");
}

TEST(MessageTable, ModuleTextFirstThenSystemText)
{
    ScopedLocales none(LocalesSnapshot{});
    std::string text;
    // The module's own text for a standard code wins over the system's.
    ASSERT_EQ(FormatMessageText(ThisModule(), TEST_E_OWN_ACCESS_DENIED, {}, &text), S_OK);
    EXPECT_EQ(text, "The module's own access text.\r\n");
    ASSERT_EQ(FormatMessageText(ThisModule(), TEST_E_EMPTY_NOTIMPL, {}, &text), S_OK);
    EXPECT_EQ(text, "Not implemented\r\n");
    ASSERT_EQ(FormatMessageText(ThisModule(), static_cast<std::uint32_t>(E_POINTER), {}, &text), S_OK);
    EXPECT_EQ(text, "Invalid pointer\r\n");
    // A module text that cannot take the inserts falls back to the system's table; without
    // the id there, the formatting error is the answer.
    EXPECT_EQ(FormatMessageText(ThisModule(), TEST_I_STARTED, {}, &text), E_INVALIDARG);
    EXPECT_EQ(FormatMessageText(ThisModule(), 0x40049999, {}, &text), HRESULT_FROM_WIN32(317));
    EXPECT_EQ(text, "");
}

TEST(MessageTable, ModulesAreFoundByName)
{
    EXPECT_EQ(FindModule("PlatformEventLogTests"), ThisModule());
    EXPECT_EQ(FindModule("platformeventlogtests"), ThisModule());
    EXPECT_EQ(FindModule(ModulePath(ThisModule())), ThisModule());
    EXPECT_EQ(FindModule("PlatformEventLog"), SystemModule());
    EXPECT_EQ(FindModule("libPlatformEventLog.so"), SystemModule());
    EXPECT_EQ(FindModule("NoSuchModule"), nullptr);
    EXPECT_EQ(FindModule(""), nullptr);
    EXPECT_NE(ThisModule(), SystemModule());
}

TEST(MessageTable, LoadedModuleFindsItsOwnTable)
{
    ScopedLocales none(LocalesSnapshot{});
    void* lib = dlopen(KELVO_TEST_PLUGIN, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(lib, nullptr) << dlerror();
    auto format = reinterpret_cast<int (*)(unsigned, char*, unsigned)>(dlsym(lib, "EventLogTestPluginFormat"));
    auto module = reinterpret_cast<const void* (*)()>(dlsym(lib, "EventLogTestPluginModule"));
    ASSERT_TRUE(format && module);

    // The same id means something else in each module.
    char buffer[256];
    ASSERT_EQ(format(TEST_I_STARTED, buffer, sizeof buffer), 0);
    EXPECT_STREQ(buffer, "Plugin started.\r\n");
    EXPECT_EQ(LoadMessage(ThisModule(), TEST_I_STARTED), "Test program started with %1 objects.\r\n");
    ModuleHandle plugin = module();
    EXPECT_NE(plugin, ThisModule());
    EXPECT_EQ(FindModule("EventLogTestPlugin"), plugin);
    EXPECT_EQ(FindModule(KELVO_TEST_PLUGIN), plugin);
    // Its code still gets the system's texts.
    ASSERT_EQ(format(static_cast<unsigned>(E_FAIL), buffer, sizeof buffer), 0);
    EXPECT_STREQ(buffer, "Unspecified error\r\n");

    ASSERT_EQ(dlclose(lib), 0);
    EXPECT_EQ(FindModule("EventLogTestPlugin"), nullptr);
    EXPECT_EQ(LoadMessage(plugin, TEST_I_STARTED), std::nullopt);
}

} // namespace
