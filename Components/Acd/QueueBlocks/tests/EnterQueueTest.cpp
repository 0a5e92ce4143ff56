// The queue entry block on the scenario's leg of a caller's call: a new inbound session
// with the caller's address and name, watched by a call monitor; the caller's earlier
// session moved on a second entry; the configured properties with values from the session
// and the service contexts; and the failures with their events, the session closed and nothing left in the
// session context.
#include "Components/Acd/QueueBlocks/tests/QueueBlocksFixture.h"
#include "Components/Acd/QueueBlocks/tests/SwitchboardStandIns.h"
#include "Components/Common/StateArchive/StateValues.h"
#include "Platform/EventLog/EventLog.h"

namespace KELvo::Acd::Blocks::Tests {
namespace {

constexpr CCR_STATE kConnected = static_cast<CCR_STATE>(0x40);

class EnterQueueTest : public QueueBlocksTest {
protected:
    void SetUp() override
    {
        // The base runs first: `AddQueue` and `connection`, used here and in the tests, are not
        // declared in this class.
        QueueBlocksTest::SetUp();
        Platform::EventLog::AddSink(events);
        caller->partyId = u"5551234";
        caller->partyName = u"Ann Customer";
        caller->hub = hub;
        leg->hub = hub;
        // The link runs both ways: the calls point at the hub and the hub lists the calls.
        // `TearDown` clears the calls' side.
        hub->calls = {caller.Get(), leg.Get()};
        s.call->SetSwitchboardCall(ComPtr<ISwitchboardCall>(leg.Get()));
        queue = AddQueue(u"Sales");
    }
    void TearDown() override
    {
        // A monitor still watching ends with the caller's call, as it would on the line.
        caller->state = static_cast<CCR_STATE>(0x100);
        callerLine->Fire([&](ISwitchboardLinePrivateEventNotification* sink) {
            return sink->OnCallStateChanged(caller.Get(), caller->state, 0);
        });
        // The sink was registered with the event log itself, not with this fixture, so it has to
        // be taken off again or it would go on receiving events of later tests.
        Platform::EventLog::RemoveSink(events);
        caller->hub = nullptr;
        leg->hub = nullptr;
        s.call->SetSwitchboardCall(nullptr);
        QueueBlocksTest::TearDown();
    }
    // The events of the module's source: "id insert1 insert2".
    std::vector<std::string> Events()
    {
        std::vector<std::string> out;
        // Entries of other sources are skipped, so a test expecting an empty list is not disturbed
        // by them. Nothing is removed here; a test with several cases has to call `Clear` between
        // them.
        for (const auto& e : events->Entries())
            if (e.source == kEventSource) {
                // Eight hex digits and the terminator need 9 of the 16 characters.
                char id[16];
                std::snprintf(id, sizeof id, "%08X", e.id);
                std::string line = id;
                // An empty insert still adds its space, which is why expected lines such as
                // "C0040489 80004005 " end in one.
                for (const auto& i : e.inserts) line += " " + i;
                EXPECT_EQ(e.type, Platform::EventLog::EventType::Warning);
                EXPECT_EQ(e.category, 0);
                out.push_back(line);
            }
        return out;
    }
    // A name that was never set and one holding an empty value both give false.
    bool ContextHas(const char16_t* name)
    {
        Variant value;
        FetchParam(s.session.Get(), name, value);
        return !value.IsEmpty();
    }

