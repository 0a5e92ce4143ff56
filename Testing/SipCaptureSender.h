// A SIP sender for unit tests: it sends nothing, it keeps the text of every part handed
// to it, flattened the way a socket would gather it, and can be told to refuse sends.
// Its Via prefix and its local and remote addresses are whatever the test sets (UDP on
// 127.0.0.1:5060 towards 127.0.0.1:5070 unless told otherwise).
//
//   auto through = Testing::SipCaptureSender::Make();
//   ... make a transaction with `through`, let ticks pass ...
//   EXPECT_EQ(through->Sent(), (std::vector<std::string>{request, request}));
//
// Sends come from the main clause queue while the test thread reads, so the record is
// locked; a test that cannot wait for the queue to go idle waits for a count of sends.
#pragma once
#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "Components/MediaServer/sipstack/coded_token.h"
#include "Components/MediaServer/sipstack/transport.h"
#include "Components/MediaServer/tests/Flatten.h"
#include "Components/MediaServer/utils/refcounted.h"
#include "Testing/Wait.h"

namespace Testing {

class SipCaptureSender final : public utils::refcounted_impl<sip::sender> {
public:
    static utils::ref<SipCaptureSender> Make() { return utils::make_counted<SipCaptureSender>(); }

    // A transport address from its kind (sip::transport_udp, sip::transport_tcp), dotted
    // IPv4 text and host-order port.
    static sip::transport_address Address(std::uint32_t kind, const char* ip, std::uint16_t port)
    {
        sip::transport_address a;
        a.kind = kind;
        a.address.sin_family = AF_INET;
        a.address.sin_port = htons(port);
        ::inet_pton(AF_INET, ip, &a.address.sin_addr);
        return a;
    }

    SipCaptureSender()
        : via_prefix_("Via: SIP/2.0/UDP 127.0.0.1:5060"), local_(Address(sip::transport_udp, "127.0.0.1", 5060)),
          remote_(Address(sip::transport_udp, "127.0.0.1", 5070))
    {
    }

    sip::text_ref via_prefix() const override
    {
        std::lock_guard<std::mutex> g(lock_);
        return sip::text_ref::of(via_prefix_);
    }

    // Keeps the text of an accepted part; a refused one is only counted.
    bool send(sip::part_ref part) override
    {
        const std::string text = sip::testing::flatten(part);
        {
            std::lock_guard<std::mutex> g(lock_);
            if (refuse_) {
                ++refused_;
                return false;
            }
            sent_.push_back(text);
        }
        sends_.Add();
        return true;
    }

    sip::transport_address local_address() const override
    {
        std::lock_guard<std::mutex> g(lock_);
        return local_;
    }
    sip::transport_address remote_address() const override
    {
        std::lock_guard<std::mutex> g(lock_);
        return remote_;
    }

    // The prefix text must stay as it is while a message built with it may still be
    // written, so set it before the first use.
    void SetViaPrefix(std::string prefix)
    {
        std::lock_guard<std::mutex> g(lock_);
        via_prefix_ = std::move(prefix);
    }
    void SetLocalAddress(const sip::transport_address& a)
    {
        std::lock_guard<std::mutex> g(lock_);
        local_ = a;
    }
    void SetRemoteAddress(const sip::transport_address& a)
    {
        std::lock_guard<std::mutex> g(lock_);
        remote_ = a;
    }
    // From now on every send answers false (or true again).
    void Refuse(bool refuse)
    {
        std::lock_guard<std::mutex> g(lock_);
        refuse_ = refuse;
    }

    // The texts of the accepted sends, in order.
    std::vector<std::string> Sent() const
    {
        std::lock_guard<std::mutex> g(lock_);
        return sent_;
    }
    std::size_t SentCount() const
    {
        std::lock_guard<std::mutex> g(lock_);
        return sent_.size();
    }
    // The last accepted text; empty when nothing was sent.
    std::string Last() const
    {
        std::lock_guard<std::mutex> g(lock_);
        return sent_.empty() ? std::string() : sent_.back();
    }
    int RefusedCount() const
    {
        std::lock_guard<std::mutex> g(lock_);
        return refused_;
    }
    // Forgets the texts kept so far (the count to wait for goes on).
    void Clear()
    {
        std::lock_guard<std::mutex> g(lock_);
        sent_.clear();
    }
    // Waits until n sends in all (cleared ones included) have been accepted.
    bool WaitForSends(int n) { return sends_.WaitFor(n); }

private:
    mutable std::mutex lock_;
    std::string via_prefix_;
    sip::transport_address local_;
    sip::transport_address remote_;
    bool refuse_ = false;
    int refused_ = 0;
    std::vector<std::string> sent_;
    Counter sends_;
};

} // namespace Testing
