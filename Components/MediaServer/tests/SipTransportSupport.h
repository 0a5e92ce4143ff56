// The media service's runtime with the SIP transport on loopback, for the transport and
// trace tests: a sink that collects received messages, peers on plain blocking sockets
// (every wait bounded), and the SIP logs written to one file with a fixed time stamp.
//
// Each record begun counts on `records`: tests wait for it instead of for time, since the
// state changes of connections happen on their own fibers.
#pragma once
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "Components/MediaServer/sipstack/traces.h"
#include "Components/MediaServer/sipstack/transport.h"
#include "Components/MediaServer/utils/local_time.h"
#include "Components/MediaServer/utils/log_manager.h"
#include "Platform/Base/StateRoot.h"
#include "Platform/Registry/Key.h"
#include "Testing/MediaServiceFixture.h"
#include "Testing/Wait.h"

namespace SipTransportTesting {

inline Testing::Counter records;

inline utils::local_time counting_clock()
{
    records.Add();
    return {15, 12, 23, 10, 5, 42};
}

// What every record line starts with.
inline constexpr const char* kStamp = "15.12 23:10:05.042 ";

inline sip::transport_address Address(std::uint32_t kind, const char* ip, std::uint16_t port)
{
    sip::transport_address a;
    a.kind = kind;
    a.address.sin_family = AF_INET;
    a.address.sin_port = htons(port);
    ::inet_pton(AF_INET, ip, &a.address.sin_addr);
    return a;
}

inline std::uint16_t PortOf(const sip::transport_address& a)
{
    return ntohs(a.address.sin_port);
}

// Received messages, in order.
class RecordingSink final : public sip::received_sink {
public:
    void dispatch_received(sip::message_ref m) override
    {
        {
            std::lock_guard<std::mutex> g(lock_);
            messages_.push_back(std::move(m));
        }
        count_.Add();
    }
    bool WaitFor(int n) { return count_.WaitFor(n); }
    std::vector<sip::message_ref> Messages()
    {
        std::lock_guard<std::mutex> g(lock_);
        return messages_;
    }
    int Count() { return count_.Value(); }

private:
    std::mutex lock_;
    std::vector<sip::message_ref> messages_;
    Testing::Counter count_;
};

// A descriptor of the test's own, closed with it; its receives time out.
class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd)
    {
        if (fd_ >= 0) {
            timeval patience{static_cast<time_t>(Testing::kPatience.count() / 1000), 0};
            ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
        }
    }
    ~Fd() { Close(); }
    Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Fd& operator=(Fd&& other) noexcept
    {
        Close();
        fd_ = std::exchange(other.fd_, -1);
        return *this;
    }
    int Get() const { return fd_; }
    void Close()
    {
        if (fd_ >= 0)
            ::close(std::exchange(fd_, -1));
    }

private:
    int fd_;
};

inline sockaddr_in Loopback(const char* ip, std::uint16_t port)
{
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    ::inet_pton(AF_INET, ip, &a.sin_addr);
    return a;
}

inline std::uint16_t BoundPort(const Fd& fd)
{
    sockaddr_in a{};
    socklen_t length = sizeof a;
    ::getsockname(fd.Get(), reinterpret_cast<sockaddr*>(&a), &length);
    return ntohs(a.sin_port);
}

inline Fd UdpPeer(const char* ip = "127.0.0.1")
{
    Fd fd(::socket(AF_INET, SOCK_DGRAM, 0));
    sockaddr_in a = Loopback(ip, 0);
    ::bind(fd.Get(), reinterpret_cast<sockaddr*>(&a), sizeof a);
    return fd;
}

inline bool SendTo(const Fd& fd, const sip::transport_address& to, const std::string& text)
{
    return ::sendto(fd.Get(), text.data(), text.size(), 0, reinterpret_cast<const sockaddr*>(&to.address),
               sizeof to.address) == static_cast<ssize_t>(text.size());
}

// One datagram; empty on time-out.
inline std::string ReceiveDatagram(const Fd& fd)
{
    char buffer[65536];
    const ssize_t n = ::recv(fd.Get(), buffer, sizeof buffer, 0);
    return n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : std::string();
}

inline Fd TcpConnect(const sip::transport_address& to, const char* from_ip = nullptr)
{
    Fd fd(::socket(AF_INET, SOCK_STREAM, 0));
    if (from_ip != nullptr) {
        const sockaddr_in from = Loopback(from_ip, 0);
        if (::bind(fd.Get(), reinterpret_cast<const sockaddr*>(&from), sizeof from) != 0)
            return Fd();
    }
    if (::connect(fd.Get(), reinterpret_cast<const sockaddr*>(&to.address), sizeof to.address) != 0)
        return Fd();
    return fd;
}

