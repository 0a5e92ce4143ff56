// The control object: what Start publishes where, its settings, its failures and the
// instance every client of the class shares. The engines listen on the gateway's fixed
// ports in the program's own network (EchoServerTest.cpp enters it).
#include "Components/DeskGate/tests/GatewayFixture.h"
#include "Testing/DeskGateClient.h"
#include "Testing/TestNetwork.h"
#include "Testing/Wait.h"

#include <poll.h>

namespace KELvo::DeskGate::Tests {
namespace {

// The identity every DeskGateClient in this file signs on with: an account name followed by its
// SID, in one text.
constexpr const char* kAlice = "user KELVO\\alice S-1-5-21-1-2-3-1104";

// Also fails the test when the answer is neither of the two variant booleans: VARIANT_TRUE is -1,
// so a plain 1 would be caught. The initial 0 equals VARIANT_FALSE, which is why the result code
// is checked as well.
bool Running(IDeskGateControl* control)
{
    Platform::VARIANT_BOOL running = 0;
    EXPECT_EQ(control->IsRunning(&running), S_OK);
    EXPECT_TRUE(running == Platform::VARIANT_TRUE || running == Platform::VARIANT_FALSE);
    return running == Platform::VARIANT_TRUE;
}

// Whether the discovery echo is bound to the UDP port on all addresses.
bool EchoBound(std::uint16_t port)
{
    in_addr any{};
    any.s_addr = htonl(INADDR_ANY);
    return Testing::TestNetwork::UdpBound(any, port);
}

// Once the echo's thread has bound its port: whether a datagram to it comes back.
bool Echoes(IDeskGateControl* control, std::uint16_t port)
{
    // Waiting comes first because UDP does not resend: a datagram sent before the port is bound is
    // lost, and the poll below would run out its whole patience.
    if (!static_cast<CDeskGateControl*>(control)->EchoServer().WaitReady()) return false;
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    // The array holds five bytes with its terminator but four are sent, so a full echo is a
    // receive of exactly 4.
    const char text[] = "ping";
    ::sendto(fd, text, 4, 0, reinterpret_cast<sockaddr*>(&a), sizeof a);
    pollfd p{fd, POLLIN, 0};
    char back[8] = {};
    // The poll bounds the wait, and recv runs only once a datagram is there, so a silent port
    // gives false instead of a hang. The buffer of 8 lets a longer answer show as a count other
    // than 4.
    const bool ok = ::poll(&p, 1, static_cast<int>(Testing::kPatience.count())) == 1 && ::recv(fd, back, sizeof back, 0) == 4;
    ::close(fd);
    return ok;
}

class DeskGateControlTest : public GatewayFixture {};

TEST_F(DeskGateControlTest, StartPublishesTheWrappersOnTheirEnginesAndStartTwiceMakesNothingNew)
{
    auto control = CreateControl();
    ASSERT_TRUE(control);
    EXPECT_FALSE(Running(control.Get()));
    ASSERT_EQ(control->Start(), S_OK);
    EXPECT_TRUE(Running(control.Get()));
    // Taken after the first Start and compared after the second: one more object of any of the
    // three classes would raise the sum above 3.
    const int made = InProcessClass<CFakeScheduledTasks>::created + InProcessClass<CFakeDataManager>::created +
                     InProcessClass<CFakeJournalMgr>::created;
    EXPECT_EQ(made, 3);
    ASSERT_EQ(control->Start(), S_OK);
    EXPECT_EQ(InProcessClass<CFakeScheduledTasks>::created + InProcessClass<CFakeDataManager>::created +
                  InProcessClass<CFakeJournalMgr>::created,
              made);

    Testing::DeskGateClient desk(kDefaultTcpPort, kAlice);
    HRESULT hr = S_OK;
    EXPECT_NE(desk.Take(u"TSHelper", &hr), 0u) << hr;
    EXPECT_NE(desk.Take(u"VORODHelper", &hr), 0u) << hr;
    // Not made by this gateway yet, so not published.
    EXPECT_EQ(desk.Take(u"{D8F4BEEB-3DD1-4551-8E69-590C9C8E6428}", &hr), 0u);
    // The Kerberos test takes its line manager under this same name, after registering
    // CLSID_LineGateManager in its process.
    EXPECT_EQ(desk.Take(u"{C20BBFD2-D830-4FE9-A79F-06460E31CDC0}", &hr), 0u);
    // The journal manager is on the journal engine only.
    EXPECT_EQ(desk.Take(u"{5E267596-F581-433B-B928-F88FA34E400F}", &hr), 0u);
    // Each engine publishes its own set of names, so the journal needs a second connection, to the
    // other port.
    Testing::DeskGateClient journalDesk(kDefaultTcpPortJournal, kAlice);
    EXPECT_NE(journalDesk.Take(u"{5E267596-F581-433B-B928-F88FA34E400F}", &hr), 0u) << hr;
    EXPECT_EQ(journalDesk.Take(u"TSHelper", &hr), 0u);
    EXPECT_EQ(control->Stop(), S_OK);
}

TEST_F(DeskGateControlTest, PortsComeFromTheSettingsAndOnlyDwordValuesCount)
{
    struct Case {
        const char* what;
        void (*set)();
        std::uint16_t main, journal;
    } cases[] = {
        {"absent", [] {}, 12337, 12338},
        {"REG_SZ", [] { SetDeskGateText("TCPPort", "12400"); SetDeskGateText("TCPPortJournal", "12401"); }, 12337, 12338},
        {"REG_DWORD", [] { SetDeskGateValue("TCPPort", 12410); SetDeskGateValue("TCPPortJournal", 12411); }, 12410, 12411},
    };
    // The rows build on each other: nothing here clears the settings between them, so "absent" has
    // to come first, and the DWORD row writes the same two names the text row used.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        c.set();
        auto control = CreateControl();
        ASSERT_EQ(control->Start(), S_OK);
        EXPECT_TRUE(Listening(c.main));
        EXPECT_TRUE(Listening(c.journal));
        EXPECT_TRUE(Echoes(control.Get(), c.main));
        // 12400 is the number the REG_SZ row stores as text; a listener there would mean the text
        // had been converted to a port.
        EXPECT_FALSE(Listening(12400));
        ASSERT_EQ(control->Stop(), S_OK);
        EXPECT_FALSE(Listening(c.main));
        EXPECT_FALSE(Listening(c.journal));
        EXPECT_FALSE(EchoBound(c.main));
    }
}

TEST_F(DeskGateControlTest, WithoutTheJournalClassOnlyTheMainEngineRuns)
{
    // Has to precede Start, which is when the gateway creates its classes.
    InProcessClass<CFakeJournalMgr>::object = nullptr;
    auto control = CreateControl();
    // A class that cannot be had leaves its wrapper out and Start still succeeds, unlike a port
    // that cannot be had, which fails it.
    ASSERT_EQ(control->Start(), S_OK);
    EXPECT_TRUE(Listening(kDefaultTcpPort));
    EXPECT_FALSE(Listening(kDefaultTcpPortJournal));
    Testing::DeskGateClient desk(kDefaultTcpPort, kAlice);
    EXPECT_NE(desk.Take(u"TSHelper"), 0u);
    // Without the task scheduler too, the others are still published.
    ASSERT_EQ(control->Stop(), S_OK);
    // The journal's object is still null, so only the data manager is left. The same control is
    // started again, which shows that each Start creates its classes anew.
    InProcessClass<CFakeScheduledTasks>::object = nullptr;
    ASSERT_EQ(control->Start(), S_OK);
    Testing::DeskGateClient again(kDefaultTcpPort, kAlice);
    EXPECT_EQ(again.Take(u"TSHelper"), 0u);
    EXPECT_NE(again.Take(u"VORODHelper"), 0u);
}

TEST_F(DeskGateControlTest, EveryClientOfTheClassGetsTheSameRunningInstance)
{
    auto first = CreateControl();
    ASSERT_EQ(first->Start(), S_OK);
    auto second = CreateControl();
    EXPECT_EQ(static_cast<Platform::IUnknown*>(first.Get()), static_cast<Platform::IUnknown*>(second.Get()));
    EXPECT_TRUE(Running(second.Get()));
    ComPtr<Platform::IDispatch> asDispatch;
    EXPECT_EQ(CDeskGateControlFactory::Instance().CreateInstance(nullptr, Platform::IID_IDispatch, asDispatch.PutVoid()),
              S_OK);
    ComPtr<Platform::IUnknown> outer = first;
    void* p = nullptr;
    // IUnknown is the one interface COM lets an aggregating caller ask for, so the refusal can
    // come only from the outer object.
    EXPECT_EQ(CDeskGateControlFactory::Instance().CreateInstance(outer.Get(), Platform::IID_IUnknown, &p),
              Platform::CLASS_E_NOAGGREGATION);
    EXPECT_EQ(CDeskGateControlFactory::Instance().CreateInstance(nullptr, Platform::IidOf<IDeskGateControl>(), nullptr),
              Platform::E_POINTER);
}

TEST_F(DeskGateControlTest, TheConnectionMonitorNeedsARunningGateway)
{
    auto control = CreateControl();
    ComPtr<Platform::IDispatch> monitor;
    // The gateway is not running here either, so this code rather than E_FAIL shows that the null
    // pointer is checked before the running state.
    EXPECT_EQ(control->get_ConnectionMonitor(nullptr), Platform::E_INVALIDARG);
    EXPECT_EQ(control->get_ConnectionMonitor(monitor.Put()), Platform::E_FAIL);
    ASSERT_EQ(control->Start(), S_OK);
    EXPECT_EQ(control->get_ConnectionMonitor(monitor.Put()), S_OK);
    EXPECT_TRUE(monitor);
    ASSERT_EQ(control->Stop(), S_OK);
    EXPECT_EQ(control->get_ConnectionMonitor(monitor.Put()), Platform::E_FAIL);
}

TEST_F(DeskGateControlTest, StopEndsEverythingAndStopTwiceIsHarmless)
{
    auto control = CreateControl();
    EXPECT_EQ(control->Stop(), S_OK); // before any Start
    ASSERT_EQ(control->Start(), S_OK);
    auto desk = std::make_unique<Testing::DeskGateClient>(kDefaultTcpPort, kAlice);
    ASSERT_NE(desk->Take(u"TSHelper"), 0u);
    ASSERT_EQ(control->Stop(), S_OK);
    EXPECT_FALSE(Running(control.Get()));
    EXPECT_FALSE(Listening(kDefaultTcpPort));
    EXPECT_FALSE(Listening(kDefaultTcpPortJournal));
    // The desktop still holds the object it took: Stop closes the connection without waiting for
    // the client to release anything.
    EXPECT_TRUE(desk->Connection().WaitClosed());
    EXPECT_EQ(control->Stop(), S_OK);
    // It starts again, anew.
    ASSERT_EQ(control->Start(), S_OK);
    EXPECT_TRUE(Listening(kDefaultTcpPort));
}

TEST_F(DeskGateControlTest, TheLastReleaseWithoutStopEndsTheEnginesAndTheNextClientGetsAFreshInstance)
{
    {
        auto control = CreateControl();
        ASSERT_EQ(control->Start(), S_OK);
        EXPECT_TRUE(Listening(kDefaultTcpPort));
    }
    // The brace above dropped the only reference, and the ports are checked at once, so the
    // engines must have ended within that release.
    EXPECT_FALSE(Listening(kDefaultTcpPort));
    EXPECT_FALSE(Listening(kDefaultTcpPortJournal));
    EXPECT_FALSE(EchoBound(kDefaultTcpPort));
    auto fresh = CreateControl();
    EXPECT_FALSE(Running(fresh.Get()));
}

TEST_F(DeskGateControlTest, AFailedStartReleasesWhatItMadeAndTheNextStartBeginsClean)
{
    // The journal port is taken: the main engine listens already when the journal's fails.
    const int taken = TakeTcpPort(kDefaultTcpPortJournal);
    // Without the port really held, the Start below would succeed and the test would prove
    // nothing.
    ASSERT_GE(taken, 0);
    auto control = CreateControl();
    EXPECT_TRUE(Platform::FAILED(control->Start()));
    EXPECT_FALSE(Running(control.Get()));
    // The main engine and the echo had no trouble of their own; they must be gone because a failed
    // Start undoes its earlier steps.
    EXPECT_FALSE(Listening(kDefaultTcpPort));
    EXPECT_FALSE(EchoBound(kDefaultTcpPort));
    ::close(taken);
    ASSERT_EQ(control->Start(), S_OK);
    EXPECT_TRUE(Listening(kDefaultTcpPortJournal));
}

} // namespace
} // namespace KELvo::DeskGate::Tests
