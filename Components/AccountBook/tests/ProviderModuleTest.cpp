// The AccountBookProvider module as the class registry and its clients meet it: the
// registration of its class, application id and event source, and creating the provider by
// its ProgID, whose failure carries the directory start-up's error.
#include "ProviderTestSupport.h"

#include "Platform/Com/Categories.h"
#include "Platform/Com/ClassRegistry.h"
#include "Platform/Com/RegistrationStore.h"
#include "Testing/ConfigStoreFixture.h"
#include "Testing/FakeEventRegistrar.h"

namespace ProviderTests {
namespace {

using Platform::S_OK;

// Both keys must exist after registration and be gone after UnregisterModule; their GUIDs appear
// again as values in the table below.
constexpr const char* kClassKey = "CLSID\\{79BA7BE2-0AA3-4646-A461-29B2222AAA00}";
constexpr const char* kAppIdKey = "AppID\\{294ED72D-8CAD-478e-B367-517B9E931775}";

class ProviderModuleTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        WriteIdentitiesAndRoles();
        // Has to come before RegisterModule, since registering the module also registers its event
        // source and must find the fake registrar in place.
        ASSERT_TRUE(Testing::UseEventRegistrar(KELVO_FAKE_EVENT_REGISTRAR));
        ASSERT_EQ(Platform::RegisterModule(KELVO_ACCOUNT_BOOK_PROVIDER_MODULE), S_OK);
    }

    Testing::ConfigStoreFixture store_;
};

TEST_F(ProviderModuleTest, RegistrationWritesTheClassItsApplicationIdAndTheEventSource)
{
    auto keys = Platform::GetRegistrationStore();
    // An empty name stands for the key's default value. The rows follow the way a client takes:
    // the ProgID without a version leads through CurVer to the one ending in ".1", that to the
    // CLSID, and the class key to the module's file.
    const struct {
        std::string key, name, value;
    } values[] = {
        {"KELvo.AccountBook.Provider.1", "", "Kelvo User Directory Provider"},
        {"KELvo.AccountBook.Provider.1\\CLSID", "", "{79BA7BE2-0AA3-4646-A461-29B2222AAA00}"},
        {"KELvo.AccountBook.Provider\\CurVer", "", "KELvo.AccountBook.Provider.1"},
        {kClassKey, "", "Kelvo User Directory Provider"},
        {kClassKey, "AppID", "{294ED72D-8CAD-478e-B367-517B9E931775}"},
        {std::string(kClassKey) + "\\InprocServer32", "", KELVO_ACCOUNT_BOOK_PROVIDER_MODULE},
        {std::string(kClassKey) + "\\InprocServer32", "ThreadingModel", "Both"},
        {std::string(kClassKey) + "\\TypeLib", "", "{1B6EFEAB-9856-4D15-8DE1-B4A5130C7861}"},
        {kAppIdKey, "", "Kelvo User Directory Provider"},
        {kAppIdKey, "DllSurrogate", ""},
    };
    for (const auto& v : values)
        EXPECT_EQ(keys->GetValue(v.key, v.name), v.value) << v.key << " " << v.name;
    EXPECT_TRUE(Platform::ClassImplementsCategory(KELvo::CLSID_AccountBookProvider, KELvo::CATID_KelvoComponents));

    Reg::Key source = Testing::RegisteredEventSource(kEventSourceName);
    ASSERT_TRUE(source.IsOpen());
    std::string file;
    // Starts at 0, which is neither of the expected numbers, so a query that wrote nothing cannot
    // pass.
    std::uint32_t number = 0;
    EXPECT_EQ(source.QueryString("EventMessageFile", file), 0);
    EXPECT_EQ(file, KELVO_ACCOUNT_BOOK_PROVIDER_MODULE);
    EXPECT_EQ(source.QueryDword("DisplayNameID", number), 0);
    EXPECT_EQ(number, 0x40040001u);
    EXPECT_EQ(source.QueryDword("CategoryCount", number), 0);
    EXPECT_EQ(number, 7u);

    // Unregistering is part of this test and not of a tear-down, because what it leaves behind is
    // checked next.
    ASSERT_EQ(Platform::UnregisterModule(KELVO_ACCOUNT_BOOK_PROVIDER_MODULE), S_OK);
    EXPECT_FALSE(keys->KeyExists(kClassKey));
    EXPECT_FALSE(keys->KeyExists(kAppIdKey));
    // The source is looked up again, as the handle opened above says nothing about whether the key
    // is still registered.
    EXPECT_FALSE(Testing::RegisteredEventSource(kEventSourceName).IsOpen());
}

