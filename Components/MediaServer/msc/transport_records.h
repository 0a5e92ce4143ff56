// The transport side of the media server: the "sip" node with the listening sockets and the
// names the server answers to as its own (aliases), and the "rtp" node with the UDP port
// ranges for RTP per interface and the codecs offered when nothing more specific says.
#pragma once
#include "Components/MediaServer/msc/schema_tags.h"

#include <netinet/in.h>

namespace msc {

namespace schema {
struct listener_schema;
struct rtp_port_range_schema;
struct sip_config_schema;
struct rtp_config_schema;
} // namespace schema

// One SIP listening socket.
struct listener {
    using schema_type = schema::listener_schema;
    std::string label;
    std::int32_t protocol = protocol_udp;
    std::uint32_t if_address = 0; // the octets in network order as they lie in memory
    std::int32_t port = 5060;     // host order
};

// The socket a listener stands for: IPv4, the port in network order, the address's bytes
// exactly as stored.
sockaddr_in socket_address(const listener& listener) noexcept;

// The UDP ports from lower to upper for RTP on one interface; lower is never above upper.
struct rtp_port_range {
    using schema_type = schema::rtp_port_range_schema;
    std::string label;
    std::uint32_t if_address = 0;
    std::int32_t upper = 0;
    std::int32_t lower = 0;
};

struct sip_config {
    using schema_type = schema::sip_config_schema;
    std::string label;
    std::map<std::string, listener> listeners;
    terminal_map aliases; // label -> a name of the server
};

struct rtp_config {
    using schema_type = schema::rtp_config_schema;
    std::string label;
    std::map<std::string, rtp_port_range> rtp_port_ranges;
    bool enable_g711a = true;
    bool enable_g711u = false;
    bool enable_rfc2833 = true;
};

namespace schema {

struct listeners_tag {
    static constexpr field_kind kind = field_kind::directory;
    static constexpr std::string_view name = "listeners";
    using schema = listener_schema;
    using create_policy = unnamed_record_create_policy;
    using edit_policy = simple_edit_policy;
};
// One REG_SZ value per alias: the name is its label, the data the alias. An alias is added or
// removed, never edited in place.
struct aliases_tag {
    static constexpr field_kind kind = field_kind::terminals;
    static constexpr std::string_view name = "aliases";
    using create_policy = unnamed_terminal_create_policy;
    using edit_policy = no_edit_policy;
};
struct rtp_port_ranges_tag {
    static constexpr field_kind kind = field_kind::directory;
    static constexpr std::string_view name = "rtp_port_ranges";
    using schema = rtp_port_range_schema;
    using create_policy = unnamed_record_create_policy;
    using edit_policy = simple_edit_policy;
};

struct listener_schema {
    using record = listener;
    static constexpr auto fields = std::tuple{
        bind_field<protocol_tag>(&listener::protocol),
        bind_field<if_address_tag>(&listener::if_address),
        bind_field<port_tag>(&listener::port),
    };
};

struct rtp_port_range_schema {
    using record = rtp_port_range;
    static constexpr auto fields = std::tuple{
        bind_field<if_address_tag>(&rtp_port_range::if_address),
        bind_field<upper_tag>(&rtp_port_range::upper),
        bind_field<lower_tag>(&rtp_port_range::lower),
    };
};

struct sip_config_schema {
    using record = sip_config;
    static constexpr auto fields = std::tuple{
        bind_field<listeners_tag>(&sip_config::listeners),
        bind_field<aliases_tag>(&sip_config::aliases),
    };
};

struct rtp_config_schema {
    using record = rtp_config;
    static constexpr auto fields = std::tuple{
        bind_field<rtp_port_ranges_tag>(&rtp_config::rtp_port_ranges),
        bind_field<enable_g711a_tag>(&rtp_config::enable_g711a),
        bind_field<enable_g711u_tag>(&rtp_config::enable_g711u),
        bind_field<enable_rfc2833_tag>(&rtp_config::enable_rfc2833),
    };
};

} // namespace schema
} // namespace msc
