// The media service's SIP port on the server the run command starts, as a peer on the wire
// meets it: 1,100 TCP connections held open and idle do not lock a new client out, and the
// server closes them once they have been idle for its time-out; and the answers a request
// outside a dialog gets (OPTIONS, a method not taken, one nobody defined, a REGISTER asking
// for the current bindings). The program runs on a network of its own, as root.
#include "Components/MediaServer/msc/store.h"
#include "Components/MediaServer/utils/digest.h"
#include "Testing/Acceptance/Acceptance.h"
#include "Testing/ServerRun/ServerRun.h"
#include "Testing/TempStateRoot.h"
#include "Testing/TestNetwork.h"
#include "Testing/Wait.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace {

Testing::TestNetwork network;

const std::filesystem::path kBin = KELVO_PROGRAM_FOLDER;

class SipAnswersAcceptanceTest : public Testing::TempStateRootTest {};

sockaddr_in ServerSip()
{
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr = Testing::TestNetwork::First();
    to.sin_port = htons(5060);
    return to;
}

// The media service's SIP settings, written before it starts (it reads them then).
void SetSipValue(const char* name, std::uint32_t value)
{
    msc::reg_record sip;
    ASSERT_TRUE(msc::open_node(msc::open_configuration_root(), "sip", sip));
    ASSERT_EQ(msc::reg_write_dword(sip, name, value), Platform::S_OK);
}

std::size_t OpenDescriptors(pid_t pid)
{
    std::error_code error;
    std::size_t n = 0;
    for (auto it = std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error);
         !error && it != std::filesystem::directory_iterator(); it.increment(error))
        ++n;
    return n;
}

// A TCP connection from the address to the server's SIP port; -1 when it cannot be made.
int ConnectFrom(in_addr address)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr = address;
    const sockaddr_in to = ServerSip();
    if (::bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0 ||
        ::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

std::string Request(const std::string& method, const std::string& transport, const std::string& id,
                    const std::string& extra = {}, const std::string& user = Testing::kBob.number)
{
    const std::string from = Testing::TestNetwork::Text(Testing::TestNetwork::Second());
    const std::string server = Testing::TestNetwork::Text(Testing::TestNetwork::First());
    const std::string uri = method == "REGISTER" ? "sip:" + server : "sip:" + user + "@" + server;
    return method + " " + uri + " SIP/2.0\r\nVia: SIP/2.0/" + transport + " " + from + ":5099;branch=z9hG4bK" + id +
           "\r\nMax-Forwards: 70\r\nFrom: <sip:" + Testing::kAlice.number + "@" + server + ">;tag=" + id +
           "\r\nTo: <sip:" + (method == "REGISTER" ? Testing::kAlice.number : user) + "@" + server +
           ">\r\nCall-ID: " + id + "@" + from + "\r\nCSeq: 1 " + method + "\r\n" + extra + "Content-Length: 0\r\n\r\n";
}

// The first complete answer read from the stream socket within the patience; empty if none.
std::string ReadAnswer(int fd, std::chrono::milliseconds patience = std::chrono::seconds(10))
{
    std::string text;
    const auto until = std::chrono::steady_clock::now() + patience;
    while (text.find("\r\n\r\n") == std::string::npos) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        pollfd p{fd, POLLIN, 0};
        if (left.count() <= 0 || ::poll(&p, 1, int(left.count())) != 1)
            break;
        char buffer[4096];
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0)
            break;
        text.append(buffer, std::size_t(n));
    }
    return text;
}

// How many idle connections, from how many addresses of 127.0.0.0/8 (the cap per address is
// 64), and the idle time-out the case gives the service: long enough for all of them to be
// opened and the new client answered under the sanitizers.
constexpr std::size_t kIdleConnections = 1100;
constexpr std::size_t kPerAddress = 50;
constexpr std::uint32_t kIdleSeconds = 20;

