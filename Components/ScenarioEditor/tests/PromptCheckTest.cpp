// The prompt existence check against a real repository on SQLite, loaded and registered as
// the editor's process has it, with the pool's purge on a virtual clock.
#include "Components/Common/Module/ModuleClock.h"
#include "Components/ScenarioEditor/FlowStep/PromptCheck.h"
#ifdef KELVO_FLOWSTEP_MODULE
#include "Components/ScenarioEditor/FlowStep/ExtDialerState.h"
#include "Components/ScenarioEditor/FlowStep/PlayerState.h"
#endif
#include "Platform/Base/StateRoot.h"
#include "Platform/Com/ClassFactory.h"
#include "Platform/Com/ClassRegistry.h"
#include "Platform/Com/DispatchTable.h"
#include "Platform/Com/Object.h"
#include "Platform/Db/Db.h"
#include "Platform/Registry/Key.h"
#include "Testing/ErrorText.h"
#include "Testing/FakeEventRegistrar.h"
#include "Testing/TempStateRoot.h"
#include "Testing/VirtualClock.h"

#include <gtest/gtest.h>

#include <fstream>

namespace KELvo::FlowStep::Tests {
namespace {

using namespace Platform;
namespace Reg = Platform::Registry;

// Each test makes its own repository: the fixture registers the prompt module, points it at an
// SQLite file under the state directory, and stores two prompts through the public interfaces.
// PromptExists then runs as a caller would use it, while the tests watch the pool through
// EntryCount and the repository through the rows it keeps for its connections. Time moves only
// when Advance is called. The last test puts a fake class in front of the registered module, so
// that a connection can fail on demand. Teardown drops the module's pool, so no test inherits
// connections from the one before.
constexpr char kSettingsKey[] = "Software\\VORQUEN\\Kelvo Communications Suite\\CurrentVersion\\PromptVault";

class PromptCheckTest : public ::testing::Test {
protected:
    // The order matters: the connect string must be built before Register writes it, and the
    // module must be registered before the class can be created. The clock goes in ahead of any
    // check, so the pool's idle time is counted on it from the start.
    void SetUp() override
    {
        std::filesystem::create_directories(Platform::StateDir());
        connectString_ = "sqlite:" + (Platform::StateDir() / "vault.db").string();
        ASSERT_TRUE(Testing::UseEventRegistrar(KELVO_FAKE_EVENT_REGISTRAR));
        Register();
        SetModuleClock(&clock_);
        // Shared prompts: "Hello" in English, "Bonjour" only in French.
        ComPtr<IPromptVault> vault;
        ASSERT_EQ(CoCreateInstance(CLSID_PromptVault, nullptr, CLSCTX_ALL, IID_IPromptVault, vault.PutVoid()), S_OK);
        ComPtr<IMRConnection> c;
        // This connection leaves its own row in the repository, so the tests compare with a
        // starting count and not with zero.
        ASSERT_EQ(vault->Connect(Bstr(u"System"), c.Put()), S_OK) << Testing::ErrorDescription();
        // Both prompts share the service and differ in language, 1033 and 1036, which lets a test
        // ask for a name that exists under the wrong language only.
        for (const auto& [name, language] : {std::pair{u"Hello", 1033}, {u"Bonjour", 1036}}) {
            ComPtr<IMRItem> item;
            ASSERT_EQ(c->OpenItem(25, Bstr(u"Voice"), Bstr(name), language, Bstr(), item.Put()), S_OK);
            Bstr file;
            ASSERT_EQ(item->get_FileName(&file), S_OK);
            // The temporary stream closes at the end of the statement, so the audio file is
            // complete before Commit runs.
            std::ofstream(file.Utf8()) << "audio";
        }
        ASSERT_EQ(c->Commit(VARIANT_FALSE), S_OK);
    }
    void TearDown() override
    {
        // The pool goes first, while the clock it ran on is still installed. The module holds a
        // bare pointer to clock_, which dies with the fixture, so that pointer must be cleared as
        // well.
        SetPromptVaultConnectionPool(nullptr);
        SetModuleClock(nullptr);
    }

