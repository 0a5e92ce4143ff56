#include "Testing/SipEndpointHost/SipEndpointHost.h"

#include "Components/MediaServer/msc/configuration.h"
#include "Components/MediaServer/sipendpoint/configuration.h"
#include "Components/MediaServer/sipendpoint/endpoint.h"
#include "Components/MediaServer/sipendpoint/routing.h"
#include "Components/MediaServer/sipstack/client_table.h"
#include "Components/MediaServer/sipstack/dispatch.h"
#include "Components/MediaServer/msc/reload.h"
#include "Components/MediaServer/utils/event_log.h"
#include "Platform/Service/ServiceHost.h"
#include "Testing/SipPeer/MediaRuntime.h"

#include <arpa/inet.h>

#include <chrono>
#include <set>
#include <utility>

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

void WriteSipRoute(const msc::sip_route& route)
{
    const msc::reg_record routes = msc::node<sip_routes_tag>(msc::node<dialplan_tag>(msc::open_configuration_root()));
    msc::save(route, msc::add<sip_routes_tag>(routes, route.label));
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
        if (utils::event_log.load() == nullptr) {
            utils::open_event_log();
            openedEventLog_ = true;
        }
        // The listeners the load opens are this host's: with port 0 in a record, the port the
        // system gave is known only from the running set.
        foreign_.clear();
        sip::listener_addresses(foreign_);
        std::set<sip::transport_address> configured;
        sip_endpoint::read_listener_records(
            msc::node<listeners_tag>(msc::node<sip_tag>(msc::open_configuration_root())), configured);
        sip_endpoint::load_sip_configuration();
        TakeListeners();
        // A listener that could not be opened fails the start, as it did before the load.
        if (bound_.size() < configured.size())
            throw msc::msc_error();
    } catch (const std::exception&) {
        Stop();
        return Platform::E_FAIL;
    }
    return Platform::S_OK;
}

void SipEndpointHost::Reload()
{
    if (!started_)
        return;
    try {
        sip_endpoint::load_sip_configuration();
    } catch (const std::exception& error) {
        try {
            utils::report_exception(error);
        } catch (const std::exception&) {
            // The event log refused it: nothing more to tell.
        }
    }
    TakeListeners();
}

void SipEndpointHost::TakeListeners()
{
    std::set<sip::transport_address> running;
    sip::listener_addresses(running);
    bound_.clear();
    for (const sip::transport_address& a : running)
        if (!foreign_.contains(a))
            bound_.push_back(a);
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
    if (std::exchange(openedEventLog_, false))
        utils::close_event_log();
}

std::uint16_t SipEndpointHost::Port(std::uint32_t kind) const
{
    for (const sip::transport_address& a : bound_)
        if (a.kind == kind)
            return ntohs(a.address.sin_port);
    return 0;
}

SipEndpointService::SipEndpointService(MediaRuntime& runtime, SipEndpointHost& host) : runtime_(runtime), host_(host)
{
    thread_ = std::thread([this] { Host(); });
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, std::chrono::seconds(30), [&] { return state_ != State::Starting; });
}

SipEndpointService::~SipEndpointService()
{
    {
        std::lock_guard lock(mutex_);
        stopRequested_ = true;
    }
    changed_.notify_all();
    thread_.join();
}

bool SipEndpointService::Running() const
{
    std::lock_guard lock(mutex_);
    return state_ == State::Running;
}

void SipEndpointService::Host()
{
    namespace Svc = Platform::Service;
    try {
        Svc::RunService(msc::media_service_name, [this](Svc::ServiceContext& service) {
            // The sender's call returns once the reload has run, so a test reads the result
            // right after it.
            service.SetControlHandler([this](Platform::DWORD control) {
                if (control == msc::reload_control)
                    (void)runtime_.Call([this] { host_.Reload(); });
            });
            service.SetStatus({Svc::SERVICE_RUNNING, Svc::SERVICE_ACCEPT_STOP});
            std::unique_lock lock(mutex_);
            state_ = State::Running;
            changed_.notify_all();
            changed_.wait(lock, [&] { return stopRequested_; });
            lock.unlock();
            service.SetStatus({Svc::SERVICE_STOPPED, 0});
        }, Svc::HostMode::Foreground);
    } catch (...) {
        std::lock_guard lock(mutex_);
        state_ = State::Failed;
        changed_.notify_all();
        return;
    }
    std::lock_guard lock(mutex_);
    if (state_ == State::Starting)
        state_ = State::Failed;
    changed_.notify_all();
}

} // namespace Testing
