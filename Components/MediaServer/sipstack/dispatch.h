#pragma once
// Dispatch of received messages: the well-formedness check that every framed message
// passes, the hand-over to the main clause queue, and the two places where the
// transaction layer hands on what it does not answer itself: the dialog layer and the
// endpoint. Both are set at the stack's start. The dialog layer is the dialog table's
// unless another is set (tests); until an endpoint is set, a new request is answered 503.
#include <cstddef>
#include <cstdint>

#include "Components/MediaServer/sipstack/dialog.h"
#include "Components/MediaServer/sipstack/message.h"
#include "Components/MediaServer/sipstack/server_table.h"
#include "Components/MediaServer/sipstack/server_transaction.h"
#include "Components/MediaServer/sipstack/transport.h"
#include "Platform/Base/Hresult.h"

namespace sip {

// The dialog layer's entry points. Called on the main clause queue.
class dialog_layer {
public:
    // A request with a From tag and a To tag (not REGISTER) that matched no transaction;
    // the handle posts its sends.
    virtual void on_request(message_ref request, abstract_server_transaction_ref handle) = 0;
    // An ACK that matched no transaction, or the ACK of a 2xx sent by an INVITE transaction.
    virtual void on_ack(message_ref ack) = 0;
    // A response to an INVITE whose client transaction has ended.
    virtual void on_stray_response(message_ref response) = 0;

protected:
    ~dialog_layer() = default;
};

// The endpoint's entry point for a new request outside any dialog. Called on the main
// clause queue; the handle posts its sends.
class request_router {
public:
    virtual void dispatch_new_request(message_ref request, abstract_server_transaction_ref handle) = 0;

protected:
    ~request_router() = default;
};

// What the transaction layer calls: whatever is set, else the defaults above.
void dialog_on_request(message_ref request, abstract_server_transaction_ref handle);
void dialog_on_ack(message_ref ack);
void dialog_on_stray_response(message_ref response);
void dispatch_new_request(message_ref request, abstract_server_transaction_ref handle);

// Null puts the default back (the dialog table's layer; the 503 router). Each must outlive
// its use.
void set_dialog_layer(dialog_layer* dialogs) noexcept;
void set_request_router(request_router* router) noexcept;

struct stack_settings {
    // The most server transactions kept at once.
    std::size_t server_transaction_ceiling = default_server_transaction_ceiling;
    // The most dialogs kept at once: beyond it make_dialog makes none.
    std::size_t dialog_ceiling = default_dialog_ceiling;
    // New requests a second one source address may make (sip::source_rate_table); 0 takes
    // every one.
    std::uint32_t requests_per_source = 0;
    dialog_layer* dialogs = nullptr;
    request_router* router = nullptr;
    // The transport's limits, the UDP sockets' receive buffer among them.
    transport_limits transport;
};

// The stack's start, on the main clause queue: opens the traces and starts the transport
// with the settings' limits (sip::start_traces), then sets the tables' ceilings, the rate
// per source and the two entry points and makes
// dispatch_received the transport's received sink. The result of start_traces; nothing
// else is set when it fails.
Platform::HRESULT start_stack(const stack_settings& settings = {});
// The stack's stop, on the main clause queue: received messages are dropped from now on,
// the entry points go back to their defaults, both transaction tables and the dialog table
// are emptied, the counts per source forgotten, and the traces are closed.
void stop_stack();

// Called by the transport for each framed message (on the receive fiber): a well-formed
// request goes to dispatch_request and a well-formed response to dispatch_response, each
// as a clause of the main queue; a request that is not well-formed is answered 400 from
// such a clause, to its source address; a response that is not well-formed is dropped.
void dispatch_received(message_ref m);

// The sink that calls dispatch_received.
received_sink& dispatch_sink() noexcept;

} // namespace sip