    // Also called in the middle of a test, after the module was unregistered, so it sets both the
    // registration and the connect string again. A failed ASSERT leaves this helper only; the
    // calling test goes on.
    void Register()
    {
        ASSERT_EQ(RegisterModule(KELVO_PROMPT_VAULT_MODULE), S_OK);
        Reg::Key key;
        ASSERT_EQ(Reg::Key::Root(Reg::RootKey::LocalMachine).Open(kSettingsKey, key), 0);
        ASSERT_EQ(key.SetString("ConnectString", connectString_), 0);
    }
    // The repository connections opened so far, and those still open.
    std::pair<std::int64_t, std::int64_t> Connections()
    {
        Platform::Db::Connection db(connectString_);
        // COUNT(*) takes in closed connections too, so it only grows, while the sum falls as
        // connections close. Comparing the two tells a reused connection from one that was closed
        // and opened again.
        const auto rs = db.Query("SELECT COUNT(*), SUM(IsOpen) FROM MR_Connections");
        return {rs[0][0].AsInt64(), rs[0][1].AsInt64()};
    }
    // Moves the clock and lets the purge that fell due run.
    void Advance(int ms)
    {
        clock_.advance(std::chrono::milliseconds(ms));
        // The purge runs on the timer queue, so a count taken without this wait could still see
        // the old entry.
        ASSERT_TRUE(ModuleTimerQueue().WaitIdle());
    }

