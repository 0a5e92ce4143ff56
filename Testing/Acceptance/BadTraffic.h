// Bad SIP traffic towards the server while its users call: malformed requests, and INVITEs
// and REGISTERs that carry no credentials, sent over UDP from the phones' side of the test
// network on a thread of its own, at a steady pace. Every answer that comes back is kept by the request it
// answers; a final answer to an INVITE is acknowledged as a caller's stack would, so the
// server stops repeating it.
//
//   Testing::BadTraffic bad(server.SipAddressIn(), {.malformed = 1000, .invites = 1000, .registers = 1000});
//   ... the users' calls ...
//   const Testing::BadTraffic::Answers answers = bad.Finish();
#pragma once
#include <netinet/in.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace Testing {

struct BadTrafficCounts {
    int malformed = 0;
    int invites = 0;
    int registers = 0;
};

class BadTraffic {
public:
    // What came back for each kind of request: the status codes of all answers, and how many
    // of the requests had a final answer (for the malformed ones, any answer).
    struct Answers {
        std::map<int, int> malformedStatuses, inviteStatuses, registerStatuses;
        int malformedAnswered = 0, invitesFinal = 0, registersFinal = 0;
        std::string Text() const;
    };

    // `server` and `port`: the media service's SIP listener; the number the INVITEs call and
    // the one they claim to be from, and the number the REGISTERs claim (the malformed
    // requests are from a number nobody has).
    BadTraffic(in_addr server, std::uint16_t port, const BadTrafficCounts& counts, std::string called,
               std::string caller, std::string claimed);
    ~BadTraffic();
    BadTraffic(const BadTraffic&) = delete;
    BadTraffic& operator=(const BadTraffic&) = delete;

    // Whether every request has been sent.
    bool Sent() const { return sent_; }
    // Waits until every INVITE and REGISTER has its final answer or the time has passed, then
    // stops reading; what came back.
    Answers Finish(std::chrono::milliseconds patience = std::chrono::seconds(60));

private:
    void Run();
    void Read(int timeoutMs);
    void Acknowledge(const std::string& response);
    bool Finished();

    in_addr server_;
    std::uint16_t port_;
    BadTrafficCounts counts_;
    std::string called_, caller_, claimed_;
    int socket_ = -1;
    std::string local_;
    std::atomic<bool> sent_{false};
    std::atomic<bool> stop_{false};
    std::thread thread_;
    std::mutex lock_;
    // The kind of each request by its Call-ID ('m', 'i', 'r'), and whether it is answered finally.
    std::map<std::string, char> kinds_;
    std::map<std::string, bool> final_;
    Answers answers_;
};

} // namespace Testing
