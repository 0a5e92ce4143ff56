// The recording share's account: the user and domain kept in RecordingUserId, the password
// in a secret file that only the server's account can read.
#include "Components/Ostrel/RecordingDb/RecordingSettings.h"

#include "Platform/Registry/Key.h"
#include "Testing/TempStateRoot.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace KELvo::Ostrel::Tests {
namespace {

namespace Reg = Platform::Registry;

class RecordingAccountTest : public Testing::TempStateRootTest {
protected:
    void SetUp() override
    {
        Testing::TempStateRootTest::SetUp();
        ASSERT_EQ(Reg::Key::Root(Reg::RootKey::LocalMachine).Create(kOstrelSettingsKeyPath, key_), 0);
    }
    std::string Stored()
    {
        std::string text;
        return key_.QueryString("RecordingUserId", text) == 0 ? text : "<none>";
    }
    Reg::Key key_;
};

TEST_F(RecordingAccountTest, TheAccountIsSplitAtTheFirstAtAndWrittenWithTheDomainOnlyBesideAUser)
{
    EXPECT_FALSE(ReadRecordingAccount(key_)) << "missing";
    struct Read {
        const char* stored;
        bool present;
        const char* user;
        const char* domain;
    } reads[] = {
        {"", false, "", ""},
        {"rec", true, "rec", ""},
        {"rec@corp", true, "rec", "corp"},
        {"rec@corp@x", true, "rec", "corp@x"},
        {"@corp", true, "", "corp"},
    };
    for (const Read& r : reads) {
        ASSERT_EQ(key_.SetString("RecordingUserId", r.stored), 0);
        const auto account = ReadRecordingAccount(key_);
        ASSERT_EQ(account.has_value(), r.present) << r.stored;
        if (!account) continue;
        EXPECT_EQ(account->user, r.user) << r.stored;
        EXPECT_EQ(account->domain, r.domain) << r.stored;
    }
    ASSERT_EQ(key_.SetDword("RecordingUserId", 7), 0);
    EXPECT_FALSE(ReadRecordingAccount(key_)) << "not a string";

    struct Write {
        const char* user;
        const char* domain;
        const char* stored;
    } writes[] = {
        {"rec", "corp", "rec@corp"},
        {"rec", "", "rec"},
        {"", "corp", ""}, // a domain without a user is not kept
    };
    for (const Write& w : writes) {
        ASSERT_TRUE(WriteRecordingAccount(key_, w.user, w.domain));
        EXPECT_EQ(Stored(), w.stored) << w.user << "/" << w.domain;
    }
}

TEST_F(RecordingAccountTest, ThePasswordIsASecretFileNeverTheSettings)
{
    EXPECT_FALSE(ReadRecordingPassword());
    ASSERT_TRUE(WriteRecordingPassword("s3cret"));
    EXPECT_EQ(ReadRecordingPassword(), "s3cret");
    struct stat st {};
    ASSERT_EQ(::stat(RecordingPasswordPath().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    std::string text;
    EXPECT_NE(key_.QueryString("RecordingPassword", text), 0);

    ASSERT_TRUE(WriteRecordingPassword(""));
    EXPECT_EQ(ReadRecordingPassword(), "");
    // A file others may read is not trusted.
    ASSERT_EQ(::chmod(RecordingPasswordPath().c_str(), 0644), 0);
    EXPECT_FALSE(ReadRecordingPassword());
}

} // namespace
} // namespace KELvo::Ostrel::Tests
