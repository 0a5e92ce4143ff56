// The names accounts are shown by: the directory's, the system's, the SID text.
#include "Components/Mmc/OstrelConsole/AccountNames.h"

#include "Components/AccountBook/Client/KELvoAccountBook.h"
#include "Platform/Com/ClassRegistry.h"
#include "Platform/Com/ErrorInfo.h"
#include "Platform/Registry/Key.h"
#include "Testing/ToolkitFakes/FakeAccountBook.h"

#include <gtest/gtest.h>

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

namespace KELvo::OstrelConsole::Tests {
namespace {

namespace Reg = Platform::Registry;

constexpr char kIdentities[] = "Software\\VORQUEN\\Kelvo Communications Suite\\CurrentVersion\\Identities";

// Gives each case an identity, KelvoAdmins, mapped to the group the test runs under, and a
// directory that knows one account.
class AccountNamesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Reg::Key identities;
        ASSERT_EQ(Reg::Key::Root(Reg::RootKey::LocalMachine).Create(kIdentities, identities), 0);
        ASSERT_EQ(identities.SetString("KelvoAdmins", "S-1-22-2-" + std::to_string(::getgid())), 0);
        // The directory's id differs from the SID, while the cases ask by SID, so a hit shows the
        // account was found by its SID.
        books_.Table().Add({u"alice-id", u"S-1-5-21-7-7-7-1101", u"Alice Liddell", u"STORE\\alice"});
        ASSERT_EQ(Platform::CoCreateInstance(CLSID_AccountBook, nullptr, Platform::CLSCTX_INPROC_SERVER, IID_IAccountBook,
                                             book_.PutVoid()),
                  Platform::S_OK);
    }

    // Declared before book_, so the client pointer is released while the fake directory still
    // stands.
    Testing::ScopedFakeAccountBook books_;
    Platform::ComPtr<IAccountBook> book_;
};

TEST_F(AccountNamesTest, TheDirectoryFirstThenTheSystemThenTheSidText)
{
    // Names and ids are taken from the running process, so the expected texts hold for whichever
    // user runs the test.
    const std::u16string user = Platform::Utf8ToUtf16(::getpwuid(::getuid())->pw_name);
    const std::u16string group = Platform::Utf8ToUtf16(::getgrgid(::getgid())->gr_name);
    const std::u16string self = u"S-1-22-1-" + Platform::Utf8ToUtf16(std::to_string(::getuid()));
    // One row for each way to a name: the directory, a Unix user, a well-known SID, a SID nobody
    // knows, which stays as it is, and an identity that first becomes its group's SID.
    struct Case {
        std::u16string account;
        std::u16string shown;
    } cases[] = {
        {u"S-1-5-21-7-7-7-1101", u"Alice Liddell"},
        {self, u"Unix User\\" + user},
        {u"S-1-1-0", u"Everyone"},
        {u"S-1-5-21-9-9-9-4444", u"S-1-5-21-9-9-9-4444"},
        {u"KelvoAdmins", u"Unix Group\\" + group},
    };
    for (const Case& c : cases) EXPECT_EQ(AccountDisplayName(c.account, book_.Get()), c.shown) << Platform::Bstr(c.account).Utf8();
    // Without a directory the system names the directory's users too, or their SID stays.
    EXPECT_EQ(AccountDisplayName(u"S-1-5-21-7-7-7-1101", nullptr), u"S-1-5-21-7-7-7-1101");
}

TEST_F(AccountNamesTest, AnIdThatIsNeitherASidNorAnIdentityIsAnAssertion)
{
    try {
        AccountDisplayName(u"Nobody", book_.Get());
        // Reached only when nothing was thrown; without it a call that accepts the id would pass
        // unnoticed.
        ADD_FAILURE() << "no error";
    } catch (const Platform::ComError& e) {
        EXPECT_EQ(e.Error(), Platform::E_FAIL);
        EXPECT_EQ(e.Description().Utf8(), "Assertion failed - KELvo::Security::AccountIDToStringSid( _sidStr, &sidStr )");
    }
}

} // namespace
} // namespace KELvo::OstrelConsole::Tests
