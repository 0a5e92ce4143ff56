#include "Components/MediaServer/sipendpoint/remote_registration.h"

#include "Components/MediaServer/sipendpoint/call_leg.h"
#include "Components/MediaServer/sipendpoint/outbound_routes.h"
#include "Components/MediaServer/sipendpoint/sip_route.h"
#include "Components/MediaServer/sipstack/identifiers.h"
#include "Components/MediaServer/sipstack/locate.h"
#include "Components/MediaServer/sipstack/request.h"
#include "Components/MediaServer/sipstack/transport.h"
#include "Components/MediaServer/sipstack/uri.h"
#include "Components/MediaServer/sipstack/writer.h"
#include "Components/MediaServer/utils/clause_queue.h"
#include "Components/MediaServer/utils/event_log.h"

#include <arpa/inet.h>

#include <set>

namespace sip_endpoint {

namespace {

using namespace msc::schema;

const sip::coded_token register_method{sip::text_ref::of("REGISTER"), sip::method_register};

media_options registration_media(const msc::media_options& stored)
{
    media_options options;
    options.set_codec_enabled(codec_g711a, stored.enable_g711a);
    options.set_codec_enabled(codec_g711u, stored.enable_g711u);
    options.set_codec_enabled(codec_rfc2833, stored.enable_rfc2833);
    options.ptime = stored.g711_ptime;
    return options;
}

std::string dotted(std::uint32_t network_order)
{
    char text[INET_ADDRSTRLEN] = {};
    in_addr address{};
    address.s_addr = network_order;
    ::inet_ntop(AF_INET, &address, text, sizeof text);
    return text;
}

// The port of the listener a request from that local address leaves from: one of the
// transport on the address itself, else one on every address.
std::uint16_t listener_port(std::uint32_t kind, std::uint32_t local)
{
    std::set<sip::transport_address> running;
    sip::listener_addresses(running);
    std::uint16_t any = 0;
    for (const sip::transport_address& listener : running) {
        if (listener.kind != kind)
            continue;
        if (listener.address.sin_addr.s_addr == local)
            return ntohs(listener.address.sin_port);
        if (listener.address.sin_addr.s_addr == INADDR_ANY && any == 0)
            any = ntohs(listener.address.sin_port);
    }
    return any;
}

// Whether the contact entry is the one we registered: its rinstance value is ours alone, and
// a registrar may write the host part back in another form.
bool is_own_contact(const sip::contact_entry& entry, std::string_view rinstance)
{
    return rinstance_of(entry.uri.parameters.view()) == rinstance;
}

} // namespace

class remote_registration::refresh_timer final : public utils::timer {
public:
    explicit refresh_timer(remote_registration* owner) noexcept : owner_(owner) {}
    void forget() noexcept { owner_ = nullptr; }

protected:
    void expired() override
    {
        if (owner_ == nullptr)
            return;
        const remote_registration_ref hold(owner_);
        (void)utils::post_call([hold] { hold->send_register(); });
    }

private:
    remote_registration* owner_;
};

remote_registration::remote_registration(std::string domain, std::string username)
    : domain_(std::move(domain)),
      username_(std::move(username)),
      call_id_(sip::new_identifier()),
      from_tag_(call_id_),
      // Unguessable: an INVITE carrying it is taken with no further check.
      rinstance_("reg" + sip::new_identifier())
{
}

remote_registration::~remote_registration()
{
    if (timer_) {
        timer_->forget();
        timer_->stop();
    }
}

void remote_registration::configure(const msc::sip_remote_registration& record)
{
    const remote_registration_ref hold(this);
    bool restart = false;
    if (record.account.name != account_name_ || record.account.realm != account_realm_ ||
        record.account.hash != account_hash_ || record.outbound_proxy != outbound_proxy_) {
        account_name_ = record.account.name;
        account_realm_ = record.account.realm;
        account_hash_ = record.account.hash;
        outbound_proxy_ = record.outbound_proxy;
        restart = true;
    }
    refresh_interval_ = static_cast<std::uint32_t>(record.refresh_interval);
    priority_ = record.priority;
    media_ = registration_media(record.media);
    const bool was_published = published_;
    if (was_published)
        withdraw_from_routes();
    pattern_ = record.dpattern.empty() ? record.label : record.dpattern;
    if (was_published)
        publish();
    if (restart) {
        stop();
        start();
    }
}

void remote_registration::start()
{
    if (start_count_++ != 0)
        return;
    if (!timer_)
        timer_ = utils::ref<refresh_timer>(new refresh_timer(this));
    timer_->start(refresh_interval_ * 6 / 4);
    send_register();
}

void remote_registration::stop()
{
    if (start_count_-- != 1)
        return;
    if (timer_)
        timer_->stop();
    withdraw_from_routes();
}

void remote_registration::schedule(std::uint32_t ticks)
{
    if (timer_)
        timer_->start(ticks);
}

void remote_registration::send_register()
{
    if (start_count_ <= 0)
        return;
    if (!contact_.empty()) {
        send_now();
        return;
    }
    if (locating_)
        return;
    // The domain's servers are found on the pool; the REGISTER leaves once they are back.
    locating_ = true;
    const remote_registration_ref self(this);
    std::string uri_text = "sip:" + domain_;
    const bool posted = sip::call_on_thread_pool([self, uri_text = std::move(uri_text)] {
        std::vector<sip::server_address> found;
        if (!sip::locate_uri(uri_text, found))
            found.clear();
        (void)utils::post_call([self, found = std::move(found)] {
            self->locating_ = false;
            if (self->contact_.empty())
                self->build_contact(found);
            if (self->start_count_ > 0)
                self->send_now();
        });
    });
    if (!posted) {
        locating_ = false;
        build_contact({});
        send_now();
    }
}

void remote_registration::build_contact(const std::vector<sip::server_address>& targets)
{
    std::string host;
    std::uint16_t port = 0;
    for (const sip::server_address& target : targets) {
        const std::uint32_t local = sip::local_address_for(target.address);
        const std::string text = dotted(local);
        if (is_local_alias(text)) {
            host = text;
            port = listener_port(static_cast<std::uint32_t>(target.transport), local);
            break;
        }
    }
    if (host.empty())
        host = local_host_name();
    // A server listening on another port must be told it, or it sends its calls to 5060.
    const std::string hostport = port != 0 && port != 5060 ? host + ":" + std::to_string(port) : host;
    contact_ = "Contact: <sip:" + username_ + "@" + hostport + ";rinstance=" + rinstance_ +
               ">;expires=" + std::to_string(refresh_interval_) + "\r\n";
}

void remote_registration::send_now()
{
    const std::string request_uri = "sip:" + domain_;
    if (!request_headers_) {
        const std::string address_of_record = "<sip:" + username_ + "@" + domain_ + ">";
        const sip::part_ref addresses =
            to_tag_.empty() ? sip::request_headers(address_of_record, from_tag_, address_of_record, call_id_)
                            : sip::request_headers(address_of_record, from_tag_, address_of_record, to_tag_, call_id_);
        request_headers_ = sip::make_part_pair(
            addresses, sip::make_part_pair(sip::make_text_part("Allow: INVITE, ACK, CANCEL, BYE\r\n"),
                                           sip::make_text_part(contact_)));
    }
    ++cseq_;
    sip::send_request_with_credentials(pending_, sip::client_transaction_user_ref(this), register_method,
                                       outbound_proxy_.empty() ? request_uri : outbound_proxy_, request_uri, cseq_,
                                       request_headers_, nullptr, nullptr, account_name_, account_hash_);
}

void remote_registration::on_response(sip::abstract_client_transaction*, std::int32_t status,
                                      sip::message_ref response)
{
    const remote_registration_ref hold(this);
    if (status >= 200)
        pending_ = nullptr;
    // A REGISTER still under way when the record went: its answer neither publishes the
    // registration again nor restarts it.
    if (start_count_ <= 0)
        return;
    if (status < 200)
        return;
    if (status != 200 || !response) {
        schedule(registration_retry_ticks);
        return;
    }
    const std::string to_tag = response->to.tag.str();
    if (to_tag != to_tag_) {
        to_tag_ = to_tag;
        request_headers_ = nullptr;
        if (response->cseq.number != sip::all_ones && static_cast<std::int64_t>(response->cseq.number) > cseq_)
            cseq_ = static_cast<std::int32_t>(response->cseq.number);
    }
    // A Contact or Expires that does not parse grants nothing we could trust.
    const bool bad_expires = !response->expires.whole.is_null() && response->expires.value == sip::all_ones;
    if (response->contact.entries.size() == 0 || bad_expires) {
        withdraw_from_routes();
        schedule(registration_retry_ticks);
        return;
    }
    // Our own entry: the first may be another device's binding on the same account.
    std::int64_t granted = -1;
    for (const sip::contact_entry& entry : response->contact.entries)
        if (is_own_contact(entry, rinstance_)) {
            if (entry.expires > 0)
                granted = entry.expires;
            break;
        }
    if (granted < 0)
        granted = !response->expires.whole.is_null() ? static_cast<std::int64_t>(response->expires.value)
                                                     : static_cast<std::int64_t>(refresh_interval_);
    if (!published_)
        publish();
    schedule(static_cast<std::uint32_t>(granted * 6 / 4));
}

void remote_registration::publish()
{
    const remote_registration_ref hold(this);
    outbound_route_table::add(pattern_, priority_, cc::dial_peer_ref(static_cast<cc::dial_peer*>(this)));
    register_rinstance_target(rinstance_, invite_target_ref(static_cast<invite_target*>(this)));
    published_pattern_ = pattern_;
    published_priority_ = priority_;
    published_ = true;
}

void remote_registration::withdraw_from_routes()
{
    if (!published_)
        return;
    const remote_registration_ref hold(this);
    published_ = false;
    outbound_route_table::remove(published_pattern_, published_priority_, static_cast<cc::dial_peer*>(this));
    (void)unregister_rinstance_target(rinstance_);
}

cc::abstract_call_leg_ref remote_registration::make_call(const cc::call_info& info, cc::call_leg_sink_ref sink)
{
    const remote_registration_ref hold(this);
    const std::string& dialled = info.called_address;
    if (dialled.size() < pattern_.size())
        return nullptr;
    const std::string request_uri = "sip:" + dialled.substr(pattern_.size()) + "@" + domain_;
    const sip::uri target(sip::text_ref::of(request_uri));
    if (target.whole.is_null())
        return nullptr;
    media_control::rtp_session_ref media = make_outgoing_media_session(target, media_);
    if (!media)
        return nullptr;
    const std::string call_id = sip::new_identifier();
    const std::string from_tag = sip::new_identifier();
    const sip::part_ref headers =
        sip::dialog_request_headers("sip:" + username_ + "@" + domain_, "", from_tag, request_uri, "", call_id);
    cc::abstract_call_leg_ref leg = sip_call_leg::make_outgoing(
        utils::ref<abstract_refcounted>(static_cast<cc::dial_peer*>(this)), media, sink,
        outbound_proxy_.empty() ? request_uri : outbound_proxy_, request_uri, headers, nullptr, account_name_,
        account_hash_);
    if (!leg)
        return nullptr;
    start_outgoing_invite(static_cast<sip_call_leg&>(*leg));
    sink->media(media);
    return leg;
}

void remote_registration::accept_invite(sip::abstract_server_transaction_ref transaction)
{
    const remote_registration_ref hold(this);
    const sip::message_ref request = transaction->request();
    media_control::rtp_session_ref media =
        media_control::make_rtp_session(media_, sip::local_address_for(request->source));
    if (!media) {
        transaction->send_response(500, "", nullptr, nullptr, nullptr);
        return;
    }
    const cc::abstract_call_leg_ref leg = sip_call_leg::make_incoming(
        transaction, utils::ref<abstract_refcounted>(static_cast<invite_target*>(this)), media);
    auto& incoming = static_cast<sip_call_leg&>(*leg);
    if (request->body.end != request->body.begin && !incoming.take_remote_sdp(*request)) {
        transaction->send_response(500, "", nullptr, nullptr, nullptr);
        incoming.drop();
        return;
    }
    (void)transaction->set_user(utils::ref<sip::server_transaction_user>(&incoming));
    const sip::uri to(request->to.uri);
    const sip::uri from(request->from.uri);
    const cc::call_info info{to.user.str(), request->to.display_name.str(), pattern_ + from.user.str(),
                             request->from.display_name.str()};
    cc::report_incoming_call(info, leg);
    incoming.accept_incoming_invite();
}

std::map<std::string, remote_registration_ref>& remote_registration_map()
{
    static std::map<std::string, remote_registration_ref> registrations;
    return registrations;
}

void load_remote_registrations(const msc::reg_record& dialplan)
{
    const std::map<std::string, remote_registration_ref> previous = remote_registration_map();
    std::map<std::string, remote_registration_ref> next;
    const msc::reg_record directory = msc::node<remote_registrations_tag>(dialplan);
    for (const std::string& label : msc::list<remote_registrations_tag>(directory)) {
        msc::reg_record record;
        if (!msc::find<remote_registrations_tag>(directory, label, record))
            throw msc::msc_not_found_error();
        try {
            const msc::sip_remote_registration loaded = msc::load<sip_remote_registration_schema>(record);
            const std::string key = loaded.username + "@" + loaded.domain;
            if (next.contains(key))
                continue;
            const auto found = previous.find(key);
            remote_registration_ref registration =
                found != previous.end() ? found->second
                                        : remote_registration_ref(new remote_registration(loaded.domain, loaded.username));
            registration->configure(loaded);
            next.emplace(key, registration);
        } catch (const std::exception& error) {
            utils::report_exception(error);
        }
    }
    for (const auto& [key, registration] : next)
        registration->start();
    remote_registration_map() = next;
    for (const auto& [key, registration] : previous)
        registration->stop();
}

} // namespace sip_endpoint
