// Message pipes of the runtime: names, message boundaries both ways, a message longer than
// the reader's buffer, who may connect, and the ends of pending calls.
#include "FiberTestSupport.h"
#include "Platform/Base/StateRoot.h"
#include "Platform/Fiber/Pipe.h"
#include "Testing/ChildProcess.h"
#include "Testing/TempStateRoot.h"

#include <grp.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace Platform;
using namespace Platform::Fiber;

namespace {

constexpr const char* kName = "\\\\.\\pipe\\com_vorquen_MediaServer_CmdPipe";

class PipeTest : public FiberTesting::RuntimeFixture {
protected:
    Testing::TempStateRoot root;
};

TEST(PipeNameTest, NamesStayInsideThePipeFolder)
{
    const struct {
        std::string name;
        HRESULT result;
        const char* file;
    } cases[] = {
        {"\\\\.\\pipe\\com_vorquen_MediaServer_CmdPipe", S_OK, "com_vorquen_MediaServer_CmdPipe"},
        {"\\\\.\\PIPE\\Media-1", S_OK, "Media-1"},
        {"../../etc/shadow", S_OK, "%2E%2E%2F%2E%2E%2Fetc%2Fshadow"},
        {"a b\\c%", S_OK, "a%20b%5Cc%25"},
        {"\xD0\xAF", S_OK, "%D0%AF"},
        {"", E_INVALIDARG, ""},
        {"\\\\.\\pipe\\", E_INVALIDARG, ""},
        {std::string(200, 'n'), KELVO_HR(0x800700CE), ""},
    };
    for (const auto& c : cases) {
        std::filesystem::path path;
        EXPECT_EQ(PipePath(c.name, path), c.result) << c.name;
        if (c.result == S_OK) {
            EXPECT_EQ(path, RunDir() / "pipe" / c.file) << c.name;
        }
    }
}

TEST_F(PipeTest, MessagesKeepTheirBoundariesBothWays)
{
    const std::vector<std::string> messages = {"a", std::string(32, 'h'), "", std::string(33, 'x'),
                                               std::string(4096, 'p'), std::string(65536, 'm')};
    PipeServer server;
    ASSERT_EQ(PipeServer::Create(kName, server), S_OK);
    std::vector<std::string> atServer, atClient;
    auto readAll = [&](PipeEnd& end, std::vector<std::string>& into) {
        std::vector<char> buffer(65536);
        for (std::size_t i = 0; i < messages.size(); ++i) {
            std::size_t length = 0;
            ASSERT_EQ(end.Read(buffer.data(), buffer.size(), length), S_OK) << "message " << i;
            into.emplace_back(buffer.data(), length);
        }
    };
    auto writeAll = [&](PipeEnd& end) {
        for (const std::string& message : messages)
            ASSERT_EQ(end.Write(message.data(), message.size()), S_OK);
    };
    Spawn([&] {
        PipeEnd client;
        ASSERT_EQ(server.WaitForClient(client), S_OK);
        readAll(client, atServer);
        writeAll(client);
        // Held until the other side has read everything: a close would end its reads.
        char done;
        std::size_t length = 0;
        EXPECT_EQ(client.Read(&done, 1, length), S_OK);
    });
    Spawn([&] {
        PipeEnd end;
        ASSERT_EQ(ConnectPipe(kName, end), S_OK);
        writeAll(end);
        readAll(end, atClient);
        EXPECT_EQ(end.Write("!", 1), S_OK);
    });
    ASSERT_TRUE(ended.WaitFor(2));
    EXPECT_EQ(atServer, messages);
    EXPECT_EQ(atClient, messages);
}

TEST_F(PipeTest, LongerMessageGivesMoreDataWithItsFirstPart)
{
    const struct {
        std::size_t message;
        std::size_t buffer;
        HRESULT result;
    } cases[] = {
        {100, 32, KELVO_HR(0x800700EA)},
        {65537, 65536, KELVO_HR(0x800700EA)},
        {65536, 65536, S_OK},
        {1, 0, KELVO_HR(0x800700EA)},
    };
    PipeServer server;
    ASSERT_EQ(PipeServer::Create(kName, server), S_OK);
    PipeEnd serverEnd, clientEnd;
    Spawn([&] { EXPECT_EQ(server.WaitForClient(serverEnd), S_OK); });
    Spawn([&] { EXPECT_EQ(ConnectPipe(kName, clientEnd), S_OK); });
    ASSERT_TRUE(ended.WaitFor(2));
    int fibers = 2;
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.message << " bytes into " << c.buffer);
        std::string message(c.message, 'L');
        for (std::size_t i = 0; i < message.size(); ++i)
            message[i] = static_cast<char>('a' + i % 26);
        HRESULT first = E_FAIL, second = E_FAIL;
        std::string part, next;
        Spawn([&] {
            ASSERT_EQ(clientEnd.Write(message.data(), message.size()), S_OK);
            ASSERT_EQ(clientEnd.Write("next", 4), S_OK);
            std::vector<char> buffer(c.buffer + 1);
            std::size_t length = 99;
            first = serverEnd.Read(buffer.data(), c.buffer, length);
            part.assign(buffer.data(), length);
            char nextBuffer[16];
            second = serverEnd.Read(nextBuffer, sizeof nextBuffer, length);
            next.assign(nextBuffer, length);
        });
        ASSERT_TRUE(ended.WaitFor(++fibers));
        EXPECT_EQ(first, c.result);
        EXPECT_EQ(part, message.substr(0, c.buffer));
        EXPECT_EQ(second, S_OK);
        EXPECT_EQ(next, "next") << "the rest of the long message is never read as a message";
    }
}

