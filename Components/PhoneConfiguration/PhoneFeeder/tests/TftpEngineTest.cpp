// The engine in process: a scripted client's packets in, the packets sent and the log lines out.
#include "Components/PhoneConfiguration/PhoneFeeder/ServedFolder.h"
#include "Components/PhoneConfiguration/PhoneFeeder/TftpEngine.h"
#include "Testing/TempDirectory.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <fstream>
#include <unistd.h>

using namespace KELvo::Tftp;

namespace {

// Stands for the listening socket and is never opened. ScriptIo numbers its transfer sockets from
// 100, so the two kinds cannot be confused.
constexpr int kListen = 3;

// One packet as the engine handed it over. Number() reads bytes 2 and 3, which hold the block
// number in DATA and the error code in ERROR. DataSize() subtracts the 4 header bytes from an
// unsigned size, so it is meaningful only for packets of at least 4 bytes.
struct Sent {
    int socket;
    Endpoint peer;
    std::vector<std::uint8_t> bytes;
    std::uint16_t Opcode() const { return ReadU16(bytes.data()); }
    std::uint16_t Number() const { return ReadU16(bytes.data() + 2); }
    std::size_t DataSize() const { return bytes.size() - 4; }
};

// Replaces sockets, log and clock by plain vectors and fixed values. Everything the engine does is
// recorded in order, and a test clears the vectors between steps to see only what the next step
// brings.
class ScriptIo final : public TftpIo {
public:
    // Each transfer gets a number not used before, so a socket number identifies one transfer
    // within a test. With failSockets set, -1 plays a system that has no socket left.
    int OpenTransferSocket(const Endpoint&) override { return failSockets ? -1 : nextSocket++; }
    void CloseTransferSocket(int socket) override { closed.push_back(socket); }
    void Send(int socket, const Endpoint& peer, const std::uint8_t* d, std::size_t n) override
    {
        sent.push_back({socket, peer, {d, d + n}});
    }
    void WriteLog(const std::string& line) override { log.push_back(line); }
    std::tm LocalTime() override
    {
        // A fixed time makes whole log lines comparable. tm_year counts from 1900 and tm_mon from
        // 0, so 11 is December and the stamp reads as kStamp does.
        std::tm tm{};
        tm.tm_year = 2026 - 1900;
        tm.tm_mon = 11;
        tm.tm_mday = 8;
        tm.tm_hour = 6;
        tm.tm_min = 5;
        tm.tm_sec = 9;
        return tm;
    }
    int nextSocket = 100;
    bool failSockets = false;
    std::vector<Sent> sent;
    std::vector<int> closed;
    std::vector<std::string> log;
};

class FolderResolver final : public TftpResolver {
public:
    explicit FolderResolver(std::string root) : root_(std::move(root)) {}
    int Resolve(const std::string& name, const std::string&, int& fd) override
    {
        fd = OpenBeneath(root_, name);
        return fd >= 0 ? 0 : 1;
    }

private:
    std::string root_;
};

Endpoint Peer(std::uint16_t port = 5000)
{
    return {htonl(INADDR_LOOPBACK), port};
}

// Builds opcode, name, zero, tail, zero. The tail is normally the mode, but it may contain zeros
// itself and so carry options as well. Request(kRrq, "a") gives 0, 1, 'a', 0, 'o', 'c', 't', 'e',
// 't', 0.
std::vector<std::uint8_t> Request(std::uint8_t opcode, const std::string& name, const std::string& tail = "octet")
{
    std::vector<std::uint8_t> p{0, opcode};
    p.insert(p.end(), name.begin(), name.end());
    p.push_back(0);
    p.insert(p.end(), tail.begin(), tail.end());
    p.push_back(0);
    return p;
}

std::vector<std::uint8_t> Ack(std::uint16_t block)
{
    // The block number goes high byte first: Ack(258) ends in the bytes 1 and 2.
    return {0, kAck, static_cast<std::uint8_t>(block >> 8), static_cast<std::uint8_t>(block)};
}

class TftpEngineTest : public ::testing::Test {
protected:
    TftpEngineTest() : resolver(dir.Path().string()), engine(io, resolver, kListen) {}

