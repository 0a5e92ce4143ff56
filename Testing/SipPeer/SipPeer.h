// A SIP peer made of the stack itself, for tests against real peers and for the
// benchmarks: it runs the stack on the listeners it is given, answers new requests by a
// table of behaviours (challenging them first when it has an account), holds the calls it
// answers or places in dialogs of the stack, sends requests of its own through the
// stack's outgoing requests, and counts what it sees.
//
// Start, Stop, Send and HangUp run on the main clause queue (MediaRuntime::Call, or
// MediaServiceFixture::RunOnMainQueue); the counts are read from any thread.
//
// What is counted, by key:
//   "received OPTIONS", "received 180"  every framed request (retransmissions and ACKs
//                                       included) and response, before dispatch
//   "sent INVITE", "sent ACK"           every request the stack sent for the peer
//                                       (retransmissions and the ACKs of 2xx included)
//   "new INVITE"                        requests handed to the peer's behaviours
//   "challenged INVITE"                 of those, requests without valid credentials for
//                                       the peer's account (answered 401 or 400 by the
//                                       stack's authenticator)
//   "authenticated INVITE"              requests whose credentials were valid
//   "answered 486"                      responses the peer sent
//   "cancelled INVITE"                  requests whose caller sent a CANCEL
//   "reported INVITE 487"               statuses reported to the peer's own requests
//                                       (made-up ones included: 408, 503)
//   "finished INVITE"                   of those, the final ones
//   "call got ACK", "call got BYE"      requests the dialog of one of the peer's calls
//                                       handed to it (the ACK of the peer's 2xx once)
//   "call lost"                         calls whose 2xx was never acknowledged
//   "ended undialled 2xx"               2xx responses to the peer's INVITE that made no
//                                       dialog (the stack acknowledged and ended them)
//   "unmatched ACK", "stray 200"        what the transaction layer handed to the dialog
//   "in-dialog BYE"                     layer: an ACK that matched no transaction (the ACK
//                                       of a 2xx among them), a response to an INVITE
//                                       whose transaction had ended, a request with both
//                                       tags; the dialog layer takes them from there
//   "nc REGISTER 00000002"              received requests with Digest credentials under a
//                                       qop, by method and nonce count as written
//   "nonce reused, count rising"        of those, requests with a nonce seen before, whose
//   "nonce reused, count not rising"    count is above the highest seen with it, or not
//   "held OPTIONS"                      requests the Hold behaviour left unanswered
//   "server transactions drained"       once per WatchServerTransactions, when the stack's
//                                       server transactions have come down to the number
#pragma once
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "Components/MediaServer/sipstack/dialog.h"
#include "Components/MediaServer/sipstack/dispatch.h"
#include "Components/MediaServer/sipstack/transport.h"
#include "Components/MediaServer/utils/refcounted.h"
#include "Platform/Base/Hresult.h"
#include "Testing/SipPeer/SipPeerMedia.h"
#include "Testing/Wait.h"

namespace Testing {

class SipPeerRoute;
namespace sip_peer {
class Calls;
}

// What the peer does with a new request.
enum class SipBehaviour {
    Accept,             // 200
    RingThenBusy,       // 180, then 486
    RingUntilCancelled, // 180, then 487 once the caller's CANCEL has been answered
    // 100, 180 and a 200 that make a dialog (503 when the dialog table is full); the
    // dialog takes the caller's ACK, and a BYE is answered 200 and ends the call. An INVITE
    // only.
    AnswerCall,
    // Nothing: the request waits unanswered until AnswerHeld.
    Hold,
};

// An account of Digest credentials. The peer keeps only the hash of the three.
struct SipPeerAccount {
    std::string name;
    std::string realm;
    std::string password;
};

// The behaviour table keyed by method text (case counts, as on the wire); a method not in
// it is answered 405.
using SipBehaviours = std::map<std::string, SipBehaviour, std::less<>>;

inline SipBehaviours DefaultSipBehaviours()
{
    return {{"OPTIONS", SipBehaviour::Accept}, {"INVITE", SipBehaviour::RingThenBusy}};
}

struct SipPeerSettings {
    // UDP (sip::transport_udp) and TCP (sip::transport_tcp) listeners; port 0 takes the
    // port the system gives.
    std::vector<sip::transport_address> listeners;
    SipBehaviours behaviours = DefaultSipBehaviours();
    std::size_t serverTransactionCeiling = sip::default_server_transaction_ceiling;
    std::size_t dialogCeiling = sip::default_dialog_ceiling;
    // When given, a new request must carry valid Digest credentials for the account before
    // its behaviour runs; without them the stack's authenticator answers it.
    std::optional<SipPeerAccount> account;
    // The DNS server (IPv4 address and port) that locates the next hops of the peer's own
    // requests; the machine's resolver when not given.
    std::optional<std::pair<std::string, std::uint16_t>> dnsServer;
    // The transport's limits (the UDP sockets' receive buffer among them).
    sip::transport_limits transport;
    // The media mode: calls answered (AnswerCall) and placed carry SDP made by it.
    std::shared_ptr<SipPeerMedia> media;
};

// One request of the peer's own, sent to `destination` (its kind chooses the transport).
// An INVITE answered 2xx becomes a call: its dialog acknowledges the 2xx.
struct SipPeerRequest {
    std::string method; // "OPTIONS", "INVITE", ...
    sip::transport_address destination;
    // When given, the request's URI instead of one naming the destination: the stack
    // locates its next hop (through DNS for a domain name), and the From names the peer's
    // first listener.
    std::string target;
    // INVITE: send a CANCEL once the first provisional response from 180 on arrives.
    bool cancelWhenRinging = false;
    // When given, one 401 or 407 challenge is answered with the account's credentials.
    std::optional<SipPeerAccount> account;
};

// Counts by key, shared between the peer and the objects it leaves with the stack (which
// may report after the peer has stopped).
class SipPeerCounts {
public:
    void Add(const std::string& key);
    int Count(std::string_view key) const;
    // False when the count stayed below n for the whole time-out.
    bool WaitFor(std::string_view key, int n, std::chrono::milliseconds timeout = kPatience) const;
    std::map<std::string, int, std::less<>> All() const;

private:
    mutable std::mutex lock_;
    mutable std::condition_variable changed_;
    std::map<std::string, int, std::less<>> counts_;
};

class SipPeer {
public:
    SipPeer();
    ~SipPeer();
    SipPeer(const SipPeer&) = delete;
    SipPeer& operator=(const SipPeer&) = delete;

