// The gateway program run as the service KelvoDeskGate, in the foreground as an
// administrator starts it by hand, with the channel's module registered.
#include "Components/DeskGate/tests/GatewayFixture.h"
#include "Platform/Service/ControlSocket.h"
#include "Testing/ErrorText.h"
#include "Testing/FakeEventRegistrar.h"
#include "Platform/Ipc/Server.h"
#include "Testing/VoxcoreProcess.h"
#include "Testing/Wait.h"

#include <filesystem>

namespace KELvo::DeskGate::Tests {
namespace {

namespace Svc = Platform::Service;

class DeskGateServiceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(Testing::UseEventRegistrar(KELVO_FAKE_EVENT_REGISTRAR));
        for (const char* module : {KELVO_REMOTE_LINK_MODULE, KELVO_JOURNAL_MODULE})
            ASSERT_EQ(Platform::RegisterModule(module), S_OK) << module << ": " << Testing::ErrorDescription();
        ASSERT_EQ(Testing::RunProgram(KELVO_DESKGATE_PROGRAM, {"-RegServer"}).exitCode, 0);
    }
};

TEST_F(DeskGateServiceTest, RunsWithBothEnginesListeningServesTheSameInstanceAndStopsOnTheStopControl)
{
    Testing::VoxcoreProcess gate(KELVO_DESKGATE_PROGRAM, kServiceName);
    ASSERT_TRUE(gate.Start()) << gate.Errors();
    EXPECT_TRUE(Listening(kDefaultTcpPort));
    EXPECT_TRUE(Listening(kDefaultTcpPortJournal));

    // A client of the class gets the service's own instance, started.
    ComPtr<IDeskGateControl> control;
    ASSERT_EQ(Platform::CoCreateInstance(CLSID_DeskGateControl, nullptr, Platform::CLSCTX_LOCAL_SERVER,
                                         Platform::IidOf<IDeskGateControl>(), control.PutVoid()),
              S_OK)
        << Testing::ErrorDescription();
    Platform::VARIANT_BOOL running = 0;
    EXPECT_EQ(control->IsRunning(&running), S_OK);
    EXPECT_EQ(running, Platform::VARIANT_TRUE);
    control = nullptr;
    EXPECT_TRUE(Listening(kDefaultTcpPort)) << "a client's release does not end the service";

    const auto stopping = Svc::ControlHostedService(kServiceName, Svc::SERVICE_CONTROL_STOP);
    EXPECT_TRUE(stopping.currentState == Svc::SERVICE_STOP_PENDING || stopping.currentState == Svc::SERVICE_STOPPED);
    EXPECT_EQ(gate.Join(), 0) << gate.Errors();
    EXPECT_FALSE(Listening(kDefaultTcpPort));
    EXPECT_FALSE(Listening(kDefaultTcpPortJournal));
}

TEST_F(DeskGateServiceTest, AStartThatFailsEndsTheServiceWithItsResult)
{
    // The journal engine's port is taken: the control object's Start fails.
    const int taken = TakeTcpPort(kDefaultTcpPortJournal);
    ASSERT_GE(taken, 0);
    Testing::VoxcoreProcess gate(KELVO_DESKGATE_PROGRAM, kServiceName);
    EXPECT_FALSE(gate.Start());
    EXPECT_NE(gate.Join(), 0);
    EXPECT_FALSE(Listening(kDefaultTcpPort));
    ::close(taken);
}

TEST_F(DeskGateServiceTest, SigtermStopsItToo)
{
    Testing::VoxcoreProcess gate(KELVO_DESKGATE_PROGRAM, kServiceName);
    ASSERT_TRUE(gate.Start()) << gate.Errors();
    EXPECT_EQ(gate.Stop(SIGTERM), 0) << gate.Errors();
    EXPECT_FALSE(Listening(kDefaultTcpPort));
}

} // namespace
} // namespace KELvo::DeskGate::Tests

namespace KELvo::DeskGate::Tests {
namespace {

TEST_F(DeskGateServiceTest, StartedByAClientItServesUntilTheLastClientLetsGo)
{
    ComPtr<IDeskGateControl> first, second;
    ASSERT_EQ(Platform::CoCreateInstance(CLSID_DeskGateControl, nullptr, Platform::CLSCTX_LOCAL_SERVER,
                                         Platform::IidOf<IDeskGateControl>(), first.PutVoid()),
              S_OK)
        << Testing::ErrorDescription();
    const auto socket = Platform::Ipc::SocketPath("DeskGate");
    EXPECT_TRUE(std::filesystem::exists(socket));
    ASSERT_EQ(first->Start(), S_OK);
    EXPECT_TRUE(Listening(kDefaultTcpPort));
    ASSERT_EQ(Platform::CoCreateInstance(CLSID_DeskGateControl, nullptr, Platform::CLSCTX_LOCAL_SERVER,
                                         Platform::IidOf<IDeskGateControl>(), second.PutVoid()),
              S_OK);
    Platform::VARIANT_BOOL running = 0;
    EXPECT_EQ(second->IsRunning(&running), S_OK);
    EXPECT_EQ(running, Platform::VARIANT_TRUE) << "the second client has the first one's instance";
    first = nullptr;
    EXPECT_TRUE(Listening(kDefaultTcpPort));
    // The last reference goes without Stop: the engines end, and the process with them.
    second = nullptr;
    EXPECT_TRUE(Testing::Eventually([] { return !Listening(kDefaultTcpPort); }));
    EXPECT_TRUE(Testing::Eventually([&] { return !std::filesystem::exists(socket); }));
}

} // namespace
} // namespace KELvo::DeskGate::Tests
