/*
 * Plays one side of SIP conversations on top of the media server's own sipstack, answering
 * requests by a per-method behaviour and sending requests of its own. Start brings up the stack
 * with Endpoint as its router, dialog layer and received sink; a message enters at
 * dispatch_received, and a new request reaches dispatch_new_request, where the behaviour picks the
 * answer. What happens is recorded under text keys in one SipPeerCounts shared by the endpoint,
 * the calls and the drain watch, and callers wait on those keys. Sending, hanging up and changing
 * behaviours do nothing until Start has succeeded, nor after Stop.
 */
#include "Testing/SipPeer/SipPeer.h"

#include <arpa/inet.h>

#include <algorithm>
#include <charconv>
#include <set>

#include "Components/MediaServer/sipstack/authentication.h"
#include "Components/MediaServer/sipstack/client_table.h"
#include "Components/MediaServer/sipstack/dialog_table.h"
#include "Components/MediaServer/sipstack/body.h"
#include "Components/MediaServer/sipstack/outgoing.h"
#include "Components/MediaServer/sipstack/request.h"
#include "Components/MediaServer/sipstack/server_table.h"
#include "Components/MediaServer/sipstack/writer.h"
#include "Components/MediaServer/utils/refcounted.h"
#include "Components/MediaServer/utils/timer.h"
#include "Platform/Dns/StubResolver.h"
#include "Testing/SipPeer/SipPeerCalls.h"
#include "Testing/SipPeer/SipPeerRoute.h"

namespace Testing {

using sip_peer::Answer;
using sip_peer::MethodOf;
using sip_peer::NewId;

namespace {

// Dotted IPv4 text; only sin_addr is read, so the port and the kind of transport have to be added
// by the caller.
std::string IpText(const sip::transport_address& address)
{
    char text[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &address.address.sin_addr, text, sizeof text);
    return text;
}

// The port is kept in network byte order inside the address; callers get it in host order, ready
// for printing and comparing.
std::uint16_t PortOf(const sip::transport_address& address) { return ntohs(address.address.sin_port); }

// The peer's own requests say what they hold; the INVITE's Contact follows from the sender.
constexpr std::string_view kAllowLine = "Allow: INVITE, ACK, CANCEL, OPTIONS\r\n";

} // namespace

// A key comes into being with its first count: operator[] inserts 0 and the increment makes it 1.
void SipPeerCounts::Add(const std::string& key)
{
    {
        std::lock_guard<std::mutex> g(lock_);
        ++counts_[key];
    }
    // Notified after the lock is released, so a woken waiter can take it at once; all waiters are
    // woken because each may wait for a different key.
    changed_.notify_all();
}

int SipPeerCounts::Count(std::string_view key) const
{
    std::lock_guard<std::mutex> g(lock_);
    const auto found = counts_.find(key);
    return found == counts_.end() ? 0 : found->second;
}

// The condition is tested before the first sleep, so a count already reached returns true at once.
// A key never counted does not satisfy the wait, even for n = 0. The counts are totals since
// construction, so a caller waiting for one more event passes the present count plus one.
bool SipPeerCounts::WaitFor(std::string_view key, int n, std::chrono::milliseconds timeout) const
{
    std::unique_lock<std::mutex> g(lock_);
    return changed_.wait_for(g, timeout, [&] {
        const auto found = counts_.find(key);
        return found != counts_.end() && found->second >= n;
    });
}

// Returns a copy taken under the lock, so the caller can walk it while counting goes on.
std::map<std::string, int, std::less<>> SipPeerCounts::All() const
{
    std::lock_guard<std::mutex> g(lock_);
    return counts_;
}

// The stack's endpoint, dialog layer and received sink, as the peer plays them. As dialog
// layer it only counts: the stack's own dialog table does the work.
class SipPeer::Endpoint final : public sip::request_router, public sip::dialog_layer, public sip::received_sink {
public:
    Endpoint(std::shared_ptr<sip_peer::Calls> calls, SipBehaviours behaviours,
        const std::optional<SipPeerAccount>& account, std::shared_ptr<std::atomic<std::size_t>> mostTransactions)
        : counts_(calls->shared_counts()), calls_(std::move(calls)), behaviours_(std::move(behaviours)),
          mostTransactions_(std::move(mostTransactions))
    {
        // Without an account, account_ stays empty and new requests are answered unchallenged.
        if (account)
            account_ = Account{account->name, account->realm, sip_peer::HashOf(*account)};
    }

