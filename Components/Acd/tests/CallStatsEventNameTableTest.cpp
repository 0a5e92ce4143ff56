// The event name table on both backends: names and display names by id from the state-id
// tables (a later table winning an id both hold, a NULL display name kept as null), ids in
// no table, one process-wide instance, and a load that fails keeping what it read and
// starting again at the next load.
#include "AcdDbFixture.h"

#include "Components/Acd/CallStats/EventNameTable.h"

namespace KELvo::Acd::Tests {
namespace {

using namespace KELvo::CallStats;
using Platform::Bstr;

class CallStatsEventNameTableTest : public AcdDbTest {
protected:
    void SetUp() override
    {
        AcdDbTest::SetUp();
        CACDDatabase db;
        db.GetHostNumber();
        Platform::Db::Connection c = Look();
        c.Execute("INSERT INTO ACD_CustomerSessionStateID (StateID, Name, NameKey, DisplayName) VALUES (1073741825, 'Queued', 'queued', 'In the queue')");
        c.Execute("INSERT INTO ACD_CustomerSessionStateID (StateID, Name, NameKey, DisplayName) VALUES (7, 'Shared', 'shared', 'customer')");
        c.Execute("INSERT INTO ACD_AgentSessionStateID (StateID, Name, NameKey) VALUES (268435457, 'Talking', 'talking')");
        c.Execute("INSERT INTO ACD_AgentStateID (StateID, Name, NameKey, DisplayName) VALUES (7, 'SharedAgent', 'sharedagent', 'agent')");
    }
};

TEST_P(CallStatsEventNameTableTest, NamesComeFromTheStateTablesTheLaterWinning)
{
    CEventNameTable table;
    Platform::Db::Connection c = Look();
    table.Load(c);
    ASSERT_TRUE(table.Loaded());
    struct Case {
        std::int32_t id;
        bool found;
        Bstr name, display;
    } cases[] = {
        {0x40000001, true, Bstr(u"Queued"), Bstr(u"In the queue")},
        {0x10000001, true, Bstr(u"Talking"), Bstr()},
        {7, true, Bstr(u"SharedAgent"), Bstr(u"agent")},
        {0x20000009, false, Bstr(), Bstr()},
    };
    for (const Case& k : cases) {
        Bstr name(u"untouched"), display(u"untouched");
        EXPECT_EQ(table.Name(k.id, name), k.found) << k.id;
        EXPECT_EQ(table.DisplayName(k.id, display), k.found) << k.id;
        if (k.found) {
            EXPECT_EQ(name, k.name) << k.id;
            EXPECT_EQ(display, k.display) << k.id;
            EXPECT_EQ(display.IsNull(), k.display.IsNull()) << k.id;
        }
    }
}

TEST_P(CallStatsEventNameTableTest, AFailedLoadKeepsWhatItReadAndTheNextStartsAgain)
{
    Platform::Db::Connection c = Look();
    c.Execute("ALTER TABLE ACD_AgentStateID RENAME TO ACD_AgentStateID_Away");
    CEventNameTable table;
    EXPECT_THROW(table.Load(c), Platform::Db::Error);
    EXPECT_FALSE(table.Loaded());
    Bstr name;
    EXPECT_TRUE(table.Name(0x40000001, name)) << "the tables before the failure stay";
    c.Execute("ALTER TABLE ACD_AgentStateID_Away RENAME TO ACD_AgentStateID");
    table.Load(c);
    EXPECT_TRUE(table.Loaded());
    ASSERT_TRUE(table.Name(7, name));
    EXPECT_EQ(name, Bstr(u"SharedAgent"));
    // Loaded once: later rows are not read again.
    c.Execute("UPDATE ACD_AgentStateID SET Name = 'Renamed' WHERE StateID = 7");
    table.Load(c);
    ASSERT_TRUE(table.Name(7, name));
    EXPECT_EQ(name, Bstr(u"SharedAgent"));
}

KELVO_ACD_ON_BOTH_BACKENDS(CallStatsEventNameTableTest);

TEST(CallStatsEventNameTableInstanceTest, UsersShareOneTableWhileAnyHoldsIt)
{
    auto first = CEventNameTable::Acquire();
    auto second = CEventNameTable::Acquire();
    EXPECT_EQ(first.get(), second.get());
}

} // namespace
} // namespace KELvo::Acd::Tests
