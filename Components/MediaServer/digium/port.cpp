/*
 * Runs an E1 port with four fibers over one device. Received blocks are split into voice for the
 * card nodes and D-channel octets, which pass through the HDLC decoder and Q.921 to become Q.931
 * messages on the port's queue. The dispatch fiber gives each message to its call or answers it
 * itself; replies go back through Q.921 and the HDLC encoder into the transmit block. Calls share
 * the timeslots through two atomic masks, one bit per timeslot. The port must be started before it
 * is configured or used, and after a stop the dispatch fiber takes its parts down.
 */
#include "Components/MediaServer/digium/port.h"

#include "Components/Crew/Crew.h"
#include "Components/MediaServer/isdn/dial_peer.h"
#include "Components/MediaServer/utils/event_log.h"
#include "Components/MediaServer/utils/win32_error.h"
#include "Platform/Fiber/Runtime.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

namespace Digium {

using Platform::FAILED;
namespace {

// Tells the event log; a log that cannot be written keeps neither the other ports nor a pool
// thread from going on.
void report(const std::exception& error) noexcept
{
    // The function is noexcept, so an exception that left it would end the process.
    try {
        utils::report_exception(error);
    } catch (const std::exception&) {
    }
}

// Every port in the order it was opened.
std::mutex g_ports_lock;
// The list's references keep the ports reachable for find_digium_port() until stop_digium_ports()
// takes them out. It is touched only under g_ports_lock.
std::vector<utils::ref<Port>> g_ports;

} // namespace

// Parses the event's own copy, since the caller's buffer need not last until the event is handled.
// The result is not checked because q931_receive() posts only octets that have already parsed.
FrameEvent::FrameEvent(const std::uint8_t* m, std::size_t n) : octets(m, m + n)
{
    Q931::q931_parse(octets.data(), octets.size(), message);
}

Port::Port(std::unique_ptr<Device> device, std::uint32_t number) : device_(std::move(device)), number_(number) {}

Port::~Port() { release_media(); }

// Call control may still hold a resource after the port drops it, and its writer points at the
// port without a reference. Detaching first keeps such a resource from writing into a port that is
// gone. A second run finds empty slots.
void Port::release_media()
{
    for (auto& resource : media_) {
        if (resource)
            resource->detach();
        resource.reset();
    }
}

// Empty for a number out of range and for timeslots 0 and 16, which get no card node.
utils::ref<MediaResource> Port::media_resource(unsigned timeslot)
{
    if (timeslot >= media_.size())
        return {};
    return media_[timeslot];
}

// Puts a node's audio into the block that the next turn of transmit_loop() sends, under the lock
// that the loop copies it with. For timeslot 3, 160 octets land at offsets 480 to 639, and 640 to
// 719 keep the fill value.
std::uint32_t Port::voice_write(unsigned timeslot, const std::uint8_t* data, std::uint32_t length)
{
    const std::uint32_t n = std::min<std::uint32_t>(length, kSlotSize);
    std::lock_guard<std::mutex> g(voice_lock_);
    std::memcpy(transmit_block_.data() + slot_offset(timeslot), data, n);
    return n;
}

void Port::start_fiber(void (Port::*loop)())
{
    utils::ref<Port> self(this);
    utils::start_fiber([self, loop] { (self.get()->*loop)(); });
}

void Port::start()
{
    stop_ = false;
    trace_ = std::make_unique<utils::log>("digium" + std::to_string(number_));
    if (card_index_ != kNoIndex)
        source_ = find_port_trace_source(card_index_);
    // Bits 0 and 16 are set from the start and free_channel() refuses to clear them, so no hunt or
    // claim hands out the frame timeslot or the D channel. Timeslot 16 is the D channel because
    // 240 × 15 = 3600, its offset in the block.
    busy_mask_ = 0x00010001;
    reservation_mask_ = 0x00010001;
    network_ = false;
    crc4_ = true;
    clock_source_ = false;
    transmit_block_.fill(0xD5);
    std::fill_n(transmit_block_.begin() + kDChannelOffset, kSlotSize, 0xFF);
    // A card node for every voice timeslot; the frame timeslot 0 and the D channel have none.
    for (unsigned slot = 1; slot < 32; ++slot) {
        if (busy_mask_ & (1u << slot))
            continue;
        // A plain pointer, because the port owns the resource and a counted one would make a
        // cycle. release_media() cuts it before the port goes.
        Port* self_port = this;
        media_[slot] = utils::make_counted<MediaResource>(
            slot, [self_port](unsigned ts, const std::uint8_t* d, std::uint32_t n) { return self_port->voice_write(ts, d, n); });
        if (!media_[slot])
            throw std::bad_alloc();
    }
    // The handlers hold the port, so that it outlives the fibers that call them; the
    // dispatcher lets go of the three resources at the stop, which ends the cycle.
    utils::ref<Port> self(this);
    decoder_ = utils::make_counted<Hdlc::Decoder>(
        [self](const std::uint8_t* f, std::size_t n) { self->hdlc_receive(f, n); },
        [self](std::string_view why) {
            if (self->trace_->enabled()) {
                utils::log_line line;
                line.printf("HDLC rx: dropped %.*s", static_cast<int>(why.size()), why.data());
                self->trace_->write(line);
            }
        });
    // The encoder fills the D-channel part of the transmit block in place, so nothing else may
    // write there once it runs.
    encoder_ = utils::make_counted<Hdlc::Encoder>(transmit_block_.data() + kDChannelOffset, kSlotSize);
    Q921::Handlers h;
    h.send = [self](const std::uint8_t* f, std::size_t n) { self->hdlc_transmit(f, n); };
    h.iframe = [self](const std::uint8_t* m, std::size_t n) { self->q931_receive(m, n); };
    // These two keep link_up_, without which make_call() refuses new calls.
    h.established = [self] { self->link_up_ = true; };
    h.released = [self] { self->link_up_ = false; };
    h.dropped = [self](std::string_view why) {
        if (self->trace_->enabled()) {
            utils::log_line line;
            line.printf("Q921 rx: dropped %.*s", static_cast<int>(why.size()), why.data());
            self->trace_->write(line);
        }
    };
    q921_ = utils::make_counted<Q921::Server>(network_, h);
    if (!decoder_ || !encoder_ || !q921_)
        throw std::bad_alloc();
    decoder_->start();
    encoder_->start();
    q921_->start();
    // The loops start last: receive_loop() and transmit_loop() end for good when they find no
    // decoder or encoder.
    start_fiber(&Port::dispatch_loop);
    start_fiber(&Port::transmit_loop);
    start_fiber(&Port::receive_loop);
    start_fiber(&Port::status_loop);
}

// The flag comes first, so that a loop that wakes up sees it. The stop events must be posted here,
// because the dispatch fiber then drops its references to the decoder, encoder and Q.921 server,
// which end only on seeing them.
void Port::stop()
{
    stop_ = true;
    post_new<utils::StopEvent>();
    if (encoder_)
        encoder_->post_new<utils::StopEvent>();
    if (decoder_)
        decoder_->post_new<utils::StopEvent>();
    if (q921_)
        q921_->stop();
    // Closing fails the requests that the loops are waiting in. Without it a loop on a silent line
    // would stay suspended and keep the port alive.
    device_->close();
}

// Two octets 02 and 01 under "HDLC rx: " give the line "HDLC rx: { 02 01 }".
void Port::trace(const char* what, const std::uint8_t* octets, std::size_t length)
{
    if (!trace_->enabled())
        return;
    utils::log_line line;
    line.printf("%s{ ", what);
    for (std::size_t i = 0; i < length; ++i)
        line.printf("%02X ", octets[i]);
    line.printf("}");
    trace_->write(line);
}

void Port::trace_text(const char* text)
{
    if (!trace_->enabled())
        return;
    utils::log_line line;
    line.printf("%s", text);
    trace_->write(line);
}

void Port::hdlc_receive(const std::uint8_t* frame, std::size_t length)
{
    trace("HDLC rx: ", frame, length);
    write_q921_frame(source_, false, frame, length);
    if (q921_)
        q921_->post_frame(frame, length);
}

void Port::hdlc_transmit(const std::uint8_t* frame, std::size_t length)
{
    trace("HDLC tx: ", frame, length);
    write_q921_frame(source_, true, frame, length);
    if (encoder_)
        encoder_->post_frame(frame, length);
}

void Port::q931_receive(const std::uint8_t* message, std::size_t length)
{
    Q931::Parsed parsed;
    // Parsed here only to drop bad messages and trace good ones; the event parses its own copy
    // again.
    if (!Q931::q931_parse(message, length, parsed)) {
        trace_text("Q931 rx: unparseable message");
        return;
    }
    if (trace_->enabled())
        trace_text(("Q931 rx: " + Q931::q931_text(message, length)).c_str());
    post_new<FrameEvent>(message, length);
}

// Calls reach this from their own fibers. A message without a text form is still sent, just not
// traced, and after the stop there is no server left and the message is dropped.
void Port::send_q931(const std::uint8_t* message, std::size_t length)
{
    if (trace_->enabled()) {
        const std::string text = Q931::q931_text(message, length);
        if (!text.empty())
            trace_text(("Q931 tx: " + text).c_str());
    }
    if (q921_)
        q921_->post_message(message, length);
}

// Each block holds 240 octets per timeslot. The loop ends on the first failed read, which is also
// how close() stops it.
void Port::receive_loop()
{
    std::array<std::uint8_t, kBlockSize> block{};
    while (!stop_) {
        if (FAILED(wait_request(*device_, Request::receive, [&] { return device_->read_block(block.data()); })))
            return;
        for (unsigned slot = 1; slot < 32; ++slot)
            if (media_[slot])
                media_[slot]->card().onNewData(block.data() + slot_offset(slot), kSlotSize);
        if (!decoder_)
            return;
        decoder_->post_raw(block.data() + kDChannelOffset, kSlotSize);
    }
}

// Works one block ahead: it copies the block prepared last turn, has the nodes and the encoder
// fill the next one, and writes the copy. Audio from a node thus leaves one turn after it was
// asked for.
void Port::transmit_loop()
{
    std::array<std::uint8_t, kBlockSize> block{};
    while (!stop_) {
        // This turn writes what the previous turn prepared.
        {
            std::lock_guard<std::mutex> g(voice_lock_);
            block = transmit_block_;
            // A node that writes nothing this turn then sends the fill value and not its last
            // audio again. Slot 16 has no resource, so the encoder's octets are left alone.
            for (unsigned slot = 1; slot < 32; ++slot)
                if (media_[slot])
                    std::memset(transmit_block_.data() + slot_offset(slot), 0xD5, kSlotSize);
        }
        // The nodes answer through voice_write, at once when a packet waits or when one comes
        // before the next turn.
        for (unsigned slot = 1; slot < 32; ++slot)
            if (media_[slot])
                media_[slot]->card().onBoardReady();
        // Held for the turn: the dispatch fiber lets the port's encoder go at the stop, which
        // may come while this fiber waits below.
        const utils::ref<Hdlc::Encoder> encoder = encoder_;
        if (!encoder)
            return;
        encoder->post_fill();
        // The write below may complete without this fiber ever yielding (the device took the
        // block before the wait began): without this wait the next turn would take the block
        // before the encoder filled it, and the encoder's next fill would overwrite this one
        // unsent, cutting the frames in it.
        if (Platform::Fiber::WaitForObject(encoder->filled(), Platform::Sync::INFINITE) != Platform::Sync::WAIT_OBJECT_0)
            return;
        // The device gets the loop's own copy, so voice_write() can go on filling the shared block
        // while this waits.
        if (FAILED(wait_request(*device_, Request::transmit, [&] { return device_->write_block(block.data()); })))
            return;
    }
}

// Handles the status at the start like a later change, so a line that is already up is reported
// too.
void Port::status_loop()
{
    std::uint32_t status = 0xFF;
    if (FAILED(wait_request(*device_, Request::status, [&] { return device_->line_status(status); })))
        return;
    while (!stop_) {
        write_link_alarms(source_, status);
        if (status == 0)
            on_link_up();
        else
            on_link_down(status);
        if (FAILED(wait_request(*device_, Request::status, [&] { return device_->next_line_status(status); })))
            return;
    }
}

// A down status clears the calls only with bit 0x80: 0x81 posts the event, 0x01 is just reported
// and the calls stay. The answer to the report is ignored, so a failure there does not keep the
// calls from being cleared.
void Port::on_link_down(std::uint32_t status)
{
    if (trace_->enabled()) {
        utils::log_line line;
        line.printf("Link down: %02X", status);
        trace_->write(line);
    }
    wait_request(*device_, Request::status, [&] { return device_->report_link(kReportLinkDown); });
    if (status & kStatusClearCalls)
        post_new<DownEvent>();
}

void Port::on_link_up()
{
    trace_text("Link up");
    wait_request(*device_, Request::status, [&] { return device_->report_link(kReportLinkUp); });
    // call_control() takes no action on this event; a handler that replaces it does receive it.
    post_new<UpEvent>();
}

// The port's call map is changed on this fiber. make_call() and finished calls post events instead
// of touching it, which is why it has no lock.
void Port::dispatch_loop()
{
    for (;;) {
        utils::EventPtr event = get({}, utils::kWaitForever);
        // An installed handler also gets the stop event, before the port lets go of its parts.
        if (!event || event->is<utils::StopEvent>()) {
            if (handler_ && event)
                handler_(std::move(event));
            // The clear events must be posted before the map is emptied, as the map is how the
            // port reaches the calls. Their fibers keep them alive until they have ended.
            clear_calls(-1);
            calls_.clear();
            // Their fibers hold them until they have seen the stops that the port posted.
            decoder_.reset();
            encoder_.reset();
            q921_.reset();
            handler_ = {};
            release_media();
            return;
        }
        if (handler_)
            handler_(std::move(event));
        else
            call_control(std::move(event));
    }
}

// The flag bit stays in the key, so calls with the same number from each side do not collide: the
// peer's 5 is 0x0005, ours is 0x8005 in the messages that the peer sends.
std::uint16_t Port::key_of(Q931::CallRef ref)
{
    ref = Q931::two_octet(ref);
    return static_cast<std::uint16_t>(ref.first << 8 | ref.second);
}

// A negative timeslot means all calls. The calls are only told here and leave the map later
// through RemoveCallEvent, so the loop's iterators stay valid.
void Port::clear_calls(int timeslot)
{
    for (auto& [key, call] : calls_)
        if (timeslot < 0 || call->channel() == timeslot)
            call->post_new<ClearEvent>();
}

void Port::call_control(utils::EventPtr event)
{
    using namespace Q931;
    if (event->is<DownEvent>()) {
        clear_calls(-1);
        return;
    }
    if (event->is<RegisterCallEvent>()) {
        auto& e = event->as<RegisterCallEvent>();
        calls_.emplace(key_of(e.key), std::move(e.call));
        return;
    }
    if (event->is<RemoveCallEvent>()) {
        calls_.erase(key_of(event->as<RemoveCallEvent>().key));
        return;
    }
    if (!event->is<FrameEvent>())
        return;
    const FrameEvent& f = event->as<FrameEvent>();
    const Parsed& m = f.message;
    // The lookup comes before the look at the type, so a repeated SETUP goes to the call that it
    // already started and does not open a second one.
    if (auto it = calls_.find(key_of(m.ref)); it != calls_.end()) {
        it->second->post(event);
        return;
    }
    // Messages without a call get the reply that lets the peer clear its side. RELEASE COMPLETE
    // and STATUS get none, so the two ends cannot answer each other without end.
    switch (m.type) {
    case kSetup: incoming_setup(f); break;
    case kDisconnect: send_q931(Q931::release(reply_ref(m.ref), kInvalidCallReference, network_)); break;
    case kRestart: restart(f); break;
    case kRelease: send_q931(release_complete(reply_ref(m.ref), kInvalidCallReference, network_)); break;
    case kReleaseComplete:
    case kStatus: break;
    default:
        if (is_global(m.ref))
            send_q931(status(kGlobalRef, kMessageTypeNonExistent, 0, network_));
        else
            send_q931(status(reply_ref(m.ref), kInvalidCallReference, 0, network_));
        break;
    }
}

void Port::incoming_setup(const FrameEvent& f)
{
    using namespace Q931;
    const Parsed& m = f.message;
    if (!acceptable_bearer(m)) {
        send_q931(release_complete(reply_ref(m.ref), kIncompatibleDestination, network_));
        return;
    }
    const int indicated = channel_number(m);
    // A channel that the peer names is claimed or the call is refused; the port hunts for one only
    // when none was named.
    const int channel = indicated >= 0 ? (claim_channel(indicated) ? indicated : -1) : hunt_exclusive();
    if (channel < 0) {
        send_q931(release_complete(reply_ref(m.ref), kChannelNotAvailable, network_));
        return;
    }
    auto call = utils::make_counted<Call>(utils::ref<Port>(this), m.ref, called_number(m), calling_number(m), "",
                                          channel, ChannelMode::exclusive, cc::call_leg_sink_ref{});
    if (!call) {
        free_channel(channel);
        return;
    }
    // Entered directly, since this already runs on the dispatch fiber, and before the fiber
    // starts, so the peer's next message finds the call.
    calls_.emplace(key_of(m.ref), call);
    call->start_incoming();
}

void Port::restart(const FrameEvent& f)
{
    const int n = Q931::channel_number(f.message);
    // One voice timeslot: its calls are told to clear, and each gives back its own busy bit in
    // finish(). Any other number, or none, restarts the whole interface below.
    if (n >= 1 && n <= 31 && n != 16) {
        clear_calls(n);
        free_reservation(n);
        send_q931(Q931::restart_acknowledge(static_cast<unsigned>(n)));
        return;
    }
    clear_calls(-1);
    busy_mask_ = 0x00010001;
    reservation_mask_ = 0x00010001;
    // Without a Restart Indicator the whole interface was restarted.
    const int cls = Q931::restart_class(f.message);
    send_q931(Q931::restart_acknowledge_all(cls < 0 ? 7u : static_cast<unsigned>(cls)));
}

bool Port::claim_channel(int timeslot)
{
    if (timeslot < 0 || timeslot > 31)
        return false;
    const std::uint32_t bit = 1u << timeslot;
    // Sets the bit and learns the old value in one atomic step, so of two calls that want the same
    // timeslot just one wins. From 0x00010001, claiming 3 gives 0x00010009 and true; claiming 3
    // again gives false.
    return (busy_mask_.fetch_or(bit) & bit) == 0;
}

void Port::free_channel(int timeslot)
{
    // Also takes the -1 of a call that never got a channel, and does nothing with it.
    if (timeslot > 0 && timeslot <= 31 && timeslot != 16)
        busy_mask_.fetch_and(~(1u << timeslot));
}

void Port::free_reservation(int timeslot)
{
    if (timeslot > 0 && timeslot <= 31 && timeslot != 16)
        reservation_mask_.fetch_and(~(1u << timeslot));
}

// Tries 0 to 31, or 31 to 0 when alloc_direction_ is set, and claims the first free one. With only
// 1 in use that is 2 going up and 31 going down; -1 means all are taken.
int Port::hunt_exclusive()
{
    for (int i = 0; i < 32; ++i) {
        const int slot = alloc_direction_ ? 31 - i : i;
        if (claim_channel(slot))
            return slot;
    }
    return -1;
}

int Port::hunt_preferred()
{
    for (int i = 0; i < 32; ++i) {
        const int slot = alloc_direction_ ? 31 - i : i;
        const std::uint32_t bit = 1u << slot;
        // The order matters: the busy test first keeps a timeslot in use from gaining a
        // reservation that nobody would clear. The busy bit itself is set only when the peer
        // confirms a channel in take_channel().
        if ((busy_mask_ & bit) == 0 && (reservation_mask_.fetch_or(bit) & bit) == 0)
            return slot;
    }
    return -1;
}

void Port::restart_link()
{
    if (q921_)
        q921_->restart(network_);
}

void Port::incoming(cc::abstract_call_leg_ref leg, const std::string& called, const std::string& calling,
                    const std::string& calling_name)
{
    if (incoming_)
        incoming_(std::move(leg), called, calling, calling_name);
    else
        Isdn::Port::incoming(std::move(leg), called, calling, calling_name);
}

cc::abstract_call_leg_ref Port::make_call(const std::string& called, const std::string& calling,
                                          const std::string& calling_name, cc::call_leg_sink_ref sink)
{
    if (!link_up_)
        return {};
    // Fifteen bits leave the flag bit of the first octet clear, as it is for the side that starts
    // a call. A value of 0x0105 becomes the octets 0x01 and 0x05.
    const std::uint32_t value = ++call_reference_counter_ & 0x7FFF;
    const Q931::CallRef ref{2, static_cast<std::uint8_t>(value >> 8), static_cast<std::uint8_t>(value & 0xFF)};
    Q931::ChannelMode mode = Q931::ChannelMode::exclusive;
    int channel = -1;
    switch (alloc_method_) {
    case 1: mode = Q931::ChannelMode::any; break;
    case 2:
        mode = Q931::ChannelMode::preferred;
        channel = hunt_preferred();
        break;
    default: channel = hunt_exclusive(); break;
    }
    // With any channel allowed, -1 is right here, since the peer's reply decides. In the other
    // modes it means that no timeslot was free.
    if (mode != Q931::ChannelMode::any && channel < 0)
        return {};
    auto call = utils::make_counted<Call>(utils::ref<Port>(this), ref, called, calling, calling_name, channel, mode,
                                          std::move(sink));
    auto leg = call ? utils::make_counted<Call::CallLeg>(call) : utils::ref<Call::CallLeg>{};
    // No call will run to give the timeslot back, so it is returned here, to the mask that the
    // mode took it from.
    if (!leg) {
        if (mode == Q931::ChannelMode::exclusive)
            free_channel(channel);
        else if (mode == Q931::ChannelMode::preferred)
            free_reservation(channel);
        return {};
    }
    Q931::CallRef key = ref;
    key.first |= 0x80;
    // Posted before the fiber sends its SETUP, so the call is in the map by the time the peer's
    // answer is dispatched.
    post_new<RegisterCallEvent>(key, call);
    call->start_outgoing();
    return leg;
}

namespace {

// The reference to the port keeps the plain device pointer valid until the pool thread has run the
// job, because the port owns the device.
struct LineOptions {
    utils::ref<Port> port;
    Device* device;
    bool clock_source, crc4;
};

std::uint32_t run_line_options(void* context)
{
    // Takes over the job that configure() allocated and frees it, with its port reference, on
    // return.
    std::unique_ptr<LineOptions> job(static_cast<LineOptions*>(context));
    const Platform::HRESULT hr = job->device->set_line_options(job->clock_source, job->crc4);
    if (FAILED(hr))
        report(utils::win32_error(static_cast<std::uint32_t>(hr)));
    return 0;
}

} // namespace

// Acts only on values that differ from the current ones. start() sets those back to its defaults,
// so settings made before it would be lost.
void Port::configure(bool network, bool crc4, bool clock_source, std::uint32_t method, bool direction)
{
    if (crc4 != crc4_ || clock_source != clock_source_) {
        crc4_ = crc4;
        clock_source_ = clock_source;
        // The line options may take the driver a while: a pool thread sends them.
        auto* job = new LineOptions{utils::ref<Port>(this), device_.get(), clock_source, crc4};
        if (!Kelvo_QueueWorkItem(&run_line_options, job)) {
            // The job was not queued, so run_line_options() will not free it.
            delete job;
            report(utils::win32_error(static_cast<std::uint32_t>(errno)));
        }
    }
    // Changing between the network and user side restarts the data link; the same value again
    // leaves it alone.
    if (network != network_) {
        network_ = network;
        if (q921_)
            q921_->restart(network);
    }
    alloc_method_ = method;
    alloc_direction_ = direction;
}

void open_digium_ports(DeviceProvider& provider)
{
    std::uint32_t index = 0;
    for (const std::string& path : provider.ports()) {
        // Counted before anything can fail, so the index stays the position in the provider's
        // list: if the second of three ports fails, the third still gets 2.
        const std::uint32_t card_index = index++;
        try {
            std::unique_ptr<Device> device;
            Platform::HRESULT hr = provider.open(path, device);
            if (FAILED(hr))
                throw utils::win32_error(static_cast<std::uint32_t>(hr));
            std::uint32_t number = 0;
            hr = device->port_number(number);
            if (FAILED(hr)) {
                device->close();
                throw utils::win32_error(static_cast<std::uint32_t>(hr));
            }
            auto port = utils::make_counted<Port>(std::move(device), number);
            if (!port)
                throw std::bad_alloc();
            // Must come before start(), which looks up the trace source by this index.
            port->set_card_index(card_index);
            port->start();
            std::lock_guard<std::mutex> g(g_ports_lock);
            g_ports.push_back(port);
        } catch (const std::exception& error) {
            report(error);
        }
    }
}

void stop_digium_ports()
{
    std::vector<utils::ref<Port>> ports;
    {
        // The list is emptied under the lock but the ports are stopped outside it, so lookups are
        // not held up. A second call finds nothing to stop.
        std::lock_guard<std::mutex> g(g_ports_lock);
        ports.swap(g_ports);
    }
    for (auto& port : ports)
        port->stop();
}

utils::ref<Port> find_digium_port(std::uint32_t number)
{
    std::lock_guard<std::mutex> g(g_ports_lock);
    for (auto& port : g_ports)
        if (port->number() == number)
            return port;
    return {};
}

} // namespace Digium