    std::shared_ptr<Platform::EventLog::MemorySink> events = std::make_shared<Platform::EventLog::MemorySink>();
    ComPtr<CSbLine> callerLine = CSbLine::Make(u"Trunk1", SwitchboardLineKind_External);
    ComPtr<CSbLine> scenarioLine = CSbLine::Make(u"IVR1", SwitchboardLineKind_Virtual);
    // Members are initialised in declaration order, so the lines must stay declared above the
    // calls made from them.
    ComPtr<CSbCall> caller = CSbCall::Make(callerLine, u"{CALLER}", kConnected);
    ComPtr<CSbCall> leg = CSbCall::Make(scenarioLine, u"{LEG}", kConnected);
    ComPtr<CSbHub> hub = CSbHub::Make();
    ComPtr<Testing::StandInQueue> queue;
    Testing::Session s;
};

TEST_F(EnterQueueTest, ANewCallerGetsAnInboundSessionWatchedByAMonitor)
{
    Testing::BlockHarness<CEnterQueue> block;
    ASSERT_EQ(block.loaded, Platform::S_OK);
    s.Param(u"ACDQueueID", Variant(Bstr(u"Sales")));
    ASSERT_EQ(s.Run(block.Runner()), 0);
    ASSERT_EQ(queue->opened.size(), 1u);
    auto session = queue->opened[0];
    // The whole list is compared, so an extra report or a different order fails too.
    EXPECT_EQ(session->Reports(),
              (std::vector<std::string>{"Opened Inbound", "Address 5551234", "Initialised"}));
    EXPECT_EQ(session->properties[u"DisplayName"].Str().View(), u"Ann Customer");
    EXPECT_EQ(session->properties[u"CallGUID"].Str().View(), u"{CALLER}");
    // The session's id is left on the caller's call, not on the leg. The next test starts from
    // data of this shape to have an earlier session found again.
    EXPECT_EQ(caller->Data(),
              u"<xml><DomFactory><CustomerSessionID _s=\"CS-Sales-1\"/><ACDCallType _s=\"Inbound\"/></DomFactory></xml>");
    EXPECT_EQ(callerLine->Subscribers(), 1u);
    EXPECT_TRUE(ContextHas(u"ACDQueueItem"));
    EXPECT_TRUE(ContextHas(u"ACDConnection"));

    // A second entry in the same session only moves the session on and copies properties.
    AddQueue(u"Support");
    // Same block and same session context as the first run, so the items that run stored are still
    // there.
    s.Param(u"ACDQueueID", Variant(Bstr(u"Support")));
    ASSERT_EQ(s.Run(block.Runner()), 0);
    EXPECT_EQ(session->Reports().back(), "Queue Support");
    EXPECT_EQ(callerLine->Subscribers(), 1u);
    EXPECT_TRUE(Events().empty());
    // The caller hangs up: the one monitor ends the session.
    caller->state = static_cast<CCR_STATE>(0x100);
    callerLine->Fire([&](ISwitchboardLinePrivateEventNotification* sink) {
        return sink->OnCallStateChanged(caller.Get(), caller->state, 0);
    });
    // Closing also drops the subscription, so the count goes from 1 to 0.
    EXPECT_EQ(session->Reports().back(), "Close");
    EXPECT_EQ(callerLine->Subscribers(), 0u);
}

TEST_F(EnterQueueTest, ACallerBackFromAnEarlierQueueKeepsItsSession)
{
    auto earlier = Testing::StandInCustomerSession::Make();
    earlier->sessionId = Bstr(u"CS-OLD");
    // The id is entered in two places, here and in the call's data; the session context is still
    // empty, so the block can reach the session just through them.
    connection->sessions[u"CS-OLD"] = earlier;
    caller->SetData(u"<xml><DomFactory><CustomerSessionID _s=\"CS-OLD\"/></DomFactory></xml>");
    Testing::BlockHarness<CEnterQueue> block;
    s.Param(u"ACDQueueID", Variant(Bstr(u"Sales")));
    ASSERT_EQ(s.Run(block.Runner()), 0);
    EXPECT_TRUE(queue->opened.empty());
    // No "Opened", "Address" or "Initialised": the session is moved to the new queue without being
    // set up again.
    EXPECT_EQ(earlier->Reports(), (std::vector<std::string>{"Queue Sales"}));
    EXPECT_EQ(callerLine->Subscribers(), 0u); // its first entry's monitor still watches it
    Variant item = GetByName(s.session.Get(), Bstr(u"ACDQueueItem"));
    // The two pointers come through different interfaces, so identity is checked with `SameObject`
    // rather than by comparing addresses.
    EXPECT_TRUE(ServiceBlocks::SameObject(item.Dispatch(), static_cast<IACDCustomerSession*>(earlier.Get())));
    EXPECT_TRUE(ContextHas(u"ACDConnection"));
}

TEST_F(EnterQueueTest, ConfiguredPropertiesTakeSessionAndServiceContextValues)
{
    PutByName(s.session.Get(), Bstr(u"Language"), Variant(Bstr(u"ru")));
    ComPtr<Platform::IDispatchEx> service = CreateContextObject();
    PutByName(service.Get(), Bstr(u"Account"), Variant(Bstr(u"A-17")));
    PutByName(s.session.Get(), Bstr(u"Region"), Variant(Bstr(u"north"))); // not the service's
    AA::SerializedVector<AA::CInput> list;
    list.emplace_back(u"Lang", u"Session.Language");
    list.emplace_back(u"Account", u"Service.Account");
    list.emplace_back(u"Region", u"Service.Region");
    list.emplace_back(u"Missing", u"Session.Nothing");
    list.emplace_back(u"Empty", u"");
    list.emplace_back(u"Level", std::int32_t{3});
    list.emplace_back(u"SessionState", u"Waiting");
    // The list travels as text: it is serialised into the archive, and that text becomes the
    // parameter's value.
    CTextArchive archive;
    list.Serialize(archive);
    Testing::BlockHarness<CEnterQueue> block;
    s.Param(u"ACDQueueID", Variant(Bstr(u"Sales")));
    s.Param(u"ACDSessionProperties", Variant(Bstr(archive.Text())));
    // The runner is called directly here so that the test can pass its own service context.
    ASSERT_EQ(block.Runner()->Run(service.Get(), s.session.Get(), s.params.Get(), s.stop.Get()), 0);
    // `at(0)` throws if no session was opened, where `[0]` would be undefined behaviour.
    auto& p = queue->opened.at(0)->properties;
    EXPECT_EQ(p[u"Lang"].Str().View(), u"ru");
    EXPECT_EQ(p[u"Account"].Str().View(), u"A-17");
    // A reference that finds nothing stays as its literal text. "Region" exists in the session
    // context, but the "Service." prefix does not fall back to it.
    EXPECT_EQ(p[u"Region"].Str().View(), u"Service.Region");
    EXPECT_EQ(p[u"Missing"].Str().View(), u"Session.Nothing");
    // `count` is used for absent names because `p[...]` would insert the key it looks for.
    EXPECT_EQ(p.count(u"Empty"), 0u);
    EXPECT_EQ(p[u"Level"].UI4(), 3u);
    EXPECT_EQ(p.count(u"SessionState"), 0u);
}

TEST_F(EnterQueueTest, FailuresAreReportedAndLeaveNothingBehind)
{
    // One block, session and hub serve all the cases, so their order matters: what a case changes
    // carries over, and the events are cleared before the next one.
    Testing::BlockHarness<CEnterQueue> block;
    {
        SCOPED_TRACE("an empty queue id");
        s.Param(u"ACDQueueID", Variant(Bstr(u"")));
        EXPECT_EQ(s.Run(block.Runner()), Platform::E_FAIL);
        // The first insert is the returned code in hex, here E_FAIL as 80004005; the second is
        // empty.
        EXPECT_EQ(Events(), (std::vector<std::string>{"C0040489 80004005 "}));
        events->Clear();
    }
    {
        SCOPED_TRACE("an unknown queue, asked twice");
        s.Param(u"ACDQueueID", Variant(Bstr(u"Nowhere")));
        EXPECT_EQ(s.Run(block.Runner()), ACD_E_ObjectNotFound);
        EXPECT_EQ(s.Run(block.Runner()), ACD_E_ObjectNotFound);
        // Two runs give two lookups, so a failed lookup is not remembered.
        EXPECT_EQ(connection->queueLookups, 2);
        // Each run logs a pair: first the event naming the queue, then the general one with the
        // result code.
        EXPECT_EQ(Events(), (std::vector<std::string>{"C0040450 Nowhere", "C0040489 80050905 ",
                                                      "C0040450 Nowhere", "C0040489 80050905 "}));
        events->Clear();
    }
    {
        SCOPED_TRACE("a leg outside a hub with another call");
        // With the leg alone in the hub there is no caller to find, although the queue id is valid
        // again. The hub stays like this for the next case.
        hub->calls = {leg.Get()};
        s.Param(u"ACDQueueID", Variant(Bstr(u"Sales")));
        EXPECT_EQ(s.Run(block.Runner()), kQueueChangerEvent);
        EXPECT_EQ(Events(), (std::vector<std::string>{"C0040489 c0040489 "}));
        EXPECT_TRUE(queue->opened.empty());
        events->Clear();
    }
    {
        SCOPED_TRACE("the scenario's call already gone: no event");
        leg->state = static_cast<CCR_STATE>(0x100);
        // The result is the same as in the case before and the hub still lacks the caller; the
        // leg's state alone makes the difference between an event and silence.
        EXPECT_EQ(s.Run(block.Runner()), kQueueChangerEvent);
        EXPECT_TRUE(Events().empty());
    }
    // Checked once after all the failures, since the cases share one session context and anything
    // left by one of them would still show.
    EXPECT_FALSE(ContextHas(u"ACDQueueItem"));
    EXPECT_FALSE(ContextHas(u"ACDConnection"));
}

} // namespace
} // namespace KELvo::Acd::Blocks::Tests
