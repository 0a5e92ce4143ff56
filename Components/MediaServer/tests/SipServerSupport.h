// The server side of the stack on the virtual clock: requests framed from text and
// stamped with a source, handed to dispatch on the main queue; responses caught by a
// route of capture senders; the endpoint and the dialog layer replaced by recorders.
#pragma once
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "Components/MediaServer/sipstack/dispatch.h"
#include "Components/MediaServer/sipstack/locate.h"
#include "Components/MediaServer/sipstack/request.h"
#include "Platform/Dns/Resolver.h"
#include "Components/MediaServer/sipstack/framer.h"
#include "Components/MediaServer/sipstack/server_table.h"
#include "Components/MediaServer/sipstack/server_transaction.h"
#include "Components/MediaServer/sipstack/source_rate.h"
#include "Components/MediaServer/tests/SipTransportSupport.h"
#include "Testing/SipCaptureSender.h"

namespace SipServerTesting {

using Testing::SipCaptureSender;

// The parts of a request that the tests vary.
struct RequestSpec {
    std::string method = "INVITE";
    std::string via = "SIP/2.0/UDP 10.0.0.7:5070;branch=z9hG4bKa1";
    std::string from_tag = "f1";
    std::string to_tag; // empty: none
    std::string call_id = "c1@10.0.0.7"; // empty: no Call-ID line
    std::string cseq;                    // empty: "1 <method>"
    std::string uri = "sip:7000@10.0.0.1";
};

inline std::string RequestText(const RequestSpec& r)
{
    std::string text = r.method + " " + r.uri + " SIP/2.0\r\n";
    text += "Via: " + r.via + "\r\n";
    text += "From: <sip:100@10.0.0.7>" + (r.from_tag.empty() ? std::string() : ";tag=" + r.from_tag) + "\r\n";
    text += "To: <sip:7000@10.0.0.1>" + (r.to_tag.empty() ? std::string() : ";tag=" + r.to_tag) + "\r\n";
    if (!r.call_id.empty())
        text += "Call-ID: " + r.call_id + "\r\n";
    text += "CSeq: " + (r.cseq.empty() ? "1 " + r.method : r.cseq) + "\r\n";
    text += "Content-Length: 0\r\n\r\n";
    return text;
}

// A framed message as the transport stamps it.
inline sip::message_ref Framed(const std::string& text, std::uint32_t kind = sip::transport_udp,
    const char* ip = "10.0.0.7", std::uint16_t port = 5070)
{
    sip::message_ref m = sip::frame_datagram(text.data(), text.size()).msg;
    EXPECT_TRUE(m) << text;
    if (m) {
        m->transport = kind;
        m->source = SipTransportTesting::Address(kind, ip, port).address;
    }
    return m;
}

inline std::string FirstLine(const std::string& text)
{
    return text.substr(0, text.find("\r\n"));
}

inline std::vector<std::string> FirstLines(const std::vector<std::string>& texts)
{
    std::vector<std::string> lines;
    for (const std::string& t : texts)
        lines.push_back(FirstLine(t));
    return lines;
}

// Responses go to `through`, or to `arrival` for a request over TCP while it is set (the
// connection the request came on is open). Every address asked for is kept.
class CaptureRoute final : public sip::response_route {
public:
    sip::sender_ref arrival_connection(const sip::transport_address&) override { return arrival; }
    sip::sender_ref sender_for(const sip::transport_address& destination) override
    {
        std::lock_guard<std::mutex> g(lock);
        destinations.push_back(destination);
        return through;
    }

    std::vector<sip::transport_address> Destinations()
    {
        std::lock_guard<std::mutex> g(lock);
        return destinations;
    }

    utils::ref<SipCaptureSender> through = SipCaptureSender::Make();
    utils::ref<SipCaptureSender> arrival;

private:
    std::mutex lock;
    std::vector<sip::transport_address> destinations;
};

// Look-ups as the real locator makes them for numeric hosts; a name finds nothing, as if
// DNS had no record of it. Every address a sender is asked for is kept.
class NoNames final : public Platform::Dns::Resolver {
public:
    Platform::Dns::Answer Query(std::string_view, std::uint16_t) override
    {
        return {Platform::Dns::Status::NoName, {}};
    }
};

class CaptureRequestRoute final : public sip::request_route {
public:
    bool locate(const sip::uri& target, std::vector<sip::server_address>& result) override
    {
        NoNames dns;
        return sip::locate_server(dns, target, result);
    }
    sip::sender_ref sender_for(const sip::transport_address& destination) override
    {
        std::lock_guard<std::mutex> g(lock);
        destinations.push_back(destination);
        return through;
    }
    std::vector<sip::transport_address> Destinations()
    {
        std::lock_guard<std::mutex> g(lock);
        return destinations;
    }

