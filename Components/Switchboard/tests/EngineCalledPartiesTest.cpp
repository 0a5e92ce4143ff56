// Calls a virtual line places out over an external line of the software provider's call
// channels, to the called parties that Testing/SwitchboardScenario/CalledParties.h plays on the
// scenario's virtual clock: an answer, a busy signal and a party that only rings, each as
// scripted or as the odds draw it, reach the caller's call; the channel is free again once the
// PBX lets go of the call.
#include "Testing/SwitchboardScenario/CalledParties.h"
#include "Testing/SwitchboardScenario/SwitchboardScenario.h"
#include "Testing/TempStateRoot.h"
#include "Testing/Wait.h"

#include <gtest/gtest.h>

#include <optional>

namespace {

using namespace KELvo;
using namespace std::chrono_literals;
using Platform::Bstr;
using Platform::ComPtr;
using Testing::CalledParties;

CCR_STATE StateOf(ISwitchboardCall* call)
{
    CCR_STATE state = CCR_STATE_UNKNOWN;
    call->get_State(&state);
    return state;
}

class CalledPartiesTest : public Testing::TempStateRootTest {
protected:
    void SetUp() override
    {
        Testing::TempStateRootTest::SetUp();
        scenario_ = std::make_unique<Testing::SwitchboardScenario>();
        caller_ = scenario_->AddLine(u"Caller", u"200");
        scenario_->AddTrunk(u"Trunk", u"900", u"200");
        scenario_->Load();
        service_->Subscribe(caller_.Get());
        service_->Wait(2);
    }
    void TearDown() override
    {
        service_->Unsubscribe();
        caller_ = nullptr;
        parties_.reset();
        scenario_.reset();
        Testing::TempStateRootTest::TearDown();
    }

    // Pumps until the caller's call reads the state.
    bool Reaches(ISwitchboardCall* call, CCR_STATE state)
    {
        return Testing::Eventually([&] {
            parties_->Pump();
            return StateOf(call) == state;
        });
    }

    std::unique_ptr<Testing::SwitchboardScenario> scenario_;
    std::optional<CalledParties> parties_;
    ComPtr<CVirtualLine> caller_;
    ComPtr<Testing::CServiceStandIn> service_ = Testing::CServiceStandIn::Make();
};

// Each row: a number scripted so (or, unscripted, drawn by odds that make every call busy),
// the caller's call state once the ringing is over, and the state after the party's talk
// time; a party still ringing stays so until the caller hangs up.
TEST_F(CalledPartiesTest, EachCalledPartyEndsItsCallAsScriptedOrDrawn)
{
    parties_.emplace(*scenario_, 11,
                     Testing::CalledPartyOdds{.answerPercent = 0,
                                              .busyPercent = 100,
                                              .ringMin = 2000ms,
                                              .ringMax = 4000ms,
                                              .busyMin = 1000ms,
                                              .busyMax = 1000ms,
                                              .talkMin = 30000ms,
                                              .talkMax = 30000ms});
    struct Row {
        const char16_t* number;
        std::optional<CalledParties::Outcome> script;
        CCR_STATE afterRinging, afterTalk;
    } rows[] = {
        {u"5551", CalledParties::Outcome::Answer, CCR_STATE_CONNECTED, CCR_STATE_DISCONNECTED_NORMAL},
        {u"5552", CalledParties::Outcome::Busy, CCR_STATE_DISCONNECTED_BUSY, CCR_STATE_DISCONNECTED_BUSY},
        {u"5553", CalledParties::Outcome::NoAnswer, CCR_STATE_RINGBACK, CCR_STATE_RINGBACK},
        {u"5554", std::nullopt, CCR_STATE_DISCONNECTED_BUSY, CCR_STATE_DISCONNECTED_BUSY},
    };
    std::size_t made = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(Bstr(row.number).Utf8());
        scenario_->RouteToTrunk(row.number);
        if (row.script) parties_->Script(row.number, *row.script);
        ComPtr<ISwitchboardCall> call;
        ASSERT_EQ(caller_->PlaceCall(Bstr(row.number), nullptr, call.Put()), Platform::S_OK);
        ++made;
        ASSERT_TRUE(Testing::Eventually([&] {
            parties_->Pump();
            return parties_->Calls().size() == made;
        }));
        ASSERT_TRUE(Reaches(call.Get(), CCR_STATE_RINGBACK));
        const auto calls = parties_->Calls();
        ASSERT_EQ(calls.size(), made);
        EXPECT_EQ(calls.back().number, row.number);
        EXPECT_GE(calls.back().channel, Testing::SwitchboardScenario::FirstChannel());
        // Short of the shortest delay nothing more has happened.
        scenario_->Clock().advance(900ms);
        parties_->Pump();
        EXPECT_TRUE(scenario_->ProviderControl().WaitForEvents());
        EXPECT_EQ(StateOf(call.Get()), CCR_STATE_RINGBACK);
        scenario_->Clock().advance(3100ms);
        ASSERT_TRUE(Reaches(call.Get(), row.afterRinging)) << std::hex << StateOf(call.Get());
        scenario_->Clock().advance(30000ms);
        ASSERT_TRUE(Reaches(call.Get(), row.afterTalk)) << std::hex << StateOf(call.Get());
        if (row.afterTalk == CCR_STATE_RINGBACK) ASSERT_EQ(call->Disconnect(CCR_DISCONNECT_NORMAL), Platform::S_OK);
        // The PBX lets go of the channel, which is idle again: the next call may take it.
        EXPECT_TRUE(Testing::Eventually([&] {
            parties_->Pump();
            return parties_->Active() == 0;
        }));
        EXPECT_TRUE(parties_->Calls().back().ended);
        EXPECT_EQ(parties_->Calls().back().answered, row.afterRinging == CCR_STATE_CONNECTED);
    }
}

} // namespace
