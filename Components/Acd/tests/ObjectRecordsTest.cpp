// Records of queues, agents, workstations, hosts and sessions: rows read into records, bad
// values refused whole, properties read, put and saved (on both backends for the save).
#include "AcdDbFixture.h"

#include "Components/Acd/QueueEngine/ObjectRecords.h"
#include "Testing/Wait.h"

namespace KELvo::Acd::Tests {
namespace {

namespace Db = Platform::Db;
namespace P = Procedures;
using Platform::Variant;

// Checks records in two ways: in memory, against rows built by hand, and through a database on
// both backends. The row helpers leave open just the columns a test varies, and Raised turns a
// thrown error into a code and text to compare. A change to a record's persistent properties
// yields a save operation, which does nothing until it is posted to the database's operations;
// reading the row into a fresh record then shows what was stored. The last test passes rows from
// the database's own statements to each record type, so column names and types have to agree on
// both sides.
Db::Row MakeRow(std::vector<std::pair<std::string, Db::Value>> fields)
{
    auto columns = std::make_shared<std::vector<std::string>>();
    std::vector<Db::Value> values;
    // The loop keeps names and values in step: a column's position in the one list is its value's
    // position in the other. Values can be moved out because fields is this function's own copy.
    for (auto& [name, value] : fields) {
        columns->push_back(name);
        values.push_back(std::move(value));
    }
    return Db::Row(std::move(columns), std::move(values));
}

// Only the two columns under test are parameters. An omitted Properties is NULL, and Prioritizer
// and AvailableStatus are NULL on purpose, one a text and one an integer, to show what each reads
// as.
Db::Row QueueRow(Db::Value enabled, Db::Value properties = {})
{
    return MakeRow({{"QueueID", "{Q1}"}, {"QueueNumber", std::int64_t{7}}, {"DisplayName", "Sales"},
                    {"Prioritizer", Db::Value()}, {"PrioritizerData", "x"}, {"AvailableStatus", Db::Value()},
                    {"Limit", std::int32_t{20}}, {"Enabled", enabled}, {"QueueType", std::int32_t{1}},
                    {"Properties", properties}, {"OwnerAgent", "ann"}});
}

// The type is passed as a database value, so that a test can give one outside the range the record
// accepts.
Db::Row AgentRow(Db::Value type)
{
    return MakeRow({{"AgentNumber", std::int32_t{3}}, {"LoginName", "ann"}, {"DisplayName", Db::Value()},
                    {"PersonalQueueID", "{Q1}"}, {"AgentType", type}, {"Properties", Db::Value()}});
}

TEST(ObjectRecordsTest, RowsBecomeRecordsAndBadValuesFailTheRead)
{
    CQueueRecord q;
    // Enabled is an integer column and -1 reads as true. The property written as _i="5" comes back
    // as a 32-bit integer 5.
    q.Read(QueueRow(std::int32_t{-1}, "<xml><DomFactory><Skill _i=\"5\"/></DomFactory></xml>"));
    EXPECT_EQ(q.queueId, "{Q1}");
    EXPECT_EQ(q.queueNumber, 7);
    EXPECT_EQ(q.prioritizer, "") << "NULL text reads as a null string";
    EXPECT_EQ(q.availableStatus, 0) << "NULL integers read as 0";
    EXPECT_EQ(q.limit, 20);
    EXPECT_TRUE(q.enabled);
    EXPECT_EQ(q.ownerAgent, "ann");
    EXPECT_EQ(q.GetProperty(u"Skill"), Variant(std::int32_t{5}));
    // The key keeps its column's type: text for a queue, a 32-bit integer for an agent.
    EXPECT_EQ(q.Key(), Db::Value("{Q1}"));

    CAgentRecord a;
    a.Read(AgentRow(std::int32_t{3}));
    EXPECT_EQ(a.agentType, 3);
    EXPECT_EQ(a.Key(), Db::Value(std::int32_t{3}));

    const std::string invalid = "Invalid property value has been read from data base.";
    // A null hr is not used here: each case must raise. An empty text means that only the code is
    // compared.
    struct Case {
        const char* name;
        std::function<void()> read;
        HRESULT hr;
        std::string text; // the start of the description
    };
    // Type 3 was accepted above, so 4 and -1 test just past the upper end and below zero. The last
    // case has XML that breaks off in the middle of an element.
    const Case cases[] = {
        {"NULL Enabled", [] { CQueueRecord r; r.Read(QueueRow(Db::Value())); }, Platform::DISP_E_TYPEMISMATCH, ""},
        {"AgentType 4", [] { CAgentRecord r; r.Read(AgentRow(std::int32_t{4})); }, static_cast<HRESULT>(0x80050908), invalid},
        {"AgentType -1", [] { CAgentRecord r; r.Read(AgentRow(std::int32_t{-1})); }, static_cast<HRESULT>(0x80050908), invalid},
        {"Properties the set cannot load",
         [] { CQueueRecord r; r.Read(QueueRow(std::int32_t{0}, "<xml><Skill")); }, Platform::E_FAIL, ""},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        const auto [hr, text] = Raised(k.read);
        EXPECT_EQ(hr, k.hr);
        // Cuts the description to the length of the expected text, so further detail after it does
        // not matter. With an empty expectation this compares two empty strings.
        EXPECT_EQ(text.substr(0, k.text.size()), k.text);
    }

    CCustomerSessionRecord c;
    c.Read(MakeRow({{"SessionNumber", std::int32_t{12}}, {"SessionStart", Db::Value()}, {"Address", "100"},
                    {"SessionID", "{S}"}, {"SessionType", "call"}, {"CustomerID", "c1"}, {"QueueID", "{Q1}"},
                    {"Priority", std::int32_t{5}}, {"Properties", Db::Value()}}));
    // The NULL start reads as 0. The two flags checked below have no column in this row; reading a
    // session from a row is what sets them.
    EXPECT_EQ(c.sessionStart, 0);
    EXPECT_EQ(c.priority, 5);
    EXPECT_TRUE(c.restorable);
    EXPECT_TRUE(c.persisted);
    EXPECT_EQ(c.Key(), Db::Value(std::int32_t{12}));
}

TEST(ObjectRecordsTest, PropertiesReadPutAndApply)
{
    CWorkstationRecord w;
    // The stored Floor makes that name a persistent one, which decides where the puts below go.
    w.Read(MakeRow({{"Name", "ws1"}, {"Address", Db::Value()}, {"DisplayName", "One"},
                    {"Properties", "<xml><DomFactory><Floor _i=\"2\"/></DomFactory></xml>"}}));
    // An empty name is an assertion failure on reading, whereas an unknown name gives an empty
    // value and a blank name in a put is ignored.
    EXPECT_EQ(Raised([&] { w.GetProperty(u""); }),
              std::make_pair(Platform::E_FAIL, std::string("Assertion failed - ::SysStringLen( Prop )")));
    EXPECT_TRUE(w.GetProperty(u"Missing").IsEmpty());
    // A put of a persistent name changes the set; of any other name the run-time map.
    w.PutProperty(u"Floor", Variant(std::int32_t{3}));
    w.PutProperty(u"Line", Variant(Platform::Bstr(u"SIP/1")));
    w.PutProperty(u"  ", Variant(std::int32_t{9}));
    EXPECT_EQ(w.GetProperty(u"Floor"), Variant(std::int32_t{3}));
    PropertyMap persistent, runtime;
    w.GetAll(persistent, runtime);
    EXPECT_EQ(persistent.size(), 1u);
    ASSERT_EQ(runtime.size(), 1u) << "a blank name is ignored";
    EXPECT_EQ(runtime[u"Line"], Variant(Platform::Bstr(u"SIP/1")));

    // Run-time changes alone give no save operation.
    EXPECT_FALSE(w.ApplyChanges({}, {{u"Line", Variant(Platform::Bstr(u"SIP/2"))}}));
    EXPECT_EQ(w.GetProperty(u"Line"), Variant(Platform::Bstr(u"SIP/2")));
    // Still 0, although Floor was put above: a put alters the set but does not count as a change
    // to save.
    EXPECT_EQ(w.ChangeCount(), 0);
    // A persistent change gives the save statement with the text and the key.
    RCPtr::Ptr<CSqlOperation> save = w.ApplyChanges({{u"Team", Variant(Platform::Bstr(u"A"))}}, {});
    ASSERT_TRUE(save);
    EXPECT_EQ(save->GetText(), "UPDATE ACD_Workstation SET Properties = ? WHERE Name = ?");
    EXPECT_EQ(w.ChangeCount(), 1);
    EXPECT_EQ(w.SavedText(), std::optional<std::string>("<xml><DomFactory><Floor _i=\"3\"/><Team _s=\"A\"/></DomFactory></xml>"));
    // A value the set cannot keep fails the whole change.
    EXPECT_NE(Raised([&] { w.ApplyChanges({{u"Floor", Variant(std::int32_t{4})}, {u"Bad", Variant::Error(5)}}, {}); }).first,
              Platform::S_OK);
    EXPECT_EQ(w.GetProperty(u"Floor"), Variant(std::int32_t{3}));
    // Removing every persistent property leaves no text.
    EXPECT_TRUE(w.ApplyChanges({{u"Floor", Variant()}, {u"Team", Variant()}}, {}));
    EXPECT_EQ(w.SavedText(), std::nullopt);
}

// Adds nothing to its base; it gives these tests a suite name of their own, which the macro below
// uses to run each of them on both backends.
class ObjectRecordsDbTest : public AcdDbTest {};
KELVO_ACD_ON_BOTH_BACKENDS(ObjectRecordsDbTest);

TEST_P(ObjectRecordsDbTest, SavedPropertiesReachTheRowAndRemovingTheLastSavesNull)
{
    CACDDatabase db;
    db.Gated("ACD_CreateAgent", [](Db::Connection& c) {
        P::RunAcdProcedure(c, [](Db::Connection& t) { return P::CreateAgent(t, "ann", "Ann", ""); });
    });
    // Takes the first row without checking its name, which is right as long as the test creates a
    // single agent.
    auto readAgent = [&] {
        CAgentRecord r;
        db.Gated("ACD_SelectAllAgents", [&](Db::Connection& c) { r.Read(P::SelectAllAgents(c)[0]); });
        return r;
    };
    // Posting only queues the save. The barrier is posted after it and opens the gate when it
    // runs, so after the wait the row can be read. The gate is a local captured by reference and
    // must outlive the barrier's callback.
    auto saveAndWait = [&](RCPtr::Ptr<CSqlOperation> op) {
        ASSERT_TRUE(op);
        db.Operations().Post(op);
        Testing::Gate done;
        db.Operations().Post(RCPtr::Ptr<CSqlOperation>(new CBarrierOperation({}, [&] { done.Open(); })), true);
        ASSERT_TRUE(done.Wait());
    };
    CAgentRecord a = readAgent();
    saveAndWait(a.ApplyChanges({{u"Skill", Variant(std::int32_t{5})}, {u"Team", Variant(Platform::Bstr(u"A"))}}, {}));
    // A new record filled from the row, so the values checked are those stored and not those still
    // in the first record's memory.
    CAgentRecord again = readAgent();
    EXPECT_EQ(again.GetProperty(u"Skill"), Variant(std::int32_t{5}));
    EXPECT_EQ(again.GetProperty(u"Team"), Variant(Platform::Bstr(u"A")));
    // Removes through the freshly read record, which holds both names only because the first save
    // reached the row.
    saveAndWait(again.ApplyChanges({{u"Skill", Variant()}, {u"Team", Variant()}}, {}));
    // Looks at the raw column: after the last property goes it must be NULL, not an empty XML
    // document.
    EXPECT_TRUE(Look().Query("SELECT Properties FROM ACD_Agent")[0][0].IsNull());
    PropertyMap persistent, runtime;
    readAgent().GetAll(persistent, runtime);
    EXPECT_TRUE(persistent.empty());
    EXPECT_TRUE(EventsWithId(0x80040274).empty());
}

} // namespace
} // namespace KELvo::Acd::Tests