    // Called on the receive fibers: dispatched as the stack does, then counted, so a
    // clause posted once the count is seen runs after the message's own.
    void dispatch_received(sip::message_ref m) override
    {
        if (!m)
            return;
        // The keys are built before the message is moved into the stack below, after which m must
        // not be read. A request gives for example "received INVITE", a response "received 200".
        const std::string key =
            "received " + (sip::is_request(*m) ? MethodOf(*m) : std::to_string(m->status_line.code));
        std::vector<std::string> counted;
        // Only Digest credentials with a qop are looked at, since the nonce count belongs to the
        // qop form of Digest.
        if (sip::is_request(*m) && m->credentials.kind == sip::credentials_digest && !m->credentials.qop.is_null())
            counted = CountNonce(MethodOf(*m), m->credentials.nonce.str(), m->credentials.nc.str());
        sip::dispatch_received(std::move(m));
        counts_->Add(key);
        for (const std::string& c : counted)
            counts_->Add(c);
    }

    void dispatch_new_request(sip::message_ref request, sip::abstract_server_transaction_ref handle) override
    {
        const std::string method = MethodOf(*request);
        // Samples the peak number of server transactions at each new request. The value is held by
        // shared pointer, apart from the endpoint, so it can still be read after Stop has
        // destroyed the endpoint.
        const std::size_t transactions = sip::server_transactions().size();
        if (transactions > mostTransactions_->load())
            mostTransactions_->store(transactions);
        counts_->Add("new " + method);
        const auto found = behaviours_.find(method);
        // A method without a behaviour gets 405 before the account is considered, so it is never
        // challenged.
        if (found == behaviours_.end()) {
            Answer(*counts_, *handle, 405, {});
            return;
        }
        // A null result ends the request here as challenged. Otherwise the returned handle takes
        // the place of the first one, so every later answer goes through the authenticated
        // transaction.
        if (account_) {
            sip::abstract_server_transaction_ref through =
                sip::authenticate_account(handle, account_->name, account_->realm, account_->hash);
            if (!through) {
                counts_->Add("challenged " + method);
                return;
            }
            counts_->Add("authenticated " + method);
            handle = std::move(through);
        }
        switch (found->second) {
        case SipBehaviour::Accept:
            Answer(*counts_, *handle, 200, {});
            break;
        case SipBehaviour::RingThenBusy: {
            // One tag for both answers, so the 180 and the 486 belong to the same early dialog in
            // the caller's eyes.
            const std::string tag = NewId();
            Answer(*counts_, *handle, 180, tag);
            Answer(*counts_, *handle, 486, tag);
            break;
        }
        case SipBehaviour::RingUntilCancelled: {
            auto call = utils::make_counted<RingingCall>(*this, handle, NewId());
            if (!call)
                return;
            // The map's reference keeps the call alive until it is cancelled or dropped. It is
            // registered before the 180 goes out, so a CANCEL provoked by the ringing finds both
            // the user and the map entry in place.
            ringing_.emplace(call.get(), call);
            handle->set_user(call);
            Answer(*counts_, *handle, 180, call->tag());
            break;
        }
        case SipBehaviour::AnswerCall:
            AnswerCall(request, handle);
            break;
        case SipBehaviour::Hold:
            counts_->Add("held " + method);
            // Nothing is sent yet: the transaction stays open until AnswerHeld answers it or
            // DropRinging lets it go.
            held_.push_back(std::move(handle));
            break;
        }
    }

    void SetBehaviour(const std::string& method, SipBehaviour behaviour)
    {
        behaviours_.insert_or_assign(method, behaviour);
    }

    // Answers each held request with the same status but a tag of its own, and returns how many
    // there were.
    int AnswerHeld(int status)
    {
        // The list is emptied before the first answer goes out, so a request held from then on
        // waits for the next call and none is answered twice.
        auto held = std::move(held_);
        held_.clear();
        for (const sip::abstract_server_transaction_ref& handle : held)
            Answer(*counts_, *handle, status, NewId());
        return static_cast<int>(held.size());
    }

    // Counted first, then passed unchanged to the stack's table, as are unmatched ACKs and stray
    // responses below. The count is therefore visible before the dialog has handled the message.
    void on_request(sip::message_ref request, sip::abstract_server_transaction_ref handle) override
    {
        counts_->Add("in-dialog " + MethodOf(*request));
        sip::table_dialog_layer().on_request(std::move(request), std::move(handle));
    }

    void on_ack(sip::message_ref ack) override
    {
        counts_->Add("unmatched ACK");
        sip::table_dialog_layer().on_ack(std::move(ack));
    }

    void on_stray_response(sip::message_ref response) override
    {
        counts_->Add("stray " + std::to_string(response->status_line.code));
        sip::table_dialog_layer().on_stray_response(std::move(response));
    }

