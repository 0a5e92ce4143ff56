// What the SIP endpoint reads from the media server's configuration, and the process-wide
// services built from it: the set of the server's own host names (aliases) with the host
// ordering every host-keyed map of the endpoint uses, the endpoint's own host name and local
// "sip:" URIs, the codec choice of a route, phone or registration, and the listeners.
//
// Everything here runs on the service's clause-queue fiber, one operation at a time, so the
// alias set takes no lock.
#pragma once
#include "Components/MediaServer/callcontrol/media_control.h"
#include "Components/MediaServer/msc/configuration.h"
#include "Components/MediaServer/sipstack/transport.h"

#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace sip_endpoint {

// Codec ids as the media service's RTP sessions take them.
inline constexpr std::int32_t codec_g711a = 1;
inline constexpr std::int32_t codec_g711u = 2;
inline constexpr std::int32_t codec_rfc2833 = 3;

// The codecs offered on a call and the G.711 packet time, as the RTP sessions take them.
using media_options = media_control::media_options;

// A "media_options" record: missing values take their defaults (A-law and telephone events
// on, mu-law off, packet time 0).
media_options read_media_options(const msc::reg_record& record);

// A listener record into the set: "if_address", "port" (its low 16 bits) and "protocol", read
// in that order; msc::msc_not_found_error at the first that is missing.
void read_listener(const msc::reg_record& listener, std::set<sip::transport_address>& listeners);
// Every record of "listeners" into the set; equal records make one listener. A record that
// cannot be opened is msc::msc_not_found_error.
void read_listener_records(const msc::reg_record& listeners_record, std::set<sip::transport_address>& listeners);
// The addresses of `a` that `b` lacks, in `a`'s order: on a reload, configured minus running
// are the listeners to open, running minus configured those to close.
std::vector<sip::transport_address> listener_set_difference(const std::set<sip::transport_address>& a,
                                                            const std::set<sip::transport_address>& b);
// Opens the configured listeners that are not running, then closes the running ones that
// are not configured. One that cannot be opened goes to the event log as an error
// (listener_failure_text) and is left out; the others stay open. A configured port 0 (the
// system's choice) is matched by a running listener of the same kind and address, whatever
// port it got, so a reload keeps it open. On the main clause queue.
void bring_listeners_in_line(const std::set<sip::transport_address>& configured);
// "Failed to start SIP listener (UDP:127.0.0.1:5060)": the protocol "UDP", "TCP" or its
// number, the dotted address and the port.
std::string listener_failure_text(const sip::transport_address& address);
// Closes every running UDP socket and TCP listener; once, when the service stops.
void stop_sip_transports();

// Reads every value of the "aliases" record, whatever its name, into the alias set; a value
// that is not a text is msc::msc_not_found_error. Aliases differing only in letter case are
// one (the first read stays).
void read_aliases(const msc::reg_record& aliases_record);
void clear_aliases() noexcept;
bool is_local_alias(std::string_view host);
// The order of hosts: the aliases are one key, before every other host; other hosts compare
// without regard to ASCII case, a prefix before the longer text.
bool host_less(std::string_view a, std::string_view b);
// The smallest alias, or "localhost" without one.
std::string local_host_name();
// "sip:" and the local host name, with "user@" before it when the user text is not empty
// (taken as it is).
std::string make_local_sip_uri(std::string_view user);

// The named log "sip_reg", made when the call agent starts (replacing an earlier one) and
// dropped when the endpoint stops.
void open_sip_reg_log();
void close_sip_reg_log() noexcept;

} // namespace sip_endpoint