    Testing::TempStateRoot root_;
    std::string connectString_;
    Testing::VirtualClock clock_;
};

TEST_F(PromptCheckTest, ChecksShareOneConnectionUntilItHasBeenIdle)
{
    const auto [opened, open] = Connections();
    EXPECT_TRUE(PromptExists(Bstr(), Bstr(u"Voice"), Bstr(u"Hello")));
    // Half a second is less than the idle limit, so the entry made by the first check must still
    // serve the next three.
    Advance(500);
    EXPECT_TRUE(PromptExists(Bstr(u""), Bstr(u"Voice"), Bstr(u"Hello"))) << "the empty name is this machine too";
    EXPECT_FALSE(PromptExists(Bstr(), Bstr(u"Voice"), Bstr(u"Bonjour"))) << "only in another language";
    EXPECT_FALSE(PromptExists(Bstr(), Bstr(u"Voice"), Bstr(u"Missing")));
    EXPECT_EQ(Connections().first, opened + 1) << "one connection for all four checks";
    EXPECT_EQ(PromptVaultConnectionPool()->EntryCount(), 1u);
    // The last use was at 500 ms and the clock now reaches 2500 ms, well past one idle second.
    Advance(2000);
    EXPECT_EQ(PromptVaultConnectionPool()->EntryCount(), 0u) << "closed after a second idle";
    EXPECT_EQ(Connections().second, open);
    EXPECT_TRUE(PromptExists(Bstr(), Bstr(u"Voice"), Bstr(u"Hello")));
    EXPECT_EQ(Connections().first, opened + 2) << "a new one after two idle seconds";
}

#ifdef KELVO_FLOWSTEP_MODULE
// The Prompt action validates against the same repository: a prompt there passes, a prompt
// missing from it gives the action's text.
TEST_F(PromptCheckTest, ThePromptActionValidatesAgainstTheRepository)
{
    auto state = CAAPlayer::Make();
    state->service = Bstr(u"Voice");
    Bstr text;
    // Both passes write to the same text variable, so the null expected for "Hello" shows that a
    // passing check leaves no message.
    for (const auto& [item, hr, expected] :
         {std::tuple{u"Hello", S_OK, Bstr()},
          std::tuple{u"Missing", S_FALSE, Bstr(u"Configured prompt does not exist! (Prompt id is Missing).")}}) {
        state->prompt = Bstr(item);
        EXPECT_EQ(state->Validate(-1, &text), hr);
        EXPECT_EQ(text, expected);
    }
}

// The extension dialer in the older form: with its service set, a missing prompt's message
// wins over "Prompt is not specified.".
TEST_F(PromptCheckTest, TheExtensionDialerNamesAMissingPromptFirst)
{
    auto dialer = CAAExtDialer::Make();
    dialer->serviceName = Bstr(u"Voice");
    // Two things are wrong at this point: the error prompt does not exist and the main prompt is
    // empty. Repairing them one at a time shows which message comes first.
    dialer->errorPrompt = Bstr(u"Missing");
    Bstr text;
    EXPECT_EQ(dialer->Validate(-1, &text), S_FALSE);
    EXPECT_EQ(text, Bstr(u"Configured prompt does not exist! (Prompt id is Missing)."));
    dialer->errorPrompt = Bstr(u"Hello");
    EXPECT_EQ(dialer->Validate(-1, &text), S_FALSE);
    EXPECT_EQ(text, Bstr(u"Prompt is not specified."));
    dialer->prompt = Bstr(u"Hello");
    EXPECT_EQ(dialer->Validate(-1, &text), S_OK);
}
#endif

TEST_F(PromptCheckTest, AFailedCreationLeavesNoEntry)
{
    // With the class no longer registered, the check has to throw and not answer false, which
    // would look like a missing prompt.
    ASSERT_EQ(UnregisterModule(KELVO_PROMPT_VAULT_MODULE), S_OK);
    try {
        PromptExists(Bstr(), Bstr(u"Voice"), Bstr(u"Hello"));
        ADD_FAILURE() << "no repository, yet a check answered";
    } catch (const ComError& e) {
        EXPECT_TRUE(FAILED(e.Error()));
    }
    // The pool itself outlives the failure; just the entry for the connection that could not be
    // made is gone.
    EXPECT_EQ(PromptVaultConnectionPool()->EntryCount(), 0u);
    Register();
    EXPECT_TRUE(PromptExists(Bstr(), Bstr(u"Voice"), Bstr(u"Hello"))) << "the next check creates it again";
}

TEST_F(PromptCheckTest, ThePoolGoesClosingOnlyWhatIsNotInUse)
{
    const auto [opened, open] = Connections();
    auto pool = CPromptVaultConnectionPool::Create();
    {
        // The inner scope ends the reference, which hands the connection back to the pool while
        // the pool still exists.
        CPromptVaultConnectionRef idle(pool);
        ASSERT_NE(idle.Get(Bstr()), nullptr);
    }
    EXPECT_EQ(Connections().second, open + 1) << "kept for a second after its use";
    pool.reset();
    EXPECT_EQ(Connections().second, open) << "an unused connection closes with the pool";

    pool = CPromptVaultConnectionPool::Create();
    CPromptVaultConnectionRef held(pool);
    // A borrowed pointer: held owns the connection, so it must not be used after held.Reset()
    // below.
    IMRConnection* connection = held.Get(Bstr());
    ASSERT_NE(connection, nullptr);
    EXPECT_EQ(held.Get(Bstr()), connection) << "the same server: the same connection";
    pool.reset();
    std::int32_t language = 0;
    EXPECT_EQ(connection->get_DefaultLanguage(&language), S_OK) << "still held";
    EXPECT_EQ(Connections().second, open + 1);
    held.Reset();
    EXPECT_EQ(Connections().second, open) << "given back to a pool that is gone: closed";
    // Two pools, one connection each; the second Get on held added none.
    EXPECT_EQ(Connections().first, opened + 2);
}

// A repository whose connections answer every open as a lost channel until told otherwise,
// standing in for one reached in another process that went away.
struct LostChannelScript {
    int connects = 0;
    int lostConnections = 1; // the first this many connections are lost
};

// Answers just the two calls that have a body here; the rest return E_NOTIMPL. Whether it is lost
// is fixed when it is made, so a retry can succeed only on another connection.
class CFakeConnection final
    : public ComObject<CFakeConnection, DispatchImpl<IMRConnection>, Via<IDispatch, DispatchImpl<IMRConnection>>> {
public:
    explicit CFakeConnection(bool lost) : lost_(lost) {}
    HRESULT Commit(VARIANT_BOOL) override { return E_NOTIMPL; }
    HRESULT Rollback(VARIANT_BOOL) override { return E_NOTIMPL; }
    HRESULT get_DefaultLanguage(std::int32_t* language) override
    {
        *language = 1033;
        return S_OK;
    }
    HRESULT put_DefaultLanguage(std::int32_t) override { return E_NOTIMPL; }
    // The item stays null even on success. The test still expects the prompt to be found, so the
    // result code alone decides.
    HRESULT OpenItem(std::int32_t, const Bstr&, const Bstr&, std::int32_t, const Bstr&, IMRItem** item) override
    {
        *item = nullptr;
        return lost_ ? RPC_E_DISCONNECTED : S_OK;
    }
    HRESULT DeleteItem(const Bstr&, const Bstr&, std::int32_t, VARIANT_BOOL) override { return E_NOTIMPL; }
    HRESULT EnumerateItems(const Bstr&, const Bstr&, std::int32_t, IEnumMRItem**) override { return E_NOTIMPL; }
    HRESULT get_Items(const Bstr&, const Bstr&, std::int32_t, IMRItems**) override { return E_NOTIMPL; }
    HRESULT get_Owner(Bstr*) override { return E_NOTIMPL; }
    HRESULT get_IsValid(VARIANT_BOOL*) override { return E_NOTIMPL; }

private:
    bool lost_;
};

// Global because the class factory creates the vault without arguments; a test sets it before its
// first check.
LostChannelScript g_script;

class CFakeVault final
    : public ComObject<CFakeVault, DispatchImpl<IPromptVault>, Via<IDispatch, DispatchImpl<IPromptVault>>> {
public:
    HRESULT Connect(const Bstr&, IMRConnection** connection) override
    {
        // The old count is compared: with lostConnections at 1, the first connect gives 0 < 1 and
        // is lost, the second gives 1 < 1 and works.
        const bool lost = g_script.connects++ < g_script.lostConnections;
        *connection = CFakeConnection::Make(lost).Detach();
        return S_OK;
    }
    HRESULT get_DefaultLanguage(const Bstr&, std::int32_t*) override { return E_NOTIMPL; }
    HRESULT put_DefaultLanguage(const Bstr&, std::int32_t) override { return E_NOTIMPL; }
    HRESULT get_Users(const Bstr&, IMRUsers**) override { return E_NOTIMPL; }
    HRESULT get_Services(IMRServices**) override { return E_NOTIMPL; }
    HRESULT SetServiceProperties(const Bstr&, std::int32_t, const Bstr&, const Bstr&) override { return E_NOTIMPL; }
    HRESULT get_UserFolder(const Bstr&, Bstr*) override { return E_NOTIMPL; }
    HRESULT CreateStreamOnFile(const Bstr&, std::uint32_t, IStream**) override { return E_NOTIMPL; }
};

TEST_F(PromptCheckTest, AConnectionReportingALostChannelIsDroppedAndTheCheckRunsOnceMore)
{
    DWORD cookie = 0;
    // A class object registered in the process is found before the registered module, so the check
    // gets the fake without any change to the registry.
    ASSERT_EQ(CoRegisterClassObject(CLSID_PromptVault, MakeClassFactory(CreatorOf<CFakeVault>, FactoryKind::Normal).Get(),
                                    CLSCTX_ALL, REGCLS_MULTIPLEUSE, &cookie),
              S_OK);
    g_script = {};
    EXPECT_TRUE(PromptExists(Bstr(), Bstr(u"Voice"), Bstr(u"Hello")));
    EXPECT_EQ(g_script.connects, 2) << "the lost one, then a new one";
    EXPECT_EQ(PromptVaultConnectionPool()->EntryCount(), 1u);
    // Lost twice in a row: the second answer stands, as a missing prompt.
    SetPromptVaultConnectionPool(nullptr);
    // The pool was emptied just above, or the working fake would be reused and nothing would
    // connect. Now both attempts are lost, 0 < 2 and 1 < 2, and the count of 2 shows there is no
    // third.
    g_script = {0, 2};
    EXPECT_FALSE(PromptExists(Bstr(), Bstr(u"Voice"), Bstr(u"Hello")));
    EXPECT_EQ(g_script.connects, 2);
    SetPromptVaultConnectionPool(nullptr);
    // Revoked so that later tests in this process reach the real repository again.
    CoRevokeClassObject(cookie);
}

} // namespace
} // namespace KELvo::FlowStep::Tests
