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

Db::Row MakeRow(std::vector<std::pair<std::string, Db::Value>> fields)
{
    auto columns = std::make_shared<std::vector<std::string>>();
    std::vector<Db::Value> values;
    for (auto& [name, value] : fields) {
        columns->push_back(name);
        values.push_back(std::move(value));
    }
    return Db::Row(std::move(columns), std::move(values));
}

Db::Row QueueRow(Db::Value enabled, Db::Value properties = {})
{
    return MakeRow({{"QueueID", "{Q1}"}, {"QueueNumber", std::int64_t{7}}, {"DisplayName", "Sales"},
                    {"Prioritizer", Db::Value()}, {"PrioritizerData", "x"}, {"AvailableStatus", Db::Value()},
                    {"Limit", std::int32_t{20}}, {"Enabled", enabled}, {"QueueType", std::int32_t{1}},
                    {"Properties", properties}, {"OwnerAgent", "ann"}});
}

Db::Row AgentRow(Db::Value type)
{
    return MakeRow({{"AgentNumber", std::int32_t{3}}, {"LoginName", "ann"}, {"DisplayName", Db::Value()},
                    {"PersonalQueueID", "{Q1}"}, {"AgentType", type}, {"Properties", Db::Value()}});
}

TEST(ObjectRecordsTest, RowsBecomeRecordsAndBadValuesFailTheRead)
{
    CQueueRecord q;
    q.Read(QueueRow(std::int32_t{-1}, "<xml><DomFactory><Skill _i=\"5\"/></DomFactory></xml>"));
    EXPECT_EQ(q.queueId, "{Q1}");
    EXPECT_EQ(q.queueNumber, 7);
    EXPECT_EQ(q.prioritizer, "") << "NULL text reads as a null string";
    EXPECT_EQ(q.availableStatus, 0) << "NULL integers read as 0";
    EXPECT_EQ(q.limit, 20);
    EXPECT_TRUE(q.enabled);
    EXPECT_EQ(q.ownerAgent, "ann");
    EXPECT_EQ(q.GetProperty(u"Skill"), Variant(std::int32_t{5}));
    EXPECT_EQ(q.Key(), Db::Value("{Q1}"));

    CAgentRecord a;
    a.Read(AgentRow(std::int32_t{3}));
    EXPECT_EQ(a.agentType, 3);
    EXPECT_EQ(a.Key(), Db::Value(std::int32_t{3}));

    const std::string invalid = "Invalid property value has been read from data base.";
    struct Case {
        const char* name;
        std::function<void()> read;
        HRESULT hr;
        std::string text; // the start of the description
    };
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
        EXPECT_EQ(text.substr(0, k.text.size()), k.text);
    }

    CCustomerSessionRecord c;
    c.Read(MakeRow({{"SessionNumber", std::int32_t{12}}, {"SessionStart", Db::Value()}, {"Address", "100"},
                    {"SessionID", "{S}"}, {"SessionType", "call"}, {"CustomerID", "c1"}, {"QueueID", "{Q1}"},
                    {"Priority", std::int32_t{5}}, {"Properties", Db::Value()}}));
    EXPECT_EQ(c.sessionStart, 0);
    EXPECT_EQ(c.priority, 5);
    EXPECT_TRUE(c.restorable);
    EXPECT_TRUE(c.persisted);
    EXPECT_EQ(c.Key(), Db::Value(std::int32_t{12}));
}

TEST(ObjectRecordsTest, PropertiesReadPutAndApply)
{
    CWorkstationRecord w;
    w.Read(MakeRow({{"Name", "ws1"}, {"Address", Db::Value()}, {"DisplayName", "One"},
                    {"Properties", "<xml><DomFactory><Floor _i=\"2\"/></DomFactory></xml>"}}));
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

class ObjectRecordsDbTest : public AcdDbTest {};
KELVO_ACD_ON_BOTH_BACKENDS(ObjectRecordsDbTest);

TEST_P(ObjectRecordsDbTest, SavedPropertiesReachTheRowAndRemovingTheLastSavesNull)
{
    CACDDatabase db;
    db.Gated("ACD_CreateAgent", [](Db::Connection& c) {
        P::RunAcdProcedure(c, [](Db::Connection& t) { return P::CreateAgent(t, "ann", "Ann", ""); });
    });
    auto readAgent = [&] {
        CAgentRecord r;
        db.Gated("ACD_SelectAllAgents", [&](Db::Connection& c) { r.Read(P::SelectAllAgents(c)[0]); });
        return r;
    };
    auto saveAndWait = [&](RCPtr::Ptr<CSqlOperation> op) {
        ASSERT_TRUE(op);
        db.Operations().Post(op);
        Testing::Gate done;
        db.Operations().Post(RCPtr::Ptr<CSqlOperation>(new CBarrierOperation({}, [&] { done.Open(); })), true);
        ASSERT_TRUE(done.Wait());
    };
    CAgentRecord a = readAgent();
    saveAndWait(a.ApplyChanges({{u"Skill", Variant(std::int32_t{5})}, {u"Team", Variant(Platform::Bstr(u"A"))}}, {}));
    CAgentRecord again = readAgent();
    EXPECT_EQ(again.GetProperty(u"Skill"), Variant(std::int32_t{5}));
    EXPECT_EQ(again.GetProperty(u"Team"), Variant(Platform::Bstr(u"A")));
    saveAndWait(again.ApplyChanges({{u"Skill", Variant()}, {u"Team", Variant()}}, {}));
    EXPECT_TRUE(Look().Query("SELECT Properties FROM ACD_Agent")[0][0].IsNull());
    PropertyMap persistent, runtime;
    readAgent().GetAll(persistent, runtime);
    EXPECT_TRUE(persistent.empty());
    EXPECT_TRUE(EventsWithId(0x80040274).empty());
}

} // namespace
} // namespace KELvo::Acd::Tests