    void WriteFile(const std::string& relative, std::size_t size)
    {
        std::filesystem::create_directories(std::filesystem::path(dir.Path().string() + "/" + relative).parent_path());
        std::ofstream f(dir.Path().string() + "/" + relative, std::ios::binary);
        for (std::size_t i = 0; i < size; ++i)
            f.put(static_cast<char>(i * 7 + 1));
    }
    // Hands a packet to the engine as if it had arrived on the socket; ScriptIo::Send is the
    // opposite direction. The engine runs inside this call, so its replies are already in io.sent
    // when it returns.
    void Send(int socket, const std::vector<std::uint8_t>& p, Endpoint peer = Peer())
    {
        engine.ProcessPacket(socket, peer, p.data(), p.size());
    }
    // Acknowledges every DATA until the last; returns the file's bytes as received.
    std::vector<std::uint8_t> Fetch(const std::string& name, Endpoint peer = Peer())
    {
        // Packets recorded before this request belong to other transfers and are skipped.
        const std::size_t first = io.sent.size();
        Send(kListen, Request(kRrq, name), peer);
        std::vector<std::uint8_t> data;
        // The vector grows while the loop runs, because each ACK makes the engine append the next
        // DATA. The size must therefore be read anew on each pass. For 1024 bytes the loop sees
        // blocks of 512, 512 and 0; the third ACK adds nothing and the loop ends.
        for (std::size_t i = first; i < io.sent.size(); ++i) {
            // A copy, because the Send below can append to io.sent and move its elements.
            const Sent s = io.sent[i];
            // A refused request leaves an ERROR packet here, and the result is then empty, just as
            // for an empty file.
            if (s.Opcode() != kData)
                break;
            data.insert(data.end(), s.bytes.begin() + 4, s.bytes.end());
            Send(s.socket, Ack(s.Number()), peer);
        }
        return data;
    }

    // Members are built in this order: resolver takes its path from dir, and engine is given io
    // and resolver. Moving engine up would hand it objects that do not exist yet.
    Testing::TempDirectory dir;
    ScriptIo io;
    FolderResolver resolver;
    TftpEngine engine;
};

const std::string kStamp = "2026/12/08  06:05:09";

TEST_F(TftpEngineTest, FilesGoInBlocksAndTheLastAckLogsSentOk)
{
    struct Case {
        std::size_t size;
        std::vector<std::size_t> blocks;
    };
    // A block shorter than 512 ends a file, so sizes that are multiples of 512 end with an empty
    // one. 1300 bytes split into 512, 512 and 276.
    const Case cases[] = {{0, {0}}, {511, {511}}, {512, {512, 0}}, {1024, {512, 512, 0}}, {1300, {512, 512, 276}}};
    std::uint16_t port = 6000;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        const std::string name = "f" + std::to_string(c.size) + ".cfg";
        WriteFile(name, c.size);
        io.sent.clear();
        io.log.clear();
        const auto data = Fetch(name, Peer(port));
        ASSERT_EQ(io.sent.size(), c.blocks.size());
        for (std::size_t i = 0; i < c.blocks.size(); ++i) {
            EXPECT_EQ(io.sent[i].Opcode(), kData);
            EXPECT_EQ(io.sent[i].Number(), i + 1);
            EXPECT_EQ(io.sent[i].DataSize(), c.blocks[i]);
            // Only refusals leave through the listening socket; the file itself comes from a
            // socket of the transfer's own.
            EXPECT_NE(io.sent[i].socket, kListen);
        }
        EXPECT_EQ(data.size(), c.size);
        for (std::size_t i = 0; i < data.size(); ++i)
            ASSERT_EQ(data[i], static_cast<std::uint8_t>(i * 7 + 1));
        // The log was cleared before the fetch, so this also shows that a transfer writes no line
        // at its start.
        ASSERT_EQ(io.log.size(), 1u);
        EXPECT_EQ(io.log[0], kStamp + "\tSent OK\t\t  127.0.0.1:" + std::to_string(port) + " \t" + name + "\n");
        EXPECT_EQ(engine.TransferCount(), 0u);
        ++port;
    }
}