namespace KELvo::Acd::Tests {
namespace {

// The statements of queues, agents, workstations, hosts and restorable sessions, their rows
// read back into records: one pass over every member on each backend.
TEST_P(ObjectRecordsDbTest, StatementsOfEachObjectAndTheirRowsAsRecords)
{
    constexpr HRESULT kObjectNotFound = static_cast<HRESULT>(0x80050905);
    // One queue id serves the whole test; the agent, its membership and the customer session all
    // refer to it.
    const std::string q1 = "{00000000-0000-0000-0000-0000000000A1}";
    CACDDatabase db;
    db.AddQueue("Sales", q1);
    db.SetQueueSetting(CACDDatabase::QueueSetting::Limit, 20, q1);
    db.SetQueueSetting(CACDDatabase::QueueSetting::AvailableStatus, 3, q1);
    db.SetQueueSetting(CACDDatabase::QueueSetting::Enabled, 0, q1);
    db.SetQueueType(2, q1);
    db.SetPrioritizer(q1, "{11111111-0000-0000-0000-000000000000}", "weights=1");
    // The queue is passed as the agent's personal queue. Later checks see this from both sides:
    // the queue's ownerAgent is "ann" and the agent's personalQueueId is this id.
    const Db::Row created = db.CreateAgent("ann", "Ann", q1);
    const std::int32_t ann = created["AgentNumber"].AsInt32();
    // The login name is the unique one: another display name and no queue do not make the second
    // creation acceptable.
    EXPECT_EQ(Raised([&] { db.CreateAgent("ann", "Again", ""); }).first, kObjectNotFound);
    db.AddQueueMember(ann, q1);
    // Adding the same member twice raises nothing and leaves one row.
    db.AddQueueMember(ann, q1);
    EXPECT_EQ(db.ReadQueueAgents(q1).Size(), 1u);

    const Db::Recordset queues = db.ReadAllQueues();
    ASSERT_EQ(queues.Size(), 1u);
    CQueueRecord q;
    // The settings were written by separate statements, so this one read checks that each reached
    // its own column. Enabled = 0 reads as false.
    q.Read(queues[0]);
    EXPECT_EQ(q.limit, 20);
    EXPECT_EQ(q.availableStatus, 3);
    EXPECT_FALSE(q.enabled);
    EXPECT_EQ(q.queueType, 2);
    EXPECT_EQ(q.prioritizer, "{11111111-0000-0000-0000-000000000000}");
    EXPECT_EQ(q.prioritizerData, "weights=1");
    EXPECT_EQ(q.ownerAgent, "ann");

    db.RenameAgent(ann, "Ann B");
    db.SetAgentType(2, ann);
    CAgentRecord a;
    a.Read(db.ReadAgent("ann"));
    EXPECT_EQ(a.displayName, "Ann B");
    EXPECT_EQ(a.agentType, 2);
    EXPECT_EQ(a.personalQueueId, q1);
    EXPECT_EQ(Raised([&] { db.ReadAgent("nobody"); }).first, kObjectNotFound);
    db.SetAgentType(9, ann); // a value the record refuses, as a broken schema would hold
    // Reading the agent's row works with any number; the range check is the record's, which raises
    // the same code as for the types 4 and -1 above.
    EXPECT_EQ(Raised([&] { CAgentRecord r; r.Read(db.ReadAgent("ann")); }).first, static_cast<HRESULT>(0x80050908));

    CWorkstationRecord w;
    // No workstation was added before. Asking for an unknown name creates its row, which is why
    // two rows are there after ws2 is asked for below.
    w.Read(db.GetWorkstation("ws1"));
    db.SetWorkstationAddress("ws1", "10.0.0.1");
    db.SetWorkstationDisplayName("ws1", "Desk 1");
    db.GetWorkstation("ws2");
    ASSERT_EQ(db.ReadWorkstations().Size(), 2u);
    // Read again because a record is a copy made at reading time and does not follow later
    // statements. Index 0 relies on ws1 coming before ws2.
    w.Read(db.ReadWorkstations()[0]);
    EXPECT_EQ(w.address, "10.0.0.1");
    EXPECT_EQ(w.displayName, "Desk 1");
    db.DeleteWorkstation("ws2", 46000.0);
    EXPECT_EQ(db.ReadWorkstations().Size(), 1u);

    CHostRecord h;
    h.Read(db.LoadHost());
    EXPECT_EQ(h.hostName, CACDDatabase::HostName());
    // Two ways to the same number, which the sessions below then carry as their host.
    EXPECT_EQ(h.hostNumber, db.GetHostNumber());

    // Restorable sessions of a type, the agent's with its login name.
    db.SetAgentType(0, ann);
    const std::string props = "<xml><DomFactory><Skill _i=\"4\"/></DomFactory></xml>";
    P::CustomerSessionRow cs;
    cs.sessionId = "{C1}";
    cs.customerId = "cust";
    cs.sessionType = "call";
    cs.sessionStart = 46000.25;
    cs.restorable = true;
    cs.queueId = q1;
    cs.hostNumber = h.hostNumber;
    cs.priority = 4;
    cs.address = "100";
    // Only a pointer is stored, so props must live until the row has been added.
    cs.properties = &props;
    // The number has to be fetched before the row is added; it is also what the checks below look
    // the session up by.
    cs.sessionNumber = db.NextCustomerSessionNumber();
    db.AddCustomerSession(cs);
    P::AgentSessionRow as;
    as.sessionId = "{A1}";
    as.loginName = "ann";
    as.sessionType = "desk";
    // A different type from the customer session's, with its own matching query below.
    as.sessionStart = 46000.5;
    as.restorable = true;
    as.workstationName = "ws1";
    as.hostNumber = h.hostNumber;
    as.address = "200";
    as.sessionNumber = db.NextAgentSessionNumber();
    db.AddAgentSession(as);
    const Db::Recordset customers = db.ReadRestorableCustomerSessions("call");
    ASSERT_EQ(customers.Size(), 1u);
    CCustomerSessionRecord c;
    c.Read(customers[0]);
    EXPECT_EQ(c.sessionNumber, cs.sessionNumber);
    EXPECT_EQ(c.customerId, "cust");
    EXPECT_EQ(c.priority, 4);
    EXPECT_EQ(c.GetProperty(u"Skill"), Variant(std::int32_t{4}));
    // The type selects the sessions: the same restorable row does not show under another name.
    EXPECT_TRUE(db.ReadRestorableCustomerSessions("other").Empty());
    const Db::Recordset agents = db.ReadRestorableAgentSessions("desk");
    ASSERT_EQ(agents.Size(), 1u);
    CAgentSessionRecord s;
    s.Read(agents[0]);
    EXPECT_EQ(s.loginName, "ann");
    EXPECT_EQ(s.workstationName, "ws1");
    // The start is compared for exact equality, which works because 46000.5 has an exact binary
    // form.
    EXPECT_EQ(s.sessionStart, 46000.5);

    // A scheduled request is found by its activation time and number only.
    Db::Connection look = Look();
    // Sets the time directly in the table. The lookup then succeeds for 46001.0 with this number
    // and fails for 46002.0 with the same number, so both must match.
    look.Execute("UPDATE ACD_CustomerSession SET ActivationTime = 46001.0 WHERE SessionNumber = ?", {cs.sessionNumber});
    EXPECT_TRUE(CACDDatabase::ReadScheduledRequest(look, 46001.0, cs.sessionNumber).has_value());
    EXPECT_FALSE(CACDDatabase::ReadScheduledRequest(look, 46002.0, cs.sessionNumber).has_value());

    // Takes things away in the reverse of their making: membership, agent, queue. Each step is
    // checked by a list that held one row before and must now be empty.
    db.RemoveQueueMember(ann, q1);
    EXPECT_TRUE(db.ReadQueueAgents(q1).Empty());
    db.DeleteAgent(ann);
    EXPECT_TRUE(db.ReadAllAgents().Empty());
    db.RemoveQueue(q1, 46003.0);
    EXPECT_TRUE(db.ReadAllQueues().Empty());
}

} // namespace
} // namespace KELvo::Acd::Tests
