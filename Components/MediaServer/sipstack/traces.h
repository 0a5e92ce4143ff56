#pragma once
// The SIP stack's traces: what it sends and receives ("sip_msg"), the state changes of its
// transactions ("sip_trn") and of its TCP connections ("sip_net"); "sip_dlg" is opened
// with them and not written.
//
// Every trace tests first that its log is on and formats nothing otherwise; sent messages
// are copied into the record straight from their gathered buffers. The handles change only
// in start_traces and stop_traces, on the main clause queue.
#include <cstddef>
#include <cstdint>

#include <sys/uio.h>

#include "Components/MediaServer/sipstack/transport.h"
#include "Components/MediaServer/sipstack/writer.h"
#include "Platform/Base/Hresult.h"

namespace sip {

// Opens the four logs (replacing handles already open) and starts the transport with the
// limits; the logs are closed again when that fails. The transport's result.
Platform::HRESULT start_traces(const transport_limits& limits = {});
// Closes the four logs.
void stop_traces();

void trace_sent(const iovec* buffers, std::uint32_t count, const transport_address& local,
    const transport_address& remote, Platform::HRESULT result);
// `bytes` may be null when nothing was received.
void trace_received(const char* bytes, std::size_t length, const transport_address& local,
    const transport_address& remote, Platform::HRESULT result);
void trace_client_transaction(text_arg method, text_arg branch, int old_state, int new_state);
void trace_server_transaction(text_arg method, text_arg branch, text_arg host, int port, int old_state,
    int new_state);
// The receive buffer a UDP socket was given (to "sip_net"): what it asked for and what the
// system made of it.
void trace_receive_buffer(const transport_address& local, std::size_t asked, std::size_t effective);
void trace_connection(const transport_address& local, const transport_address& remote, int old_state,
    int new_state);

} // namespace sip