    // Lets go of the calls still ringing, which hold their transactions' handles (and
    // the handles them).
    void DropRinging()
    {
        held_.clear();
        // The map is moved aside so that the loop walks a container nobody else changes; the local
        // copy releases the calls when it goes out of scope, after each has let go of its handle.
        auto calls = std::move(ringing_);
        ringing_.clear();
        for (auto& [raw, call] : calls)
            call->Drop();
    }

private:
    // The counts of one request's Digest credentials under a qop: its nonce count, and
    // whether a nonce seen before came back with a higher count.
    std::vector<std::string> CountNonce(const std::string& method, const std::string& nonce, const std::string& nc)
    {
        // The raw nonce count is reported as it was sent, for example "nc REGISTER 00000001", even
        // when it turns out not to be a number.
        std::vector<std::string> keys{"nc " + method + " " + nc};
        unsigned long count = 0;
        try {
            // The nonce count is hexadecimal: 00000010 is 16. One that does not parse or overflows
            // leaves the nonce table untouched.
            count = std::stoul(nc, nullptr, 16);
        } catch (const std::exception&) {
            return keys;
        }
        std::lock_guard<std::mutex> g(noncesLock_);
        // try_emplace stores the count only for a nonce not seen before. With nc 1, 2, 2 on one
        // nonce, the first adds no reuse key, the second is rising (2 > 1) and the third is not (2
        // > 2 is false).
        const auto [at, first] = nonceCounts_.try_emplace(nonce, count);
        if (!first) {
            keys.push_back(count > at->second ? "nonce reused, count rising" : "nonce reused, count not rising");
            // Keeps the highest count seen, so after 5 and then 3 a following 4 is still not
            // rising.
            at->second = std::max(at->second, count);
        }
        return keys;
    }

    // An INVITE that rings until its caller cancels it.
    class RingingCall final : public utils::refcounted_impl<sip::server_transaction_user> {
    public:
        RingingCall(Endpoint& owner, sip::abstract_server_transaction_ref handle, std::string tag)
            : owner_(&owner), handle_(std::move(handle)), tag_(std::move(tag))
        {
        }

        const std::string& tag() const { return tag_; }

        // Answers the INVITE itself with 487 under the tag its 180 carried, then unlinks the call.
        // Without a handle the call was already dropped, and the CANCEL is ignored.
        void on_cancel(sip::message_ref) override
        {
            if (!handle_)
                return;
            owner_->counts_->Add("cancelled " + MethodOf(*handle_->request()));
            Answer(*owner_->counts_, *handle_, 487, tag_);
            Endpoint* owner = owner_;
            Drop();
            owner->ringing_.erase(this); // may release this object: nothing follows
        }

        // Breaks the circle of references between call and handle: the handle forgets its user
        // first, then the call releases the handle. A second call does nothing.
        void Drop()
        {
            if (handle_)
                handle_->set_user(nullptr);
            handle_.reset();
        }

    private:
        Endpoint* owner_;
        sip::abstract_server_transaction_ref handle_;
        std::string tag_;
    };

    // Takes an INVITE through 100, 180 and a final answer. The 100 goes out on the original
    // transaction; once the call is accepted, its answers go through the handle that Calls::Answer
    // returned.
    void AnswerCall(const sip::message_ref& invite, const sip::abstract_server_transaction_ref& handle)
    {
        Answer(*counts_, *handle, 100, {});
        int refusal = 0;
        const void* key = nullptr;
        // A null result means the call was not taken, and refusal then holds the status to send.
        // The key set here names the call to the media below.
        sip::abstract_server_transaction_ref call = calls_->Answer(invite, handle, refusal, &key);
        if (!call) {
            Answer(*counts_, *handle, refusal, NewId());
            return;
        }
        Answer(*counts_, *call, 180, {});
        if (SipPeerMedia* media = calls_->media()) {
            // The media turns the INVITE's SDP offer into an answer; an empty string means it
            // found none, which becomes 488.
            const std::string sdp = media->Answer(key, sip::sdp_body(*invite).str());
            if (sdp.empty()) {
                Answer(*counts_, *call, 488, {});
                return;
            }
            // Sent directly because this 200 carries an SDP body, so its count has to be added by
            // hand on the next line.
            call->send_response(200, "", nullptr, nullptr, sip::write_sdp_body(sdp));
            counts_->Add("answered 200");
            return;
        }
        Answer(*counts_, *call, 200, {});
    }