inline bool SendAll(const Fd& fd, const std::string& text)
{
    return ::send(fd.Get(), text.data(), text.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(text.size());
}

// Exactly n bytes, or fewer when the stream ended or went quiet for the whole patience.
inline std::string ReceiveBytes(const Fd& fd, std::size_t n)
{
    std::string text;
    char buffer[4096];
    while (text.size() < n) {
        const ssize_t got = ::recv(fd.Get(), buffer, std::min(sizeof buffer, n - text.size()), 0);
        if (got <= 0)
            break;
        text.append(buffer, static_cast<std::size_t>(got));
    }
    return text;
}

// True when the peer closed the stream (end of stream or reset) within the patience.
inline bool SeesClose(const Fd& fd)
{
    char c;
    return ::recv(fd.Get(), &c, 1, 0) <= 0 && errno != EAGAIN;
}

// A listening socket of the test's own.
inline Fd TcpServer(const char* ip = "127.0.0.1")
{
    Fd fd(::socket(AF_INET, SOCK_STREAM, 0));
    sockaddr_in a = Loopback(ip, 0);
    ::bind(fd.Get(), reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(fd.Get(), 16);
    return fd;
}

inline Fd Accept(const Fd& server)
{
    pollfd p{server.Get(), POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(Testing::kPatience.count())) != 1)
        return Fd();
    return Fd(::accept(server.Get(), nullptr, nullptr));
}

// A request the framer takes whole.
inline std::string Request(const std::string& call_id, const std::string& body = "", bool with_length = true)
{
    std::string text = "OPTIONS sip:a@127.0.0.1 SIP/2.0\r\n"
                       "Via: SIP/2.0/UDP 127.0.0.1:5070;branch=z9hG4bK" +
                       call_id +
                       "\r\n"
                       "From: <sip:b@127.0.0.1>;tag=1\r\n"
                       "To: <sip:a@127.0.0.1>\r\n"
                       "Call-ID: " +
                       call_id +
                       "\r\n"
                       "CSeq: 1 OPTIONS\r\n";
    if (with_length)
        text += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    return text + "\r\n" + body;
}

class TransportFixture : public Testing::MediaServiceFixture {
protected:
    void SetUp() override
    {
        Testing::MediaServiceFixture::SetUp();
        previous_clock_ = utils::set_local_clock(&counting_clock);
        sip::set_received_sink(&sink);
    }

    void TearDown() override
    {
        RunOnMainQueue([] {
            sip::stop_transport();
            sip::stop_traces();
        });
        sip::set_received_sink(nullptr);
        utils::set_local_clock(previous_clock_);
        Testing::MediaServiceFixture::TearDown();
    }

    // Writes the named logs to the file "sip" (folder of the state root), then opens the
    // traces, which starts the transport with the limits.
    void StartTraces(const std::vector<std::string>& logged, const sip::transport_limits& limits = {})
    {
        Platform::Registry::Key logs;
        Platform::Registry::Key file;
        ASSERT_EQ(Platform::Registry::Key::Root(Platform::Registry::RootKey::LocalMachine).Create(kLogsKey, logs),
            Platform::ERROR_SUCCESS);
        ASSERT_EQ(logs.Create("sip", file), Platform::ERROR_SUCCESS);
        ASSERT_EQ(file.SetDword("size", 1u << 30), Platform::ERROR_SUCCESS);
        for (const std::string& name : logged)
            ASSERT_EQ(logs.SetString(name, "sip"), Platform::ERROR_SUCCESS);
        utils::reload_log_settings();
        DrainLogs();
        RunOnMainQueue([limits] { ASSERT_EQ(sip::start_traces(limits), 0); });
        DrainLogs();
    }

    void StartTransport(const sip::transport_limits& limits = {})
    {
        RunOnMainQueue([limits] { ASSERT_EQ(sip::start_transport(limits), 0); });
    }

    // Waits until every line handed to the logs so far is in its file.
    void DrainLogs()
    {
        utils::ref<utils::detail::log_manager> manager = utils::detail::log_manager::current();
        ASSERT_TRUE(manager);
        auto ran = std::make_shared<Testing::Gate>();
        ASSERT_TRUE(manager->queue().call([ran] { ran->Open(); }));
        ASSERT_TRUE(ran->Wait());
    }

    // The file's text once every line written so far has reached it.
    std::string LogText()
    {
        DrainLogs();
        std::ifstream in(Platform::LogDir() / "sip0.log", std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }

    // Opens a listener; its address with the port the system gave: the one listed after the
    // opening and not before it (a port of a listener closed earlier may come back).
    sip::transport_address Listen(std::uint32_t kind, const char* ip)
    {
        sip::transport_address asked = Address(kind, ip, 0);
        bool added = false;
        std::set<sip::transport_address> before, all;
        RunOnMainQueue([&] {
            sip::listener_addresses(before);
            added = sip::add_listener(asked);
            sip::listener_addresses(all);
        });
        EXPECT_TRUE(added);
        for (const sip::transport_address& a : all) {
            if (a.kind == kind && a.address.sin_addr.s_addr == asked.address.sin_addr.s_addr && !before.contains(a))
                return a;
        }
        ADD_FAILURE() << "no new listener";
        return asked;
    }

    // A sender towards the destination and the result of sending the text through it, in
    // one clause.
    bool SendThrough(sip::sender_ref& through, const sip::transport_address& to, const std::string& text)
    {
        bool sent = false;
        RunOnMainQueue([&] {
            if (!through)
                through = sip::sender_for(to);
            sent = through && through->send(sip::make_text_part(text));
        });
        return sent;
    }

    RecordingSink sink;

private:
    utils::local_clock previous_clock_ = nullptr;
};

} // namespace SipTransportTesting
