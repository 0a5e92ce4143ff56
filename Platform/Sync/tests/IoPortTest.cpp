/*
 * Exercises IoPort on real sockets: operations are posted on descriptors made known with
 * Associate, and their results come back from Poll as IoCompletion records. The IoOperation
 * objects, buffers and payloads belong to the test, and a completion is matched to its post by the
 * operation's address, so they must stay in place until it has been polled. The first tests use a
 * default port for receives, reads, writes, user packets and Close; the IoPortSends tests repeat
 * the send cases for several senders and paths. Order is checked per descriptor, and a final
 * zero-wait Poll that returns false shows that nothing finished twice.
 */
#include "Platform/Sync/IoPort.h"
#include "Platform/Sync/IoRing.h"
#include "Testing/Wait.h"

#include <arpa/inet.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cerrno>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

using namespace Platform::Sync;

namespace {

// count() strips the unit, because Poll takes its wait as a plain int. It is an upper bound: Poll
// returns as soon as a completion is there, so a passing run does not wait it out.
constexpr int kPatienceMs = static_cast<int>(Testing::kPatience.count());

// Binds to loopback with port 0, so the kernel picks a free port and tests running side by side do
// not collide. getsockname then writes the chosen port back into `address`, which the tests use
// both as a destination and to recognise a sender. The caller owns the descriptor and ends it with
// port.Close or ::close.
int BoundUdp(sockaddr_in& address)
{
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // EXPECT rather than ASSERT, since gtest's ASSERT macros return without a value and cannot
    // stand in a function that returns int.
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
    // The receive is pending but no datagram has come, so a zero wait gives false rather than an
    // unfinished operation.
    EXPECT_FALSE(port.Poll(done, 0));
    // Close queues the abort of the pending receive before it returns, which is why the next Poll
    // finds it with a zero wait.
    EXPECT_EQ(port.Close(fd), 0);
    ASSERT_TRUE(port.Poll(done, 0));
    EXPECT_EQ(done.operation, &receive);
    EXPECT_EQ(done.error, ECANCELED);
    // Posting to a descriptor the port does not know posts nothing.
    EXPECT_EQ(port.PostReceiveFrom(fd, &receive, buffer, sizeof buffer), EBADF);
    // The refusal came as the return value, so no completion may follow; reported both ways, the
    // same operation would be handled twice.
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

    // The three receives wait on fb before anything is sent, so which datagram goes to which
    // receive depends on posting order alone.
    IoOperation receives[3];
    char buffers[3][32];
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(port.PostReceiveFrom(fb, &receives[i], buffers[i], sizeof buffers[i]), 0);
    IoOperation sends[3];
    // The lengths 3, 6 and 1 differ, so a byte count or text given to the wrong operation shows.
    const std::string texts[] = {"one", "second", "3"};
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(port.PostSendTo(fa, &sends[i], texts[i].data(), texts[i].size(), reinterpret_cast<sockaddr*>(&b),
                                  sizeof b),
                  0);

    std::vector<IoOperation*> sent, received;
    IoCompletion done;
    // Three sends and three receives make six completions. The two groups may interleave in any
    // way, so the loop separates them by kind and checks order inside each group.
    while (sent.size() + received.size() < 6 && port.Poll(done, kPatienceMs)) {
        ASSERT_EQ(done.error, 0);
        if (done.operation->kind == IoOperation::Kind::SendTo) {
            // sent.size() is the index of the next send expected: with one already taken, this one
            // must report the 6 bytes of texts[1].
            EXPECT_EQ(done.bytes, texts[sent.size()].size());
            sent.push_back(done.operation);
        } else {
            const std::size_t i = received.size();
            EXPECT_EQ(done.operation, &receives[i]);
            EXPECT_EQ(std::string(buffers[i], done.bytes), texts[i]);
            // The receive left the sender's address in the operation itself. Comparing ports is
            // enough, since both sockets sit on the loopback address.
            const auto* from = reinterpret_cast<const sockaddr_in*>(&done.operation->peer);
            EXPECT_EQ(from->sin_port, a.sin_port);
            received.push_back(done.operation);
        }
    }
    ASSERT_EQ(received.size(), 3u);
    EXPECT_EQ(sent, (std::vector<IoOperation*>{&sends[0], &sends[1], &sends[2]}));

    ASSERT_EQ(port.PostReceiveFrom(fb, &receives[0], buffers[0], sizeof buffers[0]), 0);
    // Sends with ::sendto, past the port, so the receive is the one completion to expect. The
    // result is the same whether the datagram lands before or after Poll begins to wait. The
    // length 4 leaves out the terminating zero.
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
    // The 13 bytes of the first message fit into 64; the 100 bytes of the second do not fit into
    // 10.
    char big[64], small[10], last[8];
    ASSERT_EQ(port.PostRead(pair[1], &reads[0], big, sizeof big), 0);
    ASSERT_EQ(port.PostRead(pair[1], &reads[1], small, sizeof small), 0);

    struct Expected {
        IoOperation* op;
        std::uint32_t bytes;
        int error;
    };
    // Completions of the two ends may come in any relative order, so they are gathered first and
    // then looked up by operation. The cut message reports the 10 bytes that fitted along with
    // EMSGSIZE, while its write still counts as complete with 100.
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

    // Posted while the peer is open and silent, so closing pair[0] is what finishes it. The end of
    // the peer is an ordinary completion with error 0, unlike the ECANCELED that a read gets when
    // its own descriptor is closed.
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
    // Nothing is written to pair[1], so Close is what finishes these reads.
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(port.PostRead(pair[0], &reads[i], buffers[i], sizeof buffers[i]), 0);
    IoOperation user;
    // The number comes back as the completion's byte count. A user packet names no descriptor and
    // may carry a null operation, so whoever polls must look at the pointer before using it.
    port.PostUser(&user, 77);
    port.PostUser(nullptr, 0);
    ASSERT_EQ(port.Close(pair[0]), 0);
    ::close(pair[1]);

    const IoCompletion expected[] = {
        {&user, 77, 0}, {nullptr, 0, 0}, {&reads[0], 0, ECANCELED}, {&reads[1], 0, ECANCELED}, {&reads[2], 0, ECANCELED},
    };
    for (const IoCompletion& e : expected) {
        IoCompletion done;
        // A zero wait is enough: the two user packets were queued before Close, and Close queued
        // the three aborts behind them.
        ASSERT_TRUE(port.Poll(done, 0));
        EXPECT_EQ(done.operation, e.operation);
        EXPECT_EQ(done.bytes, e.bytes);
        EXPECT_EQ(done.error, e.error);
    }
    IoCompletion none;
    EXPECT_FALSE(port.Poll(none, 0));
}

// Several datagrams waiting together are taken by one batch for the receives posted before
// them: each finishes with its own datagram and sender, in posting order, and a receive left
// over stays pending until a later datagram or the close.
TEST(IoPort, ReceivesTakenTogetherFinishInPostingOrder)
{
    IoPort port;
    sockaddr_in a, b, c;
    const int fa = BoundUdp(a), fb = BoundUdp(b), fc = BoundUdp(c);
    // Only fb is associated. fa and fc send with plain ::sendto, so their sends yield no
    // completions, and they are closed with ::close at the end.
    ASSERT_EQ(port.Associate(fb), 0);
    IoOperation receives[4];
    char buffers[4][16];
    for (int i = 0; i < 4; ++i)
        ASSERT_EQ(port.PostReceiveFrom(fb, &receives[i], buffers[i], sizeof buffers[i]), 0);
    struct Datagram {
        int from;
        const sockaddr_in* address;
        std::string text;
    };
    // The datagram from fc sits between two from fa, so one sender address reused for the whole
    // batch would show.
    const Datagram datagrams[] = {{fa, &a, "first"}, {fc, &c, "second, longer"}, {fa, &a, "3"}};
    for (const Datagram& d : datagrams)
        ASSERT_EQ(::sendto(d.from, d.text.data(), d.text.size(), 0, reinterpret_cast<sockaddr*>(&b), sizeof b),
                  ssize_t(d.text.size()));
    for (int i = 0; i < 3; ++i) {
        IoCompletion done;
        ASSERT_TRUE(port.Poll(done, kPatienceMs));
        EXPECT_EQ(done.operation, &receives[i]);
        EXPECT_EQ(done.error, 0);
        EXPECT_EQ(std::string(buffers[i], done.bytes), datagrams[i].text);
        const auto* from = reinterpret_cast<const sockaddr_in*>(&done.operation->peer);
        EXPECT_EQ(done.operation->peerLength, sizeof(sockaddr_in));
        EXPECT_EQ(from->sin_port, datagrams[i].address->sin_port);
    }
    IoCompletion done;
    EXPECT_FALSE(port.Poll(done, 0));
    // The socket would have blocked: the next datagram still reaches the receive left over.
    ASSERT_EQ(::sendto(fa, "late", 4, 0, reinterpret_cast<sockaddr*>(&b), sizeof b), 4);
    ASSERT_TRUE(port.Poll(done, kPatienceMs));
    EXPECT_EQ(done.operation, &receives[3]);
    EXPECT_EQ(std::string(buffers[3], done.bytes), "late");
    // The socket is drained again, so this receive stays pending and the Close after it has
    // exactly one operation to abort.
    ASSERT_EQ(port.PostReceiveFrom(fb, &receives[0], buffers[0], sizeof buffers[0]), 0);
    EXPECT_EQ(port.Close(fb), 0);
    ASSERT_TRUE(port.Poll(done, 0));
    EXPECT_EQ(done.operation, &receives[0]);
    EXPECT_EQ(done.error, ECANCELED);
    ::close(fa);
    ::close(fc);
}

// Sends, whichever thread performs them: many on one descriptor (more than one batch takes)
// and a few on another finish once each, in posting order per descriptor, and arrive in that
// order; a send the network refuses (port 0) finishes with its error between the others.
// The sending thread's cases run on both of its paths.
struct SendsCase {
    IoPort::Sends sends;
    IoPort::Path path;
    // Becomes the suffix of the test's name through the generator at the end, so gtest needs it
    // unique and made of letters, digits and underscores.
    const char* name;
};

// Runs the TEST_P bodies once per SendsCase. They build their ports from the case's two settings
// and call ExpectPath first, so a port running on an unexpected path fails at once.
class IoPortSends : public ::testing::TestWithParam<SendsCase> {
protected:
    // The port of the case; one asked for the ring runs on it unless the kernel refused it.
    static void ExpectPath(const IoPort& port)
    {
        // RingRefusal must agree with a fresh probe: 0 means the ring runs, an errno means the
        // port fell back to epoll. A machine that refuses io_uring therefore passes on the
        // fallback instead of failing.
        if (GetParam().path == IoPort::Path::Uring) {
            EXPECT_EQ(port.RingRefusal(), ProbeIoRing());
            EXPECT_EQ(port.RunningPath(), port.RingRefusal() == 0 ? IoPort::Path::Uring : IoPort::Path::Epoll);
        } else
            EXPECT_EQ(port.RunningPath(), IoPort::Path::Epoll);
    }
};

TEST_P(IoPortSends, FinishOnceEachInPostingOrderAndArriveInOrder)
{
    IoPort port(GetParam().sends, GetParam().path);
    ExpectPath(port);
    sockaddr_in a, b, r;
    const int fa = BoundUdp(a), fb = BoundUdp(b), fr = BoundUdp(r);
    // The arrivals are read only after the sends have finished, so the receive buffer has to hold
    // them all. UDP drops what does not fit, and the blocking recvfrom further down would then
    // wait for it.
    const int size = 1 << 20;
    ::setsockopt(fr, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    ASSERT_EQ(port.Associate(fa), 0);
    ASSERT_EQ(port.Associate(fb), 0);
    // The reader's address with port 0: Linux refuses such a destination with EINVAL at the send
    // itself.
    sockaddr_in nowhere = r;
    nowhere.sin_port = 0;

    struct Send {
        int fd;
        bool refused;
        std::string text;
        // Sits inside the vector element, so the vector must be complete before the first post: a
        // later push_back could move the elements and leave the port with an old address.
        IoOperation op;
    };
    std::vector<Send> sends;
    // i % 10 == 9 puts 7 of the 70 sends (9, 19, up to 69) on fb and the other 63 on fa. The
    // refused one, 40, is on fa with good sends before and after it.
    for (int i = 0; i < 70; ++i)
        sends.push_back({i % 10 == 9 ? fb : fa, i == 40, "datagram " + std::to_string(i), {}});
    for (Send& s : sends) {
        const sockaddr_in& to = s.refused ? nowhere : r;
        ASSERT_EQ(port.PostSendTo(s.fd, &s.op, s.text.data(), s.text.size(), reinterpret_cast<const sockaddr*>(&to),
                                  sizeof to),
                  0);
    }
    std::vector<IoOperation*> order[2];
    IoCompletion done;
    std::size_t finished = 0;
    while (finished < sends.size() && port.Poll(done, kPatienceMs)) {
        ++finished;
        const auto at = std::find_if(sends.begin(), sends.end(), [&](const Send& s) { return &s.op == done.operation; });
        ASSERT_NE(at, sends.end());
        const Send& s = *at;
        // The comparison serves as index: false is 0 for fa, true is 1 for fb. The posted, arrived
        // and expected lists are split the same way.
        order[s.fd == fb].push_back(done.operation);
        EXPECT_EQ(done.error, s.refused ? EINVAL : 0) << s.text;
        EXPECT_EQ(done.bytes, s.refused ? 0u : s.text.size()) << s.text;
    }
    ASSERT_EQ(finished, sends.size());
    EXPECT_FALSE(port.Poll(done, 0));
    std::vector<IoOperation*> posted[2];
    for (Send& s : sends)
        posted[s.fd == fb].push_back(&s.op);
    // Comparing whole lists of addresses checks order, and also that no send is missing or
    // doubled.
    EXPECT_EQ(order[0], posted[0]);
    EXPECT_EQ(order[1], posted[1]);

    // What arrived: each descriptor's datagrams in the order they were posted.
    std::vector<std::string> arrived[2];
    char buffer[64];
    sockaddr_in from{};
    // Takes 69 datagrams for 70 sends, because the refused one never left. recvfrom blocks here,
    // so one turn more would hang.
    for (std::size_t i = 0; i + 1 < sends.size(); ++i) {
        socklen_t length = sizeof from;
        const ssize_t n = ::recvfrom(fr, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &length);
        ASSERT_GT(n, 0);
        arrived[from.sin_port == b.sin_port].push_back(std::string(buffer, std::size_t(n)));
    }
    std::vector<std::string> expected[2];
    for (const Send& s : sends)
        if (!s.refused)
            expected[s.fd == fb].push_back(s.text);
    EXPECT_EQ(arrived[0], expected[0]);
    EXPECT_EQ(arrived[1], expected[1]);
    port.Close(fa);
    port.Close(fb);
    ::close(fr);
}

// Closing a descriptor while its sends are under way: every send finishes exactly once, those
// that went before those aborted, all in posting order.
TEST_P(IoPortSends, CloseDuringSendsFinishesEachOnceInPostingOrder)
{
    // How many sends have gone out when Close comes depends on timing, so the race is run twenty
    // times.
    for (int round = 0; round < 20; ++round) {
        IoPort port(GetParam().sends, GetParam().path);
    ExpectPath(port);
        sockaddr_in a, r;
        const int fa = BoundUdp(a), fr = BoundUdp(r);
        ASSERT_EQ(port.Associate(fa), 0);
        IoOperation ops[100];
        const char text[] = "x";
        for (IoOperation& op : ops)
            ASSERT_EQ(port.PostSendTo(fa, &op, text, 1, reinterpret_cast<const sockaddr*>(&r), sizeof r), 0);
        // Poll still hands out the completions of a descriptor after its Close, so the loop below
        // can collect all 100.
        ASSERT_EQ(port.Close(fa), 0);
        std::size_t next = 0;
        // Turns true at the first ECANCELED and stays so. Sends 0 to 36 done and 37 to 99 aborted
        // would pass; send 50 done after 37 was aborted would fail.
        bool aborting = false;
        IoCompletion done;
        while (next < 100 && port.Poll(done, kPatienceMs)) {
            ASSERT_EQ(done.operation, &ops[next]) << "round " << round;
            if (done.error == ECANCELED)
                aborting = true;
            else
                EXPECT_FALSE(aborting) << "a send finished after one was aborted";
            EXPECT_EQ(done.error == 0 || done.error == ECANCELED, true) << done.error;
            ++next;
        }
        EXPECT_EQ(next, 100u);
        EXPECT_FALSE(port.Poll(done, 0));
        ::close(fr);
    }
}

// Sends a peer has no room for: datagrams into a full local datagram socket and messages
// beyond a small send buffer wait, then finish once each in posting order and arrive in that
// order as the peer drains.
TEST_P(IoPortSends, ThoseThatWouldBlockFinishInOrderAsThePeerDrains)
{
    // Two ways to run out of room: Datagrams fill the reader's queue through PostSendTo, Messages
    // use up the sender's buffer through PostWrite.
    enum class Kind { Datagrams, Messages };
    for (const Kind kind : {Kind::Datagrams, Kind::Messages}) {
        SCOPED_TRACE(kind == Kind::Datagrams ? "datagrams" : "messages");
        IoPort port(GetParam().sends, GetParam().path);
    ExpectPath(port);
        int sender = -1, reader = -1;
        sockaddr_un at{};
        socklen_t atLength = 0;
        std::size_t size = 0;
        if (kind == Kind::Datagrams) {
            // Connected to the reader, so that a full reader shows as no room to send.
            reader = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
            sender = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
            at.sun_family = AF_UNIX;
            // An abstract socket name: `at{}` left a zero byte at the start of sun_path and the
            // text is copied behind it, so no file is made that would need removing. The process
            // id and the port's address keep parallel runs apart.
            const std::string name = "kelvo-ioport-room-" + std::to_string(::getpid()) + "-" +
                                     std::to_string(reinterpret_cast<std::uintptr_t>(&port));
            std::memcpy(at.sun_path + 1, name.data(), name.size());
            // An abstract name ends where its length says, not at a zero byte, so the length
            // covers exactly the family, the leading zero and the text.
            atLength = socklen_t(offsetof(sockaddr_un, sun_path) + 1 + name.size());
            ASSERT_EQ(::bind(reader, reinterpret_cast<sockaddr*>(&at), atLength), 0);
            ASSERT_EQ(::connect(sender, reinterpret_cast<sockaddr*>(&at), atLength), 0);
            size = 64;
        } else {
            int pair[2];
            ASSERT_EQ(::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair), 0);
            sender = pair[0];
            reader = pair[1];
            // 300 messages of 2000 bytes make 600,000 bytes, far beyond this buffer, so sends must
            // wait until the reader drains.
            const int small = 4096;
            ::setsockopt(sender, SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
            size = 2000;
        }
        ASSERT_EQ(port.Associate(sender), 0);
        constexpr std::size_t kSends = 300;
        std::vector<std::string> texts;
        for (std::size_t i = 0; i < kSends; ++i) {
            std::string text = "send " + std::to_string(i);
            // Pads to the exact size. The number in front keeps the texts distinct, so a swapped
            // pair shows when the arrivals are compared.
            text.resize(size, '.');
            texts.push_back(text);
        }
        std::vector<IoOperation> ops(kSends);
        for (std::size_t i = 0; i < kSends; ++i)
            ASSERT_EQ(kind == Kind::Datagrams ? port.PostSendTo(sender, &ops[i], texts[i].data(), texts[i].size(),
                                                                reinterpret_cast<const sockaddr*>(&at), atLength)
                                              : port.PostWrite(sender, &ops[i], texts[i].data(), texts[i].size()),
                      0);
        // Nobody reads yet. The polls that follow do not wait, so they count just what has
        // finished by this point.
        port.WaitForSends();
        std::size_t finished = 0;
        IoCompletion done;
        // Checks `done` against the next send expected. The counter doubles as the index, so a
        // skipped, repeated or reordered completion fails here.
        auto take = [&] {
            EXPECT_EQ(done.operation, &ops[finished]) << "send " << finished;
            EXPECT_EQ(done.error, 0) << "send " << finished;
            EXPECT_EQ(done.bytes, size) << "send " << finished;
            ++finished;
        };
        while (port.Poll(done, 0))
            take();
        ASSERT_LT(finished, kSends) << "the peer had room for every send: nothing waited";

        std::vector<std::string> arrived;
        // One limit for the whole drain. The loop needs both counts to be full, since a send's
        // completion and its text reach this thread separately.
        const auto deadline = std::chrono::steady_clock::now() + Testing::kPatience;
        char buffer[4096];
        while ((finished < kSends || arrived.size() < kSends) && std::chrono::steady_clock::now() < deadline) {
            ssize_t n;
            // Empties the reader without blocking; recv returns -1 once the queue is empty. The
            // buffer exceeds the largest message, 2000 bytes, so none is cut.
            while ((n = ::recv(reader, buffer, sizeof buffer, MSG_DONTWAIT)) > 0)
                arrived.emplace_back(buffer, std::size_t(n));
            // A short wait gives the port time to use the room just made. Waiting for long could
            // stall, because further sends may need the reader drained again first.
            if (port.Poll(done, 20))
                take();
        }
        EXPECT_EQ(finished, kSends);
        EXPECT_EQ(arrived, texts);
        port.Close(sender);
        ::close(reader);
    }
}

// The ring is tried only together with OnOwnThread. The generator names the cases, so a report
// shows OnOwnThreadRing instead of an index.
INSTANTIATE_TEST_SUITE_P(Senders, IoPortSends,
                         ::testing::Values(SendsCase{IoPort::Sends::OnPost, IoPort::Path::Epoll, "OnPost"},
                                           SendsCase{IoPort::Sends::OnOwnThread, IoPort::Path::Epoll, "OnOwnThread"},
                                           SendsCase{IoPort::Sends::OnOwnThread, IoPort::Path::Uring, "OnOwnThreadRing"}),
                         [](const ::testing::TestParamInfo<SendsCase>& info) { return info.param.name; });

} // namespace