// Exit codes of the child that connects with other credentials.
constexpr int kServed = 0;
constexpr int kClosed = 1;

int ConnectAs(const std::filesystem::path& path, gid_t gid, const std::vector<gid_t>& groups)
{
    if (setgroups(groups.size(), groups.data()) != 0 || setgid(gid) != 0 || setuid(65534) != 0)
        return 10;
    const int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    path.native().copy(address.sun_path, sizeof address.sun_path - 1);
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
        return 11;
    send(fd, "hello", 5, MSG_NOSIGNAL);
    pollfd readable{fd, POLLIN, 0};
    if (poll(&readable, 1, Testing::kChildPatienceMs) != 1)
        return 12;
    char reply[16];
    const ssize_t n = recv(fd, reply, sizeof reply, 0);
    if (n <= 0)
        return kClosed;
    return std::string(reply, static_cast<std::size_t>(n)) == "welcome" ? kServed : 13;
}

} // namespace

// The client of another user: the pipe's path, the group id and the supplementary groups to
// take; it exits with what ConnectAs gives. The test program run anew, not a forked copy: the
// server's threads run meanwhile, and a copy forked while one of them held the allocator's
// lock would hang.
KELVO_CHILD_PART(PipeClientAs)
{
    if (args.size() < 2)
        return 20;
    std::vector<gid_t> groups;
    for (std::size_t i = 2; i < args.size(); ++i)
        groups.push_back(static_cast<gid_t>(std::stoul(args[i])));
    return ConnectAs(args[0], static_cast<gid_t>(std::stoul(args[1])), groups);
}

namespace {

TEST_F(PipeTest, OnlyTheServersUserRootAndGroupMayConnect)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "taking another user's credentials needs root";
    PipeServer server;
    ASSERT_EQ(PipeServer::Create(kName, server), S_OK);
    std::filesystem::path path;
    ASSERT_EQ(PipePath(kName, path), S_OK);
    struct stat made{};
    ASSERT_EQ(stat(path.c_str(), &made), 0);
    EXPECT_EQ(made.st_mode & 07777, 0660u);
    const gid_t serverGroup = made.st_gid;
    // Everyone may reach the socket here, so that only the server's own check stands
    // between a child and the pipe.
    for (std::filesystem::path dir = path.parent_path(); dir != root.Path().parent_path(); dir = dir.parent_path())
        ASSERT_EQ(chmod(dir.c_str(), 0777), 0) << dir;
    ASSERT_EQ(chmod(path.c_str(), 0666), 0);

    std::atomic<int> served{0};
    HRESULT waitResult = S_OK;
    Spawn([&] {
        for (;;) {
            PipeEnd client;
            waitResult = server.WaitForClient(client);
            if (FAILED(waitResult))
                return;
            char buffer[16];
            std::size_t length = 0;
            if (SUCCEEDED(client.Read(buffer, sizeof buffer, length)) && client.Write("welcome", 7) == S_OK)
                ++served;
        }
    });

