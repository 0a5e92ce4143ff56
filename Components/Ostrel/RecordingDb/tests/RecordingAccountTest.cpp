// The recording share's account: the user and domain kept in RecordingUserId, the password
// in a secret file that only the server's account can read.
#include "Components/Ostrel/RecordingDb/RecordingSettings.h"

#include "Platform/Registry/Key.h"
#include "Testing/TempStateRoot.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sys/stat.h>

namespace KELvo::Ostrel::Tests {
namespace {

namespace Reg = Platform::Registry;

// Gives each test a temporary state root, under which the password file also lies, and a freshly
// opened Ostrel key. The base SetUp has to succeed in placing that root before the key is created.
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
    // Only an empty text means no account. "@corp" still gives one, with an empty user, and
    // "rec@corp@x" keeps its second "@" in the domain.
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
        // Rows without an account have nothing more to compare, and the optional must not be
        // dereferenced.
        if (!account) continue;
        EXPECT_EQ(account->user, r.user) << r.stored;
        EXPECT_EQ(account->domain, r.domain) << r.stored;
    }
    // The value exists now but with another type, so the string query fails and the account reads
    // as missing.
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
    // The rows overwrite one value, so the last must replace "rec" with an empty text; leaving the
    // old user in place would fail here.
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
    // st_mode also carries the file type, so the mask keeps only the permission bits.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    std::string text;
    EXPECT_NE(key_.QueryString("RecordingPassword", text), 0);

    // An empty password is still a password: the read gives an optional holding "", not an empty
    // optional, so LogOnToShare would not answer 86 for it.
    ASSERT_TRUE(WriteRecordingPassword(""));
    EXPECT_EQ(ReadRecordingPassword(), "");
    // A file others may read is not trusted.
    ASSERT_EQ(::chmod(RecordingPasswordPath().c_str(), 0644), 0);
    EXPECT_FALSE(ReadRecordingPassword());
}

TEST_F(RecordingAccountTest, TheShareOfAPathAndItsLogOn)
{
    // The share part decides when the store logs on again while it deletes several files.
    struct Share {
        const char* path;
        const char* share;
    } shares[] = {
        {"/srv/rec/26_01_01/a.wav", ""},
        {"//server/share/26_01_01/a.wav", "//server/share"},
        {"//server/share", "//server/share"},
        {"//server", "//server"},
        {"", ""},
    };
    // "//server" comes back whole although it names no share; telling that case apart is left to
    // LogOnToShare, which answers 123 for it below.
    for (const Share& s : shares) EXPECT_EQ(RecordingSharePart(s.path), s.share) << s.path;

    // The log-on answers from the account first, then the path.
    struct LogOn {
        const char* what;
        const char* user;     // nullptr: missing
        const char* password; // nullptr: missing
        const char* path;
        int result;
    } logons[] = {
        {"no account", nullptr, nullptr, "//server/share/a.wav", 0},
        {"no password", "rec@corp", nullptr, "//server/share/a.wav", 86},
        {"no password, local file", "rec", nullptr, "/srv/rec/a.wav", 86},
        {"a share", "rec@corp", "pw", "//server/share/a.wav", 0},
        {"a server without share", "rec", "pw", "//server", 123},
        {"a local file", "rec", "pw", "/srv/rec/a.wav", 0},
    };
    // Both the value and the file are removed first, since each row would otherwise inherit the
    // account or password of the row before. Removing a file that is not there is no error.
    for (const LogOn& l : logons) {
        key_.DeleteValue("RecordingUserId");
        std::filesystem::remove(RecordingPasswordPath());
        // The row's text goes in as the user with an empty domain, so "rec@corp" is stored
        // unchanged and is split only when it is read.
        if (l.user) ASSERT_TRUE(WriteRecordingAccount(key_, l.user, ""));
        if (l.password) ASSERT_TRUE(WriteRecordingPassword(l.password));
        EXPECT_EQ(LogOnToShare(key_, l.path), l.result) << l.what;
    }
}

} // namespace
} // namespace KELvo::Ostrel::Tests
