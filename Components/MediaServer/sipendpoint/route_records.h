#pragma once
// The route records of the dial plan ("sip_routes" under "dialplan") as the endpoint reads
// them: one settings value per alternative of a record's destination pattern, the derived
// numbers included. A record that cannot be read (a required field missing, a pattern that
// does not parse, a head cut that is no pattern) is reported to the event log and skipped;
// the others are read.
#include "Components/MediaServer/msc/configuration.h"
#include "Components/MediaServer/sipendpoint/configuration.h"
#include "Components/MediaServer/sipendpoint/route_numbers.h"

#include <cstdint>
#include <string>
#include <vector>

namespace sip_endpoint {

struct route_settings {
    std::string label; // the record's key name
    bool inbound = true;
    bool outbound = true;
    route_numbers numbers;
    std::string address_context;
    std::string session_target;
    std::uint32_t session_target_port = 0;
    bool block_caller_id = false;
    std::string caller_id_replacement;
    bool authenticate_incoming = false;
    std::string account_realm;
    std::string account_name;
    std::string account_hash;
    std::int32_t priority = 0;
    media_options media;
};

// The settings of each alternative of the record's pattern, in pattern order; none when the
// record is neither inbound nor outbound (nothing else is read then). msc::msc_not_found_error
// for a missing required field, dpattern::dp_parse_error for a pattern that does not parse.
std::vector<route_settings> read_route_record(const msc::reg_record& route);

// Every record of the directory, in the store's order; a record that fails is reported and
// skipped.
std::vector<route_settings> read_route_records(const msc::reg_record& routes_directory);

} // namespace sip_endpoint
