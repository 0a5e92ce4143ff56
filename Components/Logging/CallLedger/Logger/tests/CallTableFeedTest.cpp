// The logger fed by the telephony event handler's call table: the feed is queued, so a call
// has often moved on by the time the logger hears of a change, and the state the change
// reported, not the one the call answers then, is what counts.
#include "Components/Logging/CallLedger/Logger/tests/LoggerFixture.h"
#include "Components/Switchboard/CallEventHub/CallTable.h"

namespace KELvo::CallLedger::Tests {
namespace {

class CallTableFeedTest : public LoggerTest {};
KELVO_LEDGER_ON_BOTH_BACKENDS(CallTableFeedTest);

// Bob answers and hangs up before the logger hears of his answer: the journal still shows
// the call connected, at the time the answer was heard, as the system log does.
TEST_P(CallTableFeedTest, AConnectionHeardAfterTheCallMovedOnStillCounts)
{
    Load();
    const ComPtr<ICallTable> table = CreateCallTable(ComPtr<IWorkingObjectPool>(logger_));
    auto a = Call(u"SIP/100", 70, true);  // Ann dials
    auto b = Call(u"SIP/101", 70, false); // Bob's phone rings
    ComPtr<Platform::IUnknown> useA, useB;
    ASSERT_EQ(table->AddCallUse(a->Info(), useA.Put()), Platform::S_OK);
    ASSERT_EQ(table->AddCallUse(b->Info(), useB.Put()), Platform::S_OK);
    auto pairs = [&] { return Pairs(70, {{"A", a}, {"B", b}}); };
    ASSERT_TRUE(Testing::Eventually([&] { return pairs() == std::vector<std::string>{"A>B t2"}; }));

    Tick();
    a->SetState(T::CS_CONNECTED);
    ASSERT_EQ(table->CallStateChanged(a->Info(), T::CS_CONNECTED), Platform::S_OK);
    ASSERT_TRUE(Testing::Eventually([&] { return pairs() == std::vector<std::string>{"A>B t2 c"}; }));

    Tick();
    b->SetState(T::CS_DISCONNECTED); // already gone when its answer is heard
    ASSERT_EQ(table->CallStateChanged(b->Info(), T::CS_CONNECTED), Platform::S_OK);
    ASSERT_EQ(table->CallStateChanged(b->Info(), T::CS_DISCONNECTED), Platform::S_OK);
    EXPECT_TRUE(Testing::Eventually([&] { return pairs() == std::vector<std::string>{"A>B t2 c b"}; }))
        << ::testing::PrintToString(pairs());

    Tick();
    useA = nullptr;
    useB = nullptr;
    ASSERT_TRUE(Testing::Eventually([&] { return logger_->TrackedCalls() == 0; }));
    EXPECT_EQ(SystemRows(), (std::vector<std::string>{"SIP/100>SIP/101 t2 s0 b2 e3 d256"}));
    EXPECT_EQ(UserRows(), (std::vector<std::string>{"Ann:2>Bob:6 t2 b2"}));
}

} // namespace
} // namespace KELvo::CallLedger::Tests
