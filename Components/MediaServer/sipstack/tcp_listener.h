#pragma once
// A TCP listener of the transport and the taking of the connections it accepts. Inside
// the transport.
//
// Its accept fiber runs until the listener is closed. Running out of descriptors or
// buffers, or a connection that failed before it was taken, does not end it: it waits a
// moment on the runtime's clock and accepts again, so a flood of connections cannot end
// TCP service.
#include <memory>
#include <string>

#include "Components/MediaServer/sipstack/transport.h"
#include "Platform/Fiber/MessageQueue.h"
#include "Platform/Fiber/Socket.h"

namespace sip::detail {

class tcp_listener final : public refcounted_t {
public:
    tcp_listener();
    ~tcp_listener() override;

    // Binds to the address, listens and starts the accept fiber; 0 or the failure.
    Platform::HRESULT open(const transport_address& address);
    void close() noexcept;

    const transport_address& bound() const noexcept { return bound_; }
    const std::string& contact_uri() const noexcept { return contact_uri_; }
    const std::string& via_prefix() const noexcept { return via_prefix_; }

private:
    void accept_loop();

    Platform::Fiber::Socket socket_;
    bool open_ = false;
    transport_address bound_;
    std::string contact_uri_;
    std::string via_prefix_;
    // Deleted by close, which ends a pause at once.
    std::unique_ptr<Platform::Fiber::MessageQueue> wake_;
};

// On the main clause queue: a connection for the accepted socket, or, beyond the ceiling
// of accepted connections, its close (traced as a change from 0 to 4).
void take_accepted(Platform::Fiber::Socket socket, const transport_address& local, const transport_address& remote);

} // namespace sip::detail
