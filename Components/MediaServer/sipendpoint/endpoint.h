#pragma once
// Loading the SIP endpoint from the configuration, at start and on every reload, and its
// stop. Both run on the service's clause-queue fiber.
#include "Components/MediaServer/msc/store.h"
#include "Components/MediaServer/sipendpoint/sip_route.h"
#include "Components/MediaServer/sipstack/transport.h"

#include <cstdint>
#include <string_view>
#include <vector>

namespace sip_endpoint {

// In this order: the aliases, the listeners brought in line, the handler of anonymous calls
// dropped and every route of the previous load withdrawn (outbound-only ones included), the
// phones, the routes, the outbound registrations, then "allow_anonymous_calls" of
// "dialplan". A route record that cannot be read is reported and skipped; any other error
// ends the load at its step (msc::msc_not_found_error for a missing "allow_anonymous_calls",
// after everything before it was loaded).
void load_sip_configuration();

// DWORD values of the "sip" record, read by every load: the failed answers to challenges
// within the window (seconds) that hold an account's requests from one address (0: never).
// Missing: sip::auth_failure_limits' defaults.
inline constexpr std::string_view auth_failure_limit_value = "auth_failure_limit";
inline constexpr std::string_view auth_failure_window_value = "auth_failure_window";

// DWORD values of the "sip" record read when the stack starts: the seconds an accepted TCP
// connection may go without completing a message, and the accepted connections one address
// may hold open (each 0: no limit). Missing: sip::transport_limits' defaults. The accepted
// connections open at once are what the process's descriptor limit leaves room for.
inline constexpr std::string_view tcp_idle_timeout_value = "tcp_idle_timeout";
inline constexpr std::string_view tcp_connections_per_source_value = "tcp_connections_per_source";
sip::transport_limits read_transport_settings();

// DWORD value of the "sip" record read when the stack starts: the new requests a second
// one source address may make before the rest that second are refused (0: no limit).
inline constexpr std::string_view request_rate_per_source_value = "request_rate_per_source";
inline constexpr std::uint32_t default_request_rate_per_source = 500;
std::uint32_t read_request_rate_per_source();

// Every record of "sip_routes" under "dialplan": one route per pattern alternative, in the
// outbound route table when outbound and in the inbound route map under its inbound key and
// address context when inbound.
void load_sip_routes(const msc::reg_record& dialplan);

// Withdraws every route of the last load and empties the inbound route map; the "sip_reg"
// log goes.
void stop_sip_endpoint();

// The routes of the last load, in load order.
const std::vector<utils::ref<sip_route>>& loaded_sip_routes();

} // namespace sip_endpoint