    const struct {
        const char* what;
        gid_t gid;
        std::vector<gid_t> groups;
        int outcome;
    } cases[] = {
        {"another user outside the group", 65534, {}, kClosed},
        {"another user with the group among its groups", 65534, {serverGroup}, kServed},
        {"another user with the group as its own", serverGroup, {}, kServed},
    };
    int expectServed = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> args{path.string(), std::to_string(c.gid)};
        for (gid_t group : c.groups)
            args.push_back(std::to_string(group));
        Testing::ChildProcess child("PipeClientAs", args);
        EXPECT_EQ(child.Join(), c.outcome);
        if (c.outcome == kServed)
            ++expectServed;
        ASSERT_TRUE(WaitIdle());
        EXPECT_EQ(served, expectServed);
    }
    std::thread([&] { server.Close(); }).join();
    ASSERT_TRUE(ended.WaitFor(1));
    EXPECT_EQ(waitResult, KELVO_HR(0x800703E3)) << "the wait ends when the server closes";
    EXPECT_FALSE(std::filesystem::exists(path)) << "the name is removed";
}

TEST_F(PipeTest, PendingCallsEndWhenAnEndCloses)
{
    enum class Call { WaitForClient, Read, Write };
    enum class Closed { Server, OwnEnd, PeerEnd };
    const struct {
        const char* what;
        Call call;
        Closed closed;
        HRESULT result;
    } cases[] = {
        {"wait for a client, server closed", Call::WaitForClient, Closed::Server, KELVO_HR(0x800703E3)},
        {"read, own end closed by a thread", Call::Read, Closed::OwnEnd, KELVO_HR(0x800703E3)},
        {"read, client gone", Call::Read, Closed::PeerEnd, KELVO_HR(0x8007006D)},
        {"write after the client went", Call::Write, Closed::PeerEnd, KELVO_HR(0x8007006D)},
    };
    int fibers = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        PipeServer server;
        ASSERT_EQ(PipeServer::Create(kName, server), S_OK);
        PipeEnd serverEnd, clientEnd;
        if (c.call != Call::WaitForClient) {
            Spawn([&] { EXPECT_EQ(server.WaitForClient(serverEnd), S_OK); });
            Spawn([&] { EXPECT_EQ(ConnectPipe(kName, clientEnd), S_OK); });
            fibers += 2;
            ASSERT_TRUE(ended.WaitFor(fibers));
        }
        if (c.call == Call::Write)
            std::thread([&] { clientEnd.Close(); }).join();
        HRESULT result = S_OK;
        Spawn([&] {
            char buffer[8];
            std::size_t length = 0;
            PipeEnd client;
            switch (c.call) {
            case Call::WaitForClient:
                result = server.WaitForClient(client);
                break;
            case Call::Read:
                result = serverEnd.Read(buffer, sizeof buffer, length);
                break;
            case Call::Write:
                result = serverEnd.Write("x", 1);
                break;
            }
        });
        ++fibers;
        if (c.call != Call::Write) {
            ASSERT_TRUE(WaitIdle());
            ASSERT_EQ(ended.Value(), fibers - 1) << "the call waits";
            std::thread([&] {
                switch (c.closed) {
                case Closed::Server:
                    server.Close();
                    break;
                case Closed::OwnEnd:
                    serverEnd.Close();
                    break;
                case Closed::PeerEnd:
                    clientEnd.Close();
                    break;
                }
            }).join();
        }
        ASSERT_TRUE(ended.WaitFor(fibers));
        EXPECT_EQ(result, c.result);
    }
}

TEST_F(PipeTest, ANameIsServedOnceAndALeftSocketIsReplaced)
{
    std::filesystem::path path;
    ASSERT_EQ(PipePath(kName, path), S_OK);
    PipeEnd end;
    EXPECT_EQ(ConnectPipe(kName, end), KELVO_HR(0x80070002)) << "nobody serves the name";

    {
        PipeServer first, second;
        ASSERT_EQ(PipeServer::Create(kName, first), S_OK);
        EXPECT_EQ(PipeServer::Create(kName, second), KELVO_HR(0x800700E7)) << "ERROR_PIPE_BUSY";
    }
    EXPECT_FALSE(std::filesystem::exists(path)) << "a closed server removes its socket";

    // A socket file left by a server that died without removing it.
    const int left = socket(AF_UNIX, SOCK_SEQPACKET, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    path.native().copy(address.sun_path, sizeof address.sun_path - 1);
    ASSERT_EQ(bind(left, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    close(left);
    EXPECT_EQ(ConnectPipe(kName, end), KELVO_HR(0x80070002)) << "a dead server's socket serves nobody";

    PipeServer server;
    ASSERT_EQ(PipeServer::Create(kName, server), S_OK);
    Spawn([&] {
        PipeEnd client;
        EXPECT_EQ(server.WaitForClient(client), S_OK);
    });
    EXPECT_EQ(ConnectPipe(kName, end), S_OK);
    ASSERT_TRUE(ended.WaitFor(1));
}

} // namespace
