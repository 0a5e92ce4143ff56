#include "Components/MediaServer/VoxcoreConsole/Core/StartUp.h"

#include "Components/MediaServer/VoxcoreConsole/Core/BoardInventory.h"
#include "Components/MediaServer/msc/configuration.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <unistd.h>

#include <exception>

namespace msc {

namespace {

namespace schema = msc::schema;

// A single write of the first-run configuration: one refused fails the whole scope.
void must(HRESULT hr)
{
    if (Platform::FAILED(hr))
        throw msc_error();
}

template <class R>
void add_record(const reg_record& directory, const R& record)
{
    save(record, create_record(directory, record.label));
}

std::string dotted(std::uint32_t octets)
{
    in_addr address{};
    address.s_addr = octets;
    char text[INET_ADDRSTRLEN] = {};
    return ::inet_ntop(AF_INET, &address, text, sizeof text) ? text : std::string();
}

} // namespace

std::vector<std::string> computer_names()
{
    std::vector<std::string> names;
    char host[256] = {};
    if (::gethostname(host, sizeof host - 1) != 0 || host[0] == '\0')
        return names;
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_flags = AI_CANONNAME;
    addrinfo* found = nullptr;
    if (::getaddrinfo(host, nullptr, &hints, &found) == 0 && found) {
        if (found->ai_canonname && found->ai_canonname[0] != '\0')
            names.emplace_back(found->ai_canonname);
        ::freeaddrinfo(found);
    }
    const std::string name(host);
    names.push_back(name.substr(0, name.find('.')));
    return names;
}

bool media_configuration_exists(const reg_record& root)
{
    reg_record dialplan;
    return find_record(root, schema::dialplan_tag::name, dialplan) && test<schema::allow_anonymous_calls_tag>(dialplan);
}

void build_default_configuration(const reg_record& root, std::int32_t sip_port, const std::vector<std::string>& names,
                                 const std::vector<std::uint32_t>& addresses)
{
    detail::write_scope scope(root);
    // The dialplan is found or made; its flag is what tells a configuration exists, so it is
    // written in any case, in the same scope as everything else.
    const reg_record dialplan = node<schema::dialplan_tag>(root);
    must(write<schema::allow_anonymous_calls_tag>(dialplan,
                                                  detail::initial_of<schema::allow_anonymous_calls_tag>(dialplan.label)));
    const reg_record sip = node<schema::sip_tag>(root);
    const reg_record rtp = node<schema::rtp_tag>(root);
    const reg_record aliases = node<schema::aliases_tag>(sip);
    const reg_record listeners = node<schema::listeners_tag>(sip);
    const reg_record ranges = node<schema::rtp_port_ranges_tag>(rtp);
    for (const std::string& name : names)
        must(reg_write_string(aliases, generated_label(), name));
    for (const std::uint32_t address : addresses) {
        for (const std::int32_t protocol : {protocol_udp, protocol_tcp}) {
            listener made = new_record<schema::listener_schema>(generated_label());
            made.protocol = protocol;
            made.if_address = address;
            made.port = sip_port;
            add_record(listeners, made);
        }
        rtp_port_range range = new_record<schema::rtp_port_range_schema>(generated_label());
        range.if_address = address;
        range.lower = default_rtp_lower;
        range.upper = default_rtp_upper;
        add_record(ranges, range);
        must(reg_write_string(aliases, generated_label(), dotted(address)));
    }
    scope.commit();
}

void refresh_isdn_port_presence(const reg_record& root)
{
    const reg_record ports = node<schema::isdn_ports_tag>(root);
    for (const std::string& label : list<schema::isdn_ports_tag>(ports)) {
        reg_record port;
        if (find<schema::isdn_ports_tag>(ports, label, port))
            must(write<schema::present_tag>(port, false));
    }
    for (const std::string& path : enum_board_device_paths()) {
        try {
            const std::uint32_t id = query_board_device_id(path);
            const std::string label = "1:" + std::to_string(id) + ":0";
            reg_record port;
            if (find<schema::isdn_ports_tag>(ports, label, port)) {
                must(write<schema::present_tag>(port, true));
                continue;
            }
            isdn_port made = new_record<schema::isdn_port_schema>(label);
            made.e1_technology = technology_digium;
            made.e1_board = static_cast<std::int32_t>(id);
            made.e1_port = 0;
            made.present = true;
            made.clock_source = false;
            made.crc4 = true;
            made.network = false;
            // The key and its values in one scope: no record without its line settings.
            detail::write_scope scope(ports);
            add_record(ports, made);
            scope.commit();
        } catch (const std::exception&) {
            // This board only; the next is handled.
        }
    }
}

std::unique_ptr<CScopeHandler> open_media_server_configuration(const console_context& context, std::int32_t sip_port)
{
    const reg_record root = open_configuration_root();
    if (!media_configuration_exists(root))
        build_default_configuration(root, sip_port, computer_names(), context.services->local_addresses());
    refresh_isdn_port_presence(root);
    return make_root_handler(root, context);
}

} // namespace msc
