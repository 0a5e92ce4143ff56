// The blocks on the session's call and the agent's state: the module's block shape, wait on
// hold on the virtual clock, the transfer when the session ends, and the agent state change.
#include "Components/Acd/QueueBlocks/tests/QueueBlocksFixture.h"

namespace KELvo::Acd::Blocks::Tests {
namespace {

class CallBlocksTest : public QueueBlocksTest {};

TEST_F(CallBlocksTest, BlocksAreMadeOnlyAggregatedAndTheirWorkingObjectsPooled)
{
    // The pointer starts as a non-null dummy, so the null check below proves that the failed
    // creation cleared it.
    void* made = reinterpret_cast<void*>(1);
    EXPECT_EQ(BlockCreator<CEnterQueue>(nullptr, Platform::IID_IUnknown, &made), Platform::E_FAIL);
    EXPECT_EQ(made, nullptr);
    Testing::CHolder::Make();
    auto holder = Testing::CHolder::Make();
    // The holder acts as the outer object, so the block's interfaces, its class factory among
    // them, are then queried through the holder.
    ASSERT_EQ(holder->Attach([](IUnknown* outer, void** pv) {
        return BlockCreator<CTransferOnSessionEnd>(outer, Platform::IID_IUnknown, pv);
    }),
              Platform::S_OK);
    ComPtr<Platform::IClassFactory> factory;
    ASSERT_EQ(holder->QueryInterface(Platform::IID_IClassFactory, factory.PutVoid()), Platform::S_OK);
    EXPECT_EQ(factory->LockServer(1), Platform::E_NOTIMPL);
    made = reinterpret_cast<void*>(1);
    EXPECT_EQ(factory->CreateInstance(nullptr, Platform::IID_IUnknown, &made), Platform::E_FAIL);
    EXPECT_EQ(made, nullptr);
    // The factory's product needs an outer object too, hence a second holder, separate from the
    // one that owns the factory.
    auto working = Testing::CHolder::Make();
    ASSERT_EQ(working->Attach([&](IUnknown* outer, void** pv) {
        return factory->CreateInstance(outer, Platform::IID_IUnknown, pv);
    }),
              Platform::S_OK);
    ComPtr<Platform::IObjectControl> control;
    ASSERT_EQ(working->QueryInterface(Platform::IObjectControl::iid, control.PutVoid()), Platform::S_OK);
    EXPECT_EQ(control->CanBePooled(), 1);
    ComPtr<IActiveObject> active;
    ASSERT_EQ(holder->QueryInterface(IActiveObject::iid, active.PutVoid()), Platform::S_OK);
    EXPECT_EQ(active->Reload(nullptr), Platform::E_FAIL);
}

TEST_F(CallBlocksTest, TransferOnSessionEndProtectsTheCallAndTransfersWhenTheContextLetsGo)
{
    Testing::BlockHarness<CTransferOnSessionEnd> block;
    {
        // Without a destination address the run fails before it marks the call: the protection
        // parameter is still empty afterwards.
        Testing::Session s;
        EXPECT_EQ(s.Run(block.Runner()), Platform::E_FAIL);
        EXPECT_EQ(Description(), "Assertion failed - ::SysStringLen(vtAddress.bstrVal)");
        Variant protection;
        FetchParam(s.session.Get(), u"TAPICallProtection", protection);
        EXPECT_TRUE(protection.IsEmpty());
    }
    Testing::Session s;
    s.Param(u"DestinationAddress", Variant(Bstr(u"301")));
    ASSERT_EQ(s.Run(block.Runner()), 0);
    Variant protection = GetByName(s.session.Get(), Bstr(u"TAPICallProtection"));
    // The mark is a 16-bit integer of -1, not a VT_BOOL, so the type is checked as well as the
    // value.
    EXPECT_EQ(protection.Type(), Platform::VT_I2);
    EXPECT_EQ(protection.I2(), -1);
    EXPECT_TRUE(s.call->Requests().empty());
    // A second run transfers to the first address at once and arms the second.
    s.Param(u"DestinationAddress", Variant(Bstr(u"305")));
    ASSERT_EQ(s.Run(block.Runner()), 0);
    EXPECT_EQ(s.call->Requests(), (std::vector<std::string>{"BlindTransfer 301"}));
    // The end of the session: the context lets its items go.
    PutByName(s.session.Get(), Bstr(u"TransferOnReleaseObject"), Variant());
    // Emptying the named item releases the object armed by the second run, and that release makes
    // the transfer. The 301 entry is still the one from the first object.
    EXPECT_EQ(s.call->Requests(), (std::vector<std::string>{"BlindTransfer 301", "BlindTransfer 305"}));
}

TEST_F(CallBlocksTest, WaitOnHoldHoldsForTheTimeThenWaitsOffHold)
{
    Testing::BlockHarness<CWaitOnHold> block;
    {
        // The stop event ends the time on hold with the call still held.
        Testing::Session s(Testing::CFakeCall::Make(u"Line", Tel::CS_CONNECTED));
        s.call->OnRequest("Hold", Platform::S_OK, {Tel::CS_HOLD});
        s.Param(u"Timeout", Variant(std::int32_t{5000}));
        auto run = s.Start(block.Runner());
        // The run is on its own thread and must have reached its wait before the stop event fires;
        // otherwise the test would not show a wait being cut short.
        UntilWaiting();
        s.stop->Fire();
        EXPECT_EQ(run.get(), 0);
        // With no treatment given the value sent is 0, and a stopped run leaves without asking for
        // "Unhold".
        EXPECT_EQ(s.call->Requests(), (std::vector<std::string>{"CallInfoLong 11=0", "Hold"}));
    }
    {
        // Already held: not held again; a treatment that is no number keeps music.
        Testing::Session s(Testing::CFakeCall::Make(u"Line", Tel::CS_HOLD));
        s.call->OnRequest("Unhold", Platform::S_OK, {Tel::CS_CONNECTED});
        s.Param(u"Treatment", Variant(Bstr(u"loud")));
        // A time of zero is over at once, so this run reaches "Unhold" without the clock being
        // moved.
        s.Param(u"Timeout", Variant(std::int32_t{0}));
        EXPECT_EQ(s.Run(block.Runner()), 0);
        EXPECT_EQ(s.call->Requests(), (std::vector<std::string>{"CallInfoLong 11=4", "Unhold"}));
    }
    {
        // A refused hold returns at once.
        Testing::Session s(Testing::CFakeCall::Make(u"Line", Tel::CS_CONNECTED));
        s.call->OnRequest("Hold", Platform::E_FAIL);
        s.Param(u"Treatment", Variant(std::int32_t{2}));
        s.Param(u"Timeout", Variant(std::int32_t{60000}));
        // The minute given as the timeout is never waited for: the refusal ends the run, still on
        // branch 0 and with no "Unhold".
        EXPECT_EQ(s.Run(block.Runner()), 0);
        EXPECT_EQ(s.call->Requests(), (std::vector<std::string>{"CallInfoLong 11=2", "Hold"}));
    }
}

TEST_F(CallBlocksTest, AgentStateIsSetByNameOnce)
{
    Testing::BlockHarness<CChangeAgentState> block;
    ASSERT_EQ(block.loaded, Platform::S_OK);
    // The null entry leaves the parameter unset and the other sets it without text; both must take
    // branch 1.
    for (const char16_t* empty : std::initializer_list<const char16_t*>{u"", nullptr}) {
        // No "Status": the agent session is not even read.
        Testing::Session s;
        if (empty) s.Param(u"Status", Variant(Bstr(empty)));
        EXPECT_EQ(s.Run(block.Runner()), 1);
    }
    auto agent = Testing::StandInAgent::Make();
    agent->state = 0;
    auto session = CAgentSessionStandIn::Make();
    session->agent = ComPtr<IACDAgent>(agent.Get());
    for (const char16_t* id : {u"CS-A", u"CS-B"}) {
        auto party = Testing::StandInCustomerSession::Make();
        party->sessionId = Bstr(id);
        session->parties.push_back(party);
    }
    Testing::Session s;
    PutByName(s.session.Get(), Bstr(u"AgentSession"), Variant(static_cast<Platform::IDispatch*>(session.Get())));
    // The cases share one agent and depend on their order: the second "Lunch" takes branch 1 only
    // because the first has already set that state.
    struct Case {
        const char16_t* status;
        std::int32_t branch;
        std::vector<std::string> finished;
    } cases[] = {
        {u"Lunch", 0, {}},
        {u"Lunch", 1, {}}, // already in it: nothing changes
        {u"logoff", 0, {}}, // a state name of its own, no finishing
        {u"Logoff", 0, {"Finish CS-A", "Finish CS-B"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Bstr(c.status).Utf8());
        const int changes = agent->stateChanges;
        // The log runs on across the cases, so its length before the run marks where this case's
        // own entries begin.
        const std::size_t logged = session->Log().size();
        s.Param(u"Status", Variant(Bstr(c.status)));
        EXPECT_EQ(s.Run(block.Runner()), c.branch);
        EXPECT_EQ(agent->state, StateId(c.status, ACDObjectsType_Agent));
        // Only branch 0 counts as a change: over the four cases the counter rises by 1, 0, 1 and
        // 1. The last rise also shows that "logoff" and "Logoff" are different states.
        EXPECT_EQ(agent->stateChanges, changes + (c.branch == 0 ? 1 : 0));
        auto log = session->Log();
        EXPECT_EQ(std::vector<std::string>(log.begin() + static_cast<std::ptrdiff_t>(logged), log.end()), c.finished);
    }
}

} // namespace
} // namespace KELvo::Acd::Blocks::Tests
