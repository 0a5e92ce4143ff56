#include "Platform/Sync/IoPort.h"
#include "Testing/Wait.h"

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <cerrno>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

using namespace Platform::Sync;

namespace {

constexpr int kPatienceMs = static_cast<int>(Testing::kPatience.count());

int BoundUdp(sockaddr_in& address)
{
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    return fd;
}

TEST(IoPort, PollWithoutWaitingGivesNothingWhenNothingFinished)
{
    IoPort port;
    IoCompletion done;
    EXPECT_FALSE(port.Poll(done, 0));
    sockaddr_in address;
    const int fd = BoundUdp(address);
    ASSERT_EQ(port.Associate(fd), 0);
    IoOperation receive;
    char buffer[16];
    ASSERT_EQ(port.PostReceiveFrom(fd, &receive, buffer, sizeof buffer), 0);
    EXPECT_FALSE(port.Poll(done, 0));
    EXPECT_EQ(port.Close(fd), 0);
    ASSERT_TRUE(port.Poll(done, 0));
    EXPECT_EQ(done.operation, &receive);
    EXPECT_EQ(done.error, ECANCELED);
    // Posting to a descriptor the port does not know posts nothing.
    EXPECT_EQ(port.PostReceiveFrom(fd, &receive, buffer, sizeof buffer), EBADF);
    EXPECT_FALSE(port.Poll(done, 0));
}

// Receives posted before the datagrams arrive finish in posting order with the sender's
// address; sends finish with their byte counts; a datagram sent from another thread wakes a
// poller that waits.
TEST(IoPort, DatagramsFinishInPostingOrderWithTheSender)
{
    IoPort port;
    sockaddr_in a, b;
    const int fa = BoundUdp(a), fb = BoundUdp(b);
    ASSERT_EQ(port.Associate(fa), 0);
    ASSERT_EQ(port.Associate(fb), 0);

    IoOperation receives[3];
    char buffers[3][32];
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(port.PostReceiveFrom(fb, &receives[i], buffers[i], sizeof buffers[i]), 0);
    IoOperation sends[3];
    const std::string texts[] = {"one", "second", "3"};
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(port.PostSendTo(fa, &sends[i], texts[i].data(), texts[i].size(), reinterpret_cast<sockaddr*>(&b),
                                  sizeof b),
                  0);

    std::vector<IoOperation*> sent, received;
    IoCompletion done;
    while (sent.size() + received.size() < 6 && port.Poll(done, kPatienceMs)) {
        ASSERT_EQ(done.error, 0);
        if (done.operation->kind == IoOperation::Kind::SendTo) {
            EXPECT_EQ(done.bytes, texts[sent.size()].size());
            sent.push_back(done.operation);
        } else {
            const std::size_t i = received.size();
            EXPECT_EQ(done.operation, &receives[i]);
            EXPECT_EQ(std::string(buffers[i], done.bytes), texts[i]);
            const auto* from = reinterpret_cast<const sockaddr_in*>(&done.operation->peer);
            EXPECT_EQ(from->sin_port, a.sin_port);
            received.push_back(done.operation);
        }
    }
    ASSERT_EQ(received.size(), 3u);
    EXPECT_EQ(sent, (std::vector<IoOperation*>{&sends[0], &sends[1], &sends[2]}));

    ASSERT_EQ(port.PostReceiveFrom(fb, &receives[0], buffers[0], sizeof buffers[0]), 0);
    std::thread sender([&] {
        const char late[] = "late";
        ::sendto(fa, late, 4, 0, reinterpret_cast<sockaddr*>(&b), sizeof b);
    });
    ASSERT_TRUE(port.Poll(done, kPatienceMs));
    sender.join();
    EXPECT_EQ(done.operation, &receives[0]);
    EXPECT_EQ(done.bytes, 4u);
    port.Close(fa);
    port.Close(fb);
}

// Whole messages on a sequenced-packet pair: each read takes one message, a message longer
// than the buffer is cut with EMSGSIZE, and the peer's end reads as 0 bytes.
TEST(IoPort, MessagesOnSequencedPacketsKeepTheirBoundaries)
{
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair), 0);
    IoPort port;
    ASSERT_EQ(port.Associate(pair[0]), 0);
    ASSERT_EQ(port.Associate(pair[1]), 0);

    IoOperation writes[2];
    const std::string first = "first message", second(100, 'x');
    ASSERT_EQ(port.PostWrite(pair[0], &writes[0], first.data(), first.size()), 0);
    ASSERT_EQ(port.PostWrite(pair[0], &writes[1], second.data(), second.size()), 0);
    IoOperation reads[3];
    char big[64], small[10], last[8];
    ASSERT_EQ(port.PostRead(pair[1], &reads[0], big, sizeof big), 0);
    ASSERT_EQ(port.PostRead(pair[1], &reads[1], small, sizeof small), 0);

    struct Expected {
        IoOperation* op;
        std::uint32_t bytes;
        int error;
    };
    const Expected expected[] = {
        {&writes[0], std::uint32_t(first.size()), 0},
        {&writes[1], 100, 0},
        {&reads[0], std::uint32_t(first.size()), 0},
        {&reads[1], 10, EMSGSIZE},
    };
    std::vector<IoCompletion> got;
    IoCompletion done;
    while (got.size() < 4 && port.Poll(done, kPatienceMs))
        got.push_back(done);
    ASSERT_EQ(got.size(), 4u);
    for (const Expected& e : expected) {
        bool found = false;
        for (const IoCompletion& c : got)
            if (c.operation == e.op) {
                found = true;
                EXPECT_EQ(c.bytes, e.bytes);
                EXPECT_EQ(c.error, e.error);
            }
        EXPECT_TRUE(found);
    }
    EXPECT_EQ(std::string(big, first.size()), first);

    ASSERT_EQ(port.PostRead(pair[1], &reads[2], last, sizeof last), 0);
    EXPECT_EQ(port.Close(pair[0]), 0);
    ASSERT_TRUE(port.Poll(done, kPatienceMs));
    EXPECT_EQ(done.operation, &reads[2]);
    EXPECT_EQ(done.bytes, 0u);
    EXPECT_EQ(done.error, 0);
    port.Close(pair[1]);
}

// Closing a descriptor aborts what is pending on it, in posting order; user packets pass
// through the port as they were posted.
TEST(IoPort, CloseAbortsPendingOperationsAndUserPacketsPassThrough)
{
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair), 0);
    IoPort port;
    ASSERT_EQ(port.Associate(pair[0]), 0);
    IoOperation reads[3];
    char buffers[3][8];
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(port.PostRead(pair[0], &reads[i], buffers[i], sizeof buffers[i]), 0);
    IoOperation user;
    port.PostUser(&user, 77);
    port.PostUser(nullptr, 0);
    ASSERT_EQ(port.Close(pair[0]), 0);
    ::close(pair[1]);

    const IoCompletion expected[] = {
        {&user, 77, 0}, {nullptr, 0, 0}, {&reads[0], 0, ECANCELED}, {&reads[1], 0, ECANCELED}, {&reads[2], 0, ECANCELED},
    };
    for (const IoCompletion& e : expected) {
        IoCompletion done;
        ASSERT_TRUE(port.Poll(done, 0));
        EXPECT_EQ(done.operation, e.operation);
        EXPECT_EQ(done.bytes, e.bytes);
        EXPECT_EQ(done.error, e.error);
    }
    IoCompletion none;
    EXPECT_FALSE(port.Poll(none, 0));
}

} // namespace
