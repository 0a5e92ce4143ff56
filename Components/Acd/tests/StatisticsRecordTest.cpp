// The statistics record of an event filled in its short form: the session number chosen by
// the identifier's kind, the kind, empty information members, names from the registers.
#include "AcdDbFixture.h"

#include "Components/Acd/QueueEngine/SqlOperationQueue.h"
#include "Components/Acd/QueueEngine/StatisticsRecord.h"
#include "Testing/Wait.h"

namespace KELvo::Acd::Tests {
namespace {

using Platform::Bstr;

class StatisticsRecordTest : public AcdDbTest {};
KELVO_ACD_ON_BOTH_BACKENDS(StatisticsRecordTest);

TEST_P(StatisticsRecordTest, TheShortFillNumbersKindsAndNames)
{
    CACDDatabase db;
    CStateRegister agent(db, 0), agentSession(db, 1), customer(db, 2);
    const std::int32_t ended = agentSession.Register(Bstr(u"Ended"), Bstr(u"Session ended"));
    const std::int32_t waiting = customer.Register(Bstr(u"Waiting"), Bstr());
    // The shared registers hold the addresses of the three local objects, so the records made
    // below must not look up names after this test returns.
    auto registers = std::make_shared<CStateRegisters>(CStateRegisters{&agent, &agentSession, &customer, {}});

    // One event identifier and what the record should make of it. The session number is the
    // customer or agent session passed to FillShort, or 0 where the kind names neither.
    struct Case {
        const char* name;
        std::int32_t eventId;
        std::int32_t sessionNumber; // the number the kind names
        std::int32_t kind;
        const char16_t* eventName; // null: a null string
        const char16_t* description;
    };
    // Sessions 12 and 7 are passed in every case; the kind in the identifier picks between them.
    // The third case has a known kind but no entry in the register, so the number is still chosen
    // while the names stay null.
    const Case cases[] = {
        {"agent session event", ended, 7, CallStatsKind_AgentSession, u"Ended", u"Session ended"},
        {"customer session event", waiting, 12, CallStatsKind_CustomerSession, u"Waiting", nullptr},
        {"unregistered identifier", CallStatsKind_AgentSession | 0x777, 7, CallStatsKind_AgentSession, nullptr, nullptr},
        {"queue event", CallStatsKind_Queue | 1, 0, CallStatsKind_Queue, nullptr, nullptr},
        {"no kind bit", 5, 0, -1, nullptr, nullptr},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        auto record = CStatisticsRecord::Make();
        record->SetRegisters(registers);
        record->FillShort(12, 46000.5, 7, k.eventId);
        EXPECT_EQ(record->SessionNumber(), k.sessionNumber);
        ICallStatsRecord* r = record.Get();
        CallStatsKind kind = static_cast<CallStatsKind>(-1);
        EXPECT_EQ(r->get_EventKind(&kind), Platform::S_OK);
        EXPECT_EQ(kind, k.kind);
        std::int32_t n = -1;
        EXPECT_EQ(r->get_AgentNumber(&n), Platform::S_OK);
        EXPECT_EQ(n, 0);
        EXPECT_EQ(r->get_CustomerSessionNumber(&n), Platform::S_OK);
        EXPECT_EQ(n, 12);
        // The bogus pointer shows that the getter writes null even though it answers E_NOTIMPL.
        ICallStatsCustomerSessionInfo* info = reinterpret_cast<ICallStatsCustomerSessionInfo*>(1);
        EXPECT_EQ(r->get_CustomerSessionInfo(&info), Platform::E_NOTIMPL);
        EXPECT_EQ(info, nullptr);
        // Filled beforehand, so that a getter which left the name alone would fail the IsNull
        // check in the cases without a name.
        Bstr name(u"stale"), description(u"stale");
        EXPECT_EQ(r->get_EventName(&name), Platform::S_OK);
        EXPECT_EQ(r->get_EventDescription(&description), Platform::S_OK);
        EXPECT_EQ(name.IsNull(), k.eventName == nullptr);
        if (k.eventName) { EXPECT_EQ(name.View(), std::u16string_view(k.eventName)); }
        if (k.description) { EXPECT_EQ(description.View(), std::u16string_view(k.description)); }
        // The row carries both session numbers whatever the kind, unlike SessionNumber, which
        // gives one of them.
        const Procedures::EventRow row = record->Row();
        EXPECT_EQ(row.state, k.eventId);
        EXPECT_EQ(row.customerSessionNumber, 12);
        EXPECT_EQ(row.agentSessionNumber, 7);
        EXPECT_EQ(row.agentNumber, 0);
        EXPECT_EQ(row.eventTime, 46000.5);
    }
}

// The event of a record: counted in the preparatory step with the record itself, then
// written with NULL for the numbers it does not carry.
TEST_P(StatisticsRecordTest, ARecordsEventIsCountedThenWritten)
{
    // Logging is switched on before the database object is made and off after its scope has ended,
    // so the object lives wholly within that span.
    SetSqlEventLogging(true);
    {
        CACDDatabase db;
        db.GetHostNumber(); // the schema, for the count's look at the table
        auto record = CStatisticsRecord::Make();
        // The agent session is passed as 0; the row read back must hold NULL there, not 0.
        record->FillShort(12, 46000.5, 0, CallStatsKind_CustomerSession | 2);
        CStatisticsRecord* counted = nullptr;
        std::int64_t rowsWhenCounted = -1;
        const std::string connectString = connectString_;
        // The callback opens a connection of its own and counts the rows: the expected 0 proves
        // that it ran before the insert. The string and the results are captured by reference, so
        // this scope must last until the operation is over.
        db.Operations().Post(RCPtr::Ptr<CSqlOperation>(new CAddEventOperation(record, [&](CStatisticsRecord& r) {
                                 counted = &r;
                                 rowsWhenCounted = Platform::Db::Connection(connectString).Query("SELECT COUNT(*) FROM ACD_Events")[0][0].AsInt64();
                             })),
                             true);
        // The barrier is posted behind the event, and opening the gate tells the test that the
        // queue has got past it. Without the wait the checks below could read the table and the
        // captured results too early.
        Testing::Gate done;
        db.Operations().Post(RCPtr::Ptr<CSqlOperation>(new CBarrierOperation({}, [&] { done.Open(); })), true);
        ASSERT_TRUE(done.Wait());
        EXPECT_EQ(counted, record.Get());
        EXPECT_EQ(rowsWhenCounted, 0);
        const auto rows = Look().Query("SELECT State, CustomerSessionNumber, AgentSessionNumber, AgentNumber, QueueNumber FROM ACD_Events");
        ASSERT_EQ(rows.Size(), 1u);
        EXPECT_EQ(rows[0][0].AsInt32(), CallStatsKind_CustomerSession | 2);
        EXPECT_EQ(rows[0][1].AsInt32(), 12);
        EXPECT_TRUE(rows[0][2].IsNull());
        EXPECT_TRUE(rows[0][3].IsNull());
        EXPECT_TRUE(rows[0][4].IsNull());
    }
    SetSqlEventLogging(false);
}

} // namespace
} // namespace KELvo::Acd::Tests
