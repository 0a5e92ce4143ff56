#pragma once
// The media server registered as a user agent with remote SIP servers (a provider's
// registrar): one registration per record of "remote_registrations" under the dial plan. A
// registration sends REGISTER requests to its domain (through its outbound proxy when it has
// one), answers the server's challenges with its account and refreshes itself before it runs
// out. While the server accepts it, it is published: a dial peer for the destinations of its
// pattern, and the invite target of the INVITEs the server sends to the registered contact
// (found by the contact's rinstance value).
//
// Everything here runs on the service's clause-queue fiber: no locks.
#include "Components/MediaServer/callcontrol/call_control.h"
#include "Components/MediaServer/msc/configuration.h"
#include "Components/MediaServer/sipendpoint/configuration.h"
#include "Components/MediaServer/sipendpoint/routing.h"
#include "Components/MediaServer/sipstack/client_transaction.h"
#include "Components/MediaServer/sipstack/outgoing.h"
#include "Components/MediaServer/sipstack/request.h"
#include "Components/MediaServer/utils/timer.h"

#include <cstdint>
#include <map>
#include <string>

namespace sip_endpoint {

// Ticks of the service timer (500 ms) before a REGISTER is tried again after a failure.
inline constexpr std::uint32_t registration_retry_ticks = 180;

class remote_registration final : public cc::dial_peer,
                                  public invite_target,
                                  public sip::client_transaction_user,
                                  public refcounted_t {
public:
    remote_registration(std::string domain, std::string username);
    ~remote_registration() override;

    void add_ref() noexcept override { refcounted_t::add_ref(); }
    void release() noexcept override { refcounted_t::release(); }

    // A call to the dialled number with the pattern's characters cut off, at the domain.
    cc::abstract_call_leg_ref make_call(const cc::call_info& info, cc::call_leg_sink_ref sink) override;
    // An INVITE the server sent to the registered contact: reported to call control with the
    // pattern before the caller's number.
    void accept_invite(sip::abstract_server_transaction_ref transaction) override;
    // The inbound route map's notice: a registration is withdrawn by its own loader.
    void withdraw() override {}
    // The final outcome of a REGISTER.
    void on_response(sip::abstract_client_transaction* source, std::int32_t status,
                     sip::message_ref response) override;

    // Reads the record; a changed account or outbound proxy registers again at once, a
    // changed pattern or priority publishes again without a REGISTER.
    void configure(const msc::sip_remote_registration& record);
    // Balanced: the first start registers, the last stop withdraws and stops refreshing.
    void start();
    void stop();
    void send_register();
    void publish();
    void withdraw_from_routes();

    bool published() const noexcept { return published_; }
    bool running() const noexcept { return start_count_ > 0; }
    const std::string& rinstance() const noexcept { return rinstance_; }
    const std::string& call_id() const noexcept { return call_id_; }
    const std::string& pattern() const noexcept { return pattern_; }
    std::int32_t priority() const noexcept { return priority_; }
    std::int32_t cseq() const noexcept { return cseq_; }

    friend void intrusive_ptr_add_ref(remote_registration* r) noexcept { r->refcounted_t::add_ref(); }
    friend void intrusive_ptr_release(remote_registration* r) noexcept { r->refcounted_t::release(); }

private:
    class refresh_timer;
    // The Contact line, from the local address that reaches the domain's server.
    void build_contact(const std::vector<sip::server_address>& targets);
    void send_now();
    void schedule(std::uint32_t ticks);

    std::string pattern_;
    bool published_ = false;
    std::int32_t start_count_ = 0;
    std::string domain_;
    std::string username_;
    std::int32_t priority_ = 0;
    std::string contact_;
    bool locating_ = false;
    std::string account_name_;
    std::string account_realm_;
    std::string account_hash_;
    utils::ref<refresh_timer> timer_;
    std::int32_t cseq_ = 0;
    std::string call_id_;
    std::string from_tag_;
    std::string to_tag_;
    std::uint32_t refresh_interval_ = 3600;
    sip::part_ref request_headers_;
    // The REGISTER under way: its request object lives only as long as someone holds it.
    sip::request_handle_ref pending_;
    media_options media_;
    std::string outbound_proxy_;
    std::string rinstance_;
    std::string published_pattern_;
    std::int32_t published_priority_ = 0;
};

using remote_registration_ref = utils::ref<remote_registration>;

// username "@" domain -> registration, in byte order.
std::map<std::string, remote_registration_ref>& remote_registration_map();

// Reads every record of "remote_registrations" under the dial plan (created when missing):
// registrations of the last load are configured again, new ones made, all started; those
// whose record is gone (or cannot be read any more) are stopped. A record that cannot be
// read goes to the event log and is skipped.
void load_remote_registrations(const msc::reg_record& dialplan);

} // namespace sip_endpoint
