// The console's loading of the phone configuration: a sound installation loads without a
// word, a template whose hash does not match and any other failure show their message.
#include "Components/Mmc/ServerConsole/Phones/PhoneConfigurationLoad.h"

#include "Components/PhoneConfiguration/Provisioning/tests/ProvisioningFixture.h"
#include "Testing/Ui/OffscreenApplication.h"
#include "Testing/Ui/ScriptedPrompter.h"


#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

namespace KELvo::ServerConsole {
namespace {

[[maybe_unused]] static const bool g_app = Testing::UseOffscreenApplication();

struct Shown {
    bool shown = false;
    QString caption, text;
    Platform::Ui::MessageIcon icon = Platform::Ui::MessageIcon::None;
    bool owned = true;
};

// Loads, recording the message box when one is shown.
bool LoadAnsweringTheBox(Shown& shown)
{
    Testing::ScriptedPrompter prompter;
    const bool loaded = LoadPhoneConfiguration();
    if (!prompter.messages.empty()) {
        const Testing::ShownMessage& box = prompter.messages.front();
        shown = {true, box.caption, box.text, box.icon, box.owned};
    }
    return loaded;
}

class ServerConsolePhoneConfigurationTest : public Tests::ProvisioningTest {
protected:
    void WriteProvisioningFile() { Tests::WriteFile(XmlPath(), Tests::ReadFile(Tests::DataDir() / "provisioning.xml")); }
};

TEST_F(ServerConsolePhoneConfigurationTest, ASoundInstallationLoadsWithoutAMessage)
{
    WriteProvisioningFile();
    Shown shown;
    EXPECT_TRUE(LoadAnsweringTheBox(shown));
    EXPECT_FALSE(shown.shown);
    ASSERT_NE(CProvisioning::GetInstance(), nullptr);
    std::vector<std::string> extensions;
    CProvisioning::GetInstance()->GetAllExtensions(extensions);
    EXPECT_TRUE(extensions.empty());
}

TEST_F(ServerConsolePhoneConfigurationTest, BothLoadFailuresShowTheirMessageWithoutOwner)
{
    const struct {
        const char* what;
        std::function<void(ServerConsolePhoneConfigurationTest&)> damage;
        QString text;
    } cases[] = {
        {"a template changed", [](auto& t) { Tests::WriteFile(t.Templates() / "phone.cfg", "changed {mac}\n"); },
            QStringLiteral("File \"phone.cfg\" corrupted. Hash file mismatch.")},
        {"a template missing", [](auto& t) { std::filesystem::remove(t.Templates() / "phone.cfg"); },
            QStringLiteral("Fatal error in loading phone configuration")},
        {"no provisioning file", [](auto& t) { std::filesystem::remove(t.XmlPath()); },
            QStringLiteral("Fatal error in loading phone configuration")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        WriteProvisioningFile();
        for (const char* name : {"phone.cfg", "common.cfg", "plus.txt"})
            std::filesystem::copy_file(Tests::DataDir() / "templates" / name, Templates() / name,
                std::filesystem::copy_options::overwrite_existing);
        c.damage(*this);
        Shown shown;
        EXPECT_FALSE(LoadAnsweringTheBox(shown));
        EXPECT_TRUE(shown.shown);
        EXPECT_EQ(shown.caption, QStringLiteral("SIP phones"));
        EXPECT_EQ(shown.text, c.text);
        EXPECT_EQ(shown.icon, Platform::Ui::MessageIcon::Stop);
        EXPECT_FALSE(shown.owned);
        CProvisioning::Terminate();
    }
}

} // namespace
} // namespace KELvo::ServerConsole
