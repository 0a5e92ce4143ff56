#include "Testing/SipPeer/SipPeerRoute.h"

#include <string>
#include <string_view>

#include "Components/MediaServer/sipstack/locate.h"
#include "Platform/Dns/Resolver.h"
#include "Testing/SipPeer/SipPeer.h"

namespace Testing {

namespace {

// The first word of what the part sends: the method of a request.
std::string FirstWord(const sip::outgoing_part& part)
{
    const std::uint32_t needed = part.gather(nullptr, 0);
    std::vector<sip::send_buffer> buffers(needed);
    if (needed == 0 || part.gather(buffers.data(), needed) != needed)
        return {};
    std::string word;
    for (const sip::send_buffer& b : buffers) {
        const std::string_view text(static_cast<const char*>(b.iov_base), b.iov_len);
        const std::size_t space = text.find(' ');
        word.append(text.substr(0, space));
        if (space != std::string_view::npos)
            break;
    }
    return word;
}

// A sender of the transport that counts what it sends.
class CountingSender final : public utils::refcounted_impl<sip::sender> {
public:
    CountingSender(sip::sender_ref inner, std::shared_ptr<SipPeerCounts> counts)
        : inner_(std::move(inner)), counts_(std::move(counts))
    {
    }

    sip::text_ref via_prefix() const override { return inner_->via_prefix(); }
    sip::transport_address local_address() const override { return inner_->local_address(); }
    sip::transport_address remote_address() const override { return inner_->remote_address(); }

    bool send(sip::part_ref part) override
    {
        const std::string method = part ? FirstWord(*part) : std::string();
        const bool sent = inner_->send(std::move(part));
        if (sent)
            counts_->Add("sent " + method);
        return sent;
    }

private:
    sip::sender_ref inner_;
    std::shared_ptr<SipPeerCounts> counts_;
};

} // namespace

bool SipPeerRoute::locate(const sip::uri& target, std::vector<sip::server_address>& result)
{
    std::shared_ptr<Platform::Dns::Resolver> resolver;
    {
        std::lock_guard<std::mutex> g(lock_);
        resolver = resolver_;
    }
    return resolver ? sip::locate_server(*resolver, target, result) : sip::locate_server(target, result);
}

void SipPeerRoute::SetResolver(std::shared_ptr<Platform::Dns::Resolver> resolver)
{
    std::lock_guard<std::mutex> g(lock_);
    resolver_ = std::move(resolver);
}

sip::sender_ref SipPeerRoute::sender_for(const sip::transport_address& destination)
{
    sip::sender_ref inner = sip::sender_for(destination);
    if (!inner)
        return {};
    return utils::make_counted<CountingSender>(std::move(inner), counts_);
}

} // namespace Testing
