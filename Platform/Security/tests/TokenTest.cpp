/*
 * Checks how Unix identities become tokens: from explicit ids, from the running process, and from
 * the process at the other end of a Unix socket. The tests with fixed ids set KELVO_ADMIN_GROUP
 * themselves, because it decides which group counts as Administrators. PeerTest supplies a
 * listening socket, and its tests connect to it from this process or from a child that has changed
 * its ids, then compare the token of the accepted end with what is known about the client.
 */
#include "Platform/Security/Error.h"
#include "Platform/Security/Token.h"
#include "Testing/ChildProcess.h"
#include "Testing/ScopedEnv.h"
#include "Testing/TempDirectory.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <arpa/inet.h>
#include <filesystem>
#include <grp.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

using namespace Platform;
using namespace Platform::Security;

namespace {

std::vector<Sid> Sids(std::initializer_list<const char*> texts)
{
    std::vector<Sid> out;
    for (const char* t : texts)
        out.push_back(Sid::Parse(t));
    return out;
}

TEST(Token, GroupsOfAUser)
{
    // A group that does not exist keeps the Administrators check below independent of the
    // environment the tests run in.
    Testing::ScopedEnv admins("KELVO_ADMIN_GROUP", "no-such-group-kelvo");
    Token t = Token::ForIds(1000, 1000, {27, 1000, 100});
    EXPECT_EQ(t.User().ToString(), "S-1-22-1-1000");
    EXPECT_EQ(t.PrimaryGroup().ToString(), "S-1-22-2-1000");
    // The primary group comes first, then the supplementary ones in the order given, with the
    // second 1000 dropped, and last the two groups added to the token.
    EXPECT_EQ(t.Groups(), Sids({"S-1-22-2-1000", "S-1-22-2-27", "S-1-22-2-100", "S-1-1-0", "S-1-5-11"}));
    // The user's own SID counts as a member although Groups() does not list it.
    EXPECT_TRUE(t.IsMember(Sid::UnixUser(1000)));
    EXPECT_TRUE(t.IsMember(WellKnown::Everyone()));
    EXPECT_FALSE(t.IsMember(WellKnown::Administrators()));
    EXPECT_FALSE(t.IsMember(WellKnown::LocalSystem()));
    EXPECT_FALSE(t.IsMember(Sid::UnixUser(27)));  // a user id is not the group of the same number
}

TEST(Token, RootAndTheAdministratorsGroup)
{
    Testing::ScopedEnv admins("KELVO_ADMIN_GROUP", "root");  // gid 0 exists everywhere
    Token root = Token::ForIds(0, 0, {});
    EXPECT_TRUE(root.IsMember(WellKnown::Administrators()));
    EXPECT_TRUE(root.IsMember(WellKnown::LocalSystem()));

    // Group 0 makes this user an administrator through the variable, but LocalSystem takes more
    // than that group.
    Token member = Token::ForIds(1000, 1000, {0});
    EXPECT_TRUE(member.IsMember(WellKnown::Administrators()));
    EXPECT_FALSE(member.IsMember(WellKnown::LocalSystem()));

    // The same ids now give a different answer, so the variable must be looked up again and not
    // remembered from the tokens above. The two guards end in reverse order, this one first.
    Testing::ScopedEnv none("KELVO_ADMIN_GROUP", "no-such-group-kelvo");
    EXPECT_FALSE(Token::ForIds(1000, 1000, {0}).IsMember(WellKnown::Administrators()));
}

TEST(Token, OfThisProcess)
{
    Token t = Token::OfProcess();
    EXPECT_EQ(t.User(), Sid::UnixUser(geteuid()));
    EXPECT_EQ(t.PrimaryGroup(), Sid::UnixGroup(getegid()));
    EXPECT_EQ(t.Pid(), getpid());
    // With a size of 0, getgroups only returns how many groups there are; the second call fills
    // the vector.
    std::vector<gid_t> groups(static_cast<std::size_t>(getgroups(0, nullptr)));
    getgroups(static_cast<int>(groups.size()), groups.data());
    for (gid_t g : groups)
        EXPECT_TRUE(t.IsMember(Sid::UnixGroup(g))) << g;
}

// Holds a listening Unix socket in a temporary directory for the length of one test. Connections
// wait in the listen backlog, so a test can connect and then accept on a single thread.
class PeerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The child in PeerWithOtherCredentials connects under another uid: it needs search
        // permission on the directory and write permission on the socket. The second chmod has to
        // follow bind, which creates the socket file with the umask applied.
        chmod(dir_.Path().c_str(), 0755);
        path_ = (dir_.Path() / "socket").string();
        listener_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr = Address();
        ASSERT_EQ(bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        chmod(path_.c_str(), 0777);
        ASSERT_EQ(listen(listener_, 4), 0);
    }
    void TearDown() override { close(listener_); }
    sockaddr_un Address() const
    {
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path_.c_str());
        return addr;
    }
    // Gives a connected descriptor that the caller closes, or -1.
    int Connect() const
    {
        int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr = Address();
        if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
            close(fd);
            return -1;
        }
        return fd;
    }

    Testing::TempDirectory dir_{"kelvo-peer"};
    std::string path_;
    int listener_ = -1;
};

