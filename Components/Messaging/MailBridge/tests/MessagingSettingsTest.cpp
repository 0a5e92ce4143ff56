/*
 * Checks how registry values become settings and how the account's password joins them in the mail
 * system. Each test writes the values it needs through Settings(), reads them with
 * ReadMessagingSettings, which looks them up anew on every call, and leaves the clean-up to
 * TearDown. The settings kept for the process are not used here, because they would hold on to the
 * values of the first read.
 */
#include "Components/Messaging/MailBridge/MessagingSettings.h"

#include "Platform/Base/StateRoot.h"
#include "Platform/Mail/MailError.h"
#include "Platform/Registry/Key.h"
#include "Platform/Security/Secret.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace KELvo::Messaging {
namespace {

namespace Reg = Platform::Registry;
// Must be the same path that ReadMessagingSettings opens; with another one the tests would only
// see defaults.
constexpr const char* kKey = "Software\\VORQUEN\\Kelvo Communications Suite\\CurrentVersion\\Messaging";

class MessagingSettingsTest : public ::testing::Test {
protected:
    // Also runs after a failed test, so no value or secret reaches the next one. Removing a secret
    // file that was never written is not an error.
    void TearDown() override
    {
        Reg::Key::Root(Reg::RootKey::LocalMachine).DeleteTree(kKey);
        Reg::Key::Root(Reg::RootKey::LocalMachine).DeleteSubKey(kKey);
        std::filesystem::remove(AccountSecretPath());
    }
    // Creates the key when it is missing, so the test of the defaults must not call it.
    static Reg::Key Settings()
    {
        Reg::Key key;
        EXPECT_EQ(Reg::Key::Root(Reg::RootKey::LocalMachine).Create(kKey, key), 0);
        return key;
    }
};

TEST_F(MessagingSettingsTest, MissingKeyKeepsEveryDefault)
{
    const MessagingSettings s = ReadMessagingSettings();
    char name[256] = {};
    ::gethostname(name, sizeof name - 1);
    EXPECT_TRUE(s.usingServer);
    // Works out the short name the same way the code does: "box.example" becomes "box", and a name
    // without a dot stays whole.
    EXPECT_EQ(s.host, std::string(name).substr(0, std::string(name).find('.')));
    EXPECT_EQ(s.smtpPort, 25);
    EXPECT_EQ(s.imapPort, 143);
    EXPECT_EQ(s.account, "");
    const Platform::Mail::MailSystem system = MailSystemOf(s);
    EXPECT_TRUE(system.accountPassword.empty()) << "no account, no secret read";
    EXPECT_EQ(system.localRoot, Platform::StateDir() / "mail");
}

TEST_F(MessagingSettingsTest, ValuesAreReadAndHostnameCarriesSmtpsPort)
{
    Reg::Key key = Settings();
    key.SetDword("UsingExchangeServer", 0);
    key.SetDword("ImapPort", 10143);
    key.SetString("Account", "kelvo-messaging");
    // A null host stands for the computer's name, which is known only at run time.
    const struct {
        const char* hostname;
        const char* host;
        std::uint16_t port;
    } cases[] = {
        {"mail.kelvo.test", "mail.kelvo.test", 25},
        {"mail.kelvo.test:587", "mail.kelvo.test", 587},
        {"[::1]:2525", "::1", 2525},
        {"", "localhost", 25},
        // What cannot be understood keeps the default: this computer, port 25.
        {"mail:port", nullptr, 25},
        {"mail:70000", nullptr, 25},
        {"a b", nullptr, 25},
    };
    // Read before any Hostname is written, so it holds the default to compare with.
    const std::string computer = ReadMessagingSettings().host;
    for (const auto& c : cases) {
        key.SetString("Hostname", c.hostname);
        const MessagingSettings s = ReadMessagingSettings();
        EXPECT_EQ(s.host, c.host ? std::string(c.host) : computer) << c.hostname;
        EXPECT_EQ(s.smtpPort, c.port) << c.hostname;
        // A Hostname that is not understood must not affect the values read before or after it.
        EXPECT_FALSE(s.usingServer);
        EXPECT_EQ(s.imapPort, 10143);
        EXPECT_EQ(s.account, "kelvo-messaging");
    }
    key.SetDword("UsingExchangeServer", 7);
    EXPECT_TRUE(ReadMessagingSettings().usingServer) << "any non-zero value means a server";
}

TEST_F(MessagingSettingsTest, AccountPasswordComesOnlyFromAPrivateSecretFile)
{
    Settings().SetString("Account", "kelvo-messaging");
    MessagingSettings s = ReadMessagingSettings();
    // Missing: refused, naming the file and nothing else.
    try {
        // The account is named but its secret file does not exist yet, so this has to throw; the
        // next line is reached only if it does not.
        MailSystemOf(s);
        ADD_FAILURE();
    } catch (const Platform::Mail::MailError& e) {
        EXPECT_EQ(e.Error(), Platform::E_ACCESSDENIED);
    }
    std::filesystem::create_directories(AccountSecretPath().parent_path());
    Platform::Security::WriteSecretFile(AccountSecretPath(), "s3cret-pw");
    // The same settings work now, because the file is read on each call and nothing of the earlier
    // failure is kept.
    EXPECT_EQ(MailSystemOf(s).accountPassword, "s3cret-pw");
    EXPECT_EQ(MailSystemOf(s).account, "kelvo-messaging");

    // A secret others can read is no secret: refused, and the text never shows it.
    ::chmod(AccountSecretPath().c_str(), 0644);
    // Mode 0644 lets group and others read the file. The content is unchanged, so the mode alone
    // causes the refusal.
    try {
        MailSystemOf(s);
        ADD_FAILURE();
    } catch (const Platform::Mail::MailError& e) {
        EXPECT_EQ(e.Error(), Platform::E_ACCESSDENIED);
        EXPECT_EQ(std::string(e.what()).find("s3cret"), std::string::npos);
    }
}

} // namespace
} // namespace KELvo::Messaging