    // Starts the stack (traces, transport, transaction layer) with the peer as its endpoint
    // and dialog layer, then opens the listeners. S_OK; the stack's failure; or E_FAIL when
    // a listener cannot be opened (the stack is stopped again then). On the main queue.
    Platform::HRESULT Start(const SipPeerSettings& settings);
    // Stops the stack and the transport and lets go of what the peer still holds. On the
    // main queue; nothing when not started.
    void Stop();

    // The listeners as bound (ports filled in), in the order given to Start.
    const std::vector<sip::transport_address>& Listeners() const { return bound_; }

    // Sends the request through the stack's outgoing requests (a new Call-ID and tag each
    // time; the stack locates the destination and makes the branch); what comes back is
    // counted. False when no sender could be had for the destination or no request made.
    // On the main queue.
    bool Send(const SipPeerRequest& request);
    // Sends a BYE in every call the peer holds, answered or placed, and ends them; how many
    // there were. On the main queue.
    int HangUp();
    // Answers every request the Hold behaviour holds with the status; how many there were.
    // On the main queue.
    int AnswerHeld(int status);
    // Replaces the behaviour of one method. On the main queue.
    void SetBehaviour(const std::string& method, SipBehaviour behaviour);
    // Looks at the stack's server transactions on every tick of the service clock, which
    // ends them, until they are `atMost`; then counts "server transactions drained". On the
    // main queue.
    void WatchServerTransactions(std::size_t atMost);
    // The server transactions the stack holds now, on the main queue; the most it held
    // when a new request reached the peer, from any thread.
    std::size_t ServerTransactions() const;
    std::size_t MostServerTransactions() const { return mostServerTransactions_->load(); }

    int Count(std::string_view key) const { return counts_->Count(key); }
    bool WaitFor(std::string_view key, int n, std::chrono::milliseconds timeout = kPatience) const
    {
        return counts_->WaitFor(key, n, timeout);
    }
    std::map<std::string, int, std::less<>> Counts() const { return counts_->All(); }

private:
    class Endpoint;
    class DrainWatch;
    std::shared_ptr<SipPeerCounts> counts_;
    std::shared_ptr<sip_peer::Calls> calls_;
    // Lives as long as the peer: a look-up may still be running on the pool after a stop.
    std::unique_ptr<SipPeerRoute> route_;
    std::unique_ptr<Endpoint> endpoint_;
    utils::ref<DrainWatch> drainWatch_;
    std::vector<sip::transport_address> bound_;
    std::shared_ptr<std::atomic<std::size_t>> mostServerTransactions_ =
        std::make_shared<std::atomic<std::size_t>>(0);
    bool started_ = false;
};

// "udp 127.0.0.1:5060" / "tcp 127.0.0.1:5060".
std::string DescribeListener(const sip::transport_address& address);
// A listener from "udp:127.0.0.1:5060" or "tcp:127.0.0.1:0"; false when the text is not
// one.
bool ParseListener(std::string_view text, sip::transport_address& address);

} // namespace Testing
