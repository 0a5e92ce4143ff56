// The manager's support helpers: the event-log registrar it registers its source through,
// the values its registry scripts get, and the timer holders.
#include "Components/Orb/SupportHelpers.h"
#include "Platform/Registry/Key.h"
#include "Testing/FakeEventRegistrar.h"
#include "Testing/TempStateRoot.h"
#include "Testing/VirtualClock.h"
#include "Testing/Wait.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace KELvo::Orb::Tests {
namespace {

namespace Reg = Platform::Registry;
using Platform::S_OK;

struct RegistrarCase {
    const char* name;
    enum { None, String, Dword } kind;
    std::string value;
    std::string expected;
};
void PrintTo(const RegistrarCase& c, std::ostream* os) { *os << c.name; }

class RegistrarNameTest : public Testing::TempStateRootTest, public ::testing::WithParamInterface<RegistrarCase> {};

TEST_P(RegistrarNameTest, TakesTheSettingOnlyWhenItIsAUsableString)
{
    const RegistrarCase& c = GetParam();
    if (c.kind != RegistrarCase::None) {
        Reg::Key key;
        ASSERT_EQ(Reg::Key::Root(Reg::RootKey::LocalMachine).Create(Testing::kEventLogSettingsKey, key), 0);
        if (c.kind == RegistrarCase::String)
            ASSERT_EQ(key.SetString("DllFileName", c.value), 0);
        else
            ASSERT_EQ(key.SetDword("DllFileName", 7), 0);
    }
    EXPECT_EQ(RegistrarFileName(), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Settings, RegistrarNameTest,
    ::testing::Values(RegistrarCase{"NoKey", RegistrarCase::None, "", "EventRegistrar.dll"},
                      RegistrarCase{"Dword", RegistrarCase::Dword, "", "EventRegistrar.dll"},
                      RegistrarCase{"Named", RegistrarCase::String, "/opt/kelvo/lib/registrar.so",
                                    "/opt/kelvo/lib/registrar.so"},
                      RegistrarCase{"Longest", RegistrarCase::String, std::string(259, 'r'), std::string(259, 'r')},
                      RegistrarCase{"TooLong", RegistrarCase::String, std::string(260, 'r'), "EventRegistrar.dll"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(RegistrarLoadTest, AMissingRegistrarFailsWithTheSystemsCode)
{
    Testing::TempStateRoot root;
    EXPECT_EQ(RegisterManagerEventSource("/opt/kelvo/bin/ORB"), static_cast<HRESULT>(0x8007007E));
    EXPECT_EQ(UnregisterManagerEventSource(), static_cast<HRESULT>(0x8007007E));
}

#ifdef KELVO_FAKE_EVENT_REGISTRAR
class SourceRegistrationTest : public Testing::TempStateRootTest {
protected:
    void SetUp() override { ASSERT_TRUE(Testing::UseEventRegistrar(KELVO_FAKE_EVENT_REGISTRAR)); }
    static std::string Text(const Reg::Key& key, const char* name)
    {
        std::string value;
        return key.QueryString(name, value) == 0 ? value : "<none>";
    }
    static std::uint32_t Number(const Reg::Key& key, const char* name)
    {
        std::uint32_t value = 0;
        return key.QueryDword(name, value) == 0 ? value : 0xFFFFFFFFu;
    }
};

TEST_F(SourceRegistrationTest, TheManagerRegistersItsProgramAsTheMessageFile)
{
    ASSERT_EQ(RegisterManagerEventSource("/opt/kelvo/bin/ORB"), S_OK);
    Reg::Key key = Testing::RegisteredEventSource("Kelvo Active Object Manager");
    ASSERT_TRUE(key.IsOpen());
    EXPECT_EQ(Text(key, "EventMessageFile"), "/opt/kelvo/bin/ORB");
    EXPECT_EQ(Text(key, "DisplayNameFile"), "/opt/kelvo/bin/ORB");
    EXPECT_EQ(Number(key, "DisplayNameID"), 0x100u);
    EXPECT_EQ(Number(key, "TypesSupported"), 7u);
    EXPECT_EQ(Text(key, "CategoryMessageFile"), "<none>");
    EXPECT_EQ(Text(key, "ParameterMessageFile"), "<none>");
    ASSERT_EQ(UnregisterManagerEventSource(), S_OK);
    EXPECT_FALSE(Testing::RegisteredEventSource("Kelvo Active Object Manager").IsOpen());
}

TEST_F(SourceRegistrationTest, CategoriesAndParametersNameTheModuleToo)
{
    ASSERT_EQ(RegisterModuleEventSource("/opt/kelvo/bin/Tool", u"Tool", 0, 3, 7, true), S_OK);
    Reg::Key key = Testing::RegisteredEventSource("Tool");
    EXPECT_EQ(Text(key, "CategoryMessageFile"), "/opt/kelvo/bin/Tool");
    EXPECT_EQ(Number(key, "CategoryCount"), 7u);
    EXPECT_EQ(Text(key, "ParameterMessageFile"), "/opt/kelvo/bin/Tool");
    EXPECT_EQ(Text(key, "DisplayNameFile"), "<none>");
}

TEST_F(SourceRegistrationTest, TheRegistrarsFailureIsPassedOn)
{
    void* fake = dlopen(KELVO_FAKE_EVENT_REGISTRAR, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(fake, nullptr);
    auto failWith = reinterpret_cast<void (*)(HRESULT)>(dlsym(fake, "FakeEventRegistrarFailWith"));
    ASSERT_NE(failWith, nullptr);
    failWith(Platform::E_ACCESSDENIED);
    EXPECT_EQ(RegisterManagerEventSource("/opt/kelvo/bin/ORB"), Platform::E_ACCESSDENIED);
    EXPECT_EQ(UnregisterManagerEventSource(), Platform::E_ACCESSDENIED);
    failWith(S_OK);
    dlclose(fake);
}
#endif

TEST(RegistryReplacementTest, TheManagersScriptsGetTheSuitesKey)
{
    const std::vector<RegistryReplacement> expected = {
        {"MODULE_FULL", "/opt/kelvo/bin/ORB"},
        {"MODULE_NAME", "ORB"},
        {"COMPANY_NAME", "VORQUEN"},
        {"PRODUCT_NAME", "Kelvo Communications Suite"},
        {"PRODUCT_VERSION", "CurrentVersion"},
    };
    const auto got = ManagerRegistryReplacements("/opt/kelvo/bin/ORB");
    ASSERT_EQ(got.size(), expected.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].name, expected[i].name);
        EXPECT_EQ(got[i].value, expected[i].value);
    }
    EXPECT_EQ(ManagerRegistryReplacements("ORB")[1].value, "ORB");
}

TEST(TimerHolderTest, FiresOnItsQueueUntilItGoes)
{
    Testing::VirtualClock clock;
    CTimerQueueHolder queue(clock);
    Testing::Counter fired;
    auto timer = std::make_unique<CTimerHolder>(queue, [&] { fired.Add(); }, 100, 50);
    clock.advance(std::chrono::milliseconds(100));
    ASSERT_TRUE(fired.WaitFor(1));
    clock.advance(std::chrono::milliseconds(50));
    ASSERT_TRUE(fired.WaitFor(2));
    timer.reset();
    ASSERT_TRUE(queue.Get().WaitIdle());
    clock.advance(std::chrono::milliseconds(500));
    ASSERT_TRUE(queue.Get().WaitIdle());
    EXPECT_EQ(fired.Value(), 2);
}

} // namespace
} // namespace KELvo::Orb::Tests
