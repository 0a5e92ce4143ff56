#include "Components/MediaServer/sipstack/dispatch.h"

#include "Components/MediaServer/sipstack/client_table.h"
#include "Components/MediaServer/sipstack/dialog_table.h"
#include "Components/MediaServer/sipstack/framer.h"
#include "Components/MediaServer/sipstack/source_rate.h"
#include "Components/MediaServer/sipstack/traces.h"
#include "Components/MediaServer/sipstack/writer.h"
#include "Components/MediaServer/utils/clause_queue.h"

namespace sip {

namespace {

// Until an endpoint is set, nothing serves new requests; answering keeps them from
// waiting in the table for ever.
class no_endpoint final : public request_router {
public:
    void dispatch_new_request(message_ref, abstract_server_transaction_ref handle) override
    {
        handle->send_response(503, "", nullptr, nullptr, nullptr);
    }
};

no_endpoint default_router;
dialog_layer* current_dialogs = &table_dialog_layer();
request_router* router = &default_router;

class dispatching_sink final : public received_sink {
public:
    void dispatch_received(message_ref m) override { sip::dispatch_received(std::move(m)); }
};

dispatching_sink the_sink;

// The 400 goes back where the request came from: a request this broken may have no Via
// to say otherwise.
void answer_malformed(const message_ref& request, const char* fault)
{
    const char* raw = request->raw();
    part_ref response = write_refusal(fault, raw, raw + request->raw_size(), true);
    if (!response)
        return;
    transport_address source;
    source.kind = request->transport;
    source.address = request->source;
    source.address.sin_family = AF_INET;
    utils::post_call([response, source] {
        if (sender_ref through = current_response_route().sender_for(source))
            through->send(response);
    });
}

} // namespace

void dialog_on_request(message_ref request, abstract_server_transaction_ref handle)
{
    current_dialogs->on_request(std::move(request), std::move(handle));
}

void dialog_on_ack(message_ref ack)
{
    current_dialogs->on_ack(std::move(ack));
}

void dialog_on_stray_response(message_ref response)
{
    current_dialogs->on_stray_response(std::move(response));
}

void dispatch_new_request(message_ref request, abstract_server_transaction_ref handle)
{
    router->dispatch_new_request(std::move(request), std::move(handle));
}

void set_dialog_layer(dialog_layer* d) noexcept
{
    current_dialogs = d != nullptr ? d : &table_dialog_layer();
}

void set_request_router(request_router* r) noexcept
{
    router = r != nullptr ? r : &default_router;
}

Platform::HRESULT start_stack(const stack_settings& settings)
{
    const Platform::HRESULT result = start_traces(settings.transport);
    if (Platform::FAILED(result))
        return result;
    server_transactions().set_ceiling(settings.server_transaction_ceiling);
    sip::dialogs().set_ceiling(settings.dialog_ceiling);
    source_rates().clear();
    source_rates().set_limit(settings.requests_per_source);
    set_dialog_layer(settings.dialogs);
    set_request_router(settings.router);
    set_received_sink(&the_sink);
    return result;
}

void stop_stack()
{
    set_received_sink(nullptr);
    set_dialog_layer(nullptr);
    set_request_router(nullptr);
    server_transactions().clear();
    clear_client_transactions();
    sip::dialogs().clear();
    source_rates().clear();
    source_rates().set_limit(0);
    stop_traces();
}

void dispatch_received(message_ref m)
{
    if (!m)
        return;
    if (const char* fault = malformed_reason(*m)) {
        if (is_request(*m))
            answer_malformed(m, fault);
        return;
    }
    if (is_request(*m))
        utils::post_call([m] { dispatch_request(m); });
    else
        utils::post_call([m] { dispatch_response(m); });
}

received_sink& dispatch_sink() noexcept
{
    return the_sink;
}

} // namespace sip