    utils::ref<SipCaptureSender> through = SipCaptureSender::Make();

private:
    std::mutex lock;
    std::vector<sip::transport_address> destinations;
};

// What reached the endpoint and the dialog layer. Called on the main queue; read by the
// test once the queue is idle.
class Recorder final : public sip::request_router, public sip::dialog_layer {
public:
    struct request_seen {
        sip::message_ref request;
        sip::abstract_server_transaction_ref handle;
    };

    void dispatch_new_request(sip::message_ref request, sip::abstract_server_transaction_ref handle) override
    {
        new_requests.push_back({std::move(request), std::move(handle)});
    }
    void on_request(sip::message_ref request, sip::abstract_server_transaction_ref handle) override
    {
        dialog_requests.push_back({std::move(request), std::move(handle)});
    }
    void on_ack(sip::message_ref ack) override { acks.push_back(std::move(ack)); }
    void on_stray_response(sip::message_ref response) override { stray_responses.push_back(std::move(response)); }

    std::vector<request_seen> new_requests;
    std::vector<request_seen> dialog_requests;
    std::vector<sip::message_ref> acks;
    std::vector<sip::message_ref> stray_responses;
};

// A user of a transaction that counts the CANCELs it is told of.
class CancelRecorder final : public utils::refcounted_impl<sip::server_transaction_user> {
public:
    void on_cancel(sip::message_ref cancel_request) override { cancels.push_back(std::move(cancel_request)); }
    std::vector<sip::message_ref> cancels;
};

class ServerFixture : public SipTransportTesting::TransportFixture {
protected:
    void SetUp() override
    {
        SipTransportTesting::TransportFixture::SetUp();
        sip::set_response_route(&route);
        RunOnMainQueue([this] {
            sip::set_request_router(&recorder);
            sip::set_dialog_layer(&recorder);
        });
    }

    void TearDown() override
    {
        RunOnMainQueue([] {
            sip::server_transactions().clear();
            sip::server_transactions().set_ceiling(sip::default_server_transaction_ceiling);
            sip::source_rates().clear();
            sip::source_rates().set_limit(0);
            sip::set_request_router(nullptr);
            sip::set_dialog_layer(nullptr);
        });
        sip::set_response_route(nullptr);
        SipTransportTesting::TransportFixture::TearDown();
    }

    // Dispatches the request as the framer's clause would.
    sip::message_ref Receive(const std::string& text, std::uint32_t kind = sip::transport_udp,
        const char* ip = "10.0.0.7", std::uint16_t port = 5070)
    {
        sip::message_ref m = Framed(text, kind, ip, port);
        RunOnMainQueue([m] { sip::dispatch_request(m); });
        return m;
    }
    sip::message_ref Receive(const RequestSpec& spec) { return Receive(RequestText(spec)); }

    // Answers through a handle on the main queue (a posted handle's send has run on return).
    void Answer(const sip::abstract_server_transaction_ref& handle, int status)
    {
        RunOnMainQueue([handle, status] { handle->send_response(status, "", nullptr, nullptr, nullptr); });
    }

    // The handle the endpoint got with the last new request.
    sip::abstract_server_transaction_ref LastHandle()
    {
        EXPECT_FALSE(recorder.new_requests.empty());
        return recorder.new_requests.empty() ? nullptr : recorder.new_requests.back().handle;
    }

    std::size_t TableSize()
    {
        std::size_t size = 0;
        RunOnMainQueue([&size] { size = sip::server_transactions().size(); });
        return size;
    }

    // Lets ticks pass until `tick` (counted from the test's start); the ticks on which the
    // sender got something new.
    std::vector<unsigned> TicksOfSends(SipCaptureSender& sender, unsigned tick)
    {
        std::vector<unsigned> at;
        std::size_t seen = sender.SentCount();
        while (now < tick) {
            ++now;
            AdvanceTicks(1);
            for (const std::size_t count = sender.SentCount(); seen < count; ++seen)
                at.push_back(now);
        }
        return at;
    }
    void TickUntil(unsigned tick) { TicksOfSends(*route.through, tick); }

    CaptureRoute route;
    Recorder recorder;
    unsigned now = 0;
};

} // namespace SipServerTesting
