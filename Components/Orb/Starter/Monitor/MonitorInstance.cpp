#include "Components/Orb/Starter/Monitor/MonitorInstance.h"

#include "Platform/Base/StateRoot.h"

#include <cerrno>
#include <charconv>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace KELvo::Starter::Monitor {

namespace {

// A peer gets this long to send its line, so a stuck client cannot hold the monitor.
constexpr int kReadTimeoutMs = 500;

bool Address(sockaddr_un& address)
{
    const std::string path = MonitorSocketPath().string();
    std::memset(&address, 0, sizeof address);
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path) return false;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    return true;
}

// A connected socket to the running monitor, -1 when none answers.
int Connect()
{
    sockaddr_un address;
    if (!Address(address)) return -1;
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// The command line of one connection; it is closed.
std::optional<int> ReadCommand(int peer)
{
    std::string line;
    char buffer[32];
    while (line.size() < 16 && line.find('\n') == std::string::npos) {
        pollfd p{peer, POLLIN, 0};
        if (::poll(&p, 1, kReadTimeoutMs) <= 0) break;
        const ssize_t n = ::read(peer, buffer, sizeof buffer);
        if (n <= 0) break;
        line.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(peer);
    const std::size_t end = line.find('\n');
    if (end == std::string::npos) return std::nullopt;
    int command = 0;
    const auto [ptr, ec] = std::from_chars(line.data(), line.data() + end, command);
    if (ec != std::errc() || ptr != line.data() + end) return std::nullopt;
    return command;
}

} // namespace

std::filesystem::path MonitorSocketPath()
{
    return Platform::RunDir() / ("user-" + std::to_string(::getuid())) / "KELvoORBStarterSysTray";
}

bool SendToRunningMonitor(int command)
{
    const int fd = Connect();
    if (fd < 0) return false;
    const std::string line = std::to_string(command) + "\n";
    const bool sent = ::send(fd, line.data(), line.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(line.size());
    ::close(fd);
    return sent;
}

CMonitorInstance::~CMonitorInstance()
{
    if (fd_ < 0) return;
    ::close(fd_);
    std::error_code ec;
    std::filesystem::remove(MonitorSocketPath(), ec);
}

bool CMonitorInstance::Listen()
{
    if (const int other = Connect(); other >= 0) {
        ::close(other);
        return false;
    }
    const std::filesystem::path path = MonitorSocketPath();
    std::error_code ec;
    std::filesystem::create_directories(path.parent_path(), ec);
    // Only the user reaches the folder, so no one else can send the monitor commands.
    std::filesystem::permissions(path.parent_path(), std::filesystem::perms::owner_all, ec);
    std::filesystem::remove(path, ec); // left by a monitor that ended without removing it
    sockaddr_un address;
    if (!Address(address)) return false;
    fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd_ < 0) return false;
    if (::bind(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 || ::listen(fd_, 8) != 0) {
        ::close(fd_);
        fd_ = -1;
        return false;
    }
    return true;
}

std::optional<int> CMonitorInstance::TakeCommand()
{
    if (fd_ < 0) return std::nullopt;
    // A second monitor's probe connects and sends nothing: it is passed over for the next.
    for (;;) {
        const int peer = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (peer < 0) return std::nullopt;
        if (const std::optional<int> command = ReadCommand(peer)) return command;
    }
}

} // namespace KELvo::Starter::Monitor
