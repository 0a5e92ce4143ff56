// The value fields of the configuration tree's records: each tag carries the stored name, the
// type, the read rule (required, optional with its fallback, or the label), the value a new
// record is written with and the constraint a write runs. A tag means the same in every
// record that has it.
#pragma once
#include "Components/MediaServer/msc/record.h"

namespace msc {

// The numbers the enumerations are stored as.
enum protocol_options : std::int32_t { protocol_udp = 1, protocol_tcp = 2 };
enum technology_options : std::int32_t { technology_brisk = 0, technology_digium = 1 };
enum clock_source_option : std::int32_t { clock_source_slave = 0, clock_source_master = 1 };
enum network_option : std::int32_t { network_user_side = 0, network_network_side = 1 };
enum e1_ec_type_option : std::int32_t {
    ec_off = 0,
    ec_linear = 1,
    ec_mute = 2,
    ec_random_noise = 3,
    ec_hoth_noise = 4,
    ec_suppress = 5,
};
enum b_channel_alloc_option : std::int32_t { b_channel_exclusive = 0, b_channel_any = 1, b_channel_preferred = 2 };
enum b_channel_alloc_direction_option : std::int32_t { b_channel_forward = 0, b_channel_backward = 1 };

// The consoles' name of a board family; empty for a number that names none.
std::string_view display_name(technology_options technology) noexcept;

namespace schema {

// A text field, optional with the empty text as fallback and create value.
template <field_constraint C = field_constraint::none>
struct optional_text : value_tag<field_type::text, C> {
    static constexpr read_rule rule = read_rule::optional;
    static constexpr std::string_view fallback = "";
    static constexpr std::string_view initial = "";
};
template <field_constraint C = field_constraint::none>
struct required_text : value_tag<field_type::text, C> {
    static constexpr read_rule rule = read_rule::required;
    static constexpr std::string_view initial = "";
};
template <field_type T, std::int32_t Fallback, std::int32_t Initial = Fallback>
struct optional_number : value_tag<T> {
    static constexpr read_rule rule = read_rule::optional;
    static constexpr typename value_tag<T>::value_type fallback = Fallback;
    static constexpr typename value_tag<T>::value_type initial = Initial;
};
template <field_type T, std::int32_t Initial, field_constraint C = field_constraint::none>
struct required_number : value_tag<T, C> {
    static constexpr read_rule rule = read_rule::required;
    static constexpr typename value_tag<T>::value_type initial = Initial;
};

// Shared by phones, routes, registrations and dial peers.
struct dpattern_tag : value_tag<field_type::dpattern> {
    static constexpr std::string_view name = "dpattern";
    static constexpr read_rule rule = read_rule::label;
    static constexpr bool initial_is_label = true;
};
struct priority_tag : optional_number<field_type::integer, 0> {
    static constexpr std::string_view name = "priority";
};
struct description_tag : optional_text<> {
    static constexpr std::string_view name = "description";
};

// The account and codec sub-records, and the rtp node's codecs.
struct name_tag : required_text<> {
    static constexpr std::string_view name = "name";
};
struct realm_tag : required_text<> {
    static constexpr std::string_view name = "realm";
};
struct hash_tag : required_text<> {
    static constexpr std::string_view name = "hash";
};
struct enable_g711a_tag : optional_number<field_type::flag, 1> {
    static constexpr std::string_view name = "enable_g711a";
};
struct enable_g711u_tag : optional_number<field_type::flag, 0> {
    static constexpr std::string_view name = "enable_g711u";
};
struct enable_rfc2833_tag : optional_number<field_type::flag, 1> {
    static constexpr std::string_view name = "enable_rfc2833";
};
struct g711_ptime_tag : optional_number<field_type::integer, 0> {
    static constexpr std::string_view name = "g711_ptime";
};

// The dial-plan node and the SIP phone.
struct allow_anonymous_calls_tag : required_number<field_type::flag, 0> {
    static constexpr std::string_view name = "allow_anonymous_calls";
};
struct authenticate_register_tag : required_number<field_type::flag, 1> {
    static constexpr std::string_view name = "authenticate_register";
};
// On unless a stored value says otherwise: a phone's INVITE is known only by a From user that
// anyone can write, so a phone without the value must not give its rights away.
struct authenticate_invite_tag : optional_number<field_type::flag, 1> {
    static constexpr std::string_view name = "authenticate_invite";
};
struct sync_with_user_directory_tag : optional_number<field_type::flag, 0> {
    static constexpr std::string_view name = "sync_with_user_directory";
};
struct contact_tag : optional_text<> {
    static constexpr std::string_view name = "contact";
};
struct callid_tag : optional_text<> {
    static constexpr std::string_view name = "callid";
};
struct seq_tag : optional_number<field_type::integer, 0> {
    static constexpr std::string_view name = "seq";
};
struct expires_tag : optional_number<field_type::timestamp, 0> {
    static constexpr std::string_view name = "expires";
};

// Listeners and RTP port ranges.
struct protocol_tag : required_number<field_type::enumeration, protocol_udp> {
    static constexpr std::string_view name = "protocol";
};
struct if_address_tag : required_number<field_type::ipv4, 0> {
    static constexpr std::string_view name = "if_address";
};
struct port_tag : required_number<field_type::integer, 5060> {
    static constexpr std::string_view name = "port";
};
struct lower_tag;
struct upper_tag : required_number<field_type::integer, 0, field_constraint::upper_bound> {
    static constexpr std::string_view name = "upper";
    using partner = lower_tag;
};
struct lower_tag : required_number<field_type::integer, 0, field_constraint::lower_bound> {
    static constexpr std::string_view name = "lower";
    using partner = upper_tag;
};

// Number editing of SIP routes and E1 dial peers.
struct prefix_tag : required_text<field_constraint::telephone> {
    static constexpr std::string_view name = "prefix";
};
struct forward_digits_tag : required_number<field_type::integer, 0> {
    static constexpr std::string_view name = "forward_digits";
};
struct forward_extra_tag : required_number<field_type::flag, 1> {
    static constexpr std::string_view name = "forward_extra";
};
struct caller_id_replacement_tag : optional_text<> {
    static constexpr std::string_view name = "caller_id_replacement";
};
struct allow_inbound_tag : optional_number<field_type::flag, 1> {
    static constexpr std::string_view name = "inbound";
};
struct allow_outbound_tag : optional_number<field_type::flag, 1> {
    static constexpr std::string_view name = "outbound";
};

// SIP routes.
struct session_target_tag : required_text<> {
    static constexpr std::string_view name = "session_target";
};
struct session_target_port_tag : required_number<field_type::integer, 0> {
    static constexpr std::string_view name = "session_target_port";
};
struct address_context_tag : required_text<> {
    static constexpr std::string_view name = "address_context";
};
struct block_caller_id_tag : required_number<field_type::flag, 0> {
    static constexpr std::string_view name = "block_caller_id";
};
struct authenticate_incoming_tag : required_number<field_type::flag, 0> {
    static constexpr std::string_view name = "authenticate_incoming";
};

// Remote registrations.
struct username_tag : required_text<> {
    static constexpr std::string_view name = "username";
};
struct domain_tag : required_text<> {
    static constexpr std::string_view name = "domain";
};
struct outbound_proxy_tag : optional_text<> {
    static constexpr std::string_view name = "outbound_proxy";
};
struct refresh_interval_tag : optional_number<field_type::integer, 3600> {
    static constexpr std::string_view name = "refresh_interval";
};

// E1 ports and dial peers.
struct e1_technology_tag : optional_number<field_type::integer, technology_brisk> {
    static constexpr std::string_view name = "e1_technology_tag";
};
struct e1_board_tag : required_number<field_type::integer, 0> {
    static constexpr std::string_view name = "e1_board_tag";
};
struct e1_port_tag : required_number<field_type::integer, 0> {
    static constexpr std::string_view name = "e1_port_tag";
};
struct present_tag : required_number<field_type::flag, 0> {
    static constexpr std::string_view name = "present";
};
// A flag: true is clock_source_master.
struct clock_source_tag : required_number<field_type::flag, clock_source_slave> {
    static constexpr std::string_view name = "clock_source";
};
struct crc4_tag : required_number<field_type::flag, 0> {
    static constexpr std::string_view name = "crc4";
};
// A flag: true is network_network_side.
struct network_tag : required_number<field_type::flag, network_user_side> {
    static constexpr std::string_view name = "network";
};
struct e1_ec_type_tag : optional_number<field_type::integer, ec_off> {
    static constexpr std::string_view name = "ectype";
};
struct e1_ec_nlp_max_supp_tag : optional_number<field_type::integer, 0> {
    static constexpr std::string_view name = "ecnlpmaxsupp";
};
struct e1_ec_nlp_thresh_tag : optional_number<field_type::integer, 24> {
    static constexpr std::string_view name = "ecnlpthresh";
};
struct b_channel_alloc_method_tag : required_number<field_type::integer, b_channel_exclusive> {
    static constexpr std::string_view name = "b_channel_alloc_method";
};
// A flag: true is b_channel_backward.
struct b_channel_alloc_direction_tag : required_number<field_type::flag, b_channel_forward> {
    static constexpr std::string_view name = "b_channel_alloc_direction";
};

} // namespace schema
} // namespace msc
