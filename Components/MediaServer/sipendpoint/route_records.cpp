/*
 * Turns stored route records into route_settings values, one for each alternative of a destination
 * pattern. read_route_records walks the directory and hands each record to read_route_record,
 * which reads the fields and lets make_route_numbers derive the numbers. Errors travel as
 * exceptions from the field reads up to the loop over the labels, where a bad record is reported
 * without ending the walk.
 */
#include "Components/MediaServer/sipendpoint/route_records.h"

#include "Components/MediaServer/utils/event_log.h"

#include <stdexcept>

namespace sip_endpoint {

namespace {

using namespace msc::schema;

} // namespace

std::vector<route_settings> read_route_record(const msc::reg_record& route)
{
    const bool inbound = msc::read<allow_inbound_tag>(route);
    const bool outbound = msc::read<allow_outbound_tag>(route);
    if (!inbound && !outbound)
        return {};

    const std::string pattern_text = msc::read<dpattern_tag>(route);
    std::vector<route_settings> routes;
    // The fields are read anew for each alternative, so each value owns its strings and can be
    // moved into the vector. A throw at a later alternative discards the values already built, so
    // a record that fails here contributes none of its routes.
    for (const msc::dpattern_alternative& alternative : dpattern::parse(pattern_text)) {
        route_settings settings;
        settings.label = route.label;
        settings.inbound = inbound;
        settings.outbound = outbound;
        std::string prefix = msc::read<prefix_tag>(route);
        const auto forward_digits = static_cast<std::uint32_t>(msc::read<forward_digits_tag>(route));
        const bool forward_extra = msc::read<forward_extra_tag>(route);
        settings.address_context = msc::read<address_context_tag>(route);
        settings.session_target = msc::read<session_target_tag>(route);
        settings.session_target_port = static_cast<std::uint32_t>(msc::read<session_target_port_tag>(route));
        settings.block_caller_id = msc::read<block_caller_id_tag>(route);
        settings.caller_id_replacement = msc::read<caller_id_replacement_tag>(route);
        settings.authenticate_incoming = msc::read<authenticate_incoming_tag>(route);
        const msc::reg_record account = msc::node<user_account_tag>(route);
        settings.account_realm = msc::read<realm_tag>(account);
        settings.account_name = msc::read<name_tag>(account);
        settings.account_hash = msc::read<hash_tag>(account);
        settings.priority = msc::read<priority_tag>(route);
        msc::reg_record media;
        // A record without media options goes through the same reader with an empty record, so
        // both cases get their values from one place.
        if (msc::open<media_options_tag>(route, media))
            settings.media = read_media_options(media);
        else
            settings.media = read_media_options(msc::reg_record{});
        settings.numbers = make_route_numbers(alternative, std::move(prefix), forward_digits, forward_extra);
        routes.push_back(std::move(settings));
    }
    return routes;
}

std::vector<route_settings> read_route_records(const msc::reg_record& routes_directory)
{
    std::vector<route_settings> routes;
    for (const std::string& label : msc::list<sip_routes_tag>(routes_directory)) {
        try {
            msc::reg_record route;
            // A listed label may still not be found; the throw stays inside the try, so this too
            // is reported as a skipped record.
            if (!msc::find<sip_routes_tag>(routes_directory, label, route))
                throw msc::msc_not_found_error();
            for (route_settings& settings : read_route_record(route))
                routes.push_back(std::move(settings));
        } catch (const std::exception& error) {
            utils::report_exception(std::runtime_error("SIP route \"" + label + "\" skipped: " + error.what()));
        }
    }
    return routes;
}

} // namespace sip_endpoint