TEST_F(SipAnswersAcceptanceTest, ElevenHundredIdleTcpConnectionsLeaveANewClientAnsweredUntilTheyAreClosed)
{
    // The test holds every connection itself.
    rlimit files{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &files), 0);
    files.rlim_cur = files.rlim_max;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &files), 0);
    ASSERT_GE(files.rlim_cur, kIdleConnections + 200);

    Testing::AcceptanceServer server(kBin, std::nullopt);
    server.AddInProcessAdministration([] { SetSipValue("tcp_idle_timeout", kIdleSeconds); });
    ASSERT_NO_FATAL_FAILURE(server.Start());
    const std::vector<pid_t> media = Testing::ServerRun::ServerProcessesOf("Voxcore");
    ASSERT_EQ(media.size(), 1u);
    const std::size_t before = OpenDescriptors(media[0]);

    std::vector<int> idle;
    for (std::size_t n = 0; n < kIdleConnections; ++n) {
        in_addr from{};
        from.s_addr = htonl(INADDR_LOOPBACK + 1 + std::uint32_t(n / kPerAddress));
        const int fd = ConnectFrom(from);
        ASSERT_GE(fd, 0) << "connection " << n << ": " << std::strerror(errno);
        idle.push_back(fd);
    }
    const auto opened = std::chrono::steady_clock::now();
    // The service has taken every one of them (not left them in the listener's queue).
    ASSERT_TRUE(Testing::Eventually([&] { return OpenDescriptors(media[0]) >= before + kIdleConnections; },
                                    std::chrono::seconds(30)))
        << OpenDescriptors(media[0]) << " descriptors open, " << before << " before";

    // A new client, from the phones' end, asks for OPTIONS over TCP and is answered.
    const int client = ConnectFrom(Testing::TestNetwork::Second());
    ASSERT_GE(client, 0) << std::strerror(errno);
    const std::string options = Request("OPTIONS", "TCP", "newclient");
    ASSERT_EQ(::send(client, options.data(), options.size(), MSG_NOSIGNAL), ssize_t(options.size()));
    const std::string answer = ReadAnswer(client);
    EXPECT_TRUE(answer.starts_with("SIP/2.0 200")) << answer;
    EXPECT_NE(answer.find("\r\nAllow: "), std::string::npos) << answer;
    // ... while every idle one is still open.
    ASSERT_LT(std::chrono::steady_clock::now() - opened, std::chrono::seconds(kIdleSeconds))
        << "the set-up outlasted the idle time-out";
    std::size_t stillOpen = 0;
    for (const int fd : idle) {
        pollfd p{fd, POLLIN, 0};
        stillOpen += ::poll(&p, 1, 0) == 0 ? 1 : 0;
    }
    EXPECT_EQ(stillOpen, kIdleConnections);

    // Once idle for the time-out, the server closes them all, and the client's too.
    std::vector<bool> closed(idle.size(), false);
    std::size_t closedCount = 0;
    const bool allClosed = Testing::Eventually(
        [&] {
            for (std::size_t i = 0; i < idle.size(); ++i) {
                if (closed[i])
                    continue;
                pollfd p{idle[i], POLLIN, 0};
                if (::poll(&p, 1, 0) == 1) {
                    char byte;
                    if (::recv(idle[i], &byte, 1, MSG_DONTWAIT) <= 0) {
                        closed[i] = true;
                        ++closedCount;
                    }
                }
            }
            return closedCount == idle.size();
        },
        std::chrono::seconds(kIdleSeconds + 30));
    EXPECT_TRUE(allClosed) << closedCount << " of " << idle.size() << " closed";
    EXPECT_GE(std::chrono::steady_clock::now() - opened, std::chrono::seconds(kIdleSeconds - 1));
    char byte;
    pollfd p{client, POLLIN, 0};
    EXPECT_TRUE(::poll(&p, 1, 10000) == 1 && ::recv(client, &byte, 1, MSG_DONTWAIT) <= 0);
    ::close(client);
    for (const int fd : idle)
        ::close(fd);
    EXPECT_TRUE(Testing::Eventually([&] { return OpenDescriptors(media[0]) < before + 50; }));
    server.ExpectOrderedStop();
}

// A UDP socket of the phones' end of the network, at the port the requests' Via names.
int PhoneSideUdp()
{
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr = Testing::TestNetwork::Second();
    at.sin_port = htons(5099);
    EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
    return fd;
}