    // Declared before calls_, and so initialised first: the constructor reads the counts out of
    // its calls argument before moving that argument into calls_.
    std::shared_ptr<SipPeerCounts> counts_;
    std::shared_ptr<sip_peer::Calls> calls_;
    SipBehaviours behaviours_;
    // The password is not kept: the hash is all the check needs.
    struct Account {
        std::string name;
        std::string realm;
        std::string hash;
    };
    std::optional<Account> account_;
    std::map<RingingCall*, utils::ref<RingingCall>> ringing_;
    std::vector<sip::abstract_server_transaction_ref> held_;
    // Called on the receive fibers, which may run on several threads.
    std::mutex noncesLock_;
    std::map<std::string, unsigned long> nonceCounts_;
    std::shared_ptr<std::atomic<std::size_t>> mostTransactions_;
};

// Counts once when the server transactions have come down to the number; looks again on
// each tick until then.
class SipPeer::DrainWatch final : public utils::timer {
public:
    DrainWatch(std::shared_ptr<SipPeerCounts> counts, std::size_t atMost) : counts_(std::move(counts)), atMost_(atMost)
    {
    }

    // Either counts and ends, or arms the timer for one more tick, whose expiry comes back here. A
    // watch therefore counts at most once.
    void Check()
    {
        if (sip::server_transactions().size() <= atMost_)
            counts_->Add("server transactions drained");
        else
            start(1);
    }

protected:
    void expired() override { Check(); }

private:
    std::shared_ptr<SipPeerCounts> counts_;
    std::size_t atMost_;
};

SipPeer::SipPeer()
    : counts_(std::make_shared<SipPeerCounts>()), calls_(std::make_shared<sip_peer::Calls>(counts_)),
      route_(std::make_unique<SipPeerRoute>(counts_))
{
}

SipPeer::~SipPeer() = default;

Platform::HRESULT SipPeer::Start(const SipPeerSettings& settings)
{
    if (started_)
        return Platform::S_OK;
    calls_->SetMedia(settings.media);
    // Must exist before the stack starts, as the settings below hand the stack raw pointers to it;
    // it is freed again if the start fails, and must otherwise outlive the stack.
    endpoint_ = std::make_unique<Endpoint>(calls_, settings.behaviours, settings.account, mostServerTransactions_);
    route_->SetResolver(settings.dnsServer ? std::make_shared<Platform::Dns::StubResolver>(
                                                 Platform::Dns::StubResolverOptions{.server = settings.dnsServer->first,
                                                     .port = settings.dnsServer->second})
                                           : nullptr);
    sip::stack_settings stack;
    stack.server_transaction_ceiling = settings.serverTransactionCeiling;
    stack.dialog_ceiling = settings.dialogCeiling;
    stack.transport = settings.transport;
    stack.dialogs = endpoint_.get();
    stack.router = endpoint_.get();
    const Platform::HRESULT started = sip::start_stack(stack);
    if (Platform::FAILED(started)) {
        endpoint_.reset();
        return started;
    }
    sip::set_received_sink(endpoint_.get());
    sip::set_request_route(route_.get());
    // Set before the listeners are added, because Stop returns early while this is false and a
    // failed listener relies on Stop to take everything down again.
    started_ = true;

    bound_.clear();
    for (const sip::transport_address& asked : settings.listeners) {
        std::set<sip::transport_address> before;
        sip::listener_addresses(before);
        std::set<sip::transport_address> after;
        if (sip::add_listener(asked))
            sip::listener_addresses(after);
        // The listener is the one bound at the asked address, or for port 0 the one of
        // its kind and address that was not there before.
        const sip::transport_address* found = nullptr;
        for (const sip::transport_address& a : after) {
            const bool same = a.kind == asked.kind && a.address.sin_addr.s_addr == asked.address.sin_addr.s_addr;
            if (same && (PortOf(asked) == 0 ? !before.contains(a) : PortOf(a) == PortOf(asked)))
                found = &a;
        }
        if (!found) {
            Stop();
            return Platform::E_FAIL;
        }
        // Copied, since found points into a set that ends with this round of the loop.
        bound_.push_back(*found);
    }
    return Platform::S_OK;
}

// Work that could still use the stack goes first: the drain watch, then the ringing and held
// requests, then the calls. The stack and the transport follow, and the endpoint they point to is
// freed last. A failed Start with a listener missing also ends here.
void SipPeer::Stop()
{
    if (!started_)
        return;
    started_ = false;
    if (drainWatch_)
        drainWatch_->stop();
    drainWatch_.reset();
    endpoint_->DropRinging();
    calls_->Drop();
    sip::stop_stack();
    sip::clear_client_transactions();
    sip::stop_transport();
    sip::set_request_route(nullptr);
    bound_.clear();
    // The stack no longer calls the endpoint: its sink and entry points are back to theirs.
    endpoint_.reset();
}

// True means the stack gave back a handle for the request, not that any answer came; answers go to
// the RequestUser, which shares calls_.
bool SipPeer::Send(const SipPeerRequest& request)
{
    if (!started_)
        return false;
    // The sender the request will go through names the local address for the From; a
    // request whose next hop the stack locates names the peer's first listener.
    sip::transport_address local;
    if (request.target.empty()) {
        sip::sender_ref through = sip::sender_for(request.destination);
        if (!through)
            return false;
        local = through->local_address();
    } else if (!bound_.empty()) {
        local = bound_.front();
    } else {
        return false;
    }
    const std::string transport = request.destination.kind == sip::transport_tcp ? ";transport=tcp" : "";
    const std::string uri = !request.target.empty() ? request.target
        : "sip:sipp@" + IpText(request.destination) + ":" + std::to_string(PortOf(request.destination)) + transport;
    const std::string from = "<sip:peer@" + IpText(local) + ":" + std::to_string(PortOf(local)) + ">;tag=" + NewId();
    const std::string callId = NewId() + "@" + IpText(local);

    const sip::coded_token method = sip_peer::MethodToken(request.method);
    auto user = utils::make_counted<sip_peer::RequestUser>(calls_, request.method, request.cancelWhenRinging);
    sip::part_ref headers = sip::request_headers(from, "<" + uri + ">", callId);
    sip::part_ref more = sip::make_text_part(kAllowLine);
    if (!user || !headers || !more)
        return false;
    sip::part_ref body = sip::empty_body();
    // Only an INVITE carries an offer, and only when media is set; other requests go out with the
    // empty body.
    if (request.method == "INVITE" && calls_->media() != nullptr)
        body = sip::write_sdp_body(calls_->media()->Offer());
    sip::request_handle_ref handle;
    // With an account, the name and the password's hash go along so the stack can use them as
    // credentials; the rest of the request is the same in both branches, with sequence number 1.
    if (request.account) {
        sip::send_request_with_credentials(handle, user, method, uri, uri, 1, headers, more, body,
            request.account->name, sip_peer::HashOf(*request.account));
    } else {
        sip::send_request(handle, user, method, uri, uri, 1, headers, more, body);
    }
    return static_cast<bool>(handle);
}

int SipPeer::HangUp() { return started_ ? calls_->HangUp() : 0; }

int SipPeer::AnswerHeld(int status) { return started_ ? endpoint_->AnswerHeld(status) : 0; }

void SipPeer::SetBehaviour(const std::string& method, SipBehaviour behaviour)
{
    if (started_)
        endpoint_->SetBehaviour(method, behaviour);
}

// A new watch replaces the old one, which is stopped first so that it cannot count as well. The
// first check runs at once, so the key may be counted before this returns.
void SipPeer::WatchServerTransactions(std::size_t atMost)
{
    if (!started_)
        return;
    if (drainWatch_)
        drainWatch_->stop();
    drainWatch_ = utils::make_counted<DrainWatch>(counts_, atMost);
    if (drainWatch_)
        drainWatch_->Check();
}

std::size_t SipPeer::ServerTransactions() const { return sip::server_transactions().size(); }

std::string DescribeListener(const sip::transport_address& address)
{
    return std::string(address.kind == sip::transport_tcp ? "tcp " : "udp ") + IpText(address) + ":" +
        std::to_string(PortOf(address));
}

bool ParseListener(std::string_view text, sip::transport_address& address)
{
    std::uint32_t kind = 0;
    if (text.starts_with("udp:"))
        kind = sip::transport_udp;
    else if (text.starts_with("tcp:"))
        kind = sip::transport_tcp;
    else
        return false;
    text.remove_prefix(4);
    const std::size_t colon = text.rfind(':');
    if (colon == std::string_view::npos)
        return false;
    // Copied into a string because inet_pton needs a terminating null, which a view into the text
    // does not have.
    const std::string ip(text.substr(0, colon));
    const std::string_view portText = text.substr(colon + 1);
    unsigned port = 0;
    const auto [end, error] = std::from_chars(portText.data(), portText.data() + portText.size(), port);
    in_addr parsed{};
    // The number must use up the whole port text, so "5060x" is refused, as are an empty port and
    // 65536.
    if (error != std::errc() || end != portText.data() + portText.size() || port > 65535 ||
        ::inet_pton(AF_INET, ip.c_str(), &parsed) != 1)
        return false;
    address = sip::transport_address::make(kind, parsed.s_addr, static_cast<std::uint16_t>(port));
    return true;
}

} // namespace Testing
