// A session whose binding failed: the reported message, the state shown and the close
// reason by the error and the path of the binding; the warning with its inserts; the close
// after the configured delay on the virtual clock, tried again while the distributor
// refuses it and the session has not ended, and given up after its retries.
#include "Components/Acd/AgentWatch/BindingFailure.h"
#include "Components/Acd/AgentWatch/StateMonitor.h"
#include "Components/Common/Module/ModuleClock.h"
#include "Platform/EventLog/EventLog.h"
#include "Platform/Registry/Key.h"
#include "Testing/StandInAcdConnection.h"
#include "Testing/StandInAgentSession.h"
#include "Testing/TempStateRoot.h"
#include "Testing/VirtualClock.h"

#include <gtest/gtest.h>

namespace {

using namespace KELvo;
using namespace KELvo::Acd;
namespace Log = Platform::EventLog;
using Platform::HRESULT;

// The codes have their top bit set, so the table keeps them as unsigned values, which
// list-initialization takes without narrowing, and this cast turns them into HRESULT for the
// calls.
constexpr HRESULT H(std::uint32_t v) { return static_cast<HRESULT>(v); }

// Runs each row through the mapping in the order the values depend on each other: error and path
// give the reported id, id and path give the state name, and the id alone gives the close reason.
// For example, 0x80040035 on the deferred path becomes 0xC0040569, which yields "No Answer" and
// reason 8.
TEST(AgentWatchBindingFailureTest, MessageStateAndReasonByErrorAndPath)
{
    const auto I = BindingPath::Immediate;
    const auto D = BindingPath::Deferred;
    // The path can change the id, the state or both. 0x80040567 keeps its own id and reason 4 when
    // immediate but falls back to the general 0x80040550 with reason 0x10000000 when deferred,
    // while 0xC0040561 keeps its id and reason 9 on both paths and differs only in the state.
    const struct {
        std::uint32_t error;
        BindingPath path;
        std::uint32_t id;
        const char16_t* state;
        std::int32_t reason;
    } cases[] = {
        {0x80040567, I, 0x80040567, u"Line is out of Service", 4},
        {0x80040567, D, 0x80040550, u"Line is out of Service", 0x10000000},
        {0x80040555, I, 0x80040555, u"Line is Used", 2},
        {0x80040555, D, 0x80040555, u"Line is Used", 2},
        {0x80040556, I, 0x80040556, u"Line is out of Service", 1},
        {0xC0040561, D, 0xC0040561, u"Login Failed", 9},
        {0xC0040561, I, 0xC0040561, u"Line is out of Service", 9},
        {0xC0040572, D, 0xC0040572, u"Line is out of Service", 10},
        {0xC0040572, I, 0x80040550, u"Line is out of Service", 0x10000000},
        {0xC0040571, I, 0xC0040571, u"Line is out of Service", 1},
        // The external phone's logon as the locator and the PBX report it.
        {0x80040035, D, 0xC0040569, u"No Answer", 8},
        {0x80040044, D, 0xC0040569, u"No Answer", 8},
        {0x80040034, D, 0xC0040568, u"Busy", 6},
        {0x8004000C, D, 0xC0040570, u"Invalid Phone Number", 7},
        {0x8004002A, D, 0xC0040570, u"Invalid Phone Number", 7},
        {0x80040400, D, 0xC0040570, u"Invalid Phone Number", 7},
        {0x80040036, D, 0xC0040562, u"No Free Lines", 5},
        {0x80040052, D, 0xC0040562, u"No Free Lines", 5},
        {0x80040053, D, 0xC0040562, u"No Free Lines", 5},
        {0x80040401, D, 0xC0040562, u"No Free Lines", 5},
        // Only the deferred path reads telephony failures.
        {0x80040034, I, 0x80040550, u"Line is out of Service", 0x10000000},
        {0x80004005, I, 0x80040550, u"Line is out of Service", 0x10000000},
        {0x80070057, D, 0x80040550, u"Line is out of Service", 0x10000000},
    };
    for (const auto& c : cases) {
        // The EXPECT checks let the loop go on after a mismatch, so the trace tells which error
        // and path a failure belongs to.
        SCOPED_TRACE(testing::Message() << std::hex << c.error << (c.path == I ? " immediate" : " deferred"));
        // The state and the reason below are asked for by this mapped id, not by the raw error of
        // the row.
        const HRESULT id = ReportedMessageId(H(c.error), c.path);
        EXPECT_EQ(static_cast<std::uint32_t>(id), c.id);
        EXPECT_EQ(FailureStateName(id, c.path), std::u16string_view(c.state));
        EXPECT_EQ(CloseReasonOf(id), c.reason);
    }
}

class AgentWatchBindingFailureCloseTest : public Testing::TempStateRootTest {
protected:
    void SetUp() override
    {
        Testing::TempStateRootTest::SetUp();
        // The module gets a pointer to a member of this fixture, so TearDown must put it back to
        // null before the fixture is destroyed.
        SetModuleClock(&clock_);
        connection_ = Testing::StandInAcdConnection::Make();
        ModuleStates().Register(connection_.Get());
        Log::AddSink(sink_);
        // This name is expected as the first insert of the warnings and in the text of the close.
        session_->agent->displayName = Platform::Bstr(u"Ann Lee");
    }
    void TearDown() override
    {
        // Runs out closes that are still pending while the session, the sink and the clock exist.
        // At a delay of 1000 ms the first close and its kCloseRetries retries take kCloseRetries +
        // 1 seconds, so this leaves one second to spare.
        Advance(1000 * (kCloseRetries + 2));
        Log::RemoveSink(sink_);
        session_ = nullptr;
        SetModuleClock(nullptr);
        Testing::TempStateRootTest::TearDown();
    }
    // Moves the clock in steps of 250 ms and lets the timer queue go idle after each one, so that
    // a close which sets up its own retry does so at the right virtual time; one big jump could
    // merge several retries. A length that is not a multiple of 250 is rounded up.
    void Advance(int ms)
    {
        for (int i = 0; i < ms; i += 250) {
            clock_.advance(std::chrono::milliseconds(250));
            // A failed ASSERT leaves only this helper, and the calling test goes on.
            ASSERT_TRUE(ModuleTimerQueue().WaitIdle());
        }
    }
    // Keeps the entries of one source, in the order they were logged, so that entries of other
    // sources don't upset the counts and indexes in the tests.
    std::vector<Log::EventEntry> Warnings() const
    {
        std::vector<Log::EventEntry> found;
        for (const auto& e : sink_->Entries())
            if (e.source == "ACD Agent Handler")
                found.push_back(e);
        return found;
    }

