#include "Components/MediaServer/sipstack/locate.h"

#include <arpa/inet.h>

#include <algorithm>
#include <string>

#include "Components/MediaServer/sipstack/naptr.h"
#include "Platform/Dns/StubResolver.h"

namespace sip {
namespace {

using Platform::Dns::Resolver;

void append(std::vector<server_address>& result, std::int32_t transport, in_addr_t address, std::uint16_t port)
{
    server_address entry;
    entry.transport = transport;
    entry.address.sin_family = AF_INET;
    entry.address.sin_port = htons(port);
    entry.address.sin_addr.s_addr = address;
    result.push_back(entry);
}

// The transport a NAPTR service names, or transport_other for a service the stack does not use.
std::int32_t service_transport(const std::string& services) noexcept
{
    if (services == "SIPS+D2T") {
        return transport_tls;
    }
    if (services == "SIP+D2U") {
        return transport_udp;
    }
    if (services == "SIP+D2T") {
        return transport_tcp;
    }
    return transport_other;
}

// The NAPTR records of host that parse, by order and then preference; equal ones keep
// the order of the answer.
std::vector<naptr_record> sorted_naptr(Resolver& resolver, const std::string& host)
{
    std::vector<naptr_record> records;
    const Platform::Dns::Answer answer = resolver.Query(host, Platform::Dns::TypeNaptr);
    for (const Platform::Dns::Record& r : answer.records) {
        naptr_record record;
        if (parse_naptr(r.type, r.data.data(), r.data.size(), record)) {
            records.push_back(std::move(record));
        }
    }
    std::stable_sort(records.begin(), records.end(), [](const naptr_record& a, const naptr_record& b) {
        return a.order != b.order ? a.order < b.order : a.preference < b.preference;
    });
    return records;
}

} // namespace

std::int32_t uri_transport(const uri& target) noexcept
{
    if (target.transport.text.present()) {
        return target.transport.code;
    }
    switch (target.scheme.code) {
    case scheme_sip:
        return transport_udp;
    case scheme_sips:
        return transport_tls;
    default:
        return transport_other;
    }
}

std::uint16_t default_port(std::int32_t transport) noexcept
{
    return transport == transport_tls ? 5061 : 5060;
}

bool needs_resolver(const uri& target)
{
    if (target.port < 0 || target.port > 0xFFFF) {
        return false;
    }
    // The same host locate_server reads as a number.
    const std::string numeric_text = target.maddr.present() ? target.maddr.str() : target.host.str();
    return ::inet_addr(numeric_text.c_str()) == INADDR_NONE;
}

bool locate_server(const uri& target, std::vector<server_address>& result)
{
    return locate_server(Platform::Dns::SystemResolver(), target, result);
}

bool locate_server(Resolver& resolver, const uri& target, std::vector<server_address>& result)
{
    // The grammar reads any number as a port; one that does not fit 16 bits names no
    // server, and cutting it down would send to a stranger's port.
    if (target.port < 0 || target.port > 0xFFFF) {
        return !result.empty();
    }
    const std::string host = target.host.str();
    // A maddr that is a name is not looked up: only the host is.
    const std::string numeric_text = target.maddr.present() ? target.maddr.str() : host;
    const in_addr_t numeric = ::inet_addr(numeric_text.c_str());
    const std::uint16_t port = static_cast<std::uint16_t>(target.port);

    if (numeric != INADDR_NONE || port != 0) {
        const std::int32_t transport = uri_transport(target);
        if (numeric != INADDR_NONE) {
            append(result, transport, numeric, port != 0 ? port : default_port(transport));
        } else {
            lookup_a(resolver, host, transport, port, result);
        }
        return !result.empty();
    }
    if (host.empty()) {
        return !result.empty();
    }

    const std::vector<naptr_record> naptr = sorted_naptr(resolver, host);
    if (!naptr.empty()) {
        // Whatever the NAPTR records lead to is the whole answer: no SRV or A look-up of
        // the host follows, even when they led nowhere.
        for (const naptr_record& record : naptr) {
            const std::int32_t transport = service_transport(record.services);
            if (transport != transport_other) {
                lookup_srv(resolver, record.replacement, transport, result);
            }
        }
        return !result.empty();
    }

    const std::int32_t transport = uri_transport(target);
    if (transport == transport_other || transport == transport_udp) {
        lookup_srv(resolver, "_sip._udp." + host, transport_udp, result);
    }
    if (transport == transport_other || transport == transport_tcp) {
        lookup_srv(resolver, "_sip._tcp." + host, transport_tcp, result);
    }
    if (transport == transport_other || transport == transport_tls) {
        lookup_srv(resolver, "_sips._tcp." + host, transport_tls, result);
    }
    if (result.empty()) {
        lookup_a(resolver, host, transport, default_port(transport), result);
    }
    return !result.empty();
}

void lookup_srv(Resolver& resolver, std::string_view name, std::int32_t transport, std::vector<server_address>& result)
{
    const Platform::Dns::Answer answer = resolver.Query(name, Platform::Dns::TypeSrv);
    for (const Platform::Dns::Record& r : answer.records) {
        if (r.type == Platform::Dns::TypeSrv) {
            lookup_a(resolver, r.target, transport, r.port, result);
        }
    }
}

void lookup_a(Resolver& resolver, std::string_view name, std::int32_t transport, std::uint16_t port,
    std::vector<server_address>& result)
{
    const Platform::Dns::Answer answer = resolver.Query(name, Platform::Dns::TypeA);
    for (const Platform::Dns::Record& r : answer.records) {
        if (r.type == Platform::Dns::TypeA) {
            append(result, transport, r.address, port);
        }
    }
}

} // namespace sip
