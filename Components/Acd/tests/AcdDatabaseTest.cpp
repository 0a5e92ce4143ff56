// The distributor's database: its procedures and statements, the gate, errors and
// reconnection, and the session numbers, on SQLite and on the run's PostgreSQL cluster.
#include "AcdDbFixture.h"

#include "Components/Acd/QueueEngine/SqlOperationQueue.h"
#include "Components/Common/Module/ModuleClock.h"
#include "Platform/Db/Schema.h"
#include "Testing/VirtualClock.h"
#include "Testing/Wait.h"

#include <atomic>
#include <functional>
#include <map>
#include <regex>
#include <thread>

namespace KELvo::Acd {
// The upgrade test cuts this script at the text "-- version 3" to get the older schema. If that
// marker left the script, find would give npos and substr would return the whole of it, so the
// test would no longer start from version 2.
extern const char kQueueEngineSchemaSql[];
}

namespace KELvo::Acd::Tests {
namespace {

namespace Db = Platform::Db;
namespace P = Procedures;

// The literals are above the largest signed 32-bit value and so unsigned; the cast gives them the
// signed type that the raised codes are compared in.
constexpr HRESULT kObjectExists = static_cast<HRESULT>(0x80050904);
constexpr HRESULT kObjectNotFound = static_cast<HRESULT>(0x80050905);
constexpr HRESULT kCommandFailed = static_cast<HRESULT>(0x8005090C);

class AcdDatabaseTest : public AcdDbTest {};
KELVO_ACD_ON_BOTH_BACKENDS(AcdDatabaseTest);

// Runs a procedure body as the database object runs it.
template <class F>
auto Proc(CACDDatabase& db, F&& body)
{
    // A void result cannot be held in a variable, so bodies that give nothing take this branch.
    // The choice is made at compile time, and the other branch is not even instantiated for them.
    if constexpr (std::is_void_v<std::invoke_result_t<F&, Db::Connection&>>) {
        db.Gated("procedure", [&](Db::Connection& c) { P::RunAcdProcedure(c, body); });
    } else {
        // The result leaves the gate through this captured variable and is returned after Gated
        // has ended. Its type therefore has to be default constructible and assignable. If the
        // body throws, the exception passes through and nothing is returned.
        std::invoke_result_t<F&, Db::Connection&> result{};
        db.Gated("procedure", [&](Db::Connection& c) { result = P::RunAcdProcedure(c, body); });
        return result;
    }
}

TEST_P(AcdDatabaseTest, EachProcedureAndStatementKeepsItsContract)
{
    // The cases share this one database and run in the order listed, so each uses queue
    // identifiers and login names of its own. The event case expects exactly one row in
    // ACD_Events; a case put before it must not write events.
    CACDDatabase db;
    // A second connection, apart from the one inside db, so the checks read what the procedures
    // really left in the tables and not what they returned.
    Db::Connection look = Look();
    struct Case {
        const char* name;
        std::function<void()> run;
    };
    // The lambdas hold references to db and look, which is sound because they run before this
    // function returns. An ASSERT that fails inside one leaves that lambda only; the loop below
    // still runs the cases after it.
    const Case cases[] = {
        {"ACD_AddQueue with an empty identifier makes a GUID; a given one is kept; one in use is refused",
         [&] {
             const Db::Row made = db.AddQueue("Sales", "");
             // The pattern accepts upper-case hexadecimal digits and dashes, 36 in all between
             // braces. It does not check where the dashes stand.
             EXPECT_TRUE(std::regex_match(made["QueueID"].AsText(), std::regex(R"(\{[0-9A-F-]{36}\})")));
             EXPECT_EQ(made["Prioritizer"].AsText(), P::kDefaultPrioritizer);
             const Db::Row given = db.AddQueue("Support", "{11111111-2222-3333-4444-555555555555}");
             EXPECT_EQ(given["QueueID"].AsText(), "{11111111-2222-3333-4444-555555555555}");
             // Queue numbers are handed out one after another, whether the identifier was made or
             // given. No other queue may be added between the two calls, or the difference is no
             // longer 1.
             EXPECT_EQ(given["QueueNumber"].AsInt32(), made["QueueNumber"].AsInt32() + 1);
             // The display name is new here, so it is the identifier alone that causes the
             // refusal.
             EXPECT_EQ(Raised([&] { db.AddQueue("Again", "{11111111-2222-3333-4444-555555555555}"); }).first,
                       kObjectExists);
         }},
        {"reading a queue gives its owner; a missing or deleted one is 0x80050905",
         [&] {
             db.AddQueue("Personal", "{00000000-0000-0000-0000-0000000000A1}");
             // The queue has to be there first in this case: the agent is created with its
             // identifier as the personal queue, and ReadQueue then finds the owner through that
             // link and reports the login name.
             const auto agent = Proc(db, [](Db::Connection& c) {
                 return P::CreateAgent(c, "ann", "Ann", "{00000000-0000-0000-0000-0000000000A1}");
             });
             ASSERT_FALSE(agent.Empty());
             EXPECT_EQ(db.ReadQueue("{00000000-0000-0000-0000-0000000000A1}")["OwnerAgent"].AsText(), "ann");
             const auto missing = Raised([&] { db.ReadQueue("{00000000-0000-0000-0000-0000000000FF}"); });
             // The description is compared together with the code, character for character, so a
             // changed wording fails here as well.
             EXPECT_EQ(missing, std::make_pair(kObjectNotFound, std::string("Assertion failed - !rst->adoEOF")));
             Proc(db, [](Db::Connection& c) { P::RemoveQueue(c, "{00000000-0000-0000-0000-0000000000A1}", 45000.5); });
             EXPECT_EQ(Raised([&] { db.ReadQueue("{00000000-0000-0000-0000-0000000000A1}"); }).first, kObjectNotFound);
             // The owner no longer names the deleted queue.
             EXPECT_TRUE(look.Query("SELECT PersonalQueueID FROM ACD_Agent WHERE LoginName = 'ann'")[0][0].IsNull());
         }},
        {"renaming a queue: every failure is 0x80050904",
         [&] {
             db.AddQueue("Old", "{00000000-0000-0000-0000-0000000000B1}");
             db.RenameQueue("{00000000-0000-0000-0000-0000000000B1}", "New");
             EXPECT_EQ(db.ReadQueue("{00000000-0000-0000-0000-0000000000B1}")["DisplayName"].AsText(), "New");
             // This queue was not added, yet the code is the one for an existing object and not
             // the kObjectNotFound that ReadQueue raises for a missing queue. Callers cannot tell
             // the reasons for a failed rename apart by the code.
             EXPECT_EQ(Raised([&] { db.RenameQueue("{00000000-0000-0000-0000-0000000000B2}", "X"); }).first,
                       kObjectExists);
         }},
        {"agents: a login name in use gives no row; membership adds once and removes",
         [&] {
             const auto bob = Proc(db, [](Db::Connection& c) { return P::CreateAgent(c, "bob", "Bob", ""); });
             ASSERT_FALSE(bob.Empty());
             // An agent created with an empty queue identifier gets NULL in the column, not an
             // empty text.
             EXPECT_TRUE(bob[0]["PersonalQueueID"].IsNull());
             // A login name in use is not an error here: no exception is raised and the recordset
             // is simply empty, so a caller has to test Empty() before it reads row 0.
             EXPECT_TRUE(Proc(db, [](Db::Connection& c) { return P::CreateAgent(c, "bob", "B", ""); }).Empty());
             const std::int32_t n = bob[0]["AgentNumber"].AsInt32();
             db.AddQueue("Members", "{00000000-0000-0000-0000-0000000000C1}");
             // The same membership is added twice. The second call neither raises nor adds a row,
             // which the size of 1 below shows.
             for (int i = 0; i < 2; ++i)
                 Proc(db, [&](Db::Connection& c) { P::AddAgent(c, n, "{00000000-0000-0000-0000-0000000000C1}"); });
             auto members = Proc(db, [](Db::Connection& c) {
                 return P::SelectQueueAgents(c, "{00000000-0000-0000-0000-0000000000C1}");
             });
             ASSERT_EQ(members.Size(), 1u);
             EXPECT_EQ(members[0]["LoginName"].AsText(), "bob");
             Proc(db, [&](Db::Connection& c) { P::RemoveAgent(c, n, "{00000000-0000-0000-0000-0000000000C1}"); });
             EXPECT_TRUE(Proc(db, [](Db::Connection& c) {
                             return P::SelectQueueAgents(c, "{00000000-0000-0000-0000-0000000000C1}");
                         }).Empty());
             Proc(db, [&](Db::Connection& c) { P::SetAgentDisplayName(c, n, "Robert"); });
             Proc(db, [&](Db::Connection& c) { P::DeleteAgent(c, n); });
             // Looked up by login name in the table itself: deleting takes the row away instead of
             // marking it.
             EXPECT_TRUE(look.Query("SELECT 1 FROM ACD_Agent WHERE LoginName = 'bob'").Empty());
         }},
        {"ACD_GetWorkstation adds a missing workstation and gives its row",
         [&] {
             auto ws = Proc(db, [](Db::Connection& c) { return P::GetWorkstation(c, "desk-1"); });
             ASSERT_EQ(ws.Size(), 1u);
             EXPECT_EQ(ws[0]["Name"].AsText(), "desk-1");
             // The second call finds the row that the first one added. One row again means that
             // asking twice does not create a duplicate.
             EXPECT_EQ(Proc(db, [](Db::Connection& c) { return P::GetWorkstation(c, "desk-1"); }).Size(), 1u);
         }},
        {"state registration: kind bits, names without regard to case, display names replaced",
         [&] {
             const std::int32_t logoff =
                 Proc(db, [](Db::Connection& c) { return P::RegisterState(c, P::StateTable::Agent, "Logoff", ""); });
             // The number is a bit for the kind of state plus a count that starts at 1. For agents
             // the bit is 0x20000000, so Logoff gets 0x20000001 and Logon, the second, 0x20000002.
             // Customer and agent sessions use 0x40000000 and 0x10000000 and count for themselves,
             // which is why both Unknown states below end in 1.
             EXPECT_EQ(logoff, 0x20000001);
             const std::int32_t logon =
                 Proc(db, [](Db::Connection& c) { return P::RegisterState(c, P::StateTable::Agent, "Logon", ""); });
             EXPECT_EQ(logon, 0x20000002);
             // LOGON matches the Logon registered above, so its number comes back and no third one
             // is used up. The display name given this time replaces the empty one.
             EXPECT_EQ(Proc(db, [](Db::Connection& c) {
                           return P::RegisterState(c, P::StateTable::Agent, "LOGON", "Logged on");
                       }),
                       logon);
             EXPECT_EQ(look.Query("SELECT DisplayName FROM ACD_AgentStateID WHERE StateID = ?", {logon})[0][0].AsText(),
                       "Logged on");
             EXPECT_EQ(Proc(db, [](Db::Connection& c) {
                           return P::RegisterState(c, P::StateTable::CustomerSession, "Unknown", "");
                       }),
                       0x40000001);
             EXPECT_EQ(Proc(db, [](Db::Connection& c) {
                           return P::RegisterState(c, P::StateTable::AgentSession, "Unknown", "");
                       }),
                       0x10000001);
         }},
        {"ACD_AddEvent stores NULL for numbers that are 0",
         [&] {
             // The values go by position: agent 7, agent session 0, customer session 9, queue 0,
             // then state and time. The two zeros must come back as NULL, the 7 and the 9
             // unchanged.
             Proc(db, [](Db::Connection& c) { P::AddEvent(c, {7, 0, 9, 0, 0x40000002, 46000.25}); });
             const auto rows = look.Query("SELECT AgentNumber, AgentSessionNumber, CustomerSessionNumber, QueueNumber, "
                                          "State, EventTime FROM ACD_Events");
             ASSERT_EQ(rows.Size(), 1u);
             EXPECT_EQ(rows[0][0].AsInt32(), 7);
             EXPECT_TRUE(rows[0][1].IsNull());
             EXPECT_EQ(rows[0][2].AsInt32(), 9);
             EXPECT_TRUE(rows[0][3].IsNull());
             EXPECT_EQ(rows[0][4].AsInt32(), 0x40000002);
             // Exact comparison of doubles works because the times in these tests are whole
             // numbers or have fractions such as .25, .5 and .75, which binary floating point
             // holds without rounding.
             EXPECT_EQ(rows[0][5].AsDouble(), 46000.25);
         }},
        {"sessions: insert, texts, restorable, queue, close, terminate, properties for statistics",
         [&] {
             const std::string props = "<p/>";
             P::AgentSessionRow a;
             a.sessionId = "as-1";
             a.loginName = "nobody";
             a.sessionType = "Voice";
             a.sessionStart = 46000.5;
             a.hostNumber = 1;
             a.sessionNumber = 11;
             // The row keeps only a pointer to the text, so props has to live until the procedure
             // has run.
             a.properties = &props;
             Proc(db, [&](Db::Connection& c) { P::AddAgentSessionEx(c, a); });
             Proc(db, [](Db::Connection& c) { P::SetAgentSessionAddress(c, 11, "sip:1@x"); });
             // A null pointer clears the stored properties. The row itself stays, so the read
             // below gives one row with a NULL in it, whereas an unknown session number, such as
             // 99 at the end of this case, gives no row at all.
             Proc(db, [](Db::Connection& c) { P::SetAgentSessionProperties(c, 11, nullptr); });
             Proc(db, [](Db::Connection& c) { P::SetRestorableAgentSession(c, 11, true); });
             auto got = Proc(db, [](Db::Connection& c) { return P::GetAgentSessionProperties(c, 11); });
             ASSERT_EQ(got.Size(), 1u);
             EXPECT_TRUE(got[0][0].IsNull());
             EXPECT_EQ(look.Query("SELECT COUNT(*) FROM ACD_AgentSessionsForRestore")[0][0].AsInt64(), 1);
             // Closing is enough to take the session out of ACD_AgentSessionsForRestore; nothing
             // here sets its restorable flag back first.
             Proc(db, [](Db::Connection& c) { P::CloseAgentSession(c, 11, 46000.75); });
             EXPECT_EQ(look.Query("SELECT COUNT(*) FROM ACD_AgentSessionsForRestore")[0][0].AsInt64(), 0);

             P::CustomerSessionRow s;
             s.sessionId = "cs-1";
             s.customerId = "c";
             s.sessionType = "Voice";
             s.sessionStart = 46000.5;
             s.restorable = true;
             // Neither this queue nor the one set later was added in this test: a session takes a
             // queue identifier without a matching queue having to exist.
             s.queueId = "{00000000-0000-0000-0000-0000000000D1}";
             s.sessionNumber = 21;
             Proc(db, [&](Db::Connection& c) { P::AddCustomerSessionEx(c, s); });
             Proc(db, [](Db::Connection& c) { P::SetCustomerSessionAddress(c, 21, "tel:2"); });
             Proc(db, [&](Db::Connection& c) { P::SetCustomerSessionProperties(c, 21, &props); });
             Proc(db, [](Db::Connection& c) { P::SetQueueId(c, 21, "{00000000-0000-0000-0000-0000000000D2}"); });
             EXPECT_EQ(Proc(db, [](Db::Connection& c) { return P::GetCustomerSessionProperties(c, 21); })[0][0].AsText(),
                       props);
             EXPECT_EQ(look.Query("SELECT QueueID FROM ACD_CustomerSessionsForRestore WHERE SessionNumber = 21")[0][0]
                           .AsText(),
                       "{00000000-0000-0000-0000-0000000000D2}");
             // Terminating does two things to the row: it writes the end time and turns the
             // restorable flag, set to true at the insert, into 0.
             Proc(db, [](Db::Connection& c) { P::TerminateRequest(c, 21, 46001.0); });
             const auto row = look.Query("SELECT SessionEnd, Restorable FROM ACD_CustomerSession WHERE SessionNumber = 21");
             EXPECT_EQ(row[0][0].AsDouble(), 46001.0);
             EXPECT_EQ(row[0][1].AsInt32(), 0);
             EXPECT_TRUE(Proc(db, [](Db::Connection& c) { return P::GetCustomerSessionProperties(c, 99); }).Empty());
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.run();
    }
}

// The module's clock of a case, for the connection's check of its errors.
struct CaseModuleClock {
    Testing::VirtualClock clock;
    // The module keeps a bare pointer to the clock, so it has to be taken back before the clock
    // dies. Tests declare this object ahead of the database, which is then destroyed first, while
    // the clock is still in place.
    CaseModuleClock() { SetModuleClock(&clock); }
    ~CaseModuleClock() { SetModuleClock(nullptr); }
};

TEST_P(AcdDatabaseTest, AFailingStatementIs0x8005090CWithItsTextAndTheConnectionServesTheNext)
{
    CaseModuleClock clock; // no check of the connection comes due meanwhile
    CACDDatabase db;
    const std::string bad = "SELECT Nothing FROM ACD_Missing";
    // The same text is run as the query and handed to Gated, and the description has to quote it
    // after "Command SQL: ".
    const auto [hr, description] = Raised([&] { db.Gated(bad, [&](Db::Connection& c) { c.Query(bad); }); });
    EXPECT_EQ(hr, kCommandFailed);
    EXPECT_NE(description.find("Command SQL: SELECT Nothing FROM ACD_Missing."), std::string::npos) << description;
    // Comparing the call with itself proves little about the number; what counts is that it can
    // still be made after the failure without raising, and on the same connection, as the next
    // check shows.
    EXPECT_EQ(db.GetHostNumber(), db.GetHostNumber());
    EXPECT_EQ(db.ConnectionsOpened(), 1);
}

// The connection's errors are looked at when it is used more than 5 s after the last look:
// a connection that kept an error of any statement is dropped then (warning 0x8005090F with
// the error's text) and the use gets a new one (0x4005090E again); a clean one stays.
TEST_P(AcdDatabaseTest, AConnectionThatKeptAnErrorIsReplacedAtTheFirstUseFiveSecondsOn)
{
    CaseModuleClock time;
    CACDDatabase db;
    auto use = [&] { db.Gated("SELECT 1", [](Db::Connection& c) { c.Query("SELECT 1"); }); };
    use();
    ASSERT_EQ(db.ConnectionsOpened(), 1);
    // The clock moves only when told to. This use, at 6 s, is the first to look for errors after
    // the interval and finds none; the following steps count from it.
    time.clock.advance(std::chrono::milliseconds(6000));
    use();
    EXPECT_EQ(db.ConnectionsOpened(), 1) << "no error: the connection stays";

    const std::string bad = "SELECT Nothing FROM ACD_Missing";
    // The statement fails at 6 s, at the same moment as the last look, so no look is due and the
    // error stays unnoticed on the connection for now.
    const auto [hr, description] = Raised([&] { db.Gated(bad, [&](Db::Connection& c) { c.Query(bad); }); });
    EXPECT_EQ(hr, kCommandFailed);
    use(); // a statement that works does not clear the error
    time.clock.advance(std::chrono::milliseconds(3000));
    use();
    EXPECT_EQ(db.ConnectionsOpened(), 1) << "3 s after the last look";
    EXPECT_TRUE(EventsWithId(0x8005090F).empty());
    // The clock is now at 12.001 s, 6.001 s after the last look. The use at 9 s must not have
    // restarted the interval: counted from there only 3.001 s would have passed and the connection
    // would stay.
    time.clock.advance(std::chrono::milliseconds(3001));
    use();
    EXPECT_EQ(db.ConnectionsOpened(), 2) << "replaced";
    const auto dropped = EventsWithId(0x8005090F);
    ASSERT_EQ(dropped.size(), 1u);
    ASSERT_EQ(dropped[0].inserts.size(), 1u);
    // Searching for an empty text succeeds in any string, so without this check the comparison on
    // the next line could pass with nothing reported.
    EXPECT_FALSE(dropped[0].inserts[0].empty());
    EXPECT_NE(description.find(dropped[0].inserts[0]), std::string::npos) << "the statement's error: " << description;
    // One report for the first connection and one for its replacement.
    EXPECT_EQ(EventsWithId(0x4005090E).size(), 2u);
    time.clock.advance(std::chrono::milliseconds(6000));
    use();
    EXPECT_EQ(db.ConnectionsOpened(), 2) << "the new one has no error";
}

TEST_P(AcdDatabaseTest, TheConnectionIsReportedWithoutTheConnectString)
{
    {
        // The block ends the database object before the events are read, so the single report
        // covers its whole life, its destruction included.
        CACDDatabase db;
        db.GetHostNumber();
    }
    const auto reports = EventsWithId(0x4005090E);
    ASSERT_EQ(reports.size(), 1u);
    ASSERT_EQ(reports[0].inserts.size(), 1u);
    const std::string& text = reports[0].inserts[0];
    EXPECT_NE(text.find(GetParam() == Backend::Sqlite ? "Backend = SQLite" : "Backend = PostgreSQL"), std::string::npos);
    // A connect string can contain a password, so the report may name the backend but must not
    // repeat the string.
    EXPECT_EQ(text.find(connectString_), std::string::npos) << text;
    EXPECT_EQ(reports[0].category, 3);
}

TEST_P(AcdDatabaseTest, AMissingConnectStringIsTheSystemErrorAndTheNextCallTriesAgain)
{
    namespace Reg = Platform::Registry;
    Reg::Key key;
    ASSERT_EQ(Reg::Key::Root(Reg::RootKey::LocalMachine).Open(kAcdSettingsKeyPath, key), 0);
    ASSERT_EQ(key.DeleteValue("ConnectString"), 0);
    CACDDatabase db;
    // 0x80070002 is the Windows error 2, file not found, as an HRESULT. The constructor above did
    // not raise although the value was already gone; the error comes with the first call that
    // needs the connection.
    EXPECT_EQ(Raised([&] { db.GetHostNumber(); }).first, static_cast<HRESULT>(0x80070002));
    SetConnectString(connectString_);
    // The same object is used again: the earlier failure is not remembered, and the connect string
    // is read anew.
    EXPECT_GT(db.GetHostNumber(), 0);
}

TEST_P(AcdDatabaseTest, TwoCommandsRunAtOnce)
{
    CACDDatabase db;
    db.GetHostNumber(); // both threads below then find the schema installed
    // Each command counts itself in and then blocks inside the gate until release opens. With room
    // for only one command the count would stop at 1 and the wait for 2 would fail.
    Testing::Counter inside;
    Testing::Gate release;
    auto command = [&] {
        db.Gated("SELECT 1", [&](Db::Connection& c) {
            c.Query("SELECT 1");
            inside.Add();
            release.Wait();
        });
    };
    std::thread a(command), b(command);
    // EXPECT and not ASSERT: an early return would skip opening the gate and joining, and
    // destroying a thread that is still joinable ends the whole process.
    EXPECT_TRUE(inside.WaitFor(2)); // both hold a unit at the same time
    release.Open();
    a.join();
    b.join();
}

TEST_P(AcdDatabaseTest, ATransactionRunsAloneAndTwoTransactionsNeverHoldOneUnitEach)
{
    CACDDatabase db;
    db.GetHostNumber();
    std::atomic<bool> committed{false};
    std::atomic<bool> commandRanInside{false};
    {
        // A transaction shuts out commands and other transactions alike. If it took its units
        // singly, two transactions could each get one and wait for the other's without end.
        CACDDatabase::CDbTransaction t(db);
        t.Connection().Execute("INSERT INTO ACD_Host (HostNumber, HostName) VALUES (100, 'tx')");
        std::thread command([&] {
            db.Gated("SELECT", [&](Db::Connection& c) {
                // Being here before committed is set means the gate let the command in beside the
                // open transaction. The row count then adds that the command, once admitted, sees
                // the committed row.
                if (!committed) commandRanInside = true;
                EXPECT_EQ(c.Query("SELECT COUNT(*) FROM ACD_Host WHERE HostNumber = 100")[0][0].AsInt64(), 1);
            });
        });
        std::thread second([&] {
            CACDDatabase::CDbTransaction t2(db);
            if (!committed) commandRanInside = true;
            t2.Commit();
        });
        // Both threads have to be waiting at the gate before the commit. Otherwise they might
        // start only afterwards, and the test would pass without having tried anything.
        EXPECT_TRUE(Testing::Eventually([&] { return db.GateWaiters() == 2; }));
        // Set before Commit, because a waiting thread may be admitted while Commit is still
        // returning; set afterwards, the flag could come too late and report a fault that did not
        // happen.
        committed = true;
        t.Commit();
        // The joins stand inside the scope of t, so Commit itself has to free the gate. If only
        // the destructor did so, both threads would wait for it and this line would not return.
        command.join();
        second.join();
    }
    EXPECT_FALSE(commandRanInside);
}

TEST_P(AcdDatabaseTest, SessionNumbersContinueAfterARestartAndOpenNonRestorableSessionsAreEnded)
{
    std::int32_t host = 0;
    {
        CACDDatabase db;
        db.LoadSessionNumbers(46000.0);
        host = db.GetHostNumber();
        // These two numbers are drawn but no row is stored under them, which matters for the
        // numbers expected after the restart.
        EXPECT_EQ(db.NextAgentSessionNumber(), 1);
        EXPECT_EQ(db.NextCustomerSessionNumber(), 1);
        for (const bool restorable : {false, true}) {
            P::CustomerSessionRow s;
            // The first session, not restorable, gets number 2 and the second, restorable, number
            // 3.
            s.sessionNumber = db.NextCustomerSessionNumber();
            s.hostNumber = host;
            s.restorable = restorable;
            Proc(db, [&](Db::Connection& c) { P::AddCustomerSessionEx(c, s); });
        }
    }
    CACDDatabase db;
    db.LoadSessionNumbers(46001.0);
    EXPECT_EQ(db.GetHostNumber(), host);
    // Numbering goes on from the stored rows and not from what was drawn: the highest customer
    // session stored is 3, so 4 follows. No agent session was stored, so that count starts at 1
    // again.
    EXPECT_EQ(db.NextCustomerSessionNumber(), 4);
    EXPECT_EQ(db.NextAgentSessionNumber(), 1);
    Db::Connection look = Look();
    const auto rows = look.Query("SELECT SessionNumber, SessionEnd FROM ACD_CustomerSession ORDER BY SessionNumber");
    ASSERT_EQ(rows.Size(), 2u);
    EXPECT_EQ(rows[0][1].AsDouble(), 46001.0); // not restorable: ended
    EXPECT_TRUE(rows[1][1].IsNull());          // restorable: stays open
}

TEST_P(AcdDatabaseTest, PersistedRequestsAreReadHighestFirstCountedAndClearedWithOneEndedRowEach)
{
    CACDDatabase db;
    const std::string q = "{00000000-0000-0000-0000-0000000000F1}";
    struct Seed {
        std::int32_t number;
        double restoreOrder;
        bool scheduled;
        bool ended;
    };
    Db::Connection look = Look();
    // Installs the tables that the direct inserts below need.
    db.GetHostNumber();
    // Requests 1, 2 and 3 wait with orders 10, 30 and 20. Number 4 is scheduled, 5 has order 0 and
    // 6 has already ended; 4 and 6 carry the greatest orders, so a query that fails to leave them
    // out shows it at once.
    for (const Seed& s : {Seed{1, 10.0, false, false}, Seed{2, 30.0, false, false}, Seed{3, 20.0, false, false},
                          Seed{4, 50.0, true, false}, Seed{5, 0.0, false, false}, Seed{6, 90.0, false, true}}) {
        look.Execute("INSERT INTO ACD_CustomerSession (SessionNumber, QueueID, RestoreOrder, ActivationTime, SessionEnd) "
                     "VALUES (?, ?, ?, ?, ?)",
                     {s.number, q, s.restoreOrder, s.scheduled ? Db::Value(46010.0) : Db::Value(),
                      s.ended ? Db::Value(45999.0) : Db::Value()});
    }
    // 30 belongs to request 2; the 50 of the scheduled request and the 90 of the ended one do not
    // count. A queue without requests gives 0 and no error.
    EXPECT_EQ(db.HighestRestoreOrder(q), 30.0);
    EXPECT_EQ(db.HighestRestoreOrder("{00000000-0000-0000-0000-0000000000F2}"), 0.0);
    // Unlike the highest order, the count includes the scheduled request: 1, 2, 3 and 4. Order 0
    // and an ended session still keep 5 and 6 out.
    EXPECT_EQ(db.PersistedRequestCount(q), 4);
    const Db::Recordset two = db.ReadUnloadedRequests(q, 2);
    ASSERT_EQ(two.Size(), 2u);
    EXPECT_EQ(two[0]["SessionNumber"].AsInt32(), 2);
    EXPECT_EQ(two[1]["SessionNumber"].AsInt32(), 3);
    // With room for ten, only 1, 2 and 3 are read: the scheduled request is counted but not handed
    // out for loading.
    EXPECT_EQ(db.ReadUnloadedRequests(q, 10).Size(), 3u);

    SetSqlEventLogging(false); // the clearing writes its rows whatever the setting says
    db.ClearQueueRequests(q, 7, 0x40000002, 46020.0);
    const auto events = look.Query("SELECT CustomerSessionNumber, QueueNumber, State, EventTime FROM ACD_Events "
                                   "ORDER BY CustomerSessionNumber");
    ASSERT_EQ(events.Size(), 4u); // 1, 2, 3 and the scheduled 4
    EXPECT_EQ(events[3][0].AsInt32(), 4);
    EXPECT_EQ(events[0][1].AsInt32(), 7);
    EXPECT_EQ(events[0][2].AsInt32(), 0x40000002);
    EXPECT_EQ(events[0][3].AsDouble(), 46020.0);
    EXPECT_EQ(db.PersistedRequestCount(q), 0);
    // COUNT(DISTINCT) skips NULL, so 4 means that each of the four rows has a number and that no
    // two share one.
    EXPECT_EQ(look.Query("SELECT COUNT(DISTINCT EventID) FROM ACD_Events")[0][0].AsInt64(), 4);
    EXPECT_TRUE(look.Query("SELECT RestoreOrder FROM ACD_CustomerSession WHERE SessionNumber = 2")[0][0].IsNull());
    // The session that had ended earlier keeps its own end time; clearing the queue does not
    // overwrite it.
    EXPECT_EQ(look.Query("SELECT SessionEnd FROM ACD_CustomerSession WHERE SessionNumber = 6")[0][0].AsDouble(), 45999.0);
}

TEST_P(AcdDatabaseTest, HistoryWrittenFromTwoConnectionsAtOnceLosesNoEventAndNumbersEachOnce)
{
    CACDDatabase db;
    db.GetHostNumber(); // installs the schema
    constexpr int kEach = 300;
    std::atomic<int> ready{0};
    auto write = [&](std::int32_t agent) {
        // Each writer has its own connection and does not pass through db or its gate, so the
        // numbering has to hold in the database itself.
        Db::Connection c = Look();
        // Each thread reports only once its connection is open and then spins until the other has
        // too, so that the two series of writes overlap and do not run one after the other.
        ++ready;
        while (ready.load() < 2) std::this_thread::yield();
        for (int i = 0; i < kEach; ++i)
            P::RunAcdProcedure(c, [&](Db::Connection& t) {
                P::AddEvent(t, {.agentNumber = agent, .state = i, .eventTime = 46000.0 + i});
            });
    };
    std::thread first(write, 1), second(write, 2);
    first.join();
    second.join();

    const Db::Recordset rows = Look().Query("SELECT AgentNumber, State, EventID FROM ACD_Events ORDER BY EventID");
    ASSERT_EQ(rows.Size(), 2u * kEach);
    // Starting at -1 makes the first state expected from each writer 0.
    std::map<std::int32_t, std::int32_t> lastState{{1, -1}, {2, -1}};
    std::int32_t lastId = 0;
    for (const Db::Row& r : rows) {
        ASSERT_FALSE(r[2].IsNull());
        // Only rising numbers are required, not numbers without gaps.
        EXPECT_GT(r[2].AsInt32(), lastId); // ordered by it, so greater means distinct
        lastId = r[2].AsInt32();
        // Each writer's events are numbered in the order it wrote them.
        EXPECT_EQ(r[1].AsInt32(), lastState[r[0].AsInt32()] + 1);
        lastState[r[0].AsInt32()] = r[1].AsInt32();
    }
    EXPECT_EQ(lastState[1], kEach - 1);
    EXPECT_EQ(lastState[2], kEach - 1);
}

TEST_P(AcdDatabaseTest, TheUpgradeNumbersTheEarlierHistoryInTimeOrderAndLaterEventsGoOnFromThere)
{
    const std::string_view all = kQueueEngineSchemaSql;
    const std::string_view version2 = all.substr(0, all.find("-- version 3"));
    Db::Connection c = Look();
    // Puts the database into the state of an installation at version 2, before the step that
    // numbers the events.
    Db::InstallSchema(c, "QueueEngine", 2, version2);
    // Written out of time order, two at one time.
    std::int32_t written = 0;
    // The state records the order of writing: 0 at 46002, 1 at 46000, 2 at 46001, 3 at 46000.
    // Sorted by time, with ties in written order, the states come out as 1, 3, 2, 0 and get the
    // numbers 1 to 4.
    for (double time : {46002.0, 46000.0, 46001.0, 46000.0})
        c.Execute("INSERT INTO ACD_Events (EventTime, State) VALUES (?, ?)", {time, written++});
    CACDDatabase db;
    db.GetHostNumber(); // the distributor brings the schema to its version
    EXPECT_EQ(Db::InstalledSchemaVersion(c, "QueueEngine"), 3);
    // This time is earlier than those of the whole existing history, yet the event gets number 5:
    // after the upgrade, the order of writing decides and not the time.
    Proc(db, [](Db::Connection& t) { P::AddEvent(t, {.state = 7, .eventTime = 45000.0}); });
    c.Execute("INSERT INTO ACD_Events (EventTime, State) VALUES (44000.0, 8)"); // a writer that names no number

    const Db::Recordset rows = c.Query("SELECT EventID, EventTime, State FROM ACD_Events ORDER BY EventID");
    ASSERT_EQ(rows.Size(), 6u);
    // Events of one time keep the order they were written in.
    const std::pair<double, std::int32_t> expected[] = {{46000.0, 1}, {46000.0, 3}, {46001.0, 2},
                                                        {46002.0, 0}, {45000.0, 7}, {44000.0, 8}};
    for (std::size_t i = 0; i < rows.Size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(rows[i][0].AsInt32(), static_cast<std::int32_t>(i + 1));
        EXPECT_EQ(rows[i][1].AsDouble(), expected[i].first);
        EXPECT_EQ(rows[i][2].AsInt32(), expected[i].second);
    }
    // Number 1 is taken, so the database refuses a second event with it.
    EXPECT_THROW(c.Execute("INSERT INTO ACD_Events (EventID, EventTime, State) VALUES (1, 0, 0)"), Db::Error);
}

TEST_P(AcdDatabaseTest, BulkImportTakesStringsOnlyPlacesValuesByRowAndNameAndIsAllOrNothing)
{
    CACDDatabase db;
    db.LoadSessionNumbers(46000.0);
    using Platform::Variant;
    CACDDatabase::BulkImportArguments a;
    a.sessionType = "Voice";
    a.priority = 2;
    a.start = 46000.0;
    a.queueId = "{00000000-0000-0000-0000-0000000000F3}";
    // The second address is a number, so that entry makes no session and its values 2 and 3 go
    // unused. The third customer identifier is a number too, but costs only that field: the
    // session is kept with NULL there.
    a.addresses = {Variant(Platform::Bstr(u"tel:1")), Variant(std::int32_t{5}), Variant(Platform::Bstr(u"tel:3"))};
    a.customerIds = {Variant(Platform::Bstr(u"c1")), Variant(Platform::Bstr(u"c2")), Variant(std::int32_t{3})};
    a.propertyNames = {Variant(Platform::Bstr(u"A")), Variant(Platform::Bstr(u"B"))};
    // Three rows of two names need six values, stored row by row: the value for row i and name j
    // is at i × 2 + j.
    for (std::int32_t v = 0; v < 6; ++v) a.propertyValues.push_back(Variant(v));
    db.BulkImport(a);
    Db::Connection look = Look();
    const auto rows = look.Query("SELECT Address, CustomerID, Properties, RestoreOrder, SessionType FROM "
                                 "ACD_CustomerSession ORDER BY SessionNumber");
    ASSERT_EQ(rows.Size(), 2u);
    EXPECT_EQ(rows[0][0].AsText(), "tel:1");
    EXPECT_EQ(rows[0][1].AsText(), "c1");
    EXPECT_EQ(rows[0][2].AsText(), "<xml><DomFactory><A _i=\"0\"/><B _i=\"1\"/></DomFactory></xml>");
    EXPECT_EQ(rows[1][0].AsText(), "tel:3");
    EXPECT_TRUE(rows[1][1].IsNull());
    EXPECT_EQ(rows[1][2].AsText(), "<xml><DomFactory><A _i=\"4\"/><B _i=\"5\"/></DomFactory></xml>"); // row 2: values 2 × 2 + j
    // Priority 2 gives 730, and 730 + 100000 - 46000 = 54730. At equal priority the earlier start
    // gets the greater order, and one step of priority outweighs 365 units of start time.
    EXPECT_EQ(rows[0][3].AsDouble(), 2 * 365.0 + 100000.0 - 46000.0);

    // A value that cannot be kept in the third row: nothing of the import stays.
    look.Execute("DELETE FROM ACD_CustomerSession");
    // Index 5 is 2 × 2 + 1, property B of the last row. The first row is valid, so an empty table
    // afterwards shows that it was not left behind by the failed import.
    a.propertyValues[5] = Variant(static_cast<Platform::IUnknown*>(nullptr));
    EXPECT_NE(Raised([&] { db.BulkImport(a); }).first, Platform::S_OK);
    EXPECT_EQ(look.Query("SELECT COUNT(*) FROM ACD_CustomerSession")[0][0].AsInt64(), 0);
}

TEST_P(AcdDatabaseTest, ANonRestorableSessionIsKeptOnlyWithSqlEventLogging)
{
    CACDDatabase db;
    db.LoadSessionNumbers(46000.0);
    Db::Connection look = Look();
    for (const bool logging : {false, true}) {
        SCOPED_TRACE(logging);
        // The setting changes while db is in use and has to take effect on the same object,
        // without a new one being made.
        SetSqlEventLogging(logging);
        P::CustomerSessionRow customer;
        customer.sessionNumber = db.NextCustomerSessionNumber();
        customer.address = "tel:1";
        db.AddCustomerSession(customer);
        // As the checks below show, the third argument picks the column: false writes the address,
        // true the customer identifier. With logging off there is no row to change, and the calls
        // must pass without raising.
        db.SetCustomerSessionText(false, customer.sessionNumber, false, "tel:2");
        db.SetCustomerSessionText(false, customer.sessionNumber, true, "cust");
        P::AgentSessionRow agent;
        agent.sessionNumber = db.NextAgentSessionNumber();
        db.AddAgentSession(agent);
        db.SetAgentSessionAddress(false, agent.sessionNumber, "sip:a");
        // With logging off, even making the session restorable afterwards does not bring a row
        // into being. With it on, true is stored as -1, not as 1.
        db.SetAgentSessionRestorable(false, agent.sessionNumber, true);
        const auto c = look.Query("SELECT Address, CustomerID FROM ACD_CustomerSession WHERE SessionNumber = ?",
                                  {customer.sessionNumber});
        const auto a = look.Query("SELECT Address, Restorable FROM ACD_AgentSession WHERE SessionNumber = ?",
                                  {agent.sessionNumber});
        ASSERT_EQ(c.Size(), logging ? 1u : 0u);
        ASSERT_EQ(a.Size(), logging ? 1u : 0u);
        if (logging) {
            EXPECT_EQ(c[0][0].AsText(), "tel:2");
            EXPECT_EQ(c[0][1].AsText(), "cust");
            EXPECT_EQ(a[0][0].AsText(), "sip:a");
            EXPECT_EQ(a[0][1].AsInt32(), -1);
        }
    }
    SetSqlEventLogging(false);
    // A restorable one is kept whatever the setting.
    P::CustomerSessionRow restorable;
    restorable.sessionNumber = db.NextCustomerSessionNumber();
    restorable.restorable = true;
    db.AddCustomerSession(restorable);
    EXPECT_EQ(look.Query("SELECT COUNT(*) FROM ACD_CustomerSession WHERE SessionNumber = ?", {restorable.sessionNumber})[0][0]
                  .AsInt64(),
              1);
}

} // namespace
} // namespace KELvo::Acd::Tests
