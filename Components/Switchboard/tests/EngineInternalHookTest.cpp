// The internal line's hook machine: every hook state met with every input (off-hook,
// on-hook, flash, a call accepted, an outgoing offer, the no-answer expiry), driven through
// the software provider's phone station, with the hook state reached, the Ring requests the
// station got and the phone-line counters.
#include "Components/Switchboard/tests/EngineInternalTest.h"

#include <chrono>
#include <functional>

namespace Testing::Internal {
namespace {

using KELvo::HookState;

// The six stimuli reach the phone by different routes: the handset ones are raised as provider
// station events, CallAccepted is a call placed by caller_ to 101, OutgoingOffer is a call placed
// on phone_ itself, and NoAnswerExpiry moves the scenario's clock.
enum class Input { OffHook, OnHook, Flash, CallAccepted, OutgoingOffer, NoAnswerExpiry };

struct HookCase {
    const char* name;
    HookState from;
    Input input;
    HookState to;
    // Each entry is only the tail of a request; the test puts "Ring <station> " in front. In "0 0
    // " the id and name are empty, so the two trailing spaces are separators and must stay. An
    // empty list asserts that no Ring request was made.
    std::vector<std::string> rings; // the station's Ring requests, "<pattern> <volume> <id> <name>"
    // Changes relative to the state in `from`, in the order ReadPhoneCounters returns them.
    // Answering a ringing phone is {-1, 1, 1, 0}: one fewer ringing, one more off hook, one more
    // off-hook event. Hanging up lowers the second value but leaves the event count alone.
    PhoneCounters delta;            // ringing, off hook, off-hook events, flashes
    Platform::HRESULT placed = Platform::S_OK; // PlaceCall's answer for an outgoing offer
};

// GoogleTest finds this overload by argument-dependent lookup, so it has to stay in the namespace
// of HookCase; without it a failing case would be printed as raw bytes.
void PrintTo(const HookCase& c, std::ostream* os) { *os << c.name; }

constexpr Platform::HRESULT kInvalidLineState = static_cast<Platform::HRESULT>(0x80040404);

// Three states by six inputs, 18 rows. A row's name becomes part of the test's name, so it must be
// unique and hold only letters, digits and underscores.
const HookCase kCases[] = {
    // On hook.
    {"OnHookOffHook", HookState::OnHook, Input::OffHook, HookState::OffHook, {}, {0, 1, 1, 0}},
    {"OnHookOnHook", HookState::OnHook, Input::OnHook, HookState::OnHook, {}, {0, 0, 0, 0}},
    {"OnHookFlash", HookState::OnHook, Input::Flash, HookState::OnHook, {}, {0, 0, 0, 0}},
    {"OnHookCallAccepted", HookState::OnHook, Input::CallAccepted, HookState::Ringing, {"1 65535 301 Caller"}, {1, 0, 0, 0}},
    {"OnHookOutgoingOffer", HookState::OnHook, Input::OutgoingOffer, HookState::Ringing, {"1 65535 301 Outgoing"},
     {1, 0, 0, 0}},
    {"OnHookNoAnswer", HookState::OnHook, Input::NoAnswerExpiry, HookState::OnHook, {}, {0, 0, 0, 0}},
    // Ringing (a call from 301 rings the phone).
    {"RingingOffHook", HookState::Ringing, Input::OffHook, HookState::OffHook, {"0 0  "}, {-1, 1, 1, 0}},
    {"RingingOnHook", HookState::Ringing, Input::OnHook, HookState::Ringing, {}, {0, 0, 0, 0}},
    {"RingingFlash", HookState::Ringing, Input::Flash, HookState::Ringing, {}, {0, 0, 0, 0}},
    {"RingingCallAccepted", HookState::Ringing, Input::CallAccepted, HookState::Ringing, {}, {0, 0, 0, 0}},
    {"RingingOutgoingOffer", HookState::Ringing, Input::OutgoingOffer, HookState::Ringing, {}, {0, 0, 0, 0},
     kInvalidLineState},
    {"RingingNoAnswer", HookState::Ringing, Input::NoAnswerExpiry, HookState::OnHook, {"0 0  "}, {-1, 0, 0, 0}},
    // Off hook (talking to the dial assistant).
    {"OffHookOffHook", HookState::OffHook, Input::OffHook, HookState::OffHook, {}, {0, 0, 0, 0}},
    {"OffHookOnHook", HookState::OffHook, Input::OnHook, HookState::OnHook, {}, {0, -1, 0, 0}},
    {"OffHookFlash", HookState::OffHook, Input::Flash, HookState::OffHook, {}, {0, 0, 0, 1}},
    {"OffHookCallAccepted", HookState::OffHook, Input::CallAccepted, HookState::OffHook, {}, {0, 0, 0, 0}},
    {"OffHookOutgoingOffer", HookState::OffHook, Input::OutgoingOffer, HookState::OffHook, {}, {0, 0, 0, 0}},
    {"OffHookNoAnswer", HookState::OffHook, Input::NoAnswerExpiry, HookState::OffHook, {}, {0, 0, 0, 0}},
};

class EngineInternalHookTest : public InternalLineFixture, public ::testing::WithParamInterface<HookCase> {
protected:
    // The calls of a line, newest last.
    std::vector<ComPtr<KELvo::ISwitchboardCall>> Calls(KELvo::ISwitchboardPrivateLine* line)
    {
        std::vector<ComPtr<KELvo::ISwitchboardCall>> calls;
        ComPtr<KELvo::IEnumSwitchboardCall> all;
        EXPECT_EQ(line->EnumerateCalls(all.Put()), Platform::S_OK);
        for (;;) {
            KELvo::ISwitchboardCall* next = nullptr;
            std::uint32_t fetched = 0;
            if (all->Next(1, &next, &fetched) != Platform::S_OK || !fetched) break;
            calls.emplace_back(next);
            next->Release();
        }
        return calls;
    }