// Requests answered from port 69 with an error, and the line each one logs.
TEST_F(TftpEngineTest, RefusedRequestsAnswerAnErrorAndLogIt)
{
    WriteFile("dir/file.cfg", 10);
    struct Case {
        const char* what;
        std::vector<std::uint8_t> packet;
        int code; // -1: no answer
        std::string loggedName;
    };
    std::vector<std::uint8_t> unterminated{0, kRrq, 'a', 'b', 'c'};
    std::vector<std::uint8_t> controlChar = Request(kRrq, std::string("a\tb"));
    // The logged names show the normalised form: one leading slash dropped, backslashes turned,
    // letters lowered. The name stays empty where the packet was refused before a name was
    // accepted. A write request in mode "mail" gets 4 and not 2, so the mode is checked before
    // writing is refused.
    const Case cases[] = {
        {"unserved name", Request(kRrq, "missing.cfg"), 1, "missing.cfg"},
        {"write request", Request(kWrq, "dir/file.cfg"), 2, "dir/file.cfg"},
        {"opcode 0", {0, 0, 'x', 0}, 4, ""},
        {"opcode 6", {0, 6, 'x', 0}, 4, ""},
        {"name without terminator", unterminated, 4, ""},
        {"control character", controlChar, 4, ""},
        // Only the two modes a file can be read in; "mail" is obsolete.
        {"mode mail", Request(kRrq, "dir/file.cfg", "mail"), 4, "dir/file.cfg"},
        {"mode of no TFTP", Request(kRrq, "dir/file.cfg", "binary"), 4, "dir/file.cfg"},
        {"no mode", {0, kRrq, 'a', 0}, 4, "a"},
        {"mode without terminator", {0, kRrq, 'a', 0, 'o', 'c', 't', 'e', 't'}, 4, "a"},
        {"write request of mode mail", Request(kWrq, "dir/file.cfg", "mail"), 4, "dir/file.cfg"},
        {"dot-dot", Request(kRrq, "../x"), 1, "../x"},
        {"dot-dot inside", Request(kRrq, "dir/../../x"), 1, "dir/../../x"},
        {"absolute after the leading slash", Request(kRrq, "//etc/passwd"), 1, "/etc/passwd"},
        {"drive letter", Request(kRrq, "C:\\boot.ini"), 1, "c:/boot.ini"},
        {"a directory", Request(kRrq, "dir"), 1, "dir"},
        {"DATA on port 69", {0, kData, 0, 1, 'x'}, 5, ""},
        {"ACK of no transfer on port 69", Ack(1), 5, ""},
        {"first byte not 0", {1, kRrq, 'a', 0, 'o', 0}, -1, ""},
        {"client ERROR on port 69", {0, kError, 0, 1, 'x', 0}, -1, ""},
        {"600-byte datagram", std::vector<std::uint8_t>(600, 0), -1, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        io.sent.clear();
        io.log.clear();
        std::vector<std::uint8_t> packet = c.packet;
        // Gives the long datagram the start of a read request for "a" with an empty mode. A short
        // packet with such a fault is answered with error 4, so the silence comes from the length.
        if (packet.size() == 600)
            packet[1] = kRrq, packet[2] = 'a';
        Send(kListen, packet, Peer(7000));
        if (c.code < 0) {
            EXPECT_TRUE(io.sent.empty());
            EXPECT_TRUE(io.log.empty());
            continue;
        }
        ASSERT_EQ(io.sent.size(), 1u);
        // A refusal opens no transfer: it leaves from the listening socket, and the count stays at
        // 0.
        EXPECT_EQ(io.sent[0].socket, kListen);
        EXPECT_EQ(io.sent[0].bytes, BuildError(c.code));
        ASSERT_EQ(io.log.size(), 1u);
        EXPECT_EQ(io.log[0], kStamp + "\tSent Fail " + std::to_string(c.code) + "\t  127.0.0.1:7000 \t" + c.loggedName + "\n");
        EXPECT_EQ(engine.TransferCount(), 0u);
    }
    // The error packets exactly as on the wire.
    const std::vector<std::uint8_t> notFound{0, 5, 0, 1, 'F', 'i', 'l', 'e', ' ', 'n', 'o', 't', ' ',
                                             'f', 'o', 'u', 'n', 'd', '.', 0};
    // The loop compares only against BuildError itself, so one packet is also checked against
    // literal bytes.
    EXPECT_EQ(BuildError(1), notFound);
}

TEST_F(TftpEngineTest, BothModesInAnyLetterCaseReadTheFile)
{
    WriteFile("a.cfg", 10);
    for (const char* mode : {"octet", "OCTET", "netascii", "NetAscii"}) {
        SCOPED_TRACE(mode);
        io.sent.clear();
        Send(kListen, Request(kRrq, "a.cfg", mode));
        ASSERT_EQ(io.sent.size(), 1u);
        EXPECT_EQ(io.sent[0].Opcode(), kData);
        // The 10 bytes fit in one block, so this ACK completes the transfer. Without it the next
        // mode's request, from the same endpoint, would be ignored as a repeat.
        Send(io.sent[0].socket, Ack(1));
        EXPECT_EQ(engine.TransferCount(), 0u);
    }
}

TEST_F(TftpEngineTest, NamesAreNormalisedAndFoundWithoutRegardToCase)
{
    WriteFile("Dir/File.CFG", 3);
    for (const char* name : {"\\Dir\\File.CFG", "/dir/file.cfg", "DIR/FILE.cfg"}) {
        SCOPED_TRACE(name);
        io.log.clear();
        EXPECT_EQ(Fetch(name).size(), 3u);
        ASSERT_EQ(io.log.size(), 1u);
        EXPECT_NE(io.log[0].find("\tdir/file.cfg\n"), std::string::npos);
    }
    // Options after the mode are not read and files go plainly (no OACK).
    WriteFile("big.bin", 1500);
    io.sent.clear();
    // Written with their lengths: a zero inside a literal would end it there.
    using namespace std::string_literals;
    // The values stand in literals of their own because digits after \0 would join the escape:
    // "\01428" starts with the single character \014. Request adds the zero that closes the last
    // value.
    Send(kListen, Request(kRrq, "big.bin", "octet\0blksize\0"s + "1428" + "\0tsize\0"s + "0" + "\0timeout\0"s + "3" +
                                                "\0windowsize\0"s + "8"));
    ASSERT_EQ(io.sent.size(), 1u);
    EXPECT_EQ(io.sent[0].Opcode(), kData);
    // 512 and not the 1428 asked for shows that the option had no effect.
    EXPECT_EQ(io.sent[0].DataSize(), 512u);
    // A client that wanted its options ends with ERROR 8: the transfer ends at once, logged with 8.
    io.log.clear();
    Send(io.sent[0].socket, {0, kError, 0, 8, 'n', 'o', 0});
    EXPECT_EQ(engine.TransferCount(), 0u);
    ASSERT_EQ(io.log.size(), 1u);
    EXPECT_EQ(io.log[0], kStamp + "\tSent Fail 8\t  127.0.0.1:5000 \tbig.bin\n");
}

TEST_F(TftpEngineTest, RepeatedRequestsAndStrayAcksDoNotDisturbATransfer)
{
    WriteFile("a.bin", 1200);
    Send(kListen, Request(kRrq, "a.bin"));
    Send(kListen, Request(kRrq, "a.bin")); // same endpoint: ignored
    ASSERT_EQ(io.sent.size(), 1u);
    EXPECT_EQ(engine.TransferCount(), 1u);
    Send(kListen, Request(kRrq, "a.bin"), Peer(5001)); // another port: a second transfer
    ASSERT_EQ(io.sent.size(), 2u);
    EXPECT_NE(io.sent[0].socket, io.sent[1].socket);
    EXPECT_EQ(engine.TransferCount(), 2u);

    const int sock = io.sent[0].socket;
    io.sent.clear();
    Send(sock, Ack(1));
    ASSERT_EQ(io.sent.size(), 1u);
    EXPECT_EQ(io.sent[0].Number(), 2);
    // The previous block's ACK (late or duplicated), a stray block number, a long ACK, DATA on
    // the transfer socket: all ignored, nothing sent, the transfer goes on.
    Send(sock, Ack(1));
    // Answering an old ACK with the next block or a resend would double the packets from there on,
    // as each copy brings another ACK.
    Send(sock, Ack(1));
    Send(sock, Ack(9));
    // Block 2 is the one awaited, so only the fifth byte makes this ACK invalid. Likewise the ACK
    // from port 5999 has the right number and only the wrong sender.
    Send(sock, {0, kAck, 0, 2, 0});
    Send(sock, {0, kData, 0, 1, 'x'});
    Send(sock, Ack(2), Peer(5999)); // another endpoint on this socket
    EXPECT_EQ(io.sent.size(), 1u);
    EXPECT_TRUE(io.log.empty());
    Send(sock, Ack(2));
    ASSERT_EQ(io.sent.size(), 2u);
    EXPECT_EQ(io.sent[1].Number(), 3);
    EXPECT_EQ(io.sent[1].DataSize(), 1200u - 1024u);
    Send(sock, Ack(3));
    EXPECT_EQ(io.log.size(), 1u);
    // The transfer for port 5001 has had no ACK and is still open; ending the first one must not
    // touch it.
    EXPECT_EQ(engine.TransferCount(), 1u);
}

TEST_F(TftpEngineTest, SilentClientSeesTheBlockSixTimesAndFails)
{
    WriteFile("a.bin", 100);
    Send(kListen, Request(kRrq, "a.bin"));
    const int sock = io.sent.at(0).socket;
    for (unsigned tick = 1; tick <= 30; ++tick)
        engine.OnTick();
    // The first sending and five resends, all with the same bytes, before the engine gives up
    // within the 30 ticks.
    ASSERT_EQ(io.sent.size(), 6u);
    for (const auto& s : io.sent)
        EXPECT_EQ(s.bytes, io.sent[0].bytes);
    EXPECT_EQ(engine.TransferCount(), 0u);
    ASSERT_EQ(io.log.size(), 1u);
    EXPECT_EQ(io.log[0], kStamp + "\tSent Fail 0\t  127.0.0.1:5000 \ta.bin\n");
    EXPECT_EQ(io.closed, std::vector<int>{sock});

    // Progress starts the count again: an ACK at tick 19 keeps the transfer.
    WriteFile("b.bin", 700);
    io.sent.clear();
    Send(kListen, Request(kRrq, "b.bin"), Peer(5002));
    // Twice 19 ticks make 38, more than the 30 that ended the silent client above. The transfer
    // survives only because the ACK between them restarts the count. Of the 700 bytes, the second
    // block with 188 is then still unacknowledged.
    for (int i = 0; i < 19; ++i)
        engine.OnTick();
    Send(io.sent[0].socket, Ack(1), Peer(5002));
    for (int i = 0; i < 19; ++i)
        engine.OnTick();
    EXPECT_EQ(engine.TransferCount(), 1u);
}

TEST_F(TftpEngineTest, ClientErrorsAndUnreachablePeersEndTheTransfer)
{
    WriteFile("a.bin", 2000);
    Send(kListen, Request(kRrq, "a.bin"));
    // The code's low byte 0x83 is 131, which as a signed byte is 131 - 256 = -125; the high byte
    // 0x01 does not reach the log.
    Send(io.sent[0].socket, {0, kError, 0x01, 0x83, 0}); // the low byte, as a signed number
    EXPECT_EQ(engine.TransferCount(), 0u);
    ASSERT_EQ(io.log.size(), 1u);
    EXPECT_EQ(io.log[0], kStamp + "\tSent Fail -125\t  127.0.0.1:5000 \ta.bin\n");
    // A transfer left behind in the tick handling would resend its block here.
    for (int i = 0; i < 30; ++i)
        engine.OnTick();
    EXPECT_EQ(io.sent.size(), 1u); // nothing more was sent

    io.sent.clear();
    // The endpoint of the ended transfer may ask again at once and gets a new one.
    Send(kListen, Request(kRrq, "a.bin"));
    engine.OnTransferSocketError(io.sent[0].socket);
    EXPECT_EQ(engine.TransferCount(), 0u);

    // Without a transfer socket the client still hears something: a single error packet with code
    // 0 instead of DATA.
    io.failSockets = true;
    io.sent.clear();
    io.log.clear();
    Send(kListen, Request(kRrq, "a.bin"));
    ASSERT_EQ(io.sent.size(), 1u);
    EXPECT_EQ(io.sent[0].bytes, BuildError(0));
}

TEST_F(TftpEngineTest, BlockNumbersWrapAfter65535)
{
    // 65536 full blocks and a last one: block 65535 is followed by 0.
    const std::size_t size = 65536u * 512u + 10u;
    {
        const int fd = ::open((dir.Path().string() + "/big.bin").c_str(), O_CREAT | O_WRONLY, 0644);
        // Extending the empty file makes it read as zeros without writing 32 MB. The contents do
        // not matter here, only block numbers and the total are checked.
        ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(size)), 0);
        ::close(fd);
    }
    Send(kListen, Request(kRrq, "big.bin"));
    const int sock = io.sent.at(0).socket;
    std::uint16_t expect = 1;
    std::size_t total = 0;
    // The file has 65537 blocks, numbered 1 to 65535, then 0, then 1 for the last one with 10
    // bytes. The bound stops the loop should the engine go on sending after that.
    for (std::size_t i = 0; i < 65537; ++i) {
        const Sent s = io.sent.back();
        ASSERT_EQ(s.Number(), expect);
        total += s.DataSize();
        // Emptied before each ACK, so that an empty vector afterwards means the file is finished,
        // and so that 32 MB of packets do not pile up.
        io.sent.clear();
        Send(sock, Ack(expect));
        // The cast does the same wrap as the engine must: 65535 + 1 becomes 0.
        expect = static_cast<std::uint16_t>(expect + 1);
        if (io.sent.empty())
            break;
    }
    EXPECT_EQ(total, size);
    EXPECT_EQ(io.log.size(), 1u);
}

