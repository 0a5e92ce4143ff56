// The server's socket layer with a scripted client on loopback: what only real sockets show
// (truncated datagrams, a peer's port gone, two requests racing on the packet threads), with
// the tick on a virtual clock.
#include "Components/PhoneConfiguration/PhoneFeeder/ServedFolder.h"
#include "Components/PhoneConfiguration/PhoneFeeder/TftpServer.h"
#include "Testing/TempDirectory.h"
#include "Testing/TftpScriptClient.h"
#include "Testing/VirtualClock.h"
#include "Testing/Wait.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

using namespace KELvo::Tftp;
using Testing::TftpScriptClient;

namespace {

class Folder final : public TftpResolver {
public:
    explicit Folder(std::string root) : root_(std::move(root)) {}
    int Resolve(const std::string& name, const std::string&, int& fd) override
    {
        fd = OpenBeneath(root_, name);
        return fd >= 0 ? 0 : 1;
    }

private:
    std::string root_;
};

class ServerSocketTest : public ::testing::Test {
protected:
    ServerSocketTest() : folder(dir.Path().string()), timers(clock), server(folder, timers)
    {
        std::ofstream(dir.Path() / "a.cfg") << std::string(100, 'a');
        EXPECT_TRUE(server.Start(htonl(INADDR_LOOPBACK), 0, LogPath()));
    }
    std::string LogPath() const { return dir.Path().string() + "/tftp.log"; }
    std::string Log() const
    {
        std::ifstream f(LogPath());
        std::stringstream s;
        s << f.rdbuf();
        return s.str();
    }

    Testing::TempDirectory dir;
    Folder folder;
    Testing::VirtualClock clock;
    Platform::Sync::TimerQueue timers;
    TftpServer server;
};

TEST_F(ServerSocketTest, OversizeDatagramsAndRepeatedRequestsGetNoAnswer)
{
    TftpScriptClient client;
    auto big = TftpScriptClient::Rrq("missing.cfg"); // if read, it would be answered with error 1 first
    big.resize(600, 'x');
    client.SendTo(server.Port(), big);
    client.SendTo(server.Port(), TftpScriptClient::Rrq("a.cfg"));
    client.SendTo(server.Port(), TftpScriptClient::Rrq("a.cfg"));
    auto data = client.Receive();
    ASSERT_TRUE(data);
    EXPECT_EQ(data->Opcode(), 3);
    EXPECT_NE(data->fromPort, server.Port());
    client.SendTo(data->fromPort, TftpScriptClient::Ack(1));
    ASSERT_TRUE(Testing::Eventually([&] { return Log().find("\tSent OK\t\t") != std::string::npos; }));
    // A marker: the next answer is the refusal of the write request, not a second transfer.
    client.SendTo(server.Port(), TftpScriptClient::Rrq("a.cfg", std::string("octet\0", 6), 2));
    auto next = client.Receive();
    ASSERT_TRUE(next);
    EXPECT_EQ(next->Opcode(), 5);
    EXPECT_EQ(next->Number(), 2);
    EXPECT_EQ(next->fromPort, server.Port());
}

TEST_F(ServerSocketTest, AClientWhosePortIsGoneEndsItsTransferAtTheResend)
{
    std::uint16_t transferPort = 0;
    {
        TftpScriptClient client;
        client.SendTo(server.Port(), TftpScriptClient::Rrq("a.cfg"));
        auto data = client.Receive();
        ASSERT_TRUE(data);
        transferPort = data->fromPort;
    } // the client's port closes without an ACK
    ASSERT_NE(transferPort, 0);
    // Four ticks: the block is sent again, the system answers "port unreachable".
    for (int i = 0; i < 4; ++i) {
        clock.advance(std::chrono::milliseconds(250));
        ASSERT_TRUE(timers.WaitIdle());
    }
    ASSERT_TRUE(Testing::Eventually([&] { return Log().find("\tSent Fail 0\t  127.0.0.1:") != std::string::npos; }));
}

} // namespace
