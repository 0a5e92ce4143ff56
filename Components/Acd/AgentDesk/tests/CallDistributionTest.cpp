// A call's distribution object over control stand-ins: the slots and their subscriptions,
// the call information reported once, the operations mask that counts the controls present,
// the state a held call reports as its control goes, and each operation's bit and control.
#include "Components/Acd/AgentDesk/CallDistribution.h"
#include "Components/Acd/AgentDesk/DeskErrors.h"
#include "Components/Acd/AgentDesk/tests/PhoneFixture.h"

#include <gtest/gtest.h>

namespace KELvo::Acd::Desk::Tests {
namespace {

using namespace Platform;
using Strings = std::vector<std::string>;

class CallDistributionTest : public ::testing::Test {
protected:
    // The controls hold the object through their subscriptions until it lets them go.
    void TearDown() override { call->DetachControls(); }
    // The argument is a combination of the kind bits; 0 makes a control that offers none of the
    // interfaces.
    ComPtr<CControlStandIn> Control(int offered) { return CControlStandIn::Make(offered); }
    // AddControl and RemoveControl both get their pointer through this one cast, so the same
    // control arrives at the same address each time.
    static IUnknown* Unk(CControlStandIn* c) { return static_cast<IAgentCallControl*>(c); }

    // Declared before the call, which is given its address: members are built in this order and
    // destroyed in reverse, so the recorder outlives the object reporting to it.
    CReportRecorder report;
    // The 7 is the number that leads every line reported for this object, as in "ops 7 0".
    ComPtr<CCallDistribution> call = CCallDistribution::Make(&report, 7, nullptr);
};

TEST_F(CallDistributionTest, AControlWithNoneOfTheInterfacesStillReportsTheUnchangedMask)
{
    auto control = Control(CControlStandIn::kCall);
    // These operations come only with the information. They show as the last field of the info
    // line, while the ops line stays 0.
    control->operations = 0x3;
    call->AddControl(Unk(control.Get()));
    EXPECT_EQ(report.Take(), (Strings{"info 7 1 5551000 Caller 1 3", "ops 7 0"}))
        << "the information's operations reach the owner, the mask only counts notifications";
    // The notification sets the mask. The recorder prints it in hexadecimal, so 0x401 appears as
    // 401, and the next ops line repeats it.
    control->CallState(2, 5, 0x401);
    EXPECT_EQ(report.Take(), Strings{"state 7 2 5 401"});

    auto none = Control(0);
    call->AddControl(Unk(none.Get()));
    EXPECT_EQ(report.Take(), Strings{"ops 7 401"});
    EXPECT_EQ(none->Subscribers(), 0);
    // Removal answers false for a control that was never held, and reports nothing.
    EXPECT_FALSE(call->RemoveControl(Unk(none.Get())));
    EXPECT_EQ(report.Take(), Strings{}) << "nothing of it was held";
}

TEST_F(CallDistributionTest, ASecondControlOfAKindReplacesTheFirstAndRemovingTheFirstThenDoesNothing)
{
    auto first = Control(CControlStandIn::kCall), second = Control(CControlStandIn::kCall);
    // The first control keeps its own state, so the 1 in the info line shows which of the two was
    // asked.
    second->state = 2;
    call->AddControl(Unk(first.Get()));
    call->AddControl(Unk(second.Get()));
    EXPECT_EQ(report.Take(), (Strings{"info 7 1 5551000 Caller 1 0", "ops 7 0", "ops 7 0"}))
        << "the information is reported once, from the first control";
    EXPECT_EQ(first->Subscribers(), 0);
    EXPECT_EQ(second->Subscribers(), 1);

    // The mask must allow Answer (0x1), or the call below would be refused before it reached any
    // control.
    second->CallState(2, 0, 0x1);
    EXPECT_FALSE(call->RemoveControl(Unk(first.Get())));
    EXPECT_EQ(call->Answer(), S_OK);
    EXPECT_EQ(second->Calls(), Strings{"Answer"});
    // The replaced control was asked for its information and nothing more; the second, whose list
    // holds only Answer, was not even asked that.
    EXPECT_EQ(first->Calls(), Strings{"GetInfo"});
    // Drops the state line of the notification, so that the next Take shows the removal alone.
    report.Take();
    EXPECT_TRUE(call->RemoveControl(Unk(second.Get())));
    // The mask falls from 0x1 to 0 together with the control that had set it.
    EXPECT_EQ(report.Take(), Strings{"ops 7 0"});
    EXPECT_EQ(second->Subscribers(), 0);
    EXPECT_EQ(call->Answer(), kErrCallOperationRefused) << "no control left";
}

// A failed GetInfo does not use up the single report of the information; the next control added is
// asked again, whatever its kind.
TEST_F(CallDistributionTest, AFailingInformationLeavesTheCallUnreportedUntilAControlAnswers)
{
    auto silent = Control(CControlStandIn::kCall | CControlStandIn::kRecording);
    silent->infoResult = E_FAIL;
    call->AddControl(Unk(silent.Get()));
    EXPECT_EQ(report.Take(), Strings{"ops 7 0"});
    auto dial = Control(CControlStandIn::kDial);
    // An unusual state, so that the 8 in the info line can come only from the dialling control.
    dial->state = 8;
    call->AddControl(Unk(dial.Get()));
    EXPECT_EQ(report.Take(), (Strings{"info 7 8 5551000 Caller 1 0", "ops 7 0"}));
}

// Two masks can allow the operation, but the call has to go to the recording control, so without
// that control it is refused even when both allow it.
TEST_F(CallDistributionTest, StartRecordIsAllowedByEitherMaskWhileTheRecordingControlIsThere)
{
    struct Case {
        bool recordingPossible;
        std::int32_t callControlMask;
        bool recordingControl;
        HRESULT expected;
    };
    const Case cases[] = {
        {true, 0, true, S_OK},
        {false, CallOperation::StartRecord, true, S_OK},
        {false, 0, true, kErrCallOperationRefused},
        {true, CallOperation::StartRecord, false, kErrCallOperationRefused},
    };
    for (const Case& c : cases) {
        CReportRecorder r;
        // A new object for each row, so that no mask or control is carried over from the row
        // before.
        auto d = CCallDistribution::Make(&r, 1, nullptr);
        auto cc = Control(CControlStandIn::kCall);
        auto rec = Control(CControlStandIn::kRecording);
        d->AddControl(Unk(cc.Get()));
        if (c.recordingControl) d->AddControl(Unk(rec.Get()));
        cc->CallState(2, 0, c.callControlMask);
        // In the last row this control was not added, so it has no subscriber and its notification
        // reaches nobody.
        rec->RecordingPossible(c.recordingPossible);
        EXPECT_EQ(d->StartRecord(), c.expected) << c.recordingPossible << " " << c.callControlMask << " " << c.recordingControl;
        // TearDown lets go only of the fixture's own object; this one has to be released here.
        d->DetachControls();
    }
}

// Both rounds put the call into state 4; what differs is the held state the control answers with.
// For 4 a state line with zero time and mask comes before the ops line, for 2 the ops line comes
// alone.
TEST_F(CallDistributionTest, RemovingTheCallControlOfAHeldCallReportsTheHoldEndingFirst)
{
    for (std::int32_t held : {4, 2}) {
        CReportRecorder r;
        auto d = CCallDistribution::Make(&r, 3, nullptr);
        auto cc = Control(CControlStandIn::kCall);
        cc->heldState = held;
        d->AddControl(Unk(cc.Get()));
        // By the table of operations further down, this mask is Disconnect (0x400) and Unhold
        // (0x400000).
        cc->CallState(4, 30, 0x400400);
        // Throws away the lines of adding and holding, leaving only those of the removal to
        // compare.
        r.Take();
        EXPECT_TRUE(d->RemoveControl(Unk(cc.Get())));
        if (held == 4)
            EXPECT_EQ(r.Take(), (Strings{"state 3 4 0 0", "ops 3 0"}));
        else
            EXPECT_EQ(r.Take(), Strings{"ops 3 0"});
    }
}

TEST_F(CallDistributionTest, ConsultativePlayIsRefusedExactlyWhenConsultativeCallIs)
{
    auto cc = Control(CControlStandIn::kCall);
    call->AddControl(Unk(cc.Get()));
    // Nothing, the one bit alone, everything except that bit, and everything: 0x3fffffff less 0x4
    // is 0x3ffffffb. Both operations must follow the bit and ignore the rest.
    for (std::int32_t mask : {0, 0x4, 0x3ffffffb, 0x3fffffff}) {
        cc->CallState(2, 0, mask);
        const HRESULT consult = call->ConsultativeCall(Bstr(u"200"));
        EXPECT_EQ(call->ConsultativePlay(Bstr(u"mr:Prompts\\hold")), consult) << std::hex << mask;
        EXPECT_EQ(consult, (mask & 0x4) ? S_OK : kErrCallOperationRefused) << std::hex << mask;
    }
}

TEST_F(CallDistributionTest, EachOperationTestsItsBitAndCallsItsControl)
{
    auto all = Control(CControlStandIn::kCall | CControlStandIn::kPlayback | CControlStandIn::kRecording |
                       CControlStandIn::kDial);
    call->AddControl(Unk(all.Get()));
    // One object fills all four slots, and each slot makes its own subscription.
    EXPECT_EQ(all->Subscribers(), 4);
    struct Op {
        std::int32_t bit;
        bool sideMask; // also allowed by its own control's mask
        std::function<HRESULT()> run;
        const char* called;
    };
    CCallDistribution& d = *call;
    // Each row ties a bit to the call expected at the control, with its argument in the text, so a
    // wrong bit and a swapped argument both show. The two consultative operations share 0x4.
    const Op ops[] = {
        {0x1, false, [&] { return d.Answer(); }, "Answer"},
        {0x2, false, [&] { return d.BlindTransfer(Bstr(u"201")); }, "BlindTransfer 201"},
        {0x4, false, [&] { return d.ConsultativeCall(Bstr(u"202")); }, "ConsultativeCall 202"},
        {0x4, false, [&] { return d.ConsultativePlay(Bstr(u"p")); }, "ConsultativePlay p"},
        {0x100, false, [&] { return d.CompleteTransfer(); }, "CompleteTransfer"},
        {0x200, false, [&] { return d.CompleteConference(); }, "CompleteConference"},
        {0x400, false, [&] { return d.Disconnect(); }, "Disconnect"},
        {0x800, true, [&] { return d.StartRecord(); }, "StartRecord"},
        {0x1000, true, [&] { return d.StopRecord(); }, "StopRecord"},
        {0x2000, true, [&] { return d.StartPlay(); }, "StartPlay"},
        {0x4000, true, [&] { return d.StopPlay(); }, "StopPlay"},
        {0x8000, true, [&] { return d.PausePlay(); }, "PausePlay"},
        {0x10000, true, [&] { return d.RewindPlay(15); }, "RewindPlay 15"},
        {0x20000, false, [&] { return d.PlayInConference(Bstr(u"f")); }, "PlayInConference f"},
        {0x40000, true, [&] { return d.StartDial(); }, "StartDial"},
        {0x80000, true, [&] { return d.CancelDial(); }, "CancelDial"},
        {0x100000, true, [&] { return d.PostponeDial(60); }, "PostponeDial 60"},
        {0x200000, false, [&] { return d.Hold(); }, "Hold"},
        {0x400000, false, [&] { return d.Unhold(); }, "Unhold"},
        {0x800000, false, [&] { return d.SetMute(); }, "SetMute"},
        {0x1000000, false, [&] { return d.SetLoud(); }, "SetLoud"},
        {0x20000000, false, [&] { return d.GenerateDigits(Bstr(u"12#")); }, "GenerateDigits 12#"},
    };
    for (const Op& op : ops) {
        // Allowed by the call control's mask.
        all->CallState(2, 0, op.bit);
        // Empties the dialling control's own mask, so that the call control's mask alone decides
        // about the dialling operations.
        all->DialState(2, 0, 0);
        EXPECT_EQ(op.run(), S_OK) << op.called;
        EXPECT_EQ(all->Calls().back(), op.called);
        // Refused with every bit but its own.
        all->CallState(2, 0, ~op.bit & 0x3fffffff);
        // The last recorded call is still the successful one from above, so a refusal can be shown
        // only by the count staying the same.
        const std::size_t before = all->Calls().size();
        EXPECT_EQ(op.run(), kErrCallOperationRefused) << op.called;
        EXPECT_EQ(all->Calls().size(), before) << op.called << ": nothing called";
    }
    // The dialling control's own mask allows its operations.
    all->CallState(2, 0, 0);
    // Now the call control allows nothing and the dialling control allows only 0x40000: StartDial
    // passes, CancelDial needs 0x80000 and is refused.
    all->DialState(5, 0, 0x40000);
    EXPECT_EQ(call->StartDial(), S_OK);
    EXPECT_EQ(call->CancelDial(), kErrCallOperationRefused);
    // Lets go of all four slots at once. TearDown will call it again, so a second call with
    // nothing held has to be harmless.
    call->DetachControls();
    EXPECT_EQ(all->Subscribers(), 0);
}

} // namespace
} // namespace KELvo::Acd::Desk::Tests
