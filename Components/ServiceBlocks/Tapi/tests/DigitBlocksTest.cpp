// PlayDigits, MonitorDigits and WaitForDTMF on the fake telephony context: digits sent as
// tones or pulses until the context reports them gone, the buffer and detection switched,
// and one digit waited for with its mask and time-out on the virtual clock.
#include "Components/ServiceBlocks/Tapi/DigitBlocks.h"
#include "Testing/BlockHarness.h"
#include "Testing/Wait.h"

namespace KELvo::CallControl::Tests {
namespace {

using namespace std::chrono_literals;
using Testing::BlockHarness;
using Testing::CallControlTest;
using Testing::Session;

// Keeps the digit requests in their order and drops the rest of the call's log, so the tests can
// compare exact lists. rfind with position 0 matches only at the start of the string.
std::vector<std::string> Sent(Session& s)
{
    std::vector<std::string> out;
    for (const std::string& r : s.call->Requests())
        if (r.rfind("GenerateDigits", 0) == 0 || r.rfind("DetectDigits", 0) == 0) out.push_back(r);
    return out;
}

TEST_F(CallControlTest, PlayDigitsSendsUntilTheContextReportsTheEnd)
{
    for (const bool dtmf : {true, false}) {
        Session s;
        BlockHarness<CPlayDigits> play({{u"DTMF", Variant(dtmf)}});
        s.Param(u"Digits", Variant(u"12#"));
        auto run = s.Start(play.Runner());
        // The block runs alongside the test, so its request is polled for; the end must not be
        // reported before the digits have gone out.
        ASSERT_TRUE(Testing::Eventually([&] { return Sent(s).size() == 1; }));
        EXPECT_EQ(Sent(s), std::vector<std::string>{dtmf ? "GenerateDigits 12# 2" : "GenerateDigits 12# 1"});
        // Having sent the digits does not finish the block: without the context's event it is
        // still running.
        EXPECT_EQ(run.wait_for(20ms), std::future_status::timeout);
        s.context->ReportEvent(static_cast<Platform::Telephony::TAPI_EVENT>(0x10000));
        // get() would wait without limit, so a run that was never woken is noticed here first.
        ASSERT_EQ(run.wait_for(Testing::kPatience), std::future_status::ready);
        EXPECT_EQ(run.get(), 0);
        EXPECT_EQ(s.context->AllSinks(), 0u);
    }
}

// Cancelling is a second GenerateDigits without digits and in the same mode, which makes two
// requests on a connected call. On a held call the stop ends the run with 0 as well, but the log
// stays at one.
TEST_F(CallControlTest, PlayDigitsStoppedCancelsOnAConnectedCallOnly)
{
    BlockHarness<CPlayDigits> play({{u"DTMF", Variant(true)}});
    for (const auto state : {Platform::Telephony::CS_CONNECTED, Platform::Telephony::CS_HOLD}) {
        Session s(Testing::CFakeCall::Make(u"Line", state));
        s.Param(u"Digits", Variant(u"5"));
        auto run = s.Start(play.Runner());
        ASSERT_TRUE(Testing::Eventually([&] { return Sent(s).size() == 1; }));
        s.stop->Fire();
        ASSERT_EQ(run.wait_for(Testing::kPatience), std::future_status::ready);
        EXPECT_EQ(run.get(), 0);
        EXPECT_EQ(Sent(s).size(), state == Platform::Telephony::CS_CONNECTED ? 2u : 1u);
        if (state == Platform::Telephony::CS_CONNECTED) EXPECT_EQ(Sent(s).back(), "GenerateDigits (null) 2");
    }
    Session s;
    EXPECT_EQ(s.Run(play.Runner()), Platform::E_INVALIDARG); // no digits
    // A number is not converted to text: 12 is refused just like a missing value, and in both
    // cases before anything is sent.
    s.Param(u"Digits", Variant(std::int32_t{12}));
    EXPECT_EQ(s.Run(play.Runner()), Platform::E_INVALIDARG); // not a string
    EXPECT_TRUE(Sent(s).empty());
}

TEST_F(CallControlTest, MonitorDigitsNormalisesTheModeAndSwitchesTheBuffer)
{
    struct Case {
        std::int32_t given;
        std::int32_t mode;
    };
    // 1, 5 and 7 pass unchanged and the others become 2. Lying between 1 and 7 is not enough, as 6
    // shows.
    for (const Case& c : {Case{0, 2}, Case{-3, 2}, Case{1, 1}, Case{5, 5}, Case{6, 2}, Case{7, 7}, Case{9, 2}})
        EXPECT_EQ(NormalDigitMode(c.given), c.mode) << c.given;

    BlockHarness<CMonitorDigits> on({{u"Enable", Variant(true)}});
    // One session serves all three runs, so the log at the end shows the switches in order.
    // LineDigitMode is still 5 when the disabling block runs, and detection goes to 0 all the
    // same.
    Session s;
    EXPECT_EQ(s.Run(on.Runner()), 0); // no mode given: DTMF
    s.Param(u"LineDigitMode", Variant(std::int32_t{5}));
    EXPECT_EQ(s.Run(on.Runner()), 0);
    EXPECT_EQ(s.context->DetectDigitsMode(), 5);
    BlockHarness<CMonitorDigits> off({{u"Enable", Variant(false)}});
    EXPECT_EQ(s.Run(off.Runner()), 0); // the mode is not read
    EXPECT_FALSE(s.context->DigitsBufferEnabled());
    EXPECT_EQ(s.context->DetectDigitsMode(), 0);
    EXPECT_EQ(Sent(s), (std::vector<std::string>{"DetectDigits 2", "DetectDigits 5", "DetectDigits 0"}));
}

TEST_F(CallControlTest, WaitForDTMFTellsAWantedDigitAnotherOneTheStopAndTheTimeOut)
{
    BlockHarness<CWaitForDTMF> wait;
    Session s;
    s.Param(u"Mask", Variant(u"123"));
    s.Param(u"Timeout", Variant(std::int32_t{4}));
    auto run = s.Start(wait.Runner());
    // Each round waits until the block is asleep before acting, so that the key, the clock or the
    // stop meets a wait in progress.
    UntilWaiting();
    ASSERT_EQ(s.context->Press('2'), Platform::S_OK);
    EXPECT_EQ(run.get(), 0);

    run = s.Start(wait.Runner());
    UntilWaiting();
    ASSERT_EQ(s.context->Press('9'), Platform::S_OK);
    // A digit outside the mask is not skipped: it ends the wait with 1, the same branch as the
    // stop below. The time-out alone has 2 here.
    EXPECT_EQ(run.get(), 1);

    run = s.Start(wait.Runner());
    UntilWaiting();
    clock.advance(4s);
    EXPECT_EQ(run.get(), 2);

    run = s.Start(wait.Runner());
    UntilWaiting();
    s.stop->Fire();
    EXPECT_EQ(run.get(), 1);
}

TEST_F(CallControlTest, WaitForDTMFWithoutTimeTakesOnlyADigitAlreadyWaiting)
{
    BlockHarness<CWaitForDTMF> wait;
    Session s;
    s.Param(u"Mask", Variant(u"5"));
    // Without a Timeout and with an empty buffer the run ends at once with the time-out's branch.
    EXPECT_EQ(s.Run(wait.Runner()), 2);
    s.context->TypeAhead("5");
    EXPECT_EQ(s.Run(wait.Runner()), 0);
    // The wanted digit has been taken out, so the 7 typed next is first in the buffer and not
    // behind an old 5.
    EXPECT_EQ(s.context->Buffer(), "");
    s.context->TypeAhead("7"); // not wanted: left in the buffer
    EXPECT_EQ(s.Run(wait.Runner()), 1);
    EXPECT_EQ(s.context->Buffer(), "7");
}

} // namespace
} // namespace KELvo::CallControl::Tests