TEST(ServedFolderTest, NeverLeavesTheFolder)
{
    Testing::TempDirectory outer;
    std::filesystem::create_directories(outer.Path().string() + "/root/sub");
    std::ofstream(outer.Path().string() + "/secret") << "x";
    std::ofstream(outer.Path().string() + "/root/B.cfg") << "b";
    std::ofstream(outer.Path().string() + "/root/b.CFG") << "b2";
    std::filesystem::create_symlink(outer.Path().string() + "/secret", outer.Path().string() + "/root/link");
    // The target is relative to root/sub, so it leads to the same existing file as the other link.
    // Both links are thus refused for leaving the folder, not for pointing at nothing.
    std::filesystem::create_symlink("../../secret", outer.Path().string() + "/root/sub/up");
    const std::string root = outer.Path().string() + "/root";
    // "SUB/UP" repeats the link in other letter case, so the search without regard to case is held
    // to the same limit as an exact name.
    for (const char* bad : {"../secret", "link", "sub/up", "SUB/UP", "sub", "/etc/passwd", "missing"}) {
        SCOPED_TRACE(bad);
        const int fd = OpenBeneath(root, bad);
        EXPECT_LT(fd, 0);
        if (fd >= 0)
            ::close(fd);
    }
    // Exact name first, else the first in name order among names equal without case.
    const int fd = OpenBeneath(root, "b.cfg");
    ASSERT_GE(fd, 0);
    char buf[4] = {};
    // The two candidates differ in length, so the count alone tells which was opened. The zeroed
    // buffer ends the string after that one byte.
    EXPECT_EQ(::read(fd, buf, sizeof buf), 1);
    EXPECT_EQ(std::string(buf), "b"); // "B.cfg" sorts before "b.CFG"
    ::close(fd);
}

} // namespace
