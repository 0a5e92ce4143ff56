/*
 * Reads records into plain values and keeps the process-wide state they feed: the alias set and
 * the named log, each a function-local static. Listener records become a set of transport
 * addresses, which is compared with the addresses the transport reports as running to decide what
 * to open and what to close. Host ordering, the local host name and local URIs all rest on the
 * alias set, so aliases are to be read before a map ordered by host is filled; changing them under
 * a filled map would change its order.
 */
#include "Components/MediaServer/sipendpoint/configuration.h"

#include "Components/MediaServer/sipstack/coded_token.h"
#include "Components/MediaServer/utils/event_log.h"
#include "Components/MediaServer/utils/log.h"

#include <algorithm>
#include <stdexcept>
#include <memory>

namespace sip_endpoint {

namespace {

using namespace msc::schema;

// Folds A to Z alone, so the result does not depend on the process locale and bytes of multi-byte
// characters pass through unchanged.
char fold(char ch) noexcept
{
    return ch >= 'A' && ch <= 'Z' ? static_cast<char>(ch - 'A' + 'a') : ch;
}

// ASCII letters without regard to case; with an equal common part the shorter text first.
bool case_insensitive_less(std::string_view a, std::string_view b) noexcept
{
    const std::size_t common = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < common; ++i) {
        // Compared as unsigned, so bytes above 127 sort after ASCII whether or not plain char is
        // signed.
        const auto x = static_cast<unsigned char>(fold(a[i]));
        const auto y = static_cast<unsigned char>(fold(b[i]));
        if (x != y)
            return x < y;
    }
    return a.size() < b.size();
}

// The transparent tag lets find take a string_view directly, without building a std::string for
// each lookup.
struct alias_less {
    using is_transparent = void;
    bool operator()(std::string_view a, std::string_view b) const noexcept { return case_insensitive_less(a, b); }
};

std::set<std::string, alias_less>& alias_set()
{
    static std::set<std::string, alias_less> aliases;
    return aliases;
}

std::unique_ptr<utils::log>& sip_reg_log()
{
    static std::unique_ptr<utils::log> log;
    return log;
}

} // namespace

media_options read_media_options(const msc::reg_record& record)
{
    media_options options;
    options.set_codec_enabled(codec_g711a, msc::read<enable_g711a_tag>(record));
    options.set_codec_enabled(codec_g711u, msc::read<enable_g711u_tag>(record));
    options.set_codec_enabled(codec_rfc2833, msc::read<enable_rfc2833_tag>(record));
    options.ptime = msc::read<g711_ptime_tag>(record);
    return options;
}

void read_listener(const msc::reg_record& listener, std::set<sip::transport_address>& listeners)
{
    const std::uint32_t address = msc::read<if_address_tag>(listener);
    // Keeps the low 16 bits: a stored 70596 becomes 5060.
    const auto port = static_cast<std::uint16_t>(msc::read<port_tag>(listener));
    const auto kind = static_cast<std::uint32_t>(msc::read<protocol_tag>(listener));
    // The stored address is the four octets as they lie in memory: taken as they are.
    listeners.insert(sip::transport_address::make(kind, address, port));
}

void read_listener_records(const msc::reg_record& listeners_record, std::set<sip::transport_address>& listeners)
{
    for (const std::string& label : msc::list<listeners_tag>(listeners_record)) {
        msc::reg_record listener;
        if (!msc::find<listeners_tag>(listeners_record, label, listener))
            throw msc::msc_not_found_error();
        read_listener(listener, listeners);
    }
}

// Both inputs must be sorted by the same ordering, which the two std::set arguments guarantee. {A,
// B} minus {B, C} gives {A}.
std::vector<sip::transport_address> listener_set_difference(const std::set<sip::transport_address>& a,
                                                            const std::set<sip::transport_address>& b)
{
    std::vector<sip::transport_address> only_a;
    std::set_difference(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(only_a));
    return only_a;
}

