#include "Testing/Acceptance/BadTraffic.h"

#include "Testing/TestNetwork.h"
#include "Testing/Wait.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <sstream>

namespace Testing {

namespace {

// The value of a header of a SIP message (its first line of that name), without the name.
std::string Header(const std::string& message, const std::string& name)
{
    std::istringstream lines(message);
    for (std::string line; std::getline(lines, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.size() > name.size() && line.compare(0, name.size(), name) == 0 && line[name.size()] == ':') {
            const std::size_t value = line.find_first_not_of(' ', name.size() + 1);
            return value == std::string::npos ? std::string() : line.substr(value);
        }
    }
    return {};
}

// The pace of the traffic: 500 requests a second, a flood for a server of one company's
// phones (its phones register once an hour and call a few times a minute) that still leaves
// a server built with the sanitizers, on a machine shared with other tests, the time to work
// its calls' audio.
constexpr std::chrono::microseconds kInterval{2000};

int Status(const std::string& message)
{
    if (message.rfind("SIP/2.0 ", 0) != 0 || message.size() < 11) return 0;
    return std::atoi(message.substr(8, 3).c_str());
}

} // namespace

std::string BadTraffic::Answers::Text() const
{
    std::ostringstream text;
    const auto list = [&](const char* what, const std::map<int, int>& statuses, int final) {
        text << what << ": " << final << " answered;";
        for (const auto& [status, n] : statuses) text << ' ' << status << "x" << n;
        text << '\n';
    };
    list("malformed", malformedStatuses, malformedAnswered);
    list("INVITE", inviteStatuses, invitesFinal);
    list("REGISTER", registerStatuses, registersFinal);
    return text.str();
}

BadTraffic::BadTraffic(in_addr server, std::uint16_t port, const BadTrafficCounts& counts, std::string called,
                       std::string caller, std::string claimed)
    : server_(server), port_(port), counts_(counts), called_(std::move(called)), caller_(std::move(caller)),
      claimed_(std::move(claimed))
{
    socket_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr = TestNetwork::Second();
    socklen_t length = sizeof local;
    if (socket_ < 0 || ::bind(socket_, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
        ::getsockname(socket_, reinterpret_cast<sockaddr*>(&local), &length) != 0)
        return;
    local_ = TestNetwork::Text(local.sin_addr) + ":" + std::to_string(ntohs(local.sin_port));
    thread_ = std::thread([this] { Run(); });
}

BadTraffic::~BadTraffic()
{
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (socket_ >= 0) ::close(socket_);
}

void BadTraffic::Run()
{
    const std::string server = TestNetwork::Text(server_) + ":" + std::to_string(port_);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr = server_;
    to.sin_port = htons(port_);
    const auto send = [&](const std::string& message, const std::string& callId, char kind) {
        if (!callId.empty()) {
            std::lock_guard g(lock_);
            kinds_[callId] = kind;
            final_[callId] = false;
        }
        (void)::sendto(socket_, message.data(), message.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
    };
    // A request of the method with the headers a stack needs, and `extra` lines of its own.
    // A REGISTER's To is the address it registers, the one of From.
    const auto request = [&](const std::string& method, const std::string& uri, const std::string& callId,
                             const std::string& from, const std::string& extra, int cseq) {
        const std::string to = method == "REGISTER" ? "sip:" + from + "@" + server : uri;
        return method + " " + uri + " SIP/2.0\r\nVia: SIP/2.0/UDP " + local_ + ";branch=z9hG4bK" + callId +
               "\r\nMax-Forwards: 70\r\nFrom: <sip:" + from + "@" + server + ">;tag=t" + callId + "\r\nTo: <" + to +
               ">\r\nCall-ID: " + callId + "\r\nCSeq: " + std::to_string(cseq) + " " + method + "\r\nContact: <sip:" +
               from + "@" + local_ + ">\r\n" + extra + "Content-Length: 0\r\n\r\n";
    };
    const std::string target = "sip:" + called_ + "@" + server;
    // The malformed requests, in turn: each one breaks the message another way.
    const auto malformed = [&](int n) -> std::pair<std::string, std::string> {
        const std::string id = "bad" + std::to_string(n);
        switch (n % 7) {
        case 0: // a request line and nothing else
            return {"INVITE " + target + " SIP/2.0\r\n\r\n", ""};
        case 1: // bytes that are no text
            return {std::string("\x00\xff\xfe INVITE \x01\x02\r\n\r\n", 16), ""};
        case 2: { // a body announced longer than the datagram
            std::string m = request("INVITE", target, id, "8999", "", 1);
            m.replace(m.find("Content-Length: 0"), 17, "Content-Length: 500");
            return {m, id};
        }
        case 3: { // a sequence number that is none
            std::string m = request("INVITE", target, id, "8999", "", 1);
            m.replace(m.find("CSeq: 1"), 7, "CSeq: abc");
            return {m, id};
        }
        case 4: { // a version of the protocol that does not exist
            std::string m = request("INVITE", target, id, "8999", "", 1);
            m.replace(m.find(" SIP/2.0\r\n"), 10, " SIP/3.0\r\n");
            return {m, id};
        }
        case 5: // a header line of 4000 characters
            return {request("INVITE", target, id, "8999", "Subject: " + std::string(4000, 'a') + "\r\n", 1), id};
        default: { // a REGISTER without its To header
            std::string m = request("REGISTER", "sip:" + server, id, claimed_, "", 1);
            const std::size_t at = m.find("To: ");
            m.erase(at, m.find("\r\n", at) + 2 - at);
            return {m, id};
        }
        }
    };
    const int total = counts_.malformed + counts_.invites + counts_.registers;
    const auto start = std::chrono::steady_clock::now();
    int m = 0, i = 0, r = 0;
    for (int n = 0; n < total && !stop_; ++n) {
        // Interleaved, so each kind runs through the whole time of the traffic.
        const int kind = n % 3;
        if (kind == 0 && m < counts_.malformed) {
            const auto [message, id] = malformed(m++);
            send(message, id, 'm');
        } else if (kind == 1 && i < counts_.invites) {
            const std::string id = "inv" + std::to_string(i++);
            send(request("INVITE", target, id, caller_, "", 1), id, 'i');
        } else if (r < counts_.registers) {
            const std::string id = "reg" + std::to_string(r++);
            send(request("REGISTER", "sip:" + server, id, claimed_, "Expires: 3600\r\n", 1), id, 'r');
        } else if (m < counts_.malformed) {
            const auto [message, id] = malformed(m++);
            send(message, id, 'm');
        } else if (i < counts_.invites) {
            const std::string id = "inv" + std::to_string(i++);
            send(request("INVITE", target, id, caller_, "", 1), id, 'i');
        }
        // One request every interval, reading what came back in between.
        const auto next = start + (n + 1) * kInterval;
        for (auto now = std::chrono::steady_clock::now(); now < next && !stop_; now = std::chrono::steady_clock::now())
            Read(static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(next - now).count()));
    }
    sent_ = true;
    while (!stop_) Read(20);
}

void BadTraffic::Read(int timeoutMs)
{
    pollfd p{socket_, POLLIN, 0};
    while (::poll(&p, 1, timeoutMs) > 0) {
        timeoutMs = 0;
        char buffer[65536];
        const ssize_t got = ::recv(socket_, buffer, sizeof buffer, 0);
        if (got <= 0) return;
        const std::string response(buffer, static_cast<std::size_t>(got));
        const int status = Status(response);
        const std::string callId = Header(response, "Call-ID");
        std::lock_guard g(lock_);
        const auto kind = kinds_.find(callId);
        const char k = kind == kinds_.end() ? 'm' : kind->second;
        std::map<int, int>& statuses = k == 'i' ? answers_.inviteStatuses
                                       : k == 'r' ? answers_.registerStatuses
                                                  : answers_.malformedStatuses;
        ++statuses[status];
        const bool isFinal = status >= 200 || k == 'm';
        if (kind != kinds_.end() && isFinal && !final_[callId]) {
            final_[callId] = true;
            (k == 'i' ? answers_.invitesFinal : k == 'r' ? answers_.registersFinal : answers_.malformedAnswered) += 1;
        } else if (kind == kinds_.end()) {
            ++answers_.malformedAnswered;
        }
        if (k == 'i' && status >= 300) Acknowledge(response);
    }
}

void BadTraffic::Acknowledge(const std::string& response)
{
    const std::string callId = Header(response, "Call-ID");
    const std::string server = TestNetwork::Text(server_) + ":" + std::to_string(port_);
    const std::string uri = "sip:" + called_ + "@" + server;
    const std::string ack = "ACK " + uri + " SIP/2.0\r\nVia: " + Header(response, "Via") +
                            "\r\nMax-Forwards: 70\r\nFrom: " + Header(response, "From") + "\r\nTo: " +
                            Header(response, "To") + "\r\nCall-ID: " + callId + "\r\nCSeq: 1 ACK\r\nContent-Length: 0\r\n\r\n";
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr = server_;
    to.sin_port = htons(port_);
    (void)::sendto(socket_, ack.data(), ack.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
}

bool BadTraffic::Finished()
{
    std::lock_guard g(lock_);
    return sent_ && answers_.invitesFinal == counts_.invites && answers_.registersFinal == counts_.registers;
}

BadTraffic::Answers BadTraffic::Finish(std::chrono::milliseconds patience)
{
    Eventually([&] { return Finished(); }, patience);
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    std::lock_guard g(lock_);
    return answers_;
}

} // namespace Testing
