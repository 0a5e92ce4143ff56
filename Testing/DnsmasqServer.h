// A throw-away DNS server for tests: dnsmasq on 127.0.0.1 and a free unprivileged port,
// answering only the records given on its command line (no upstream servers, no hosts
// file, no configuration file). It runs in the foreground as a child of the test, which
// kills it by its process id at the end. Starting waits, bounded in time, for the line in
// which dnsmasq says it has started: its sockets are bound by then. A dnsmasq that is
// missing or will not start throws, so the test fails instead of skipping.
#pragma once
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "Testing/Wait.h"

extern char** environ;

namespace Testing {

class DnsmasqServer {
public:
    // records: dnsmasq options that make the zone, such as "--host-record=a.test,10.0.0.1",
    // "--srv-host=_sip._udp.test,a.test,5060", "--naptr-record=...", "--cname=...".
    explicit DnsmasqServer(const std::vector<std::string>& records)
    {
        const std::string program = FindProgram();
        std::string output;
        // The port is free when chosen but may be taken before dnsmasq binds it: another try
        // with another port then.
        for (int attempt = 0; attempt < 5; ++attempt) {
            port_ = FreeLoopbackPort();
            if (Spawn(program, records, output))
                return;
            if (output.find("Address already in use") == std::string::npos)
                break;
        }
        throw std::runtime_error("dnsmasq did not start: " + output);
    }
    ~DnsmasqServer() { Stop(); }
    DnsmasqServer(const DnsmasqServer&) = delete;
    DnsmasqServer& operator=(const DnsmasqServer&) = delete;

    static constexpr const char* Address() { return "127.0.0.1"; }
    std::uint16_t Port() const { return port_; }
    pid_t Pid() const { return pid_; }

private:
    static std::string FindProgram()
    {
        std::vector<std::string> folders;
        if (const char* path = std::getenv("PATH")) {
            std::stringstream list(path);
            for (std::string folder; std::getline(list, folder, ':');)
                folders.push_back(folder);
        }
        // Administrators' programs are often off an ordinary user's PATH.
        folders.insert(folders.end(), {"/usr/sbin", "/sbin"});
        for (const std::string& folder : folders) {
            const std::string candidate = folder + "/dnsmasq";
            if (!folder.empty() && ::access(candidate.c_str(), X_OK) == 0)
                return candidate;
        }
        throw std::runtime_error("dnsmasq is not installed (Debian package dnsmasq-base)");
    }

    static std::uint16_t FreeLoopbackPort()
    {
        const int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        const bool bound = s >= 0 && ::bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                           ::getsockname(s, reinterpret_cast<sockaddr*>(&address), &length) == 0;
        if (s >= 0)
            ::close(s);
        if (!bound)
            throw std::runtime_error("no free loopback port for dnsmasq");
        return ntohs(address.sin_port);
    }

    // Starts dnsmasq and waits for it to say it has started. False, with what it wrote,
    // when it ended first.
    bool Spawn(const std::string& program, const std::vector<std::string>& records, std::string& output)
    {
        std::vector<std::string> args = {program, "--keep-in-foreground", "--conf-file=/dev/null", "--pid-file",
            "--log-facility=-", "--port=" + std::to_string(port_), "--listen-address=" + std::string(Address()),
            "--bind-interfaces", "--no-resolv", "--no-hosts"};
        args.insert(args.end(), records.begin(), records.end());
        std::vector<char*> argv;
        for (std::string& arg : args)
            argv.push_back(arg.data());
        argv.push_back(nullptr);

        int pipe[2];
        if (::pipe2(pipe, O_CLOEXEC) != 0)
            throw std::runtime_error("pipe for dnsmasq's output failed");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_adddup2(&actions, pipe[1], 2);
        const int spawned = ::posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(pipe[1]);
        output_ = pipe[0];
        if (spawned != 0) {
            pid_ = -1;
            throw std::runtime_error("dnsmasq could not be run: " + program);
        }

        output.clear();
        const auto deadline = std::chrono::steady_clock::now() + kPatience;
        for (;;) {
            if (output.find("started, version") != std::string::npos)
                return true;
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            pollfd p{output_, POLLIN, 0};
            if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) {
                Stop();
                throw std::runtime_error("dnsmasq did not say it had started in time: " + output);
            }
            char buffer[512];
            const ssize_t n = ::read(output_, buffer, sizeof buffer);
            if (n <= 0) {
                Stop();
                return false;
            }
            output.append(buffer, static_cast<std::size_t>(n));
        }
    }

    // SIGKILL cannot be caught or delayed, so the wait that follows is bounded.
    void Stop()
    {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
            pid_ = -1;
        }
        if (output_ >= 0) {
            ::close(output_);
            output_ = -1;
        }
    }

    std::uint16_t port_ = 0;
    pid_t pid_ = -1;
    int output_ = -1;
};

} // namespace Testing
