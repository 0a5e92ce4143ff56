// A packet capture of the test's own SIP traffic by dumpcap (Debian package tshark), decoded
// with tshark: what really went over the wire, beside what the peers say they sent. The
// capture runs in the test's network namespace (a child keeps it), on loopback, where the
// traffic between two addresses of the namespace goes, filtered to one UDP port. The capture
// has started once a marker datagram sent to the port has come through it. dumpcap hands
// packets on in batches, the last one held until more come: before the capture ends the test
// sends marker datagrams to the port until one has come through, so everything sent before it
// is in; then dumpcap is stopped with SIGTERM, and killed by its pid when it does not end.
//
//   Testing::PacketCapture capture(5060);
//   ASSERT_TRUE(capture.Started()) << capture.Errors();
//   ...
//   for (const Testing::SipPacket& p : capture.Sip()) ...
//
// A missing dumpcap or tshark is a failure of the test, never a skip.
#pragma once
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "Testing/ChildProcess.h"
#include "Testing/RunProgram.h"
#include "Testing/TempDirectory.h"
#include "Testing/Wait.h"

namespace Testing {

// One SIP message as tshark decodes it.
struct SipPacket {
    std::string source, destination; // IPv4 addresses
    std::string method;              // a request's method, empty for a response
    std::string status;              // a response's status code, empty for a request
    std::string cseqMethod;          // the method of the CSeq header
    std::string requestUri;          // a request's URI
    std::string callId;
    std::string toUser;              // the user part of the To header's URI
};

class PacketCapture {
public:
    explicit PacketCapture(std::uint16_t udpPort) : directory_("kelvo-capture"), port_(udpPort)
    {
        command_ = {"/usr/bin/dumpcap", "-q", "-P", "-i", "lo", "-f", "udp port " + std::to_string(udpPort), "-w", "-"};
        std::vector<char*> argv;
        for (std::string& a : command_)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        int pipeEnds[2];
        if (::pipe2(pipeEnds, O_CLOEXEC) != 0) return;
        const std::string log = LogFile().string();
        const int writeEnd = pipeEnds[1];
        child_ = std::make_unique<ChildProcess>([argv, log, writeEnd](int) {
            const int err = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
            const int in = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
            if (err < 0 || in < 0 || ::dup2(in, STDIN_FILENO) < 0 || ::dup2(writeEnd, STDOUT_FILENO) < 0 ||
                ::dup2(err, STDERR_FILENO) < 0)
                return 127;
            ::execv(argv[0], argv.data());
            static const char failed[] = "dumpcap: could not be run (Debian package tshark)\n";
            (void)!::write(STDERR_FILENO, failed, sizeof failed - 1);
            return 127;
        });
        ::close(pipeEnds[1]);
        readEnd_ = pipeEnds[0];
        reader_ = std::thread([this] { Read(); });
        // dumpcap says so as it opens the interface, but what passes before its filter is set
        // is dropped: the capture counts as started once a marker has come through, and
        // nothing sent before counts.
        started_ = Eventually([&] { return Errors().find("Capturing on") != std::string::npos || Failed(); }) &&
                   !Failed() && Flush();
    }
    ~PacketCapture() { Stop(); }
    PacketCapture(const PacketCapture&) = delete;
    PacketCapture& operator=(const PacketCapture&) = delete;

    bool Started() const { return started_; }

    // Ends the capture, once, after a marker has come through: true when dumpcap ended
    // after SIGTERM.
    bool Stop()
    {
        if (stopped_) return exitCode_ == 0;
        stopped_ = true;
        if (started_) Flush();
        if (child_ && child_->Pid() > 0) {
            ::kill(child_->Pid(), SIGTERM);
            exitCode_ = child_->Join();
        }
        if (reader_.joinable()) reader_.join(); // the pipe ends with dumpcap
        if (readEnd_ >= 0) ::close(readEnd_);
        readEnd_ = -1;
        return exitCode_ == 0;
    }

    // The SIP messages captured, in the order of the capture.
    std::vector<SipPacket> Sip()
    {
        Stop();
        {
            std::lock_guard lock(lock_);
            std::ofstream(File(), std::ios::binary).write(bytes_.data(), static_cast<std::streamsize>(bytes_.size()));
        }
        const ProgramRun run = RunProgram(
            "/usr/bin/tshark", {"-r", File().string(), "-d", "udp.port==" + std::to_string(port_) + ",sip", "-Y",
                                "sip.Method || sip.Status-Code", "-T", "fields", "-E", "separator=\t", "-E",
                                "occurrence=f", "-e", "ip.src", "-e", "ip.dst", "-e", "sip.Method", "-e",
                                "sip.Status-Code", "-e", "sip.CSeq.method", "-e", "sip.r-uri", "-e", "sip.Call-ID", "-e", "sip.to.user"});
        readErrors_ = run.exitCode == 0 ? std::string() : "tshark: " + std::to_string(run.exitCode) + " " + run.err;
        std::vector<SipPacket> packets;
        std::istringstream lines(run.out);
        for (std::string line; std::getline(lines, line);) {
            std::vector<std::string> f;
            std::size_t at = 0;
            for (std::size_t tab; (tab = line.find('\t', at)) != std::string::npos; at = tab + 1)
                f.push_back(line.substr(at, tab - at));
            f.push_back(line.substr(at));
            f.resize(8);
            packets.push_back({f[0], f[1], f[2], f[3], f[4], f[5], f[6], f[7]});
        }
        return packets;
    }