    Testing::VirtualClock clock_;
    Platform::ComPtr<Testing::StandInAcdConnection> connection_;
    Platform::ComPtr<Testing::StandInAgentSession> session_ = Testing::StandInAgentSession::Make();
    std::shared_ptr<Log::MemorySink> sink_ = std::make_shared<Log::MemorySink>();
};

TEST_F(AgentWatchBindingFailureCloseTest, NoExtensionShowsTheStateWarnsAndClosesWithReasonFourAfterTheDelay)
{
    const CFailureFacts facts{u"301", u"DESK-7", u""};
    // The caller gets back the error it passed in.
    EXPECT_EQ(ReportBindingFailure(session_.Get(), H(0x80040567), u"", BindingPath::Immediate, facts), H(0x80040567));
    EXPECT_EQ(session_->States(), std::vector<std::int32_t>{ModuleStates().AgentSession(u"Line is out of Service")});
    const auto warnings = Warnings();
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0].id, 0x80040567u);
    EXPECT_EQ(warnings[0].type, Log::EventType::Warning);
    EXPECT_EQ(warnings[0].category, 0);
    EXPECT_EQ(warnings[0].inserts, (std::vector<std::string>{"Ann Lee", "301", "DESK-7"}));

    // No delay is configured here, so the default applies: nothing at 750 ms, the close at 1000
    // ms.
    Advance(750);
    EXPECT_TRUE(session_->Closes().empty());
    Advance(250);
    const auto closes = session_->Closes();
    ASSERT_EQ(closes.size(), 1u);
    EXPECT_EQ(closes[0].reason, 4);
    EXPECT_EQ(closes[0].text, "Agent Ann Lee is unable to process ACD calls because she has no extension configured. "
                              "\r\nPlease set an extension number for this agent.\r\n");
}

