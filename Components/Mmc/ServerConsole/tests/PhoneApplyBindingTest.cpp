// The media-server console bound from KELVODIR's Bin folder while the phone configuration
// loads: its apply entry answers for the phones' reload; a module without one is not started
// and the reload goes to the media service itself.
#include "Components/Mmc/ServerConsole/Phones/PhoneDevice.h"

#include "Components/PhoneConfiguration/Provisioning/tests/ProvisioningFixture.h"
#include "Testing/ScopedEnv.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

namespace KELvo::ServerConsole {
namespace {

int Counted(const char* name)
{
    const char* value = std::getenv(name);
    return value ? std::atoi(value) : 0;
}

class ServerConsolePhoneBindingTest : public Tests::ProvisioningTest {
protected:
    void SetUp() override
    {
        Tests::ProvisioningTest::SetUp();
        ::unsetenv("KELVO_STANDIN_INITS");
        ::unsetenv("KELVO_STANDIN_APPLIES");
        ::unsetenv("KELVO_STANDIN_APPLY_RESULT");
    }
    void Bind(const char* module)
    {
        std::filesystem::create_directories(m_install / "Bin");
        std::filesystem::copy_file(module, m_install / "Bin" / "libVoxcoreConsole.so");
        Start();
    }
};

TEST_F(ServerConsolePhoneBindingTest, TheBoundApplyEntryAnswersForTheReload)
{
    Bind(KELVO_MEDIA_CONSOLE_STANDIN);
    ASSERT_NE(CProvisioning::GetInstance()->Apply(), nullptr);
    EXPECT_EQ(Counted("KELVO_STANDIN_INITS"), 1);
    EXPECT_TRUE(ReloadPhoneMediaServer());
    Testing::ScopedEnv failing("KELVO_STANDIN_APPLY_RESULT", "0x80004005");
    EXPECT_FALSE(ReloadPhoneMediaServer());
    EXPECT_EQ(Counted("KELVO_STANDIN_APPLIES"), 2);
    EXPECT_EQ(Counted("KELVO_STANDIN_INITS"), 1); // started once, with the load
}

TEST_F(ServerConsolePhoneBindingTest, AModuleWithoutApplyEntryIsNotStartedAndTheServiceIsAskedItself)
{
    Bind(KELVO_MEDIA_CONSOLE_INIT_ONLY);
    EXPECT_EQ(CProvisioning::GetInstance()->Apply(), nullptr);
    EXPECT_EQ(Counted("KELVO_STANDIN_INITS"), 0);
    EXPECT_TRUE(ReloadPhoneMediaServer()); // sent; a media service not running misses it
    EXPECT_EQ(Counted("KELVO_STANDIN_APPLIES"), 0);
}

} // namespace
} // namespace KELvo::ServerConsole
