// A peer that sends what does not parse loses its connection, with an event-log entry,
// and the server goes on serving everybody else.
#include "Platform/Ipc/ChannelEvents.h"
#include "Platform/Ipc/Client.h"
#include "Platform/Ipc/Frame.h"
#include "Platform/Ipc/Server.h"
#include "Platform/Ipc/tests/TestObjects.h"

#include "Platform/Com/ClassRegistry.h"
#include "Platform/EventLog/EventLog.h"
#include "Platform/Ipc/IpcMessages.h"
#include "Testing/ChildProcess.h"
#include "Testing/TempStateRoot.h"

#include <gtest/gtest.h>

#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

using namespace Platform;
using Bytes = std::vector<std::uint8_t>;

// Appends raw memory; the overloads below go through here, so a frame grows strictly in the order
// of the calls.
void Append(Bytes& b, const void* p, std::size_t n)
{
    auto c = static_cast<const std::uint8_t*>(p);
    b.insert(b.end(), c, c + n);
}
// Writes sizeof v bytes in this machine's byte order, so the argument's type sets the field's
// width: a bare 7 would take four bytes where a flag takes one.
template <class T>
void Append(Bytes& b, T v)
{
    Append(b, &v, sizeof v);
}
// Goes field by field, 4 + 2 + 2 + 8 = 16 bytes. For a GUID argument this plain function is
// preferred to the template above.
void Append(Bytes& b, const GUID& g)
{
    Append(b, g.Data1);
    Append(b, g.Data2);
    Append(b, g.Data3);
    Append(b, g.Data4, 8);
}

// The length at offset 0 counts the body alone; version is byte 4, kind byte 5, reserved bytes 6
// and 7, and a constant 1 fills bytes 8 to 11. The defaults are accepted values, so a case can
// spoil one field and leave the others as they should be.
Bytes Frame(std::uint8_t kind, const Bytes& body, std::uint8_t version = Ipc::kVersion, std::uint16_t reserved = 0)
{
    Bytes f;
    Append(f, static_cast<std::uint32_t>(body.size()));
    Append(f, version);
    Append(f, kind);
    Append(f, reserved);
    Append(f, std::uint32_t{1});
    f.insert(f.end(), body.begin(), body.end());
    return f;
}

// A call frame's body: object, interface, method, then `args`.
Bytes Call(std::uint64_t object, const GUID& iid, std::uint32_t method, const Bytes& args = {})
{
    // The fixed part takes 8 + 16 + 4 = 28 bytes; arguments start right behind it.
    Bytes b;
    Append(b, object);
    Append(b, iid);
    Append(b, method);
    b.insert(b.end(), args.begin(), args.end());
    return b;
}

// Creates a probe through object 0, with the class and interface ids as arguments: a body of 28 +
// 32 = 60 bytes. What is passed as extra is counted in the header's length, so the frame stays
// whole and only its arguments are too long.
Bytes Activate(const Bytes& extra = {})
{
    Bytes args;
    Append(args, IpcTest::CLSID_Probe);
    Append(args, IpcTest::IID_IProbe);
    args.insert(args.end(), extra.begin(), extra.end());
    return Frame(3, Call(0, IID_IUnknown, 0, args));
}

class MalformedFrameTest : public Testing::TempStateRootTest {
protected:
    void SetUp() override
    {
        // The server runs inside the test process, so the class is registered here; multiple use
        // lets one registration answer the activation of every case.
        ASSERT_EQ(CoRegisterClassObject(IpcTest::CLSID_Probe, IpcTest::ProbeClassFactory().Get(),
                                        CLSCTX_LOCAL_SERVER, REGCLS_MULTIPLEUSE, &cookie_),
                  S_OK);
        EventLog::AddSink(events_);
    }
    void TearDown() override
    {
        EventLog::RemoveSink(events_);
        CoRevokeClassObject(cookie_);
    }

    // A raw connection to the server, past its greeting.
    int Dial(const std::string& name)
    {
        int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::string path = Ipc::SocketPath(name).string();
        std::memcpy(addr.sun_path, path.c_str(), path.size());
        EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        std::uint8_t hello[Ipc::kHeaderSize];
        // A stream may deliver the greeting in pieces, so the read waits for the whole header. It
        // must be consumed here, and the caller then owns the descriptor.
        EXPECT_EQ(::recv(fd, hello, sizeof hello, MSG_WAITALL), static_cast<ssize_t>(sizeof hello));
        EXPECT_EQ(hello[5], static_cast<std::uint8_t>(Ipc::FrameKind::Hello));
        return fd;
    }

    // Reads until the server closes the connection; false when it stays open.
    static bool ClosedByServer(int fd)
    {
        // Replies to earlier good frames may still arrive; they are read and dropped. The timeout
        // starts anew for each wait, so it bounds silence and not the total time.
        std::uint8_t buffer[4096];
        while (true) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(Testing::kPatience.count())) <= 0)
                return false;
            ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            // Zero is an orderly close and a negative result an error such as a reset; both count
            // as closed.
            if (n <= 0)
                return true;
        }
    }

    std::size_t BadFrameEvents()
    {
        std::size_t n = 0;
        for (const auto& e : events_->Entries())
            n += e.source == Ipc::kIpcEventSource && e.id == static_cast<std::uint32_t>(KELVO_W_IPC_BAD_FRAME);
        return n;
    }

    DWORD cookie_ = 0;
    // Each test gets a new fixture and so an empty sink, but within one test the entries add up.
    std::shared_ptr<EventLog::MemorySink> events_ = std::make_shared<EventLog::MemorySink>();
};