TEST_F(PeerTest, PeerOfAConnectedSocketIsThisProcess)
{
    int client = Connect();
    ASSERT_GE(client, 0);
    int server = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    ASSERT_GE(server, 0);
    Token peer = Token::OfPeer(server);
    Token self = Token::OfProcess();
    EXPECT_EQ(peer.User(), self.User());
    EXPECT_EQ(peer.PrimaryGroup(), self.PrimaryGroup());
    EXPECT_EQ(peer.Pid(), getpid());
    EXPECT_EQ(peer.Groups(), self.Groups());
    // Either end sees the other.
    EXPECT_EQ(Token::OfPeer(client).User(), self.User());
    close(server);
    close(client);
}

TEST_F(PeerTest, PeerWithOtherCredentials)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "changing credentials needs root";
    // A child takes other ids and groups, then connects; the server sees the child's.
    Testing::ChildProcess child([this](int channel) {
        // Groups first, then gid, then uid: once setuid has left root, the process may no longer
        // change the other two. The exit codes 2, 3 and 4 tell which step failed.
        gid_t groups[] = {4242, 4343};
        if (setgroups(2, groups) != 0 || setgid(4141) != 0 || setuid(54321) != 0)
            return 2;
        int fd = Connect();
        if (fd < 0)
            return 3;
        // Sent only after connect has succeeded, which is what lets the parent call accept without
        // waiting for a client that never comes.
        Testing::ChildSend(channel, 'c');
        char c;
        ssize_t n = read(fd, &c, 1);  // hold the connection until the server is done
        return n == 1 ? 0 : 4;
    });
    // Accepted only once the child has connected, so a child that failed cannot hang the test.
    ASSERT_EQ(child.Receive(), 'c') << "the child ended with " << child.Join();
    int server = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    ASSERT_GE(server, 0);
    Token peer = Token::OfPeer(server);
    // Releases the child from its read. It comes after OfPeer, so the child is still alive and
    // connected while its token is made.
    EXPECT_EQ(write(server, "x", 1), 1);
    close(server);
    EXPECT_EQ(child.Join(), 0);

    EXPECT_EQ(peer.User().ToString(), "S-1-22-1-54321");
    EXPECT_EQ(peer.PrimaryGroup().ToString(), "S-1-22-2-4141");
    EXPECT_EQ(peer.Pid(), child.Pid());
    EXPECT_TRUE(peer.IsMember(Sid::UnixGroup(4242)));
    EXPECT_TRUE(peer.IsMember(Sid::UnixGroup(4343)));
    EXPECT_FALSE(peer.IsMember(WellKnown::Administrators()));
    EXPECT_FALSE(peer.IsMember(Sid::UnixGroup(0)));
}

TEST(Token, SocketsWithoutAPeerAreRefused)
{
    try {
        Token::OfPeer(-1);
        FAIL() << "no error";
    } catch (const SecurityError& e) {
        EXPECT_EQ(e.Error(), E_HANDLE);
    }
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    EXPECT_THROW(Token::OfPeer(fds[0]), SecurityError);  // not a socket
    close(fds[0]);
    close(fds[1]);

    // A Unix socket that was never connected is a valid descriptor of the right kind, so it gets a
    // message of its own and not the bad-handle error.
    int lonely = socket(AF_UNIX, SOCK_STREAM, 0);
    try {
        Token::OfPeer(lonely);
        FAIL() << "no error";
    } catch (const SecurityError& e) {
        EXPECT_STREQ(e.what(), "The socket has no connected peer");
    }
    close(lonely);

    // A TCP connection carries no credentials.
    int listener = socket(AF_INET, SOCK_STREAM, 0);
    // The port stays 0, so the kernel picks a free one at bind; getsockname then writes it into
    // addr for the client to connect to.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(listen(listener, 1), 0);
    ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len), 0);
    // The backlog completes this connection without an accept, so the refusal below comes from the
    // socket's kind and not from a lack of a peer.
    int client = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_EQ(connect(client, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    EXPECT_THROW(Token::OfPeer(client), SecurityError);
    close(client);
    close(listener);
}

} // namespace
