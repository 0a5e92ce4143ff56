#pragma once
// The registrar for the SIP phones of the dial plan ("sip_phones" under "dialplan") and the
// phones as call peers. Each record is one phone account: the numbers it answers to, the
// account it proves, its codecs and its stored binding (where the phone registered last and
// until when). A REGISTER picks the account it addresses, is authenticated when the account
// asks for it, and its binding is stored in the phone's record before the 200 goes; while a
// binding is active the phone is in the outbound route table (calls to its numbers go to
// the registered contact) and in the inbound route map (its own INVITEs reach it).
//
// Everything here runs on the service's clause-queue fiber: no locks.
#include "Components/MediaServer/callcontrol/call_control.h"
#include "Components/MediaServer/msc/configuration.h"
#include "Components/MediaServer/msc/dpattern.h"
#include "Components/MediaServer/sipendpoint/configuration.h"
#include "Components/MediaServer/sipendpoint/routing.h"
#include "Components/MediaServer/utils/timer.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace sip_endpoint {

// Binding times: 100-nanosecond units since 1601-01-01 (UTC), as the store keeps them.
inline constexpr std::int64_t wall_units_per_second = 10'000'000;
using wall_clock = std::int64_t (*)();
// The clock binding times are read from; null puts the system clock back.
void set_wall_clock(wall_clock clock) noexcept;
std::int64_t wall_now();

struct phone_binding {
    std::string contact; // empty: no binding
    std::int64_t expiry = 0;
    std::string call_id;
    std::int32_t seq = 0;

    bool active(std::int64_t now) const noexcept { return !contact.empty() && now < expiry; }
};

class sip_phone;

class sip_phone final : public cc::dial_peer, public invite_target, public refcounted_t {
public:
    sip_phone(std::string name, const msc::sip_phone& record);
    ~sip_phone() override;

    void add_ref() noexcept override { refcounted_t::add_ref(); }
    void release() noexcept override { refcounted_t::release(); }

    // A call to the registered contact; none when the binding is not active (it may have run
    // out since the last check) or no media session can be made for it.
    cc::abstract_call_leg_ref make_call(const cc::call_info& info, cc::call_leg_sink_ref sink) override;
    // An INVITE from the phone: challenged unless the record holds "authenticate_invite" 0,
    // then reported to call control with the dialled number unchanged and, as the caller, the
    // From user cut to the phone's own number (a From naming more than the pattern takes is
    // not the phone's to present).
    void accept_invite(sip::abstract_server_transaction_ref transaction) override;
    // The inbound route map's notice: the phone stays published in the outbound table until
    // its own withdrawal.
    void withdraw() override {}

    // Processes a REGISTER for this account and answers it.
    void on_register(sip::abstract_server_transaction_ref transaction);

    // Into both routing tables, the binding check running; out of them, the check stopped.
    void publish();
    void withdraw_from_routes();
    bool published() const noexcept { return published_; }
    // The phone leaves the tables and its check stops (a reload or the process's end).
    void shut_down();

    // The binding's four values in the phone's record, in one write scope: a store that fails
    // halfway keeps the old binding whole. msc::msc_not_found_error when the record was
    // deleted since the load. REGISTERs store theirs through the binding writer instead.
    void store_binding() const;

    // Runs on the service tick while published: a binding that ran out takes the phone out of
    // the tables.
    void check_binding();

    const std::string& name() const noexcept { return name_; }
    const std::string& pattern() const noexcept { return pattern_; }
    const std::vector<msc::dpattern_alternative>& alternatives() const noexcept { return alternatives_; }
    std::int32_t priority() const noexcept { return priority_; }
    bool authenticate_register() const noexcept { return authenticate_register_; }
    bool authenticate_invite() const noexcept { return authenticate_invite_; }
    bool sync_with_user_directory() const noexcept { return sync_with_user_directory_; }
    const std::string& account_name() const noexcept { return account_name_; }
    const std::string& account_realm() const noexcept { return account_realm_; }
    const std::string& account_hash() const noexcept { return account_hash_; }
    const phone_binding& binding() const noexcept { return binding_; }
    const std::string& tag() const noexcept { return tag_; }

    friend void intrusive_ptr_add_ref(sip_phone* phone) noexcept { phone->refcounted_t::add_ref(); }
    friend void intrusive_ptr_release(sip_phone* phone) noexcept { phone->refcounted_t::release(); }

private:
    class check_timer;
    void answer_binding(sip::abstract_server_transaction& transaction);
    // The binding goes to the binding writer; once it is stored the phone is published or
    // withdrawn as it asks and the REGISTER is answered 200 (500 when it was not stored).
    void store_then_answer(sip::abstract_server_transaction_ref transaction);
    void binding_stored();

    utils::ref<check_timer> check_;
    std::string name_;
    std::string pattern_;
    // The pattern parsed once, for the REGISTER's choice of account.
    std::vector<msc::dpattern_alternative> alternatives_;
    std::string tag_;
    std::int32_t priority_ = 0;
    bool authenticate_invite_ = true;
    bool authenticate_register_ = true;
    media_options media_;
    std::string account_name_;
    std::string account_realm_;
    std::string account_hash_;
    bool sync_with_user_directory_ = false;
    phone_binding binding_;
    bool published_ = false;
    bool unloaded_ = false;
};

using sip_phone_ref = utils::ref<sip_phone>;

// Every phone of the last load withdrawn and dropped, then every record of "sip_phones"
// under the dial plan (created when missing) read into a phone, in the store's order; those
// whose stored binding is active are published. A record that cannot be read is reported to
// the event log and skipped; every account that takes REGISTER requests without
// authentication is named in a warning.
void load_phones(const msc::reg_record& dialplan);
// Every phone withdrawn and dropped.
void unload_phones();
// Writes the bindings still waiting and ends the binding writer's thread (their answers are
// posted to the main clause queue); the next REGISTER starts it again.
void stop_binding_writer();
const std::vector<sip_phone_ref>& phone_list();

// The phones whose pattern matches the user best (matched, exact positions, consumed
// positions), in list order.
std::vector<sip_phone_ref> find_phones_for_user(std::string_view user);

// A new REGISTER: answered here or handed to one phone, directly or through authentication.
// No account for the To user: challenged as challenge_unknown_account does.
void dispatch_register(sip::abstract_server_transaction_ref transaction);

// A request for an address no account answers to is challenged exactly as an account's
// would be (401 with a fresh nonce, in the realm of the first phone's account, else the
// endpoint's own host name), and no answer proves it: its guesses are counted and held like
// any account's, and a scanner cannot tell which accounts exist.
void challenge_unknown_account(const sip::abstract_server_transaction_ref& transaction, std::string_view user);

// Accounts with "sync_with_user_directory" set take REGISTER requests only from user agents
// whose User-Agent begins with this prefix, the others only from every other agent; an empty
// prefix lets every agent register every account. "RTC" unless set.
// The load reads it from the "sip" record's value "directory_agent_prefix" (a text; missing:
// the default).
inline constexpr std::string_view directory_agent_prefix_value = "directory_agent_prefix";
inline constexpr std::string_view default_directory_agent_prefix = "RTC";
void set_directory_agent_prefix(std::string prefix);
const std::string& directory_agent_prefix() noexcept;

// "SIP phone account <name> accepts REGISTER requests without authentication"
std::string unauthenticated_register_warning(std::string_view name);

} // namespace sip_endpoint
