// A method served to another process asks the caller context who called it: the answer is
// the calling process's user, with that user's account ID and roles, never the serving
// process. The callers are forked children dropped to other users.
#include "SecurityFixture.h"

#include "Components/Common/Module/ThreadToken.h"
#include "Components/Common/Security/CallerContext.h"
#include "Components/Common/Security/Roles.h"
#include "Platform/Base/StateRoot.h"
#include "Platform/Com/ClassRegistry.h"
#include "Platform/Com/Object.h"
#include "Platform/Ipc/Client.h"
#include "Platform/Ipc/Server.h"
#include "Platform/Ipc/tests/IpcTest.h"
#include "Testing/ChildProcess.h"
#include "Testing/ScopedEnv.h"

#include <filesystem>
#include <grp.h>
#include <memory>
#include <mutex>
#include <unistd.h>
#include <vector>

using namespace KELvo::Security;
using namespace SecurityTests;
using namespace Platform;

namespace {

constexpr CLSID kWitnessClsid = MakeGuid("{5B0D3E71-2C84-4F19-A6E2-8D7C1B95F04A}");
constexpr uid_t kNobody = 65534;
constexpr std::uint32_t kUsersBit = 1u << (KELVO_ROLE_USERS - 1);
constexpr std::uint32_t kAdminsBit = 1u << (KELVO_ROLE_ADMINS - 1);
constexpr std::uint32_t kServerBit = 1u << (KELVO_ROLE_SERVER - 1);

// A caller the served method sets on its own thread, inside the call.
const Token kInnerCaller = MakeToken(1005, {kOtherGid});

// What a method learned of its caller.
struct Seen {
    std::string sid;
    std::string account;
    std::uint32_t roles = 0; // bit r-1 for role r
    std::string innerSid;    // under a caller the method set itself
    std::string afterSid;    // once that caller was gone again
};

std::string CallerSid()
{
    CCallerContext context;
    Bstr sid;
    context.GetUserSid(&sid);
    return sid.Utf8();
}

// What every witness learned, in the order of the calls.
std::mutex g_heardMutex;
std::vector<Seen> g_heard;

std::vector<Seen> Heard()
{
    std::lock_guard lock(g_heardMutex);
    return g_heard;
}

// Tells, on each Notify, who called it.
class CWitness final : public ComObject<CWitness, IpcTest::ISink> {
public:
    HRESULT Notify(std::int32_t, const Bstr&) override
    {
        return ComBoundary([&] {
            Seen seen;
            CCallerContext context;
            Bstr sid, account;
            context.GetUserSid(&sid);
            context.GetAccountID(&account);
            seen.sid = sid.Utf8();
            seen.account = account.Utf8();
            for (std::uint32_t role = 1; role <= 4; ++role)
                if (context.IsInRole(role))
                    seen.roles |= 1u << (role - 1);
            {
                CPeerTokenScope inner(kInnerCaller);
                seen.innerSid = CallerSid();
            }
            seen.afterSid = CallerSid();
            std::lock_guard lock(g_heardMutex);
            g_heard.push_back(std::move(seen));
            return S_OK;
        });
    }
};

class CallerContextAcrossProcessesTest : public SecurityTest {
protected:
    void SetUp() override
    {
        SecurityTest::SetUp();
        // The serving process is the server; its callers are users or administrators by group.
        WriteKey("Roles",
                 {{"KelvoUsers", "KelvoUsers"}, {"KelvoAdmins", "KelvoAdmins"}, {"LineBridge", UserSid(::geteuid())}});
        SetValue("Identities", "Nobody", UserSid(kNobody));
    }

    static std::string Name() { return "witness-" + std::to_string(::getpid()); }
};

TEST_F(CallerContextAcrossProcessesTest, AServedMethodSeesItsCallerNotItsOwnProcess)
{
    ASSERT_EQ(::geteuid(), 0u) << "the test drops its callers to other users";
    group* nogroup = ::getgrgid(kNobody);
    ASSERT_NE(nogroup, nullptr);
    // The callers get in as members of the server's group.
    Testing::ScopedEnv serverGroup("KELVO_GROUP", nogroup->gr_name);

    struct Case {
        const char* name;
        bool remote; // else the call is made inside this process, with nothing marshalled
        uid_t uid;
        std::vector<gid_t> groups;
        std::string sid;
        std::string account;
        std::uint32_t roles;
    };
    const uid_t self = ::geteuid();
    const Case cases[] = {
        {"a listed user in another process", true, kNobody, {kUsersGid}, UserSid(kNobody), "Nobody", kUsersBit},
        {"an unlisted administrator in another process", true, 1006, {kAdminsGid}, UserSid(1006), UserSid(1006),
         kAdminsBit},
        {"a call inside the process is the process", false, self, {}, UserSid(self), UserSid(self), kServerBit},
    };

    // The callers are forked before this process has any thread of the channel (a fork
    // copies no thread, and a lock another thread held stays held in the copy), and wait
    // for their turn.
    std::vector<std::unique_ptr<Testing::ChildProcess>> callers;
    for (const Case& c : cases) {
        if (!c.remote) {
            callers.push_back(nullptr);
            continue;
        }
        callers.push_back(std::make_unique<Testing::ChildProcess>([name = Name(), c](int channel) {
            if (::setgroups(c.groups.size(), c.groups.data()) != 0 || ::setgid(kNobody) != 0 ||
                ::setuid(c.uid) != 0)
                return 90;
            if (Testing::ChildReceive(channel) != 'g')
                return 91;
            ComPtr<IpcTest::ISink> witness;
            if (FAILED(Ipc::CreateRemoteInstance(name, kWitnessClsid, IpcTest::IID_ISink, witness.PutVoid())))
                return 92;
            return witness->Notify(0, Bstr(u"")) == S_OK ? 0 : 93;
        }));
    }

    DWORD cookie = 0;
    ASSERT_EQ(CoRegisterClassObject(kWitnessClsid, MakeClassFactory(&CreatorOf<CWitness>, FactoryKind::Normal).Get(),
                                    CLSCTX_LOCAL_SERVER, REGCLS_MULTIPLEUSE, &cookie),
              S_OK);
    Ipc::Server server(Name());
    // The folders let anybody reach the socket: the peer's credentials alone decide.
    for (auto p = Ipc::SocketPath(Name()).parent_path(); p != StateRoot().parent_path(); p = p.parent_path())
        std::filesystem::permissions(p, std::filesystem::perms::others_exec, std::filesystem::perm_options::add);
    std::filesystem::permissions(Ipc::SocketPath(Name()), std::filesystem::perms::all);

    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);
        if (c.remote) {
            callers[i]->Send('g');
            ASSERT_EQ(callers[i]->Join(), 0);
        } else {
            ASSERT_EQ(CWitness::Make()->Notify(0, Bstr(u"")), S_OK);
        }
        std::vector<Seen> heard = Heard();
        ASSERT_EQ(heard.size(), i + 1);
        const Seen& seen = heard.back();
        EXPECT_EQ(seen.sid, c.sid);
        EXPECT_EQ(seen.account, c.account);
        EXPECT_EQ(seen.roles, c.roles);
        // A caller the method sets for itself is the innermost and wins; the call's own
        // caller comes back after it.
        EXPECT_EQ(seen.innerSid, UserSid(1005));
        EXPECT_EQ(seen.afterSid, c.sid);
    }
    CoRevokeClassObject(cookie);
}

} // namespace
