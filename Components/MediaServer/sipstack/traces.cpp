#include "Components/MediaServer/sipstack/traces.h"

#include <arpa/inet.h>

#include <memory>

#include "Components/MediaServer/utils/log.h"

namespace sip {

namespace {

struct trace_logs {
    std::unique_ptr<utils::log> msg;
    std::unique_ptr<utils::log> trn;
    std::unique_ptr<utils::log> net;
    std::unique_ptr<utils::log> dlg;
};

trace_logs logs;

std::unique_ptr<utils::log> open_log(const char* name)
{
    try {
        return std::make_unique<utils::log>(name);
    } catch (const std::bad_alloc&) {
        return nullptr; // its traces are skipped
    }
}

bool on(const std::unique_ptr<utils::log>& log) noexcept
{
    return log && log->enabled();
}

// The dotted text of an address.
struct dotted {
    explicit dotted(const transport_address& address) noexcept
    {
        if (::inet_ntop(AF_INET, &address.address.sin_addr, text, sizeof text) == nullptr)
            text[0] = '\0';
    }
    char text[INET_ADDRSTRLEN];
};

int port_of(const transport_address& address) noexcept
{
    return ntohs(address.address.sin_port);
}

unsigned result_code(Platform::HRESULT result) noexcept
{
    return static_cast<unsigned>(result);
}

void append(utils::log_line& line, text_arg text)
{
    line.append(text.view());
}

} // namespace

Platform::HRESULT start_traces(const transport_limits& limits)
{
    logs.msg = open_log("sip_msg");
    logs.trn = open_log("sip_trn");
    logs.net = open_log("sip_net");
    logs.dlg = open_log("sip_dlg");
    const Platform::HRESULT result = start_transport(limits);
    if (result < 0)
        stop_traces();
    return result;
}

void stop_traces()
{
    logs = trace_logs{};
}

void trace_sent(const iovec* buffers, std::uint32_t count, const transport_address& local,
    const transport_address& remote, Platform::HRESULT result)
{
    (void)local;
    if (!on(logs.msg))
        return;
    utils::log_line line;
    line.printf("sip msg. sent [%d %s:%d] 0x%08X\n", static_cast<int>(remote.kind), dotted(remote).text,
        port_of(remote), result_code(result));
    for (std::uint32_t i = 0; i < count; ++i) {
        const char* first = static_cast<const char*>(buffers[i].iov_base);
        line.append(first, first + buffers[i].iov_len);
    }
    logs.msg->write(line);
}

void trace_received(const char* bytes, std::size_t length, const transport_address& local,
    const transport_address& remote, Platform::HRESULT result)
{
    (void)local;
    if (!on(logs.msg))
        return;
    utils::log_line line;
    line.printf("sip msg. recv. [%d %s:%d] 0x%08X\n", static_cast<int>(remote.kind), dotted(remote).text,
        port_of(remote), result_code(result));
    if (bytes != nullptr && length > 0)
        line.append(bytes, bytes + length);
    logs.msg->write(line);
}

void trace_client_transaction(text_arg method, text_arg branch, int old_state, int new_state)
{
    if (!on(logs.trn))
        return;
    utils::log_line line;
    line.printf("client transaction [");
    append(line, method);
    line.printf(":");
    append(line, branch);
    line.printf("] has changed its state from %d to %d", old_state, new_state);
    logs.trn->write(line);
}

void trace_server_transaction(text_arg method, text_arg branch, text_arg host, int port, int old_state,
    int new_state)
{
    if (!on(logs.trn))
        return;
    utils::log_line line;
    line.printf("server transaction [");
    append(line, method);
    line.printf(":");
    append(line, host);
    line.printf(":%d:", port);
    append(line, branch);
    line.printf("] has changed its state from %d to %d", old_state, new_state);
    logs.trn->write(line);
}

void trace_receive_buffer(const transport_address& local, std::size_t asked, std::size_t effective)
{
    if (!on(logs.net))
        return;
    utils::log_line line;
    line.printf("UDP socket [%d %s:%d] receive buffer %zu bytes (asked %zu)", static_cast<int>(local.kind),
        dotted(local).text, port_of(local), effective, asked);
    logs.net->write(line);
}

void trace_connection(const transport_address& local, const transport_address& remote, int old_state,
    int new_state)
{
    if (!on(logs.net))
        return;
    utils::log_line line;
    line.printf("Network Connection [%d %s:%d-", static_cast<int>(local.kind), dotted(local).text, port_of(local));
    line.printf("%s:%d] has changed its state from %d to %d", dotted(remote).text, port_of(remote), old_state,
        new_state);
    logs.net->write(line);
}

} // namespace sip
