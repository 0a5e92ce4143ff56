/*
 * Applies the configuration to the running endpoint and keeps the list of loaded routes, through
 * which the next load or the stop takes them out of service again. A load goes step by step,
 * replacing aliases, listeners, routes, phones and registrations, and an exception leaves the
 * finished steps in effect. Routes whose target is a name are put to use at once, while their
 * addresses are looked up on the thread pool and handed back by a posted call. The remaining
 * readers supply the stack's limits and fall back to defaults for absent values.
 */
#include "Components/MediaServer/sipendpoint/endpoint.h"

#include "Components/MediaServer/msc/configuration.h"
#include "Components/MediaServer/sipendpoint/outbound_routes.h"
#include "Components/MediaServer/sipendpoint/remote_registration.h"
#include "Components/MediaServer/sipendpoint/route_records.h"
#include "Components/MediaServer/sipendpoint/routing.h"
#include "Components/MediaServer/sipendpoint/sip_phone.h"
#include "Components/MediaServer/sipendpoint/trunk_source.h"
#include "Components/MediaServer/sipstack/authentication.h"
#include "Components/MediaServer/sipstack/request.h"
#include "Components/MediaServer/utils/clause_queue.h"
#include "Components/MediaServer/utils/timer.h"

#include <sys/resource.h>

#include <algorithm>
#include <set>

