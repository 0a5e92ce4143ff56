// SwitchboardTransfer on the fake switchboard objects: completed when the consultation call
// connects (and staying until stopped), given up when that call goes, on the time-out or
// on the stop, with the session's call taken off hold then.
#include "Components/ServiceBlocks/Tapi/CallControlBlocks.h"
#include "Testing/BlockHarness.h"

namespace KELvo::CallControl::Tests {
namespace {

using namespace Testing;
using Strings = std::vector<std::string>;

struct Switchboard {
    ComPtr<CFakeSwitchboardLine> line = CFakeSwitchboardLine::Make(u"L", KELvo::SwitchboardLineKind_Internal);
    ComPtr<CFakeSwitchboardCall> call = CFakeSwitchboardCall::Make(ComPtr<KELvo::ISwitchboardLine>(line.Get()));
    ComPtr<CFakeCall> telephonyCall = [this] {
        auto c = CFakeCall::Make(u"L");
        c->SetSwitchboardCall(ComPtr<KELvo::ISwitchboardCall>(call.Get()));
        return c;
    }();
    // The consultation call, once placed (taken out of the line).
    CFakeSwitchboardLine::Placed Placed()
    {
        auto placed = line->TakePlacements();
        return placed.empty() ? CFakeSwitchboardLine::Placed{} : placed.back();
    }
};

KELvo::ISwitchboardCall* AsCall(CFakeSwitchboardCall* c) { return static_cast<KELvo::ISwitchboardCall*>(c); }

TEST_F(CallControlTest, SwitchboardTransferCompletesWhenTheConsultationConnectsAndStaysUntilStopped)
{
    BlockHarness<CSwitchboardTransfer> transfer;
    Switchboard sb;
    Session s(sb.telephonyCall);
    s.Param(u"DestinationAddress", Variant(u"210"));
    s.Param(u"CallerID", Variant(u"100"));
    s.Param(u"CallTreatment", Variant(std::int32_t{2}));
    auto run = s.Start(transfer.Runner());
    ASSERT_TRUE(clock.waitForSleepers(1));
    auto placed = sb.Placed();
    ASSERT_TRUE(placed.call);
    EXPECT_EQ(placed.destination, "210");
    EXPECT_EQ(placed.callingId, "100");
    EXPECT_EQ(placed.callingName, "");
    EXPECT_EQ(sb.call->Requests(), (Strings{"Treatment 1", "Hold"}));
    ComPtr<KELvo::ISwitchboardCallHub> hub;
    placed.call->get_CallHub(hub.Put());
    auto* fakeHub = static_cast<CFakeSwitchboardHub*>(hub.Get());
    fakeHub->StateChanged(AsCall(sb.call.Get()), 64); // another call of the hub: nothing
    EXPECT_TRUE(placed.call->Requests().empty());
    fakeHub->StateChanged(AsCall(placed.call.Get()), 65);
    EXPECT_EQ(placed.call->Requests(), Strings{"CompleteTransfer"});
    ASSERT_TRUE(clock.waitForSleepers(1)); // staying until stopped
    EXPECT_EQ(run.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
    s.stop->Fire();
    EXPECT_EQ(run.get(), 0);
    EXPECT_EQ(sb.call->Requests(), (Strings{"Treatment 1", "Hold"})); // not taken back
    EXPECT_EQ(fakeHub->Sinks(), 0u);
}

TEST_F(CallControlTest, SwitchboardTransferGivesUpAndTakesTheCallBack)
{
    BlockHarness<CSwitchboardTransfer> transfer;
    struct Case {
        const char* name;
        std::int32_t timeout;
        std::function<void(CFakeSwitchboardHub&, CFakeSwitchboardCall&, Session&, VirtualClock&)> act;
        Strings consultation;
    };
    const Case cases[] = {
        {"rejected", 0,
         [](CFakeSwitchboardHub& hub, CFakeSwitchboardCall& consult, Session&, VirtualClock&) {
             hub.Removed(AsCall(&consult));
         },
         {}},
        {"the hub went idle", 0, [](CFakeSwitchboardHub& hub, CFakeSwitchboardCall&, Session&, VirtualClock&) { hub.Idle(); },
         {}},
        {"stopped", -1, [](CFakeSwitchboardHub&, CFakeSwitchboardCall&, Session& s, VirtualClock&) { s.stop->Fire(); },
         {"Disconnect"}},
        {"timed out", 30,
         [](CFakeSwitchboardHub&, CFakeSwitchboardCall&, Session&, VirtualClock& clock) {
             clock.advance(std::chrono::milliseconds(29999));
             ASSERT_TRUE(clock.waitForSleepers(1));
             clock.advance(std::chrono::milliseconds(1));
         },
         {"Disconnect"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Switchboard sb;
        Session s(sb.telephonyCall);
        s.Param(u"TransferTimeout", Variant(c.timeout));
        auto run = s.Start(transfer.Runner());
        ASSERT_TRUE(clock.waitForSleepers(1));
        auto placed = sb.Placed();
        ASSERT_TRUE(placed.call);
        ComPtr<KELvo::ISwitchboardCallHub> hub;
        placed.call->get_CallHub(hub.Put());
        c.act(*static_cast<CFakeSwitchboardHub*>(hub.Get()), *placed.call, s, clock);
        EXPECT_EQ(run.get(), 1);
        EXPECT_EQ(placed.call->Requests(), c.consultation);
        EXPECT_EQ(sb.call->Requests(), (Strings{"Treatment 0", "Hold", "Unhold"}));
    }
}

} // namespace
} // namespace KELvo::CallControl::Tests
