#include "Testing/TestNetwork.h"

#include <arpa/inet.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

extern char** environ;

namespace Testing {
namespace {

[[noreturn]] void Fail(const char* what, int error)
{
    std::fprintf(stderr, "TestNetwork: %s: %s\n", what, std::strerror(error));
    std::_Exit(1);
}

// Runs ip(8) with the arguments; ends the program when it fails.
void Ip(std::vector<const char*> args)
{
    args.insert(args.begin(), "ip");
    args.push_back(nullptr);
    pid_t pid = 0;
    const int rc = ::posix_spawnp(&pid, "ip", nullptr, nullptr, const_cast<char* const*>(args.data()), environ);
    if (rc != 0)
        Fail("cannot run ip", rc);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0)
        if (errno != EINTR)
            Fail("waitpid", errno);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::string line;
        for (const char* a : args)
            if (a != nullptr)
                line = line + a + " ";
        std::fprintf(stderr, "TestNetwork: %sfailed\n", line.c_str());
        std::_Exit(1);
    }
}

} // namespace

TestNetwork::TestNetwork()
{
    if (::unshare(CLONE_NEWNET) != 0)
        Fail("cannot enter a network namespace of its own (run as root)", errno);
    Ip({"link", "set", "lo", "up"});
    Ip({"link", "add", "kelvo0", "type", "veth", "peer", "name", "kelvo1"});
    Ip({"addr", "add", "198.18.0.1/24", "dev", "kelvo0"});
    Ip({"addr", "add", "198.18.0.2/24", "dev", "kelvo1"});
    Ip({"link", "set", "kelvo0", "up"});
    Ip({"link", "set", "kelvo1", "up"});
}

bool TestNetwork::UdpBound(in_addr address, std::uint16_t port)
{
    // Lines of "sl local_address rem_address ...", the local address as the 32-bit value in
    // hexadecimal (as the kernel holds it) and the port in hexadecimal.
    std::FILE* table = std::fopen("/proc/self/net/udp", "r");
    if (table == nullptr)
        return false;
    char line[512];
    bool found = false;
    while (!found && std::fgets(line, sizeof line, table) != nullptr) {
        unsigned slot = 0, local = 0, localPort = 0;
        if (std::sscanf(line, " %u: %x:%x", &slot, &local, &localPort) == 3)
            found = local == address.s_addr && localPort == port;
    }
    std::fclose(table);
    return found;
}

std::uint16_t TestNetwork::FreeUdpPortPair(in_addr address)
{
    const auto bindUdp = [&](std::uint16_t port, std::uint16_t* bound) {
        const int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        if (s < 0)
            return -1;
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr = address;
        a.sin_port = htons(port);
        socklen_t length = sizeof a;
        if (::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
            ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &length) != 0) {
            ::close(s);
            return -1;
        }
        if (bound)
            *bound = ntohs(a.sin_port);
        return s;
    };
    for (int attempt = 0; attempt < 200; ++attempt) {
        std::uint16_t even = 0;
        const int first = bindUdp(0, &even);
        if (first < 0)
            return 0;
        if (even % 2 != 0 || even == 65534) {
            ::close(first);
            continue;
        }
        const int second = bindUdp(std::uint16_t(even + 1), nullptr);
        ::close(first);
        if (second >= 0) {
            ::close(second);
            return even;
        }
    }
    return 0;
}

in_addr TestNetwork::First()
{
    in_addr a{};
    ::inet_pton(AF_INET, "198.18.0.1", &a);
    return a;
}

in_addr TestNetwork::Second()
{
    in_addr a{};
    ::inet_pton(AF_INET, "198.18.0.2", &a);
    return a;
}

std::string TestNetwork::Text(in_addr address)
{
    char text[INET_ADDRSTRLEN];
    return inet_ntop(AF_INET, &address, text, sizeof text);
}

} // namespace Testing
