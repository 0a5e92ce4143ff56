// The store's database shared with other processes, and a database connection whose
// server session is ended from outside.
#include "Components/PromptVault/tests/VaultFixture.h"
#include "Testing/ChildProcess.h"

namespace KELvo::PromptVault::Tests {
namespace {

// Being a class of its own gives these cases their own suite name, which the instantiation below
// needs.
class VaultProcessesTest : public VaultTest {};

TEST_P(VaultProcessesTest, AnotherProcessesNewManagerLeavesOurOpenConnectionAlone)
{
    ComPtr<IMRConnection> c = Connect(u"alice");
    ComPtr<IMRItem> item;
    // Opened for writing but not yet committed, so the row is still pending when the second
    // manager starts its cleanup.
    ASSERT_EQ(c->OpenItem(25, Bstr(u"Voice"), Bstr(u"Draft"), 1033, Bstr(), item.Put()), S_OK);
    WriteText(FileOf(item.Get()), "draft");

    // The second process makes a manager of its own, whose database connection clears the
    // connections of processes that are gone.
    Testing::ChildProcess child([](int) {
        // MakeManager is static and so needs no fixture object, which lets the lambda capture
        // nothing and build a manager apart from manager_.
        ComPtr<IPromptVault> manager = MakeManager();
        ComPtr<IMRConnection> other;
        if (!manager || manager->Connect(Bstr(u"bob"), other.Put()) != S_OK) return 1;
        ComPtr<IMRItem> none;
        // The returned number is what Join gives back: 1 means no manager or no connection, 2
        // means bob's open gave something other than MR_E_NOT_EXISTS.
        return other->OpenItem(0, Bstr(u"Voice"), Bstr(u"Draft"), 1033, Bstr(), none.Put()) == MR_E_NOT_EXISTS ? 0 : 2;
    });
    ASSERT_EQ(child.Join(), 0);

    // Had the child's cleanup taken alice's connection for a dead one, this commit would have
    // nothing left to commit.
    ASSERT_EQ(c->Commit(VARIANT_FALSE), S_OK) << Testing::ErrorDescription();
    ComPtr<IMRItem> committed;
    ASSERT_EQ(Connect(u"alice")->OpenItem(0, Bstr(u"Voice"), Bstr(u"Draft"), 1033, Bstr(), committed.Put()), S_OK);
    EXPECT_EQ(ReadText(FileOf(committed.Get())), "draft");
}

KELVO_VAULT_ON_BOTH_BACKENDS(VaultProcessesTest);

// Only a server has sessions that can end under a client.
class VaultLostSessionTest : public VaultTest {};

TEST_P(VaultLostSessionTest, AConnectionWhoseSessionEndedIsReplacedAtTheFirstUseAfterFiveSeconds)
{
    Seed(u"alice", u"Voice", u"Mine", 1033, "mine");
    ComPtr<IMRConnection> c = Connect(u"alice");
    ComPtr<IMRItem> item;
    ASSERT_EQ(c->OpenItem(0, Bstr(u"Voice"), Bstr(u"Mine"), 1033, Bstr(), item.Put()), S_OK);
    {
        Platform::Db::Connection admin(connectString_);
        // Ends the other sessions on this test's database. The admin session leaves itself out, or
        // the query would cut its own connection.
        admin.Query("SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE datname = current_database() "
                    "AND pid <> pg_backend_pid()");
    }
    EXPECT_EQ(c->OpenItem(0, Bstr(u"Voice"), Bstr(u"Mine"), 1033, Bstr(), item.Put()), E_FAIL);
    // The clock is virtual, so the case does not sleep: 4000 ms is still inside the five seconds,
    // and the further 1001 ms make 5001, just past them.
    clock_.advance(std::chrono::milliseconds(4000));
    EXPECT_EQ(c->OpenItem(0, Bstr(u"Voice"), Bstr(u"Mine"), 1033, Bstr(), item.Put()), E_FAIL)
        << "checked at most once in 5 s";
    EXPECT_TRUE(Events().empty());
    clock_.advance(std::chrono::milliseconds(1001));
    ASSERT_EQ(c->OpenItem(0, Bstr(u"Voice"), Bstr(u"Mine"), 1033, Bstr(), item.Put()), S_OK)
        << Testing::ErrorDescription();
    const std::vector<std::string> events = Events();
    ASSERT_EQ(events.size(), 1u);
    // Events() writes the id as eight hex digits and then a space before the first insert, hence
    // nine characters.
    EXPECT_EQ(events[0].substr(0, 9), "80040628 ");
    const auto entries = events_->Entries();
    EXPECT_EQ(entries.back().type, Platform::EventLog::EventType::Warning);
    EXPECT_NE(entries.back().text.find("SQL connection has been dropped due to SQL errors.\r\nError description:"),
              std::string::npos)
        << entries.back().text;
    // Uses the same c as before the session ended, so the replaced database connection must still
    // know it.
    ASSERT_EQ(c->Commit(VARIANT_FALSE), S_OK) << "the connection number stayed open on the database";
}

INSTANTIATE_TEST_SUITE_P(Backends, VaultLostSessionTest, ::testing::Values(Backend::Postgresql), BackendName);

} // namespace
} // namespace KELvo::PromptVault::Tests
