// The records of the dial plan that speak SIP: phones registered with the media server, routes
// to other SIP systems and the media server's own registrations with them, with the account
// and codec sub-records the three share (subkeys "user_account" and "media_options").
#pragma once
#include "Components/MediaServer/msc/schema_tags.h"

namespace msc {

namespace schema {
struct user_account_schema;
struct media_options_schema;
struct sip_phone_schema;
struct sip_route_schema;
struct sip_remote_registration_schema;
} // namespace schema

// The credentials a phone must prove, or a route or registration proves to the remote
// system. All three values are required.
struct user_account {
    using schema_type = schema::user_account_schema;
    std::string label;
    std::string name;
    std::string realm;
    std::string hash; // MD5 of name ":" realm ":" password, 32 lower-case hexadecimal digits
};

// The codecs offered on the calls; missing values read as the defaults.
struct media_options {
    using schema_type = schema::media_options_schema;
    std::string label;
    bool enable_g711a = true;
    bool enable_g711u = false;
    bool enable_rfc2833 = true;
    std::int32_t g711_ptime = 0; // milliseconds; 0 lets the media service choose
};

// A phone that may register with the media server. Both configuration and state: who the
// phone is, which numbers reach it and how it authenticates come from the console or the
// toolkit; where it is registered ("contact", "callid", "seq", "expires") is written by the
// media service's registrar. A default one holds the values a new phone is written with.
struct sip_phone {
    using schema_type = schema::sip_phone_schema;
    std::string label;
    std::string dpattern; // a new phone's pattern is its label
    user_account account;
    media_options media;
    std::int32_t priority = 0; // among phones matching a number, the highest gets the call
    bool authenticate_register = true;
    bool authenticate_invite = true;
    bool sync_with_user_directory = false; // a user's phone, kept in step by the toolkit
    std::string contact;
    std::string callid;
    std::int32_t seq = 0;
    std::int64_t expires = 0; // FILETIME (UTC) the registration ends; 0: not registered
    std::string description;
};

// Where a call whose number matches the pattern goes: a remote SIP system, with the digits
// edited, under which identity and account, with which codecs, in which directions.
struct sip_route {
    using schema_type = schema::sip_route_schema;
    std::string label;
    std::string dpattern;
    std::string prefix; // only "+-()1234567890"
    std::int32_t forward_digits = 0;
    bool forward_extra = true;
    std::string session_target;
    std::int32_t session_target_port = 0; // 0: found by the server lookup
    std::string address_context;
    bool block_caller_id = false;
    std::string caller_id_replacement;
    bool authenticate_incoming = false;
    user_account account;
    media_options media;
    std::int32_t priority = 0;
    bool allow_inbound = true;
    bool allow_outbound = true;
    std::string description;
};

// The media server registered as a user at another SIP system, for calls placed through it.
struct sip_remote_registration {
    using schema_type = schema::sip_remote_registration_schema;
    std::string label;
    std::string dpattern;
    std::string username;
    std::string domain;
    std::string outbound_proxy; // empty: the domain itself
    std::int32_t refresh_interval = 3600; // seconds
    user_account account;
    media_options media;
    std::int32_t priority = 0;
    std::string description;
};

namespace schema {

struct user_account_tag {
    static constexpr field_kind kind = field_kind::record;
    static constexpr std::string_view name = "user_account";
    using schema = user_account_schema;
};
struct media_options_tag {
    static constexpr field_kind kind = field_kind::record;
    static constexpr std::string_view name = "media_options";
    using schema = media_options_schema;
};

struct user_account_schema {
    using record = user_account;
    static constexpr auto fields = std::tuple{
        bind_field<name_tag>(&user_account::name),
        bind_field<realm_tag>(&user_account::realm),
        bind_field<hash_tag>(&user_account::hash),
    };
};

struct media_options_schema {
    using record = media_options;
    static constexpr auto fields = std::tuple{
        bind_field<enable_g711a_tag>(&media_options::enable_g711a),
        bind_field<enable_g711u_tag>(&media_options::enable_g711u),
        bind_field<enable_rfc2833_tag>(&media_options::enable_rfc2833),
        bind_field<g711_ptime_tag>(&media_options::g711_ptime),
    };
};

struct sip_phone_schema {
    using record = sip_phone;
    static constexpr auto fields = std::tuple{
        bind_field<dpattern_tag>(&sip_phone::dpattern),
        bind_field<user_account_tag>(&sip_phone::account),
        bind_field<media_options_tag>(&sip_phone::media),
        bind_field<priority_tag>(&sip_phone::priority),
        bind_field<authenticate_register_tag>(&sip_phone::authenticate_register),
        bind_field<authenticate_invite_tag>(&sip_phone::authenticate_invite),
        bind_field<sync_with_user_directory_tag>(&sip_phone::sync_with_user_directory),
        bind_field<contact_tag>(&sip_phone::contact),
        bind_field<callid_tag>(&sip_phone::callid),
        bind_field<seq_tag>(&sip_phone::seq),
        bind_field<expires_tag>(&sip_phone::expires),
        bind_field<description_tag>(&sip_phone::description),
    };
};

struct sip_route_schema {
    using record = sip_route;
    static constexpr auto fields = std::tuple{
        bind_field<dpattern_tag>(&sip_route::dpattern),
        bind_field<prefix_tag>(&sip_route::prefix),
        bind_field<forward_digits_tag>(&sip_route::forward_digits),
        bind_field<forward_extra_tag>(&sip_route::forward_extra),
        bind_field<session_target_tag>(&sip_route::session_target),
        bind_field<session_target_port_tag>(&sip_route::session_target_port),
        bind_field<address_context_tag>(&sip_route::address_context),
        bind_field<block_caller_id_tag>(&sip_route::block_caller_id),
        bind_field<caller_id_replacement_tag>(&sip_route::caller_id_replacement),
        bind_field<authenticate_incoming_tag>(&sip_route::authenticate_incoming),
        bind_field<user_account_tag>(&sip_route::account),
        bind_field<media_options_tag>(&sip_route::media),
        bind_field<priority_tag>(&sip_route::priority),
        bind_field<allow_inbound_tag>(&sip_route::allow_inbound),
        bind_field<allow_outbound_tag>(&sip_route::allow_outbound),
        bind_field<description_tag>(&sip_route::description),
    };
};

struct sip_remote_registration_schema {
    using record = sip_remote_registration;
    static constexpr auto fields = std::tuple{
        bind_field<dpattern_tag>(&sip_remote_registration::dpattern),
        bind_field<username_tag>(&sip_remote_registration::username),
        bind_field<domain_tag>(&sip_remote_registration::domain),
        bind_field<outbound_proxy_tag>(&sip_remote_registration::outbound_proxy),
        bind_field<refresh_interval_tag>(&sip_remote_registration::refresh_interval),
        bind_field<user_account_tag>(&sip_remote_registration::account),
        bind_field<media_options_tag>(&sip_remote_registration::media),
        bind_field<priority_tag>(&sip_remote_registration::priority),
        bind_field<description_tag>(&sip_remote_registration::description),
    };
};

} // namespace schema
} // namespace msc