TEST_F(ProviderModuleTest, TheProviderIsCreatedByItsProgIdAndFailsWithTheStartUpsError)
{
    // "Domain" is a value the start-up refuses, which makes creation fail in a way the test can
    // predict.
    WriteAccountBookKey({{"DirectoryMode", "Domain"}});
    Platform::ComPtr<IAccountBookProvider> provider;
    const CallResult refused = Call(
        Platform::CreateInstanceByName(u"KELvo.AccountBook.Provider.1", nullptr, IAccountBookProvider::iid,
                                       provider.PutVoid()));
    EXPECT_EQ(refused.hr, Platform::E_FAIL);
    // The refused value is quoted in brackets, which shows that the text was made from this very
    // setting.
    EXPECT_EQ(refused.description, "Directory mode not set or set incorrectly (Domain)");

    // The same process tries again after the setting is corrected: a failed start-up must not be
    // remembered and returned to later clients.
    WriteAccountBookKey({{"DirectoryMode", "Standalone"}});
    ASSERT_EQ(Platform::CreateInstanceByName(u"KELvo.AccountBook.Provider", nullptr, IAccountBookProvider::iid,
                                             provider.PutVoid()),
              S_OK);
    // Starts as unknown, so a call that succeeded without writing the mode would be noticed.
    _UD_DIRECTORY_MODE mode = UD_DIRECTORY_MODE_UNKNOWN;
    EXPECT_EQ(provider->get_DirectoryMode(&mode), S_OK);
    EXPECT_EQ(mode, UD_DIRECTORY_MODE_STANDALONE);
    Bstr list;
    // With an empty first argument the call lists the accounts themselves, here narrowed to
    // groups, where with a group's SID it lists that group's members.
    EXPECT_EQ(provider->ListObjects(Bstr(), UD_OBJECT_TYPE_GROUP, &list), S_OK);
    EXPECT_EQ(ParseMapText(list)->GetCount(), 2u) << "the built-in administrators and users";
    auto support = provider.As<Platform::ISupportErrorInfo>();
    ASSERT_TRUE(support);
    EXPECT_EQ(support->InterfaceSupportsErrorInfo(IAccountBookProvider::iid), S_OK);
    // Error details are promised for the provider's own interface only; any client asking about
    // IDispatch is told S_FALSE, not an error.
    EXPECT_EQ(support->InterfaceSupportsErrorInfo(Platform::IDispatch::iid), Platform::S_FALSE);
}

// The suffix is read as the module loads, so each case loads it afresh in its own process.
struct SuffixCase {
    // Also used as the last part of the test's name, so it may hold only letters, digits and
    // underscores.
    const char* name;
    const char* suffix; // null: no value
    const char* description;
};

// GoogleTest finds this by the argument's type and prints the case's name where it would otherwise
// dump the struct's bytes.
void PrintTo(const SuffixCase& c, std::ostream* out) { *out << c.name; }

class ProviderResourceLibraryTest : public ::testing::TestWithParam<SuffixCase> {
protected:
    void SetUp() override
    {
        WriteIdentitiesAndRoles();
        // A null suffix writes no value at all, which is a different case from a value that names
        // no known language. The value has to be there before RegisterModule below loads the
        // module, because it is read just once, at load.
        if (GetParam().suffix)
            WriteSuiteKey("Localization", {{"DefaultResourceLibrarySuffix", GetParam().suffix}});
        ASSERT_TRUE(Testing::UseEventRegistrar(KELVO_FAKE_EVENT_REGISTRAR));
        ASSERT_EQ(Platform::RegisterModule(KELVO_ACCOUNT_BOOK_PROVIDER_MODULE), S_OK);
    }

    Testing::ConfigStoreFixture store_;
};

TEST_P(ProviderResourceLibraryTest, TheSuffixChoosesTheLanguageOfTheProvidersTexts)
{
    // The refused mode serves only to make the provider produce a text; the language of that text
    // is what is tested.
    WriteAccountBookKey({{"DirectoryMode", "Domain"}});
    Platform::ComPtr<IAccountBookProvider> provider;
    const CallResult refused = Call(Platform::CreateInstanceByName(u"KELvo.AccountBook.Provider", nullptr,
                                                                   IAccountBookProvider::iid, provider.PutVoid()));
    EXPECT_EQ(refused.hr, Platform::E_FAIL);
    EXPECT_EQ(refused.description, GetParam().description);
}

// Serves both as the English text and as the fallback, so the row for "ENU" and those for a
// missing or unknown suffix expect the same string.
constexpr const char* kEnglish = "Directory mode not set or set incorrectly (Domain)";
constexpr const char* kRussian = "Режим каталога не задан или задан неверно (Domain)";

// "RUS" and "rus" must choose the same texts, so letter case does not count. "XYZ" names no
// language that is there, and the provider must still start up far enough to report its error in
// English.
INSTANTIATE_TEST_SUITE_P(Suffixes, ProviderResourceLibraryTest,
                         ::testing::Values(SuffixCase{"None", nullptr, kEnglish},
                                           SuffixCase{"Russian", "RUS", kRussian},
                                           SuffixCase{"RussianLowerCase", "rus", kRussian},
                                           SuffixCase{"English", "ENU", kEnglish},
                                           SuffixCase{"Unknown", "XYZ", kEnglish},
                                           SuffixCase{"LongerThan19", "RUS4567890123456789", kEnglish}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace ProviderTests
