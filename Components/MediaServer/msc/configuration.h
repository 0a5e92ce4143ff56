// The whole configuration tree: the root below software\VORQUEN\Dored Everer\configuration
// with its children "dialplan", "sip", "rtp" and "isdn_ports", visited in that order, and the
// dial-plan node with its four directories and its one switch.
//
//   const msc::reg_record root = msc::open_configuration_root();
//   const msc::reg_record routes = msc::node<msc::schema::sip_routes_tag>(
//       msc::node<msc::schema::dialplan_tag>(root));
//   const msc::reg_record route = msc::add<msc::schema::sip_routes_tag>(routes);
//   msc::write<msc::schema::session_target_tag>(route, "pbx.example.test");
#pragma once
#include "Components/MediaServer/msc/e1_records.h"
#include "Components/MediaServer/msc/sip_records.h"
#include "Components/MediaServer/msc/transport_records.h"

namespace msc {

namespace schema {
struct dialplan_schema;
struct configuration_schema;
} // namespace schema

struct dialplan {
    using schema_type = schema::dialplan_schema;
    std::string label;
    std::map<std::string, sip_phone> sip_phones;
    std::map<std::string, sip_remote_registration> remote_registrations;
    std::map<std::string, sip_route> sip_routes;
    std::map<std::string, e1_dpeer> brisk;
    bool allow_anonymous_calls = false;
};

struct configuration {
    using schema_type = schema::configuration_schema;
    std::string label;
    struct dialplan dialplan;
    sip_config sip;
    rtp_config rtp;
    std::map<std::string, isdn_port> isdn_ports;
};

namespace schema {

// The children of the root: nodes created with their values on first access.
struct dialplan_tag {
    static constexpr field_kind kind = field_kind::node;
    static constexpr std::string_view name = "dialplan";
    using schema = dialplan_schema;
};
struct sip_tag {
    static constexpr field_kind kind = field_kind::node;
    static constexpr std::string_view name = "sip";
    using schema = sip_config_schema;
};
struct rtp_tag {
    static constexpr field_kind kind = field_kind::node;
    static constexpr std::string_view name = "rtp";
    using schema = rtp_config_schema;
};
struct isdn_ports_tag {
    static constexpr field_kind kind = field_kind::directory;
    static constexpr std::string_view name = "isdn_ports";
    using schema = isdn_port_schema;
    using create_policy = default_create_policy;
    using edit_policy = simple_edit_policy;
};

// The directories of the dial plan.
struct sip_phones_tag {
    static constexpr field_kind kind = field_kind::directory;
    static constexpr std::string_view name = "sip_phones";
    using schema = sip_phone_schema;
    using create_policy = unnamed_record_create_policy;
    using edit_policy = simple_edit_policy;
};
struct remote_registrations_tag {
    static constexpr field_kind kind = field_kind::directory;
    static constexpr std::string_view name = "remote_registrations";
    using schema = sip_remote_registration_schema;
    using create_policy = unnamed_record_create_policy;
    using edit_policy = simple_edit_policy;
};
struct sip_routes_tag {
    static constexpr field_kind kind = field_kind::directory;
    static constexpr std::string_view name = "sip_routes";
    using schema = sip_route_schema;
    using create_policy = unnamed_record_create_policy;
    using edit_policy = simple_edit_policy;
};
struct brisk_tag {
    static constexpr field_kind kind = field_kind::directory;
    static constexpr std::string_view name = "brisk";
    using schema = e1_dpeer_schema;
    using create_policy = unnamed_record_create_policy;
    using edit_policy = simple_edit_policy;
};

struct dialplan_schema {
    using record = msc::dialplan;
    static constexpr auto fields = std::tuple{
        bind_field<sip_phones_tag>(&msc::dialplan::sip_phones),
        bind_field<remote_registrations_tag>(&msc::dialplan::remote_registrations),
        bind_field<sip_routes_tag>(&msc::dialplan::sip_routes),
        bind_field<brisk_tag>(&msc::dialplan::brisk),
        bind_field<allow_anonymous_calls_tag>(&msc::dialplan::allow_anonymous_calls),
    };
};

struct configuration_schema {
    using record = configuration;
    static constexpr auto fields = std::tuple{
        bind_field<dialplan_tag>(&configuration::dialplan),
        bind_field<sip_tag>(&configuration::sip),
        bind_field<rtp_tag>(&configuration::rtp),
        bind_field<isdn_ports_tag>(&configuration::isdn_ports),
    };
};

} // namespace schema
} // namespace msc