TEST_F(AgentWatchBindingFailureCloseTest, InsertsOfTheGeneralFailureAndOfAPhoneInUse)
{
    // The deferred path turns this error into the general failure, whose inserts are the name, the
    // error text and the original code in hex without a prefix. The extension and the device from
    // the facts don't appear in them.
    ReportBindingFailure(session_.Get(), H(0x80040567), u"The agent has no extension", BindingPath::Deferred,
                         {u"301", u"DESK-7", u""});
    ReportBindingFailure(session_.Get(), H(0x80040555), u"", BindingPath::Immediate, {u"301", u"DESK-7", u"Bob Stone"});
    const auto warnings = Warnings();
    ASSERT_EQ(warnings.size(), 2u);
    EXPECT_EQ(warnings[0].id, 0x80040550u);
    EXPECT_EQ(warnings[0].inserts, (std::vector<std::string>{"Ann Lee", "The agent has no extension", "80040567"}));
    EXPECT_EQ(warnings[1].id, 0x80040555u);
    EXPECT_EQ(warnings[1].inserts, (std::vector<std::string>{"Ann Lee", "301", "Bob Stone"}));
    // Each report schedules its own close, even for the same session, and both fall due here in
    // the order of the reports.
    Advance(1000);
    const auto closes = session_->Closes();
    ASSERT_EQ(closes.size(), 2u);
    EXPECT_EQ(closes[0].reason, 0x10000000);
    EXPECT_EQ(closes[1].reason, 2);
    EXPECT_NE(closes[1].text.find("Phoneset 301 is already used by agent Bob Stone."), std::string::npos);
}

TEST_F(AgentWatchBindingFailureCloseTest, ARefusedCloseIsRetriedUntilTheSessionEnds)
{
    Platform::Registry::Key key;
    ASSERT_EQ(Platform::Registry::Key::Root(Platform::Registry::RootKey::LocalMachine)
                  .Create("Software\\VORQUEN\\Kelvo Communications Suite\\CurrentVersion\\ACD", key),
              0);
    // Set before the failure is reported, so that the close runs on 500 ms in place of the default
    // 1000 ms.
    ASSERT_EQ(key.SetDword("CloseSessionAfterErrorTimeout", 500), 0);
    session_->SetCloseResult(Platform::E_FAIL);
    ReportBindingFailure(session_.Get(), H(0x80040567), u"", BindingPath::Immediate, {});
    Advance(500);
    EXPECT_EQ(session_->Closes().size(), 1u);
    // The configured delay is also the interval between retries: after the first close at 500 ms,
    // others follow at 1000, 1500 and 2000 ms, which makes four.
    Advance(1500);
    EXPECT_EQ(session_->Closes().size(), 4u);
    // The retry already scheduled for 2500 ms still runs after the state changes, hence the fifth
    // close; it is refused too, but no further one is scheduled.
    session_->SetState(ModuleStates().AgentSession(u"Ended"));
    Advance(500);
    EXPECT_EQ(session_->Closes().size(), 5u);
    Advance(2000);
    EXPECT_EQ(session_->Closes().size(), 5u) << "an ended session is not closed again";
}

TEST_F(AgentWatchBindingFailureCloseTest, RetriesStopAtTheirBoundWithAWarning)
{
    session_->SetCloseResult(Platform::E_FAIL);
    ReportBindingFailure(session_.Get(), H(0x80040567), u"", BindingPath::Immediate, {});
    // One first attempt and kCloseRetries retries, one per second at the default delay.
    Advance(1000 * (kCloseRetries + 1));
    EXPECT_EQ(session_->Closes().size(), std::size_t(kCloseRetries + 1));
    const auto warnings = Warnings();
    // The first warning is the binding failure itself; the second comes when the retries are used
    // up.
    ASSERT_EQ(warnings.size(), 2u);
    EXPECT_EQ(warnings[1].id, 0x80040550u);
    EXPECT_EQ(warnings[1].inserts[0], "Ann Lee");
    // The last insert now carries the E_FAIL with which the session refused the close, not the
    // binding error.
    EXPECT_EQ(warnings[1].inserts[2], "80004005");
    // More time brings no further attempt once the bound is reached.
    Advance(5000);
    EXPECT_EQ(session_->Closes().size(), std::size_t(kCloseRetries + 1));
}

} // namespace