TEST_F(MalformedFrameTest, EachClosesOnlyItsConnection)
{
    Bytes longString;
    // Promises 0x7FFFFFFF units of text and supplies none.
    Append(longString, std::uint32_t{0x7FFFFFFF});
    Bytes badVariant;
    Append(badVariant, std::uint16_t{0x0FFF});
    Bytes badBool; // Echo: an empty string, then its [out] flag
    Append(badBool, std::uint32_t{0});
    Append(badBool, std::uint8_t{7});
    Bytes release;
    // Gives back five references to object 1, which a single activation handed out.
    Append(release, std::uint64_t{1});
    Append(release, std::uint32_t{5});
    Bytes hugeArray; // VT_ARRAY|VT_I4 with more elements than the frame holds
    Append(hugeArray, std::uint8_t{1});
    Append(hugeArray, std::uint16_t{0x2003});
    Append(hugeArray, std::uint16_t{3});
    Append(hugeArray, std::uint32_t{1});
    // At four bytes an element this asks for 0x100000000 bytes, which is 0 in 32-bit arithmetic,
    // so a size check done in 32 bits would let it through.
    Append(hugeArray, std::uint32_t{0x40000000});
    Append(hugeArray, std::int32_t{0});
    Append(hugeArray, std::uint8_t{1});
    Append(hugeArray, std::int32_t{0});
    Bytes cutHeader = Frame(3, Call(0, IID_IUnknown, 0));
    cutHeader.resize(7);
    // The header still announces 60 body bytes, but only 57 follow.
    Bytes cutBody = Activate();
    cutBody.resize(cutBody.size() - 3);
    Bytes oversized = Frame(3, {});
    // Only the length field is patched; no body of that size is ever built or sent.
    const std::uint32_t tooBig = Ipc::kMaxBody + 1;
    std::memcpy(oversized.data(), &tooBig, 4);

    struct Case {
        const char* name;
        Bytes bytes; // sent after an activation that makes object 1, then the stream ends
    };
    const std::vector<Case> cases = {
        {"another version", Frame(3, Call(1, IpcTest::IID_IProbe, 0), 2)},
        {"an unknown kind", Frame(9, {})},
        {"reserved bits", Frame(3, Call(1, IpcTest::IID_IProbe, 0), Ipc::kVersion, 1)},
        {"above the maximum size", oversized},
        {"a greeting from a client", Frame(1, {})},
        {"header cut short", cutHeader},
        {"body cut short", cutBody},
        {"a call to an object never handed out", Frame(3, Call(77, IpcTest::IID_IProbe, 0))},
        {"a release of more than was handed out", Frame(5, release)},
        {"a string longer than its frame", Frame(3, Call(1, IpcTest::IID_IProbe, 1, longString))},
        {"a variant of unknown type", Frame(3, Call(1, IpcTest::IID_IProbe, 3, badVariant))},
        {"an array larger than its frame", Frame(3, Call(1, IpcTest::IID_IProbe, 2, hugeArray))},
        {"a truth value that is neither", Frame(3, Call(1, IpcTest::IID_IProbe, 1, badBool))},
        {"bytes after the last value", Activate({0xAB})},
    };
    // One server takes all the cases in turn, so a failure that outlived its connection would show
    // in the next one.
    Ipc::Server server("frames");
    std::size_t events = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int fd = Dial("frames");
        // The activation travels ahead of the bad bytes on the same connection, so object 1 exists
        // by the time a case refers to it.
        Bytes all = Activate();
        all.insert(all.end(), c.bytes.begin(), c.bytes.end());
        ASSERT_EQ(::send(fd, all.data(), all.size(), MSG_NOSIGNAL), static_cast<ssize_t>(all.size()));
        ::shutdown(fd, SHUT_WR);
        // The half-close above is what makes the cut frames detectable: the server sees the end of
        // the stream while its own replies can still be read here.
        EXPECT_TRUE(ClosedByServer(fd));
        ::close(fd);
        // Exactly one new entry per connection is expected. It is counted as soon as the close is
        // seen, so the server has to log before it closes.
        EXPECT_EQ(BadFrameEvents(), ++events);
    }
    // Everybody else is still served.
    ComPtr<IpcTest::IProbe> probe;
    ASSERT_EQ(Ipc::CreateRemoteInstance("frames", IpcTest::CLSID_Probe, IpcTest::IID_IProbe, probe.PutVoid()), S_OK);
    std::int64_t total = 0;
    EXPECT_EQ(probe->Sum(1, 2, 3, 4, &total), S_OK);
    EXPECT_EQ(total, 10);
}

// The counterpart of the cut frames: the same half-close, but after a complete activation, ends
// the connection without an entry.
TEST_F(MalformedFrameTest, AStreamThatEndsBetweenFramesIsNoFault)
{
    Ipc::Server server("frames");
    int fd = Dial("frames");
    Bytes all = Activate();
    ASSERT_EQ(::send(fd, all.data(), all.size(), MSG_NOSIGNAL), static_cast<ssize_t>(all.size()));
    ::shutdown(fd, SHUT_WR);
    EXPECT_TRUE(ClosedByServer(fd));
    ::close(fd);
    EXPECT_EQ(BadFrameEvents(), 0u);
}

} // namespace