    // The packets captured so far (dumpcap may still hold the last ones), the markers among
    // them; the capture goes on.
    std::size_t Packets()
    {
        std::lock_guard lock(lock_);
        constexpr std::size_t kFileHeader = 24, kRecordHeader = 16;
        std::size_t count = 0;
        for (std::size_t at = kFileHeader; at + kRecordHeader <= bytes_.size(); ++count) {
            std::uint32_t included = 0; // in the byte order of the machine that wrote it: this one
            std::memcpy(&included, bytes_.data() + at + 8, sizeof included);
            if (at + kRecordHeader + included > bytes_.size()) break;
            at += kRecordHeader + included;
        }
        return count;
    }

    // The RTP payloads captured that went to the address at the capture's port, in the order of
    // the capture, joined, and the payload type of the first; -1 when none came.
    struct RtpStream {
        int payloadType = -1;
        std::string payload;
    };
    RtpStream Rtp(const std::string& destination)
    {
        Stop();
        {
            std::lock_guard lock(lock_);
            std::ofstream(File(), std::ios::binary).write(bytes_.data(), static_cast<std::streamsize>(bytes_.size()));
        }
        const ProgramRun run = RunProgram(
            "/usr/bin/tshark", {"-r", File().string(), "-d", "udp.port==" + std::to_string(port_) + ",rtp", "-Y",
                                "rtp && ip.dst==" + destination + " && udp.dstport==" + std::to_string(port_), "-T", "fields", "-E", "separator=\t", "-e",
                                "rtp.p_type", "-e", "rtp.payload"});
        readErrors_ = run.exitCode == 0 ? std::string() : "tshark: " + std::to_string(run.exitCode) + " " + run.err;
        RtpStream stream;
        std::istringstream lines(run.out);
        for (std::string line; std::getline(lines, line);) {
            const std::size_t tab = line.find('\t');
            if (tab == std::string::npos) continue;
            if (stream.payloadType < 0) stream.payloadType = std::atoi(line.substr(0, tab).c_str());
            // Hex digits, with or without separators between the bytes.
            int high = -1;
            for (char c : std::string_view(line).substr(tab + 1)) {
                const int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10
                                : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                                       : -1;
                if (digit < 0) continue;
                if (high < 0) {
                    high = digit;
                } else {
                    stream.payload.push_back(static_cast<char>(high * 16 + digit));
                    high = -1;
                }
            }
        }
        return stream;
    }

    // dumpcap's messages and, after Sip or Rtp, what tshark said when it failed.
    std::string Errors() const
    {
        std::ifstream in(LogFile(), std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str() + readErrors_;
    }

private:
    std::filesystem::path File() const { return directory_.Path() / "capture.pcap"; }
    std::filesystem::path LogFile() const { return directory_.Path() / "dumpcap.txt"; }
    // dumpcap's own failures (no such interface, a bad filter, no rights) start so.
    bool Failed() const { return Errors().find("dumpcap: ") != std::string::npos; }

    void Read()
    {
        char chunk[65536];
        for (;;) {
            const ssize_t n = ::read(readEnd_, chunk, sizeof chunk);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            std::lock_guard lock(lock_);
            bytes_.insert(bytes_.end(), chunk, chunk + n);
            arrived_.notify_all();
        }
    }

    // Markers to the port on loopback, where nothing listens, until one is in the capture:
    // whether one came through.
    bool Flush()
    {
        const int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        if (s < 0) return false;
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(port_);
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        const auto deadline = std::chrono::steady_clock::now() + kPatience;
        bool through = false;
        while (!through && std::chrono::steady_clock::now() < deadline) {
            const std::string mark = "kelvo-capture-mark-" + std::to_string(marks_++);
            ::sendto(s, mark.data(), mark.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
            std::unique_lock lock(lock_);
            through = arrived_.wait_for(lock, std::chrono::milliseconds(500), [&] {
                return std::string_view(bytes_.data(), bytes_.size()).find(mark) != std::string_view::npos;
            });
        }
        ::close(s);
        return through;
    }

    TempDirectory directory_;
    std::uint16_t port_;
    std::vector<std::string> command_;
    std::unique_ptr<ChildProcess> child_;
    int readEnd_ = -1;
    std::thread reader_;
    std::mutex lock_;
    std::condition_variable arrived_;
    std::vector<char> bytes_;
    bool started_ = false, stopped_ = false;
    int marks_ = 0; // each marker is new, so one from the start never answers for the end
    int exitCode_ = -1;
    std::string readErrors_;
};

// Printed by gtest when a table of packets does not hold what a test looks for.
inline std::ostream& operator<<(std::ostream& os, const SipPacket& p)
{
    return os << p.source << " > " << p.destination << " " << (p.method.empty() ? p.status : p.method) << " ("
              << p.cseqMethod << ") " << p.requestUri << " to " << p.toUser << " " << p.callId;
}

} // namespace Testing
