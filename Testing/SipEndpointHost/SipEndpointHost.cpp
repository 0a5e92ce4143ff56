#include "Testing/SipEndpointHost/SipEndpointHost.h"

#include "Components/MediaServer/msc/configuration.h"
#include "Components/MediaServer/sipendpoint/configuration.h"
#include "Components/MediaServer/sipendpoint/endpoint.h"
#include "Components/MediaServer/sipendpoint/routing.h"
#include "Components/MediaServer/sipstack/client_table.h"
#include "Components/MediaServer/sipstack/dispatch.h"

#include <arpa/inet.h>

#include <set>

namespace Testing {

using namespace msc::schema;

void WriteEndpointConfiguration(const std::vector<std::pair<std::uint32_t, std::uint16_t>>& listeners,
                                const std::vector<std::string>& aliases, bool allowAnonymousCalls)
{
    const msc::reg_record root = msc::open_configuration_root();
    const msc::reg_record sip = msc::node<sip_tag>(root);
    msc::sip_config config = msc::new_record<sip_config_schema>("sip");
    for (const auto& [kind, port] : listeners) {
        msc::listener listener = msc::new_record<listener_schema>(msc::generated_label());
        listener.protocol = static_cast<std::int32_t>(kind);
        listener.if_address = htonl(INADDR_LOOPBACK);
        listener.port = port;
        config.listeners.emplace(listener.label, listener);
    }
    for (const std::string& alias : aliases)
        config.aliases.emplace(msc::generated_label(), alias);
    msc::save(config, sip);
    (void)msc::write<allow_anonymous_calls_tag>(msc::node<dialplan_tag>(root), allowAnonymousCalls);
}

Platform::HRESULT SipEndpointHost::Start()
{
    if (started_)
        return Platform::S_OK;
    sip::stack_settings stack;
    stack.router = &sip_endpoint::endpoint_request_router();
    if (const Platform::HRESULT started = sip::start_stack(stack); Platform::FAILED(started))
        return started;
    started_ = true;
    try {
        // The listeners the load opens are this host's: with port 0 in a record, the port the
        // system gave is known only from the running set.
        std::set<sip::transport_address> before;
        sip::listener_addresses(before);
        std::set<sip::transport_address> configured;
        sip_endpoint::read_listener_records(
            msc::node<listeners_tag>(msc::node<sip_tag>(msc::open_configuration_root())), configured);
        sip_endpoint::load_sip_configuration();
        std::set<sip::transport_address> after;
        sip::listener_addresses(after);
        for (const sip::transport_address& a : after)
            if (!before.contains(a))
                bound_.push_back(a);
        // A listener that could not be opened fails the start, as it did before the load.
        if (after.size() < configured.size())
            throw msc::msc_error();
    } catch (const std::exception&) {
        Stop();
        return Platform::E_FAIL;
    }
    return Platform::S_OK;
}

void SipEndpointHost::Stop()
{
    if (!started_)
        return;
    started_ = false;
    sip_endpoint::set_anonymous_call_target(nullptr);
    sip_endpoint::stop_sip_endpoint();
    sip::stop_stack();
    sip::clear_client_transactions();
    sip_endpoint::stop_sip_transports();
    sip::stop_transport();
    sip_endpoint::clear_aliases();
    bound_.clear();
}

std::uint16_t SipEndpointHost::Port(std::uint32_t kind) const
{
    for (const sip::transport_address& a : bound_)
        if (a.kind == kind)
            return ntohs(a.address.sin_port);
    return 0;
}

} // namespace Testing
