// sipp, the SIP traffic generator (Debian package sip-tester), run by tests as a real peer
// on 127.0.0.1: as a caller towards a port of the test's, or as an answerer on a port the
// test picked beforehand. Every run is bounded in calls (-m) and time (-timeout with
// -timeout_error, and a kill when it still runs after that), and judged by its exit code:
// 0 when every call went through its scenario, 1 when one failed, 255 on a fatal error
// or the time-out, 127 when sipp could not be run.
//
//   Testing::SippRun run({.scenario = dir / "options_client.xml", .localPort = FreeLoopbackPort(),
//                         .remotePort = peerPort});
//   EXPECT_EQ(run.Wait(), 0) << run.Report();
//
// A missing sipp is a failure of the test, never a skip: SippPath() is empty then.
#pragma once
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "Testing/ChildProcess.h"
#include "Testing/TempDirectory.h"
#include "Testing/TestNetwork.h"

namespace Testing {

// The sipp program: found in PATH; empty when there is none.
inline std::filesystem::path SippPath()
{
    const char* path = std::getenv("PATH");
    std::string_view rest = path ? path : "/usr/bin:/bin";
    while (!rest.empty()) {
        const std::size_t colon = rest.find(':');
        const std::filesystem::path candidate = std::filesystem::path(rest.substr(0, colon)) / "sipp";
        if (::access(candidate.c_str(), X_OK) == 0)
            return candidate;
        rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
    }
    return {};
}

// A port of 127.0.0.1 that is free for UDP and for TCP at once, for sipp to bind. The
// system picks it; it stays free unless another program takes it before sipp does.
inline std::uint16_t FreeLoopbackPort()
{
    for (int attempt = 0; attempt < 50; ++attempt) {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        const int udp = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        socklen_t length = sizeof a;
        if (udp < 0)
            return 0;
        if (::bind(udp, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
            ::getsockname(udp, reinterpret_cast<sockaddr*>(&a), &length) != 0) {
            ::close(udp);
            continue;
        }
        const int tcp = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const bool both = tcp >= 0 && ::bind(tcp, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
        if (tcp >= 0)
            ::close(tcp);
        ::close(udp);
        if (both)
            return ntohs(a.sin_port);
    }
    return 0;
}

struct SippScenario {
    std::filesystem::path scenario;
    // "u1" (UDP, one socket) or "t1" (TCP, one connection).
    std::string transport = "u1";
    // Where sipp binds on localHost.
    std::uint16_t localPort = 0;
    // A caller's peer on remoteHost; none for an answering scenario.
    std::optional<std::uint16_t> remotePort;
    // Calls before sipp ends (-m).
    int calls = 1;
    // sipp's own bound on the whole run (-timeout, counted as a failure).
    std::chrono::seconds timeout{20};
    // Further options, after the others (an account: -au name -ap password).
    std::vector<std::string> options;
    // The addresses sipp binds and calls, when not 127.0.0.1 (a test network's, for one).
    std::string localHost = "127.0.0.1";
    std::string remoteHost = "127.0.0.1";
};

// One run of sipp, started by the constructor in a directory of its own (its error and
// message files are written there) and killed by its destructor when it still runs.
class SippRun {
public:
    explicit SippRun(const SippScenario& s) : directory_("kelvo-sipp"), timeout_(s.timeout)
    {
        const std::filesystem::path sipp = SippPath();
        std::vector<std::string> args{sipp.string()};
        if (s.remotePort)
            args.push_back(s.remoteHost + ":" + std::to_string(*s.remotePort));
        for (const std::string& a : {std::string("-sf"), s.scenario.string(), std::string("-i"), s.localHost,
                 std::string("-p"), std::to_string(s.localPort), std::string("-t"), s.transport, std::string("-m"),
                 std::to_string(s.calls), std::string("-timeout"), std::to_string(s.timeout.count()),
                 std::string("-timeout_error"), std::string("-nostdin"), std::string("-trace_err"),
                 std::string("-error_file"), ErrorFile().string(), std::string("-trace_msg"),
                 std::string("-message_file"), MessageFile().string()})
            args.push_back(a);
        args.insert(args.end(), s.options.begin(), s.options.end());
        command_ = args;
        // Everything the child uses is made before the fork: after it, only calls that
        // allocate nothing (the test process has other threads).
        std::vector<char*> argv;
        for (std::string& a : command_)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        const std::string directory = directory_.Path().string();
        const std::string output = (directory_.Path() / "output.txt").string();
        const bool found = !sipp.empty();
        child_ = std::make_unique<ChildProcess>([argv, directory, output, found](int) {
            const int out = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
            const int in = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
            if (!found || out < 0 || in < 0 || ::chdir(directory.c_str()) != 0 || ::dup2(in, STDIN_FILENO) < 0 ||
                ::dup2(out, STDOUT_FILENO) < 0 || ::dup2(out, STDERR_FILENO) < 0)
                return 127;
            ::execv(argv[0], argv.data());
            return 127;
        });
    }

    SippRun(const SippRun&) = delete;
    SippRun& operator=(const SippRun&) = delete;

    // sipp's exit code, once; -1 when it did not end within its own time-out and a margin
    // (it is killed then).
    int Wait()
    {
        if (!exitCode_)
            exitCode_ = child_->Join(static_cast<int>(
                std::chrono::duration_cast<std::chrono::milliseconds>(timeout_ + std::chrono::seconds(10)).count()));
        return *exitCode_;
    }

    pid_t Pid() const { return child_->Pid(); }

    // What sipp reported of messages it could not place (with -trace_err).
    std::string Errors() const { return Read(ErrorFile()); }
    // Every message sipp sent and received (with -trace_msg).
    std::string Messages() const { return Read(MessageFile()); }

    // The command, sipp's output, its errors and the messages it traced: for the failure
    // message of a test.
    std::string Report() const
    {
        std::ostringstream text;
        text << "sipp command:";
        for (const std::string& a : command_)
            text << ' ' << a;
        text << "\n--- output\n"
             << Read(directory_.Path() / "output.txt") << "\n--- errors\n"
             << Errors() << "\n--- messages\n"
             << Read(MessageFile());
        return text.str();
    }

private:
    std::filesystem::path ErrorFile() const { return directory_.Path() / "errors.log"; }
    std::filesystem::path MessageFile() const { return directory_.Path() / "messages.log"; }

    static std::string Read(const std::filesystem::path& file)
    {
        std::ifstream in(file, std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }

    TempDirectory directory_;
    std::chrono::seconds timeout_;
    std::vector<std::string> command_;
    std::unique_ptr<ChildProcess> child_;
    std::optional<int> exitCode_;
};

// Gives a sipp scenario waiting on `<recv request="INFO"/>` its cue: an INFO of its call
// (the Call-ID the test gave sipp with -cid_str), from the test's end of the test network to
// sipp's port on the other end. False when it could not be sent.
inline bool SippCue(std::uint16_t sippPort, const std::string& callId)
{
    const auto text = [](in_addr a) {
        char buf[INET_ADDRSTRLEN] = {};
        ::inet_ntop(AF_INET, &a, buf, sizeof buf);
        return std::string(buf);
    };
    const int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (s < 0)
        return false;
    sockaddr_in from{};
    from.sin_family = AF_INET;
    from.sin_addr = TestNetwork::First();
    bool sent = false;
    if (::bind(s, reinterpret_cast<sockaddr*>(&from), sizeof from) == 0) {
        const std::string self = text(TestNetwork::First());
        const std::string to = text(TestNetwork::Second()) + ":" + std::to_string(sippPort);
        const std::string message = "INFO sip:sipp@" + to + " SIP/2.0\r\nVia: SIP/2.0/UDP " + self +
                                    ";branch=z9hG4bK-cue\r\nFrom: <sip:test@" + self + ">;tag=cue\r\nTo: <sip:sipp@" + to +
                                    ">\r\nCall-ID: " + callId +
                                    "\r\nCSeq: 1 INFO\r\nMax-Forwards: 70\r\nContent-Length: 0\r\n\r\n";
        sockaddr_in peer{};
        peer.sin_family = AF_INET;
        peer.sin_addr = TestNetwork::Second();
        peer.sin_port = htons(sippPort);
        sent = ::sendto(s, message.data(), message.size(), 0, reinterpret_cast<sockaddr*>(&peer), sizeof peer) ==
               static_cast<ssize_t>(message.size());
    }
    ::close(s);
    return sent;
}

} // namespace Testing