// Sends the request and returns the first final answer to it.
std::string Ask(int fd, const std::string& text)
{
    const sockaddr_in to = ServerSip();
    EXPECT_EQ(::sendto(fd, text.data(), text.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to),
              ssize_t(text.size()));
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < until) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 1000) != 1)
            continue;
        char buffer[8192];
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0)
            break;
        std::string answer(buffer, std::size_t(n));
        if (!answer.starts_with("SIP/2.0 1"))
            return answer;
    }
    return {};
}

// The value of a header's parameter (name="value" or name=value).
std::string Parameter(const std::string& text, const std::string& name)
{
    std::size_t at = text.find(name + "=");
    if (at == std::string::npos)
        return {};
    at += name.size() + 1;
    if (text[at] == '"')
        return text.substr(at + 1, text.find('"', at + 1) - at - 1);
    return text.substr(at, text.find_first_of(",\r", at) - at);
}

// A REGISTER of alice's with the Digest answer to the challenge it gets.
std::string Registered(int fd, const std::string& id, const std::string& contact)
{
    const std::string server = Testing::TestNetwork::Text(Testing::TestNetwork::First());
    const std::string challenge = Ask(fd, Request("REGISTER", "UDP", id + "a", contact));
    EXPECT_TRUE(challenge.starts_with("SIP/2.0 401")) << challenge;
    const std::string realm = Parameter(challenge, "realm"), nonce = Parameter(challenge, "nonce");
    const std::string uri = "sip:" + server;
    const auto ha1 = digest::user_ha1(Testing::kAlice.number, realm, Testing::kAlice.password);
    const bool qop = !Parameter(challenge, "qop").empty();
    const auto response = digest::response(digest::view(ha1), nonce, "00000001", "0a4f113b",
                                           qop ? std::optional<std::string_view>("auth") : std::nullopt, "REGISTER", uri);
    const std::string authorization = "Authorization: Digest username=\"" + Testing::kAlice.number + "\", realm=\"" +
                                      realm + "\", nonce=\"" + nonce + "\", uri=\"" + uri + "\", response=\"" +
                                      std::string(digest::view(response)) + "\", algorithm=MD5" +
                                      (qop ? ", qop=auth, nc=00000001, cnonce=\"0a4f113b\"" : "") + "\r\n";
    return Ask(fd, Request("REGISTER", "UDP", id + "b", contact + authorization));
}

TEST_F(SipAnswersAcceptanceTest, RequestsOutsideADialogGetTheAnswersThatTellThePeerWhatIsTaken)
{
    Testing::AcceptanceServer server(kBin, std::nullopt);
    ASSERT_NO_FATAL_FAILURE(server.Start());
    const int fd = PhoneSideUdp();

    const struct {
        const char* method;
        const char* status;
        bool allow;
    } cases[] = {
        {"OPTIONS", "SIP/2.0 200", true},   {"INFO", "SIP/2.0 405", true},     {"SUBSCRIBE", "SIP/2.0 405", true},
        {"MESSAGE", "SIP/2.0 405", true},   {"FROBNICATE", "SIP/2.0 501", false}, {"BYE", "SIP/2.0 481", false},
    };
    int n = 0;
    for (const auto& c : cases) {
        const std::string answer = Ask(fd, Request(c.method, "UDP", "m" + std::to_string(n++)));
        EXPECT_TRUE(answer.starts_with(c.status)) << c.method << ":\n" << answer;
        const std::size_t allow = answer.find("\r\nAllow: ");
        EXPECT_EQ(allow != std::string::npos, c.allow) << c.method << ":\n" << answer;
        if (c.allow && allow != std::string::npos)
            EXPECT_NE(answer.find("INVITE", allow), std::string::npos) << answer;
    }

    // A REGISTER without Contact asks for the bindings: 200 with the one alice made.
    const std::string contact = "sip:" + Testing::kAlice.number + "@" +
                                Testing::TestNetwork::Text(Testing::TestNetwork::Second()) + ":5099";
    const std::string bound = Registered(fd, "bind", "Contact: <" + contact + ">\r\nExpires: 300\r\n");
    ASSERT_TRUE(bound.starts_with("SIP/2.0 200")) << bound;
    const std::string asked = Registered(fd, "query", "");
    EXPECT_TRUE(asked.starts_with("SIP/2.0 200")) << asked;
    EXPECT_NE(asked.find(contact), std::string::npos) << asked;
    ::close(fd);
    server.ExpectOrderedStop();
}

} // namespace