namespace sip_endpoint {

namespace {

using namespace msc::schema;

std::vector<utils::ref<sip_route>>& routes_loaded()
{
    static std::vector<utils::ref<sip_route>> routes;
    return routes;
}

// Every route of the last load leaves both tables: one that was outbound only is in no
// inbound list, so emptying the inbound map alone would leave it carrying calls.
void withdraw_routes()
{
    std::vector<utils::ref<sip_route>> routes;
    // The shared list is emptied before the first withdrawal, so loaded_sip_routes shows none of
    // these routes meanwhile; the local vector keeps them alive until the function returns.
    routes.swap(routes_loaded());
    for (const utils::ref<sip_route>& route : routes)
        route->withdraw();
    inbound_route_map::clear();
}

// A target given by name gets its addresses from server location on the pool; until they
// are back the route recognises no source as its trunk's.
void look_up_target(const utils::ref<sip_route>& route)
{
    // Nothing to look up when the addresses are already known or the route names no target.
    if (!route->target_addresses().empty() || route->settings().session_target.empty())
        return;
    // The text is built here, before the job starts, so the pool thread does not read the route's
    // settings. The captured reference keeps the route alive even if a reload withdraws it during
    // the lookup.
    std::string uri_text =
        outgoing_request_uri("", route->settings().session_target, route->settings().session_target_port);
    (void)sip::call_on_thread_pool([route, uri_text = std::move(uri_text)] {
        std::vector<sip::server_address> found;
        sip::locate_uri(uri_text, found);
        std::vector<std::uint32_t> addresses = distinct_addresses(found);
        (void)utils::post_call([route, addresses = std::move(addresses)]() mutable {
            // Set from the posted call rather than on the pool thread, since the endpoint's state
            // is used without locks.
            route->set_target_addresses(std::move(addresses));
        });
    });
}

} // namespace

// Refers to the live list: a load or a stop changes it, so a caller must not reload while walking
// it.
const std::vector<utils::ref<sip_route>>& loaded_sip_routes()
{
    return routes_loaded();
}

// Appends to the tables and the list without clearing them; load_sip_configuration withdraws the
// previous routes first.
void load_sip_routes(const msc::reg_record& dialplan)
{
    msc::reg_record directory;
    // A dial plan without this record simply has no routes; it is not an error.
    if (!msc::open<sip_routes_tag>(dialplan, directory))
        return;
    for (route_settings& settings : read_route_records(directory)) {
        const utils::ref<sip_route> route = make_sip_route(std::move(settings));
        if (!route)
            continue;
        // The settings were moved into the route, so from here on they are read back from it.
        const route_settings& made = route->settings();
        if (made.outbound)
            outbound_route_table::add(made.numbers.pattern.to_string(), made.priority,
                                      cc::dial_peer_ref(static_cast<cc::dial_peer*>(route.get())));
        // Tested independently of the outbound flag: a route with both flags set enters both
        // tables.
        if (made.inbound)
            inbound_route_map::add(made.numbers.inbound_key, made.address_context, made.priority,
                                   invite_target_ref(static_cast<invite_target*>(route.get())));
        look_up_target(route);
        routes_loaded().push_back(route);
    }
}

void load_sip_configuration()
{
    const msc::reg_record root = msc::open_configuration_root();
    const msc::reg_record sip = msc::node<sip_tag>(root);
    // Cleared first, so that an alias removed from the configuration stops being local.
    clear_aliases();
    read_aliases(msc::node<aliases_tag>(sip));
    std::string prefix;
    // A failed read sets the default again, so deleting the value undoes a prefix set by an
    // earlier load.
    set_directory_agent_prefix(Platform::SUCCEEDED(msc::reg_read_string(sip, directory_agent_prefix_value, prefix))
                                   ? prefix
                                   : std::string(default_directory_agent_prefix));
    sip::auth_failure_limits limits;
    (void)msc::reg_read_dword(sip, auth_failure_limit_value, limits.failures);
    (void)msc::reg_read_dword(sip, auth_failure_window_value, limits.window_seconds);
    sip::auth_failures().set_limits(limits);
    std::set<sip::transport_address> configured;
    // All records are read before any listener is touched: one that cannot be read ends the load
    // with the running listeners as they were.
    read_listener_records(msc::node<listeners_tag>(sip), configured);
    bring_listeners_in_line(configured);
    // Dropped before the steps that may throw, so a load that fails later leaves no handler for
    // anonymous calls from the previous configuration.
    set_anonymous_call_target(nullptr);
    withdraw_routes();
    msc::reg_record dialplan;
    const bool has_dialplan = msc::open<dialplan_tag>(root, dialplan);
    if (has_dialplan) {
        load_phones(dialplan);
        load_sip_routes(dialplan);
    } else {
        unload_phones();
    }
    if (has_dialplan)
        load_remote_registrations(dialplan);
    // Thrown only now, after the old routes and phones are gone; the new aliases and listeners
    // remain in effect.
    if (!has_dialplan)
        throw msc::msc_not_found_error();
    if (msc::read<allow_anonymous_calls_tag>(dialplan))
        set_anonymous_call_target(make_anonymous_call_target());
}

// The accepted connections the process's descriptors leave room for once the service has
// raised its limit: all but a reserve for the RTP and RTCP sockets of the media ranges, the
// listeners, logs and stores (half the descriptors where the limit is small).
namespace {

std::uint32_t connections_the_descriptors_allow() noexcept
{
    constexpr rlim_t reserve = 2048;
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return sip::transport_limits{}.max_accepted_connections;
    // A limit of 65536 leaves 63488 connections and a limit of 1024 leaves 512. At 4096 halving
    // gives 2048, the same as subtracting the reserve, so the result does not jump where the rule
    // changes.
    const rlim_t room = limit.rlim_cur > 2 * reserve ? limit.rlim_cur - reserve : limit.rlim_cur / 2;
    return static_cast<std::uint32_t>(std::min<rlim_t>(room, 1u << 20));
}

} // namespace

sip::transport_limits read_transport_settings()
{
    sip::transport_limits limits;
    // Set before the record is opened, so the descriptor limit counts even when there is no "sip"
    // record.
    limits.max_accepted_connections = connections_the_descriptors_allow();
    msc::reg_record sip;
    if (!msc::open_node(msc::open_configuration_root(), sip_tag::name, sip))
        return limits;
    constexpr std::uint32_t no_limit = ~std::uint32_t{0};
    std::uint32_t value = 0;
    // Seconds become ticks: with 500 ms ticks, 30 gives 60. The product is taken in 64 bits
    // because 5000000 seconds times 1000 already exceeds 32, and the cap one below no_limit keeps
    // a huge timeout from turning into none.
    if (Platform::SUCCEEDED(msc::reg_read_dword(sip, tcp_idle_timeout_value, value)))
        limits.idle_ticks = value == 0 ? no_limit
                                       : static_cast<std::uint32_t>(std::min<std::uint64_t>(
                                             no_limit - 1, std::uint64_t{value} * 1000 / utils::tick_ms));
    if (Platform::SUCCEEDED(msc::reg_read_dword(sip, tcp_connections_per_source_value, value)))
        limits.max_connections_per_source = value == 0 ? no_limit : value;
    return limits;
}

// Here a stored 0 is returned as it is, unlike in read_transport_settings, where 0 becomes the
// largest value.
std::uint32_t read_request_rate_per_source()
{
    std::uint32_t value = default_request_rate_per_source;
    msc::reg_record sip;
    if (msc::open_node(msc::open_configuration_root(), sip_tag::name, sip))
        (void)msc::reg_read_dword(sip, request_rate_per_source_value, value);
    return value;
}

// Leaves the listeners open; stop_sip_transports closes those.
void stop_sip_endpoint()
{
    withdraw_routes();
    // The phones' checks stop with the endpoint; their bindings stay stored for the next start.
    unload_phones();
    stop_binding_writer();
    close_sip_reg_log();
}

} // namespace sip_endpoint