std::string listener_failure_text(const sip::transport_address& address)
{
    std::string protocol = address.kind == sip::transport_udp   ? "UDP"
                           : address.kind == sip::transport_tcp ? "TCP"
                                                                : std::to_string(address.kind);
    // The address is kept in network order: its first byte is the first number.
    const auto* bytes = reinterpret_cast<const unsigned char*>(&address.address.sin_addr.s_addr);
    // The port is kept in network order too, so ntohs is needed: bytes 0x13 0xC4 print as 5060.
    return "Failed to start SIP listener (" + protocol + ":" + std::to_string(bytes[0]) + "." +
           std::to_string(bytes[1]) + "." + std::to_string(bytes[2]) + "." + std::to_string(bytes[3]) + ":" +
           std::to_string(ntohs(address.address.sin_port)) + ")";
}

void bring_listeners_in_line(const std::set<sip::transport_address>& wanted)
{
    std::set<sip::transport_address> running;
    sip::listener_addresses(running);
    // Port 0 stands for the running listener it opened earlier: without this, every reload
    // would close that listener and open another on a new port.
    std::set<sip::transport_address> configured;
    for (const sip::transport_address& address : wanted) {
        if (address.address.sin_port != 0) {
            configured.insert(address);
            continue;
        }
        // A running listener that has a record of its own must not be taken for port 0. With port
        // 0 and port 5060 wanted on one address, and 5060 and 41000 running there, 5060 is passed
        // over and 41000 is matched, so both stay open.
        const auto same = std::find_if(running.begin(), running.end(), [&](const sip::transport_address& r) {
            return r.kind == address.kind && r.address.sin_addr.s_addr == address.address.sin_addr.s_addr &&
                   !wanted.contains(r) && !configured.contains(r);
        });
        // Without a match the address keeps port 0, is not found among the running ones and is
        // therefore opened below.
        configured.insert(same != running.end() ? *same : address);
    }
    for (const sip::transport_address& address : listener_set_difference(configured, running))
        if (!sip::add_listener(address))
            utils::report_exception(std::runtime_error(listener_failure_text(address)));
    // The running set was taken before the opens above, so a listener just opened on a port the
    // system chose is not in it and cannot be closed here.
    for (const sip::transport_address& address : listener_set_difference(running, configured))
        sip::remove_listener(address);
}

// Walks a copy of the addresses, so removing listeners does not disturb the loop.
void stop_sip_transports()
{
    std::set<sip::transport_address> running;
    sip::listener_addresses(running);
    for (const sip::transport_address& address : running)
        sip::remove_listener(address);
}

// Adds to what the set already holds; a reload has to call clear_aliases first. When a value
// fails, the aliases read before it stay in the set.
void read_aliases(const msc::reg_record& aliases_record)
{
    std::vector<std::string> names;
    if (Platform::FAILED(msc::list_values(aliases_record, names)))
        throw msc::msc_not_found_error();
    for (const std::string& name : names) {
        std::string alias;
        if (Platform::FAILED(msc::reg_read_string(aliases_record, name, alias)))
            throw msc::msc_not_found_error();
        alias_set().insert(std::move(alias));
    }
}

void clear_aliases() noexcept
{
    alias_set().clear();
}

// Matches the whole host text, ignoring ASCII case; a subdomain of an alias is not local.
bool is_local_alias(std::string_view host)
{
    return alias_set().find(host) != alias_set().end();
}

bool host_less(std::string_view a, std::string_view b)
{
    const bool a_local = is_local_alias(a);
    const bool b_local = is_local_alias(b);
    // Two aliases give false both ways round, which makes them equivalent keys. An alias against
    // another host gives true, and the reverse false, so the ordering stays strict as ordered
    // containers require.
    if (a_local || b_local)
        return a_local && !b_local;
    return case_insensitive_less(a, b);
}

std::string local_host_name()
{
    return alias_set().empty() ? std::string("localhost") : *alias_set().begin();
}

// Without aliases, user "100" gives "sip:100@localhost" and an empty user gives "sip:localhost".
std::string make_local_sip_uri(std::string_view user)
{
    std::string uri = "sip:";
    if (!user.empty()) {
        uri += user;
        uri += '@';
    }
    return uri + local_host_name();
}

void open_sip_reg_log()
{
    // The new log is constructed before the assignment destroys the earlier one.
    sip_reg_log() = std::make_unique<utils::log>("sip_reg");
}

void close_sip_reg_log() noexcept
{
    sip_reg_log().reset();
}

} // namespace sip_endpoint