    // Returns once the phone has handled the offer, not once anyone has answered, so a phone that
    // was on hook is left ringing.
    void CallFromCaller()
    {
        ComPtr<KELvo::ISwitchboardCall> call;
        ASSERT_EQ(caller_->PlaceCall(Platform::Bstr(u"101"), nullptr, call.Put()), Platform::S_OK);
        Settle(phone_.Get());
    }

    // Brings the freshly loaded phone to the state a case starts from. A loaded phone is already
    // on hook, so that state needs no step.
    void Reach(HookState state)
    {
        switch (state) {
        case HookState::OnHook: break;
        case HookState::Ringing: CallFromCaller(); break;
        case HookState::OffHook: {
            ComPtr<CServiceStandIn> events = Listen(phone_.Get());
            Hook(phone_.Get(), true);
            // The dial assistant has answered: its call on the phone is connected.
            events->WaitUntil([](const auto& e) {
                // The space after 0x40 makes the prefix match that state alone and not a longer
                // value such as 0x400.
                for (const auto& line : e)
                    if (line.rfind("OnCallStateChanged 0x40 ", 0) == 0) return true;
                return false;
            });
            // Runs what is still queued on the phone's line after the event, so that it does not
            // spill into the counters and requests the test measures next.
            Settle(phone_.Get());
            break;
        }
        }
        ASSERT_EQ(phone_->Hook(), state);
    }
};

TEST_P(EngineInternalHookTest, MovesAndRingsAsTheTableSays)
{
    const HookCase& c = GetParam();
    Reach(c.from);
    // The baselines are read after Reach, so the ring and the counts that led to the starting
    // state are left out. RingingOnHook can therefore expect no requests and zero deltas although
    // the phone has already rung.
    const PhoneCounters before = ReadPhoneCounters();
    const std::size_t requests = RequestCount();
    // Matches the default of HookCase::placed, so rows without an outgoing offer pass the
    // comparison below.
    Platform::HRESULT placed = Platform::S_OK;

    switch (c.input) {
    case Input::OffHook: Hook(phone_.Get(), true); break;
    case Input::OnHook: Hook(phone_.Get(), false); break;
    case Input::Flash: Flash(phone_.Get()); break;
    case Input::CallAccepted: CallFromCaller(); break;
    case Input::OutgoingOffer: {
        ComPtr<KELvo::ISwitchboardCall> call;
        placed = phone_->PlaceCall(Platform::Bstr(u"301"), nullptr, call.Put());
        Settle(phone_.Get());
        break;
    }
    case Input::NoAnswerExpiry: {
        ComPtr<CServiceStandIn> events = Listen(phone_.Get());
        // The full ringing timeout; the line test below shows the phone still ringing at 19
        // seconds.
        scenario_->Clock().advance(std::chrono::seconds(20));
        // Only a ringing phone has a ring to stop. From the other states the event would not come,
        // so those rows just settle and check that nothing changed.
        if (c.from == HookState::Ringing)
            events->WaitUntil([](const auto& e) {
                for (const auto& line : e)
                    if (line == "OnRingModeChanged 0") return true;
                return false;
            });
        Settle(phone_.Get());
        break;
    }
    }

    EXPECT_EQ(placed, c.placed);
    EXPECT_EQ(phone_->Hook(), c.to);
    std::vector<std::string> expected;
    const std::string station = std::to_string(scenario_->StationOf(phone_.Get()));
    for (const auto& ring : c.rings) expected.push_back("Ring " + station + " " + ring);
    // Compares the whole list, so an extra, missing or reordered Ring fails the case. Requests of
    // other kinds are filtered out by RequestsSince.
    EXPECT_EQ(RequestsSince(requests), expected);
    const PhoneCounters after = ReadPhoneCounters();
    // Differences are compared because the counters belong to the engine and need not start at
    // zero.
    for (std::size_t i = 0; i < after.size(); ++i) EXPECT_EQ(after[i] - before[i], c.delta[i]) << "counter " << i;
}

INSTANTIATE_TEST_SUITE_P(Table, EngineInternalHookTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

class EngineInternalLineTest : public InternalLineFixture {};

// What the no-answer expiry leaves behind: the caller's call ends with the reason
// no-answer, and the phone's call is gone.
TEST_F(EngineInternalLineTest, NoAnswerDisconnectsTheRingingCallsWithNoAnswer)
{
    ComPtr<CServiceStandIn> callerEvents = Listen(caller_.Get());
    ComPtr<KELvo::ISwitchboardCall> call;
    ASSERT_EQ(caller_->PlaceCall(Platform::Bstr(u"101"), nullptr, call.Put()), Platform::S_OK);
    Settle(phone_.Get());
    ASSERT_EQ(phone_->Hook(), HookState::Ringing);
    // 19 seconds and then 1 more bracket the 20-second timeout: the phone must still ring at the
    // first stop and give up at the second.
    scenario_->Clock().advance(std::chrono::seconds(19));
    Settle(phone_.Get());
    EXPECT_EQ(phone_->Hook(), HookState::Ringing) << "rang less than its ringing timeout";
    scenario_->Clock().advance(std::chrono::seconds(1));
    // The wait is on the caller's events because settling the phone drains only the phone's own
    // queue, while the disconnection is reported on the caller's line.
    callerEvents->WaitUntil([](const auto& e) {
        for (const auto& line : e)
            if (line.rfind("OnCallStateChanged 0x103 ", 0) == 0) return true;
        return false;
    });
    KELvo::CCR_STATE state{};
    ASSERT_EQ(call->get_State(&state), Platform::S_OK);
    EXPECT_EQ(state, static_cast<KELvo::CCR_STATE>(0x103)) << "disconnected, no answer";
    EXPECT_EQ(phone_->Hook(), HookState::OnHook);
}

// A line whose station pool is missing or holds no station is out of order, and a call
// offered to it ends as failed; a line without a dial-assistant address does not load.
class EngineInternalLoadTest : public InternalLineFixture {
protected:
    // Runs from SetUp before the scenario loads, so the states the test reads are those after
    // loading. The two extra lines are not put in phones_, so TearDown neither hangs them up nor
    // settles them.
    void AddLines() override
    {
        InternalLineFixture::AddLines();
        InternalLineSettings missing;
        missing.pool = u"Nowhere";
        missingPool_ = scenario_->AddInternalLine(u"Phone108", u"108", missing);
        InternalLineSettings wrongClass;
        wrongClass.pool = u"Players";
        wrongPool_ = scenario_->AddInternalLine(u"Phone109", u"109", wrongClass);
        InternalLineSettings noAssistant;
        noAssistant.dialAssistant = u"";
        EXPECT_THROW(scenario_->AddInternalLine(u"Phone107", u"107", noAssistant), std::runtime_error);
    }
    ComPtr<CInternalLine> missingPool_, wrongPool_;
};

TEST_F(EngineInternalLoadTest, AMissingPoolPutsTheLineOutOfOrder)
{
    for (CInternalLine* line : {missingPool_.Get(), wrongPool_.Get()}) {
        KELvo::SwitchboardLineState state{};
        ASSERT_EQ(line->get_State(&state), Platform::S_OK);
        EXPECT_EQ(state, KELvo::SwitchboardLineState_OutOfOrder);
    }
    // The control: the ordinary phone in the same scenario stays in order beside the two broken
    // lines.
    KELvo::SwitchboardLineState state{};
    ASSERT_EQ(phone_->get_State(&state), Platform::S_OK);
    EXPECT_EQ(state, KELvo::SwitchboardLineState_InOrder);

    ComPtr<CServiceStandIn> events = Listen(caller_.Get());
    ComPtr<KELvo::ISwitchboardCall> call;
    // Placing the call still succeeds; the failure arrives afterwards as a state change, which is
    // why the test subscribes first and then waits.
    ASSERT_EQ(caller_->PlaceCall(Platform::Bstr(u"108"), nullptr, call.Put()), Platform::S_OK);
    // Disconnected states are 0x100 and up.
    events->WaitUntil([](const auto& e) {
        // "OnCallStateChanged " is 19 characters long, so the 1 of "0x1" is at index 21 and the
        // next two digits at 22 and 23. "0x103 " passes, while "0x1 " and "0x10 " have a space at
        // one of those places and are passed over.
        for (const auto& line : e)
            if (line.rfind("OnCallStateChanged 0x1", 0) == 0 && line[22] != ' ' && line[23] != ' ') return true;
        return false;
    });
    Settle(caller_.Get());
    KELvo::CCR_STATE callState{};
    ASSERT_EQ(call->get_State(&callState), Platform::S_OK);
    // Tests only the disconnected bit, so any reason in the low digits is accepted: 0x103 & 0x100
    // is 0x100.
    EXPECT_EQ(callState & 0x100, 0x100) << "the caller's call is disconnected";
}

} // namespace
} // namespace Testing::Internal
