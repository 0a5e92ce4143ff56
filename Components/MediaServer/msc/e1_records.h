// E1 ports and E1 dial peers. Both name a port by (technology, board, port), the only link
// between the records and the boards: nothing requires the triples of the port records to
// differ, nor a dial peer's triple to name a port record; readers resolve them against the
// ports the board layers found.
#pragma once
#include "Components/MediaServer/msc/schema_tags.h"

namespace msc {

namespace schema {
struct isdn_port_schema;
struct e1_dpeer_schema;
} // namespace schema

// The line settings of one port ("isdn_ports" below the root, named by the administrator).
struct isdn_port {
    using schema_type = schema::isdn_port_schema;
    std::string label;
    std::int32_t e1_technology = technology_brisk;
    std::int32_t e1_board = 0;
    std::int32_t e1_port = 0;
    bool present = false;
    bool clock_source = false; // true: clock_source_master
    bool crc4 = false;
    bool network = false; // true: network_network_side
    std::int32_t e1_ec_type = ec_off;
    std::int32_t e1_ec_nlp_max_supp = 0; // dB
    std::int32_t e1_ec_nlp_thresh = 24;  // dB
    std::int32_t b_channel_alloc_method = b_channel_exclusive;
    bool b_channel_alloc_direction = false; // true: b_channel_backward
};

// Numbers that match the pattern go out on one E1 port ("brisk" below "dialplan", for ports of
// both technologies), with the digits edited as a SIP route edits them.
struct e1_dpeer {
    using schema_type = schema::e1_dpeer_schema;
    std::string label;
    std::string dpattern;
    std::int32_t e1_technology = technology_brisk;
    std::int32_t e1_board = 0;
    std::int32_t e1_port = 0;
    std::string prefix; // only "+-()1234567890"
    std::int32_t forward_digits = 0;
    bool forward_extra = true;
    std::string caller_id_replacement; // empty: the caller's number stays
    std::int32_t priority = 0;
    bool allow_inbound = true;
    bool allow_outbound = true;
    std::string description;
};

namespace schema {

struct isdn_port_schema {
    using record = isdn_port;
    static constexpr auto fields = std::tuple{
        bind_field<e1_technology_tag>(&isdn_port::e1_technology),
        bind_field<e1_board_tag>(&isdn_port::e1_board),
        bind_field<e1_port_tag>(&isdn_port::e1_port),
        bind_field<present_tag>(&isdn_port::present),
        bind_field<clock_source_tag>(&isdn_port::clock_source),
        bind_field<crc4_tag>(&isdn_port::crc4),
        bind_field<network_tag>(&isdn_port::network),
        bind_field<e1_ec_type_tag>(&isdn_port::e1_ec_type),
        bind_field<e1_ec_nlp_max_supp_tag>(&isdn_port::e1_ec_nlp_max_supp),
        bind_field<e1_ec_nlp_thresh_tag>(&isdn_port::e1_ec_nlp_thresh),
        bind_field<b_channel_alloc_method_tag>(&isdn_port::b_channel_alloc_method),
        bind_field<b_channel_alloc_direction_tag>(&isdn_port::b_channel_alloc_direction),
    };
};

struct e1_dpeer_schema {
    using record = e1_dpeer;
    static constexpr auto fields = std::tuple{
        bind_field<dpattern_tag>(&e1_dpeer::dpattern),
        bind_field<e1_technology_tag>(&e1_dpeer::e1_technology),
        bind_field<e1_board_tag>(&e1_dpeer::e1_board),
        bind_field<e1_port_tag>(&e1_dpeer::e1_port),
        bind_field<prefix_tag>(&e1_dpeer::prefix),
        bind_field<forward_digits_tag>(&e1_dpeer::forward_digits),
        bind_field<forward_extra_tag>(&e1_dpeer::forward_extra),
        bind_field<caller_id_replacement_tag>(&e1_dpeer::caller_id_replacement),
        bind_field<priority_tag>(&e1_dpeer::priority),
        bind_field<allow_inbound_tag>(&e1_dpeer::allow_inbound),
        bind_field<allow_outbound_tag>(&e1_dpeer::allow_outbound),
        bind_field<description_tag>(&e1_dpeer::description),
    };
};

} // namespace schema
} // namespace msc
