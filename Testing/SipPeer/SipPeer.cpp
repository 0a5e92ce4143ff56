#include "Testing/SipPeer/SipPeer.h"

#include <arpa/inet.h>

#include <atomic>
#include <charconv>
#include <random>
#include <set>

#include "Components/MediaServer/sipstack/client_table.h"
#include "Components/MediaServer/sipstack/client_transaction.h"
#include "Components/MediaServer/sipstack/outgoing.h"
#include "Components/MediaServer/sipstack/writer.h"
#include "Components/MediaServer/utils/refcounted.h"

namespace Testing {

namespace {

std::string MethodOf(const sip::message& m) { return m.request_line.method.text.str(); }

// Tags, Call-IDs and branches: a random prefix per process and a counter, so two runs of
// the peer never share one.
std::string NewId()
{
    static const std::uint32_t prefix = std::random_device{}();
    static std::atomic<std::uint64_t> next{1};
    char text[32];
    const int length = std::snprintf(text, sizeof text, "%08x%llx", prefix,
        static_cast<unsigned long long>(next.fetch_add(1)));
    return std::string(text, static_cast<std::size_t>(length));
}

std::string IpText(const sip::transport_address& address)
{
    char text[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &address.address.sin_addr, text, sizeof text);
    return text;
}

std::uint16_t PortOf(const sip::transport_address& address) { return ntohs(address.address.sin_port); }

// The peer's own requests say what they hold; the INVITE's Contact follows from the sender.
constexpr std::string_view kAllowLine = "Allow: INVITE, ACK, CANCEL, OPTIONS\r\n";

// Receives the reports of one request of the peer's own.
class RequestUser final : public utils::refcounted_impl<sip::client_transaction_user> {
public:
    RequestUser(std::shared_ptr<SipPeerCounts> counts, std::string method, bool cancelWhenRinging)
        : counts_(std::move(counts)), method_(std::move(method)), cancelWhenRinging_(cancelWhenRinging)
    {
    }

    void on_response(sip::abstract_client_transaction* source, std::int32_t status, sip::message_ref) override
    {
        counts_->Add("reported " + method_ + " " + std::to_string(status));
        if (cancelWhenRinging_ && status >= 180 && status <= 199 && source) {
            cancelWhenRinging_ = false;
            source->cancel(utils::make_counted<RequestUser>(counts_, "CANCEL", false));
        }
    }

private:
    std::shared_ptr<SipPeerCounts> counts_;
    std::string method_;
    bool cancelWhenRinging_;
};

} // namespace

void SipPeerCounts::Add(const std::string& key)
{
    {
        std::lock_guard<std::mutex> g(lock_);
        ++counts_[key];
    }
    changed_.notify_all();
}

int SipPeerCounts::Count(std::string_view key) const
{
    std::lock_guard<std::mutex> g(lock_);
    const auto found = counts_.find(key);
    return found == counts_.end() ? 0 : found->second;
}

bool SipPeerCounts::WaitFor(std::string_view key, int n, std::chrono::milliseconds timeout) const
{
    std::unique_lock<std::mutex> g(lock_);
    return changed_.wait_for(g, timeout, [&] {
        const auto found = counts_.find(key);
        return found != counts_.end() && found->second >= n;
    });
}

std::map<std::string, int, std::less<>> SipPeerCounts::All() const
{
    std::lock_guard<std::mutex> g(lock_);
    return counts_;
}

// The stack's endpoint, dialog layer and received sink, as the peer plays them.
class SipPeer::Endpoint final : public sip::request_router, public sip::dialog_layer, public sip::received_sink {
public:
    Endpoint(std::shared_ptr<SipPeerCounts> counts, SipBehaviours behaviours)
        : counts_(std::move(counts)), behaviours_(std::move(behaviours))
    {
    }

    // Called on the receive fibers: dispatched as the stack does, then counted, so a
    // clause posted once the count is seen runs after the message's own.
    void dispatch_received(sip::message_ref m) override
    {
        if (!m)
            return;
        const std::string key =
            "received " + (sip::is_request(*m) ? MethodOf(*m) : std::to_string(m->status_line.code));
        sip::dispatch_received(std::move(m));
        counts_->Add(key);
    }

    void dispatch_new_request(sip::message_ref request, sip::abstract_server_transaction_ref handle) override
    {
        const std::string method = MethodOf(*request);
        counts_->Add("new " + method);
        const auto found = behaviours_.find(method);
        if (found == behaviours_.end()) {
            Answer(*handle, 405, {});
            return;
        }
        switch (found->second) {
        case SipBehaviour::Accept:
            Answer(*handle, 200, {});
            break;
        case SipBehaviour::RingThenBusy: {
            const std::string tag = NewId();
            Answer(*handle, 180, tag);
            Answer(*handle, 486, tag);
            break;
        }
        case SipBehaviour::RingUntilCancelled: {
            auto call = utils::make_counted<RingingCall>(*this, handle, NewId());
            if (!call)
                return;
            ringing_.emplace(call.get(), call);
            handle->set_user(call);
            Answer(*handle, 180, call->tag());
            break;
        }
        }
    }

