#include "Components/DeskGate/EchoServer.h"

#include "Components/DeskGate/RemoteWrapper.h"
#include "Components/ClientServer/RemoteLink/FacadeEngine.h"

#include <arpa/inet.h>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace KELvo::DeskGate {

namespace {

constexpr std::size_t kProbeHeaderSize = 16;
constexpr std::size_t kMaxNetbiosName = 15;
constexpr std::size_t kMaxDnsName = 255;

void Put32(std::uint8_t* at, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i) at[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

void PutText(std::uint8_t* at, const std::u16string& text)
{
    std::size_t i = 0;
    for (const char16_t c : text) {
        at[i++] = static_cast<std::uint8_t>(c & 0xFF);
        at[i++] = static_cast<std::uint8_t>(c >> 8);
    }
    at[i++] = 0;
    at[i] = 0;
}

std::u16string Ascii16(std::string_view text)
{
    return Platform::Utf8ToUtf16(text);
}

} // namespace

HostNames LocalHostNames()
{
    char host[256] = {};
    if (::gethostname(host, sizeof host - 1) != 0) ThrowServerError(HresultFromWin32(errno ? errno : EINVAL));
    std::string name(host);
    std::string label = name.substr(0, name.find('.'));
    for (char& c : label) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (label.size() > kMaxNetbiosName) label.resize(kMaxNetbiosName);

    std::string fqdn = name;
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_flags = AI_CANONNAME;
    addrinfo* found = nullptr;
    if (::getaddrinfo(name.c_str(), nullptr, &hints, &found) == 0) {
        if (found && found->ai_canonname && *found->ai_canonname) fqdn = found->ai_canonname;
        ::freeaddrinfo(found);
    }
    if (fqdn.size() > kMaxDnsName) fqdn.resize(kMaxDnsName);
    return {Ascii16(label), Ascii16(fqdn)};
}

std::size_t BuildEchoAnswer(std::uint8_t* buffer, std::size_t length, std::size_t limit, HostNames (*names)())
{
    if (length < kProbeHeaderSize || std::memcmp(buffer, kEchoProbeMagic, 8) != 0) return length;
    try {
        const HostNames host = names();
        const std::size_t size = kProbeHeaderSize + (host.netbios.size() + 1) * 2 + (host.dns.size() + 1) * 2;
        if (size > limit || limit > kEchoBufferSize)
            ThrowAssertion("4*sizeof(DWORD) + (nNetbiosNameSize+1)*sizeof(WCHAR) + (nDNSNameSize+1)*sizeof(WCHAR) "
                           "<= nMaxLen");
        Put32(buffer + 8, static_cast<std::uint32_t>(RemoteLink::kServerVersionHigh));
        Put32(buffer + 12, static_cast<std::uint32_t>(RemoteLink::kServerVersionLow));
        std::memset(buffer + kProbeHeaderSize, 0, limit - kProbeHeaderSize);
        PutText(buffer + kProbeHeaderSize, host.netbios);
        PutText(buffer + kProbeHeaderSize + (host.netbios.size() + 1) * 2, host.dns);
        return size;
    } catch (const Platform::ComError&) {
        return length;
    }
}

CEchoServerImpl::CEchoServerImpl() = default;

CEchoServerImpl::~CEchoServerImpl()
{
    Stop();
    std::lock_guard guard(lock_);
    Join();
}

bool CEchoServerImpl::Start(std::uint16_t port)
{
    std::lock_guard guard(lock_);
    port_ = port;
    if (running_.load()) return false;
    Join(); // a thread that ended by an error
    if (::pipe2(stopPipe_, O_CLOEXEC | O_NONBLOCK) != 0) return false;
    ready_ = 0;
    running_ = true;
    try {
        thread_ = std::thread(&CEchoServerImpl::Serve, this);
    } catch (const std::system_error&) {
        running_ = false;
        Join();
        return false;
    }
    return true;
}

void CEchoServerImpl::Stop()
{
    std::lock_guard guard(lock_);
    if (!running_.load()) return;
    const char wake = 1;
    [[maybe_unused]] ssize_t n = ::write(stopPipe_[1], &wake, 1);
    Join();
}

void CEchoServerImpl::Join()
{
    if (thread_.joinable()) thread_.join();
    for (int& fd : stopPipe_) {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
}

bool CEchoServerImpl::WaitReady() const
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (ready_.load() == 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
    return ready_.load() == 1;
}

void CEchoServerImpl::Serve()
{
    const int sock = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_ANY);
    local.sin_port = htons(port_);
    if (sock < 0 || ::bind(sock, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
        if (sock >= 0) ::close(sock);
        ready_ = -1;
        running_ = false;
        return;
    }
    ready_ = 1;
    std::uint8_t buffer[kEchoBufferSize];
    for (;;) {
        pollfd fds[2] = {{sock, POLLIN, 0}, {stopPipe_[0], POLLIN, 0}};
        const int n = ::poll(fds, 2, -1);
        if (n < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (fds[1].revents) break;
        if (!(fds[0].revents & POLLIN)) continue;
        std::memset(buffer, 0, sizeof buffer);
        sockaddr_in from{};
        socklen_t fromLength = sizeof from;
        // MSG_TRUNC gives the datagram's whole length: one too long for the buffer is not
        // answered, as its receive would fail as truncated.
        const ssize_t got = ::recvfrom(sock, buffer, sizeof buffer, MSG_TRUNC | MSG_DONTWAIT,
                                       reinterpret_cast<sockaddr*>(&from), &fromLength);
        if (got < 0 || static_cast<std::size_t>(got) > sizeof buffer) continue;
        // Another gateway's echo would come back for ever between the two.
        if (from.sin_port == local.sin_port) continue;
        const std::size_t answer = BuildEchoAnswer(buffer, static_cast<std::size_t>(got), kEchoBufferSize);
        [[maybe_unused]] ssize_t sent =
            ::sendto(sock, buffer, answer, MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&from), fromLength);
    }
    ::close(sock);
    running_ = false;
}

} // namespace KELvo::DeskGate
