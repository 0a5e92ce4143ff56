// An E1 port of a card: its device, the fibers that move 30 ms blocks each way and watch the
// line status, the D channel's HDLC framing and data link, and the port's settings. Voice
// timeslots go to the media processor; timeslot 16 carries the D channel.
#pragma once
#include "Components/MediaServer/callcontrol/call_control.h"
#include "Components/MediaServer/digium/call.h"
#include "Components/MediaServer/digium/device.h"
#include "Components/MediaServer/digium/media_resource.h"
#include "Components/MediaServer/digium/port_trace.h"
#include "Components/MediaServer/isdn/hdlc_resources.h"
#include "Components/MediaServer/isdn/isdn_port.h"
#include "Components/MediaServer/isdn/q921_server.h"
#include "Components/MediaServer/isdn/q931.h"
#include "Components/MediaServer/utils/log.h"
#include "Components/MediaServer/utils/resource.h"

#include <array>
#include <atomic>
#include <functional>
#include <map>
#include <string>
#include <memory>
#include <mutex>

namespace Digium {

class UpEvent final : public utils::EventT<UpEvent> {};
class DownEvent final : public utils::EventT<DownEvent> {};

// A received Q.931 message: a copy of its octets and the parsed view over that copy.
class FrameEvent final : public utils::EventT<FrameEvent> {
public:
    FrameEvent(const std::uint8_t* m, std::size_t n);
    std::vector<std::uint8_t> octets;
    Q931::Parsed message;
};

class Port final : public utils::Resource, public Isdn::Port {
public:
    Port(std::unique_ptr<Device> device, std::uint32_t number);
    ~Port() override;

    // One count serves both bases.
    void add_ref() noexcept override { utils::Resource::add_ref(); }
    void release() noexcept override { utils::Resource::release(); }

    std::uint32_t number() const { return number_; }
    bool network() const { return network_; }
    bool link_up() const { return link_up_; }
    bool crc4() const { return crc4_; }
    bool clock_source() const { return clock_source_; }
    bool b_channel_alloc_direction() const { return alloc_direction_; }
    std::uint32_t b_channel_alloc_method() const { return alloc_method_; }

    // The port's place in its card's order, which names it as a trace source; set before
    // start by the discovery of the ports.
    void set_card_index(std::uint32_t index) { card_index_ = index; }

    void start();
    void stop();
    void configure(bool network, bool crc4, bool clock_source, std::uint32_t method, bool direction);

    // The media resource of a voice timeslot, or none (timeslots 0 and 16, a stopped port).
    utils::ref<MediaResource> media_resource(unsigned timeslot);

    // Sends a Q.931 message on the data link, tracing it first.
    void send_q931(const std::uint8_t* message, std::size_t length);
    void send_q931(const Q931::Message& message) { send_q931(message.data(), message.length); }

    // Takes the port's events in place of its call control, for a layer that looks at the
    // data link alone. Set before start.
    using EventHandler = std::function<void(utils::EventPtr)>;
    void set_event_handler(EventHandler handler) { handler_ = std::move(handler); }

    // Starts an outgoing call and returns its leg, or none: the link is down or no channel is
    // free.
    cc::abstract_call_leg_ref make_call(const std::string& called, const std::string& calling,
                                        const std::string& calling_name, cc::call_leg_sink_ref sink) override;

    // Who hears of each new incoming call in place of the port's dial peers, for a test that
    // drives the calls itself.
    using IncomingHandler = std::function<void(cc::abstract_call_leg_ref leg, const std::string& called,
                                               const std::string& calling, const std::string& calling_name)>;
    void set_incoming_handler(IncomingHandler handler) { incoming_ = std::move(handler); }
    void incoming(cc::abstract_call_leg_ref leg, const std::string& called, const std::string& calling,
                  const std::string& calling_name) override;

    // B channels: each bit operation is one interlocked step.
    bool claim_channel(int timeslot);
    void free_channel(int timeslot);
    void free_reservation(int timeslot);
    // The first free timeslot in the port's hunt direction, now marked busy, or -1.
    int hunt_exclusive();
    // The first free timeslot not yet proposed, now reserved, or -1.
    int hunt_preferred();
    std::uint32_t busy_mask() const { return busy_mask_; }
    std::uint32_t reservation_mask() const { return reservation_mask_; }
    // Ends the data link and establishes it again in the port's role.
    void restart_link();

private:
    void trace(const char* what, const std::uint8_t* octets, std::size_t length);
    void trace_text(const char* text);
    void hdlc_receive(const std::uint8_t* frame, std::size_t length);
    void hdlc_transmit(const std::uint8_t* frame, std::size_t length);
    void q931_receive(const std::uint8_t* message, std::size_t length);
    void receive_loop();
    void transmit_loop();
    void status_loop();
    void dispatch_loop();
    void call_control(utils::EventPtr event);
    void incoming_setup(const FrameEvent& setup);
    void restart(const FrameEvent& restart);
    void clear_calls(int timeslot);
    static std::uint16_t key_of(Q931::CallRef ref);
    void on_link_up();
    void on_link_down(std::uint32_t status);
    void set_line_options();
    void start_fiber(void (Port::*loop)());
    std::uint32_t voice_write(unsigned timeslot, const std::uint8_t* data, std::uint32_t length);
    void release_media();

    std::unique_ptr<utils::log> trace_;
    static constexpr std::uint32_t kNoIndex = 0xFFFFFFFFu;
    std::uint32_t card_index_ = kNoIndex;
    PortTraceSource source_;
    std::unique_ptr<Device> device_;
    std::uint32_t number_;
    bool network_ = false;
    bool crc4_ = true;
    bool clock_source_ = false;
    bool alloc_direction_ = false;
    std::uint32_t alloc_method_ = 0;
    std::atomic<bool> stop_{false};
    bool link_up_ = false;
    std::array<utils::ref<MediaResource>, 32> media_;
    // The card nodes write voice from the media processor's worker while the transmit fiber
    // takes the block: the voice part of the block is shared under this lock.
    std::mutex voice_lock_;
    std::array<std::uint8_t, kBlockSize> transmit_block_{};
    std::atomic<std::uint32_t> busy_mask_{0x00010001};
    std::atomic<std::uint32_t> reservation_mask_{0x00010001};
    std::atomic<std::uint32_t> call_reference_counter_{0};
    utils::ref<Hdlc::Decoder> decoder_;
    utils::ref<Hdlc::Encoder> encoder_;
    utils::ref<Q921::Server> q921_;
    EventHandler handler_;
    IncomingHandler incoming_;
    // The calls by the reference that the peer sends; only the dispatcher fiber touches it.
    std::map<std::uint16_t, utils::ref<Call>> calls_;
};

// The ports of every card that the provider lists, opened and started in its order; a port
// that cannot be opened is told to the event log and the next one is tried.
void open_digium_ports(DeviceProvider& provider);
void stop_digium_ports();
utils::ref<Port> find_digium_port(std::uint32_t number);

// A port is counted through either base; these pick the one count without ambiguity.
inline void intrusive_ptr_add_ref(Port* port) noexcept { port->add_ref(); }
inline void intrusive_ptr_release(Port* port) noexcept { port->release(); }

} // namespace Digium
