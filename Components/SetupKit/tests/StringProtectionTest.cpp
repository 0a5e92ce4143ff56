// String protection: round trips in both scopes, tampering and foreign texts refused, the
// key files' modes, and who else may unprotect what.
#include "Components/SetupKit/StringProtection.h"
#include "Components/SetupKit/tests/SetupKitFixture.h"

#include "Platform/Base/StateFolder.h"
#include "Testing/ErrorText.h"
#include "Testing/ChildProcess.h"
#include "Testing/ScopedEnv.h"

#include <cstdlib>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace KELvo::SetupKit::Tests {
namespace {

using Platform::Bstr;
using Platform::HRESULT;

class StringProtectionTest : public SetupKitTest {
protected:
    Bstr Protect(const Bstr& text, bool user)
    {
        Bstr out;
        EXPECT_EQ(Helper()->ProtectString(text, user ? Platform::VARIANT_TRUE : Platform::VARIANT_FALSE, &out),
                  Platform::S_OK);
        return out;
    }
    HRESULT Unprotect(const Bstr& text, Bstr* out) { return Helper()->UnProtectString(text, out); }
};

TEST_F(StringProtectionTest, RoundTripsInBothScopesAndRefusesAnythingElse)
{
    for (bool user : {true, false}) {
        SCOPED_TRACE(user ? "current user" : "machine");
        for (const char16_t* text : {u"Pa$$w0rd", u"пароль \U0001F511", u"", u"Server=db;Password=x;"}) {
            const Bstr protectedText = Protect(Bstr(text), user);
            ASSERT_FALSE(protectedText.Empty());
            EXPECT_EQ(protectedText.View().find(u'\n'), std::u16string_view::npos);
            Bstr back;
            ASSERT_EQ(Unprotect(protectedText, &back), Platform::S_OK);
            EXPECT_EQ(back.View(), std::u16string_view(text));
            EXPECT_NE(Protect(Bstr(text), user), protectedText) << "every protection has its own nonce";
        }
        // A null text protects as empty data.
        Bstr back(u"x");
        ASSERT_EQ(Unprotect(Protect(Bstr(), user), &back), Platform::S_OK);
        EXPECT_TRUE(back.Empty());
    }
    const Bstr good = Protect(Bstr(u"secret"), true);
    std::u16string changed = good.Str();
    changed[changed.size() / 2] = changed[changed.size() / 2] == u'A' ? u'B' : u'A';
    std::u16string cut = good.Str().substr(0, good.Length() - 8);
    struct {
        const char* what;
        Bstr text;
        HRESULT hr;
    } cases[] = {
        {"a changed character", Bstr(changed), Platform::E_FAIL},
        {"cut short", Bstr(cut), Platform::E_FAIL},
        {"a foreign text", Bstr(u"bm90IHByb3RlY3RlZA=="), Platform::E_FAIL},
        {"not Base64 at all", Bstr(u"***"), Platform::E_FAIL},
        {"null", Bstr(), Platform::S_OK},
        {"empty", Bstr(u""), Platform::S_OK},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Bstr out(u"left over");
        EXPECT_EQ(Unprotect(c.text, &out), c.hr);
        EXPECT_TRUE(out.IsNull());
        if (c.hr == Platform::E_FAIL)
            EXPECT_EQ(Testing::ErrorDescription(), "");
    }
    // Line breaks and padding in the text are skipped as decoding goes.
    std::u16string broken = good.Str();
    broken.insert(10, u"\r\n");
    Bstr back;
    EXPECT_EQ(Unprotect(Bstr(broken), &back), Platform::S_OK);
    EXPECT_EQ(back.View(), u"secret");

    struct stat st {};
    ASSERT_EQ(::stat(UserProtectionKeyFile().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(st.st_size, 32);
    ASSERT_EQ(::stat(MachineProtectionKeyFile().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    EXPECT_EQ(MachineProtectionKeyFile(), Root() / "var/lib/kelvo/secrets/protect.key");
}

// The other side of the case below, as another user of the server's group: args are the
// user's uid, the machine text and the user text. 0 when only the machine text unprotects.
KELVO_CHILD_PART(UnprotectAsAnotherUser)
{
    (void)channel;
    const gid_t gid = Platform::ServerGroup();
    if (gid == static_cast<gid_t>(-1) || ::setgroups(1, &gid) != 0 || ::setgid(gid) != 0 ||
        ::setuid(static_cast<uid_t>(std::stoul(args.at(0)))) != 0)
        return 2;
    Bstr out;
    if (UnprotectText(Bstr::FromUtf8(args.at(1)), &out) != Platform::S_OK || out.Utf8() != "shared secret")
        return 3;
    if (UnprotectText(Bstr::FromUtf8(args.at(2)), &out) != Platform::E_FAIL)
        return 4;
    return 0;
}

// The server's group is in place before anything of the case's root is made, so every
// folder of it gets that group.
class StringProtectionGroupTest : public StringProtectionTest {
    Testing::ScopedEnv group_{"KELVO_GROUP", "nogroup"};
};

TEST_F(StringProtectionGroupTest, AnotherUserOfTheGroupUnprotectsOnlyMachineTexts)
{
    passwd* nobody = ::getpwnam("nobody");
    group* nogroup = ::getgrnam("nogroup");
    if (::geteuid() != 0 || !nobody || !nogroup)
        GTEST_SKIP() << "needs root and the users nobody and nogroup";
    // The other user must reach the state root to find the machine's folders in it.
    ASSERT_EQ(::chmod(Root().c_str(), 0755), 0);
    const Bstr machineText = Protect(Bstr(u"shared secret"), false);
    const Bstr userText = Protect(Bstr(u"root's own"), true);
    Testing::ChildProcess other("UnprotectAsAnotherUser",
                                {std::to_string(nobody->pw_uid), machineText.Utf8(), userText.Utf8()});
    EXPECT_EQ(other.Join(), 0) << "3: the machine text did not unprotect; 4: the user text did";
}

} // namespace
} // namespace KELvo::SetupKit::Tests
