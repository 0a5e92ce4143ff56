#include "Components/MediaServer/Voxcore/service_telephony.h"

#include "Components/MediaServer/Voxcore/media_facade.h"
#include "Components/MediaServer/e1/boards.h"
#include "Components/MediaServer/sipendpoint/configuration.h"
#include "Components/MediaServer/sipendpoint/call_journal.h"
#include "Components/MediaServer/sipendpoint/endpoint.h"
#include "Components/MediaServer/sipendpoint/outbound_routes.h"
#include "Components/MediaServer/sipendpoint/routing.h"
#include "Components/MediaServer/sipstack/dispatch.h"
#include "Components/MediaServer/sipstack/transport.h"
#include "Components/MediaServer/utils/event_log.h"

namespace voxcore {

namespace {

bool sip_running = false;

void start_e1_boards() { e1::start_boards(); }
void stop_e1_boards() { e1::stop_boards(); }
void reload_e1_settings() { e1::post_settings_reload(); }

void start_media()
{
    media_control::start_media();
    media_control::set_rtp_session_factory(&media_control::create_rtp_session);
}

void stop_media()
{
    media_control::set_rtp_session_factory(nullptr);
    (void)media_control::stop_media();
}

bool start_sip()
{
    sip::stack_settings stack;
    stack.router = &sip_endpoint::endpoint_request_router();
    stack.requests_per_source = sip_endpoint::default_request_rate_per_source;
    try {
        stack.transport = sip_endpoint::read_transport_settings();
        stack.requests_per_source = sip_endpoint::read_request_rate_per_source();
    } catch (const std::exception& error) {
        // A store that cannot be read leaves the defaults; the load that follows reports it.
        (void)error;
    }
    if (Platform::FAILED(sip::start_stack(stack)))
        return false;
    sip_running = true;
    // The calls of a service that died before this one get their BYE, once the load that
    // follows has brought the listeners up.
    sip_endpoint::start_call_journal();
    start_e1_boards();
    return true;
}

void stop_sip()
{
    stop_e1_boards();
    sip_running = false;
    sip_endpoint::stop_call_journal();
    sip_endpoint::set_anonymous_call_target(nullptr);
    sip_endpoint::stop_sip_endpoint();
    // The stop ends the stack's transactions before it empties the dialog table, which lets a
    // BYE still waiting for the ACK of its call's 2xx leave: ending the transactions once more
    // would end that BYE before it is sent, and the caller would keep the call.
    sip::stop_stack();
}

cmd_if::telephony make()
{
    cmd_if::telephony with;
    with.placer = &sip_endpoint::sip_make_call;
    with.start_media = &start_media;
    with.stop_media = &stop_media;
    with.start_sip = &start_sip;
    with.stop_sip = &stop_sip;
    with.reload = &reload_configuration;
    return with;
}

} // namespace

cmd_if::telephony& service_telephony()
{
    static cmd_if::telephony with = make();
    return with;
}

namespace {

// Each part is read on its own and its failure told: a SIP part that cannot be loaded (a
// listener without a port, no dial plan) must not keep the E1 settings and the RTP port
// ranges at their last load.
template <class F>
void reload_part(F load) noexcept
{
    try {
        load();
    } catch (const std::exception& error) {
        try {
            utils::report_exception(error);
        } catch (const std::exception&) {
            // No event log: nothing more to tell.
        }
    }
}

} // namespace

void reload_configuration()
{
    if (sip_running)
        reload_part([] { sip_endpoint::load_sip_configuration(); });
    reload_part([] { reload_e1_settings(); });
    if (media_control::media_started())
        reload_part([] { media_control::load_rtp_port_ranges(); });
}

void close_sip_transports()
{
    sip_endpoint::stop_sip_transports();
    sip::stop_transport();
    sip_endpoint::clear_aliases();
}

} // namespace voxcore