    void on_request(sip::message_ref request, sip::abstract_server_transaction_ref handle) override
    {
        counts_->Add("in-dialog " + MethodOf(*request));
        Answer(*handle, 481, {});
    }

    void on_ack(sip::message_ref) override { counts_->Add("unmatched ACK"); }

    void on_stray_response(sip::message_ref response) override
    {
        counts_->Add("stray " + std::to_string(response->status_line.code));
    }

    // Lets go of the calls still ringing, which hold their transactions' handles (and
    // the handles them).
    void DropRinging()
    {
        auto calls = std::move(ringing_);
        ringing_.clear();
        for (auto& [raw, call] : calls)
            call->Drop();
    }

private:
    // An INVITE that rings until its caller cancels it.
    class RingingCall final : public utils::refcounted_impl<sip::server_transaction_user> {
    public:
        RingingCall(Endpoint& owner, sip::abstract_server_transaction_ref handle, std::string tag)
            : owner_(&owner), handle_(std::move(handle)), tag_(std::move(tag))
        {
        }

        const std::string& tag() const { return tag_; }

        void on_cancel(sip::message_ref) override
        {
            if (!handle_)
                return;
            owner_->counts_->Add("cancelled " + MethodOf(*handle_->request()));
            owner_->Answer(*handle_, 487, tag_);
            Endpoint* owner = owner_;
            Drop();
            owner->ringing_.erase(this); // may release this object: nothing follows
        }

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

    // The response with the peer's To tag when one is given (every answer but 100 carries
    // one, the same for all answers to a request).
    void Answer(sip::abstract_server_transaction& handle, int status, const std::string& tag)
    {
        sip::part_ref headers = tag.empty() ? sip::part_ref() : sip::response_headers_with_tag(handle.request(), tag);
        handle.send_response(status, "", headers, nullptr, nullptr);
        counts_->Add("answered " + std::to_string(status));
    }

    std::shared_ptr<SipPeerCounts> counts_;
    SipBehaviours behaviours_;
    std::map<RingingCall*, utils::ref<RingingCall>> ringing_;
};

SipPeer::SipPeer() : counts_(std::make_shared<SipPeerCounts>()) {}

SipPeer::~SipPeer() = default;

Platform::HRESULT SipPeer::Start(const SipPeerSettings& settings)
{
    if (started_)
        return Platform::S_OK;
    endpoint_ = std::make_unique<Endpoint>(counts_, settings.behaviours);
    sip::stack_settings stack;
    stack.server_transaction_ceiling = settings.serverTransactionCeiling;
    stack.dialogs = endpoint_.get();
    stack.router = endpoint_.get();
    const Platform::HRESULT started = sip::start_stack(stack);
    if (Platform::FAILED(started)) {
        endpoint_.reset();
        return started;
    }
    sip::set_received_sink(endpoint_.get());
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
        bound_.push_back(*found);
    }
    return Platform::S_OK;
}

void SipPeer::Stop()
{
    if (!started_)
        return;
    started_ = false;
    endpoint_->DropRinging();
    sip::stop_stack();
    sip::clear_client_transactions();
    sip::stop_transport();
    bound_.clear();
    // The stack no longer calls the endpoint: its sink and entry points are back to theirs.
    endpoint_.reset();
}

bool SipPeer::Send(const SipPeerRequest& request)
{
    if (!started_)
        return false;
    sip::sender_ref through = sip::sender_for(request.destination);
    if (!through)
        return false;
    const sip::transport_address local = through->local_address();
    const std::string transport = request.destination.kind == sip::transport_tcp ? ";transport=tcp" : "";
    const std::string uri =
        "sip:sipp@" + IpText(request.destination) + ":" + std::to_string(PortOf(request.destination)) + transport;
    const std::string from = "<sip:peer@" + IpText(local) + ":" + std::to_string(PortOf(local)) + ">;tag=" + NewId();
    const std::string callId = NewId() + "@" + IpText(local);

    sip::coded_token method;
    method.text = sip::text_ref::of(request.method);
    method.code = request.method == "INVITE" ? sip::method_invite
        : request.method == "CANCEL"         ? sip::method_cancel
        : request.method == "BYE"            ? sip::method_bye
        : request.method == "REGISTER"       ? sip::method_register
                                             : sip::method_other;
    auto user = utils::make_counted<RequestUser>(counts_, request.method, request.cancelWhenRinging);
    sip::client_transaction_ref made = sip::make_client_transaction(user, method, uri, "z9hG4bK" + NewId(), 1,
        sip::request_headers(from, "<" + uri + ">", callId), sip::make_text_part(kAllowLine), sip::empty_body(),
        through);
    return static_cast<bool>(made);
}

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
    const std::string ip(text.substr(0, colon));
    const std::string_view portText = text.substr(colon + 1);
    unsigned port = 0;
    const auto [end, error] = std::from_chars(portText.data(), portText.data() + portText.size(), port);
    in_addr parsed{};
    if (error != std::errc() || end != portText.data() + portText.size() || port > 65535 ||
        ::inet_pton(AF_INET, ip.c_str(), &parsed) != 1)
        return false;
    address = sip::transport_address::make(kind, parsed.s_addr, static_cast<std::uint16_t>(port));
    return true;
}

} // namespace Testing
