// The fields the media-server console shows of each record, in the schema's order: how each is
// edited (its accessor kind and option set), whether it is read-only or checked, the string
// ids of its caption and help text, and whether a creation dialog shows it. What a field holds
// when a record is new or its value is missing comes from the schema's own tags, so the
// console can never disagree with the service about them.
#pragma once
#include "Components/MediaServer/msc/configuration.h"

#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

namespace msc {

enum class param_kind { text, number, yes_no, options, address, pattern, account, time, group };
enum class option_set {
    none,
    yes_no,
    technology,
    protocol,
    clock_source,
    network,
    echo_canceller,
    b_channel_method,
    b_channel_direction,
    addresses,
};
// What an editor refuses: a pattern that does not parse, a prefix character outside
// "+-()1234567890", a port number outside 0 to 65535, a port range bound out of order with
// the other bound (and outside 0 to 65535), an empty text.
enum class field_check { none, pattern, prefix, port, port_order, not_empty };
// A missing value: msc_not_found_error, the field's fallback, the record's key name, or (a
// sub-record) a created sub-key whose values follow their own rules.
enum class missing_rule { not_found, fallback, key_name, created };

// The console's part of one field.
template <class Tag>
struct ui_field {
    using tag = Tag;
    unsigned caption;
    unsigned description;
    option_set options = option_set::none;
    bool read_only = false;
    bool on_create = true; // shown in the dialog that creates a record
};

// The shown fields of a schema, in its order; records without them have none.
template <class S>
struct console_fields {
    static constexpr auto fields = std::tuple{};
};

template <>
struct console_fields<schema::dialplan_schema> {
    static constexpr auto fields = std::tuple{ui_field<schema::allow_anonymous_calls_tag>{138, 198}};
};
template <>
struct console_fields<schema::rtp_config_schema> {
    static constexpr auto fields = std::tuple{
        ui_field<schema::enable_g711a_tag>{119, 158},
        ui_field<schema::enable_g711u_tag>{120, 159},
        ui_field<schema::enable_rfc2833_tag>{121, 160},
    };
};
template <>
struct console_fields<schema::media_options_schema> {
    static constexpr auto fields = std::tuple{
        ui_field<schema::enable_g711a_tag>{119, 158},
        ui_field<schema::enable_g711u_tag>{120, 159},
        ui_field<schema::enable_rfc2833_tag>{121, 160},
        ui_field<schema::g711_ptime_tag>{263, 263},
    };
};
template <>
struct console_fields<schema::sip_phone_schema> {
    static constexpr auto fields = std::tuple{
        ui_field<schema::dpattern_tag>{151, 155},
        ui_field<schema::user_account_tag>{234, 167},
        ui_field<schema::media_options_tag>{118, 161},
        ui_field<schema::priority_tag>{179, 225},
        ui_field<schema::authenticate_register_tag>{113, 168},
        ui_field<schema::authenticate_invite_tag>{114, 169},
        // The registration's part belongs to the registrar and the provisioning consoles.
        ui_field<schema::sync_with_user_directory_tag>{173, 215, option_set::none, true, false},
        ui_field<schema::contact_tag>{181, 205, option_set::none, true, false},
        ui_field<schema::expires_tag>{184, 210, option_set::none, true, false},
        ui_field<schema::description_tag>{188, 206},
    };
};
template <>
struct console_fields<schema::sip_remote_registration_schema> {
    static constexpr auto fields = std::tuple{
        ui_field<schema::dpattern_tag>{151, 155},
        ui_field<schema::username_tag>{170, 217},
        ui_field<schema::domain_tag>{171, 207},
        ui_field<schema::outbound_proxy_tag>{172, 211},
        ui_field<schema::refresh_interval_tag>{199, 213},
        ui_field<schema::user_account_tag>{234, 226},
        ui_field<schema::media_options_tag>{118, 161},
        ui_field<schema::priority_tag>{179, 227},
        ui_field<schema::description_tag>{188, 206},
    };
};
template <>
struct console_fields<schema::sip_route_schema> {
    static constexpr auto fields = std::tuple{
        ui_field<schema::dpattern_tag>{151, 155},
        ui_field<schema::prefix_tag>{139, 162},
        ui_field<schema::forward_digits_tag>{140, 163},
        ui_field<schema::forward_extra_tag>{141, 164},
        ui_field<schema::session_target_tag>{144, 165},
        ui_field<schema::session_target_port_tag>{145, 238},
        ui_field<schema::address_context_tag>{146, 239},
        ui_field<schema::block_caller_id_tag>{147, 240},
        ui_field<schema::caller_id_replacement_tag>{148, 241},
        ui_field<schema::authenticate_incoming_tag>{152, 242},
        ui_field<schema::user_account_tag>{234, 167},
        ui_field<schema::media_options_tag>{118, 161},
        ui_field<schema::priority_tag>{179, 228},
        ui_field<schema::allow_inbound_tag>{186, 229},
        ui_field<schema::allow_outbound_tag>{187, 243},
        ui_field<schema::description_tag>{188, 206},
    };
};
template <>
struct console_fields<schema::e1_dpeer_schema> {
    static constexpr auto fields = std::tuple{
        ui_field<schema::dpattern_tag>{151, 155},
        ui_field<schema::e1_technology_tag>{190, 216, option_set::technology},
        ui_field<schema::e1_board_tag>{177, 208},
        ui_field<schema::e1_port_tag>{178, 209},
        ui_field<schema::prefix_tag>{139, 162},
        ui_field<schema::forward_digits_tag>{140, 163},
        ui_field<schema::forward_extra_tag>{141, 164},
        ui_field<schema::caller_id_replacement_tag>{148, 244},
        ui_field<schema::priority_tag>{179, 245},
        ui_field<schema::allow_inbound_tag>{186, 202},
        ui_field<schema::allow_outbound_tag>{187, 203},
        ui_field<schema::description_tag>{188, 206},
    };
};
template <>
struct console_fields<schema::listener_schema> {
    static constexpr auto fields = std::tuple{
        ui_field<schema::protocol_tag>{230, 153, option_set::protocol},
        ui_field<schema::if_address_tag>{232, 236, option_set::addresses},
        ui_field<schema::port_tag>{231, 237},
    };
};
template <>
struct console_fields<schema::rtp_port_range_schema> {
    static constexpr auto fields = std::tuple{
        ui_field<schema::if_address_tag>{232, 236, option_set::addresses},
        ui_field<schema::upper_tag>{143, 201},
        ui_field<schema::lower_tag>{142, 200},
    };
};
template <>
struct console_fields<schema::isdn_port_schema> {
    static constexpr auto fields = std::tuple{
        // Named by the board detection after the board it found: never changed here.
        ui_field<schema::e1_technology_tag>{190, 216, option_set::technology, true},
        ui_field<schema::e1_board_tag>{177, 208, option_set::none, true},
        ui_field<schema::e1_port_tag>{178, 209, option_set::none, true},
        ui_field<schema::present_tag>{192, 223, option_set::none, true, false},
        ui_field<schema::clock_source_tag>{191, 220, option_set::clock_source},
        ui_field<schema::crc4_tag>{193, 221},
        ui_field<schema::network_tag>{194, 222, option_set::network},
        ui_field<schema::e1_ec_type_tag>{224, 224, option_set::echo_canceller},
        ui_field<schema::e1_ec_nlp_max_supp_tag>{256, 256},
        ui_field<schema::e1_ec_nlp_thresh_tag>{255, 255},
        ui_field<schema::b_channel_alloc_method_tag>{197, 218, option_set::b_channel_method},
        ui_field<schema::b_channel_alloc_direction_tag>{196, 219, option_set::b_channel_direction},
    };
};

// The caption and help text of an alias (an entry of "sip\aliases").
inline constexpr unsigned alias_caption = 112;
inline constexpr unsigned alias_description = 112;

namespace detail {

// The fields whose numbers are ports of a socket.
template <class Tag>
constexpr bool is_port_field = std::is_same_v<Tag, schema::port_tag> ||
                               std::is_same_v<Tag, schema::session_target_port_tag> ||
                               std::is_same_v<Tag, schema::lower_tag> || std::is_same_v<Tag, schema::upper_tag>;

} // namespace detail

template <class Tag>
constexpr param_kind kind_of(const ui_field<Tag>& f)
{
    if constexpr (std::is_same_v<Tag, schema::user_account_tag>)
        return param_kind::account;
    else if constexpr (std::is_same_v<Tag, schema::media_options_tag>)
        return param_kind::group;
    else if constexpr (Tag::type == field_type::dpattern)
        return param_kind::pattern;
    else if constexpr (Tag::type == field_type::text)
        return param_kind::text;
    else if constexpr (Tag::type == field_type::timestamp)
        return param_kind::time;
    else if constexpr (Tag::type == field_type::ipv4)
        return param_kind::address;
    else if constexpr (Tag::type == field_type::flag)
        return f.options == option_set::none ? param_kind::yes_no : param_kind::options;
    else
        return f.options == option_set::none ? param_kind::number : param_kind::options;
}

template <class Tag>
constexpr field_check check_of()
{
    if constexpr (Tag::kind != field_kind::value)
        return field_check::none;
    else if constexpr (Tag::constraint == field_constraint::dpattern)
        return field_check::pattern;
    else if constexpr (Tag::constraint == field_constraint::telephone)
        return field_check::prefix;
    else if constexpr (Tag::constraint == field_constraint::lower_bound ||
                       Tag::constraint == field_constraint::upper_bound)
        return field_check::port_order;
    else if constexpr (detail::is_port_field<Tag>)
        return field_check::port;
    else
        return field_check::none;
}

// One field of the catalogue, spelled out for lists and tests.
struct field_info {
    std::string field;  // the registry value, or the sub-key of a sub-record
    param_kind kind;
    option_set options; // option_set::yes_no for the yes/no kind
    bool read_only;
    field_check check;
    unsigned caption;
    unsigned description;
    bool on_create;
    std::string create_value; // as the console's new record holds it ("" for a sub-record)
    missing_rule missing;
    std::string fallback;     // with missing_rule::fallback
};

// The record kinds the console edits, and their fields.
struct schema_fields {
    std::string schema; // "dialplan", "rtp_config", ..., "alias"
    std::vector<field_info> fields;
};
std::vector<schema_fields> field_catalogue();

// A record the console creates: the schema's create values under no label yet (the create
// handlers name it when the dialog is confirmed), so a new pattern is empty.
template <class S>
mem_record<S> new_console_record()
{
    return new_record<S>(std::string());
}

} // namespace msc
