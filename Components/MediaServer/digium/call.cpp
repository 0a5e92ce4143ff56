/*
 * Runs each Q.931 call as a state machine on a fiber of its own. The leg posts call control's
 * requests to the call's queue and the port posts the peer's messages there too, so the fiber
 * takes both in one order. An incoming call waits for call control's decision, an outgoing one for
 * the peer's answer; both then share active_phase() and the clearing methods and end in finish().
 * The channel number and the mode together tell which of the port's masks the call has to give
 * back.
 */
#include "Components/MediaServer/digium/call.h"

#include "Components/MediaServer/digium/port.h"
#include "Platform/Fiber/Runtime.h"

#include <chrono>

namespace Digium {

using namespace Q931;

namespace {

// In milliseconds. A SETUP goes out up to three times with this wait after each, so an unanswered
// outgoing call gives up after 3 × 4000 ms = 12 s.
constexpr unsigned kAnswerTimeout = 4000;
constexpr unsigned kConnectAckTimeout = 4000;
constexpr unsigned kReleaseTimeout = 30000;
constexpr unsigned kReleaseCompleteTimeout = 4000;
constexpr unsigned kProceedingTimeout = 40000;
constexpr unsigned kAlertingTimeout = 240000;

// Call states that the STATUS replies name.
constexpr std::uint8_t kCallInitiated = 3;
constexpr std::uint8_t kIncomingCallProceeding = 7;
constexpr std::uint8_t kActive = 10;

const FrameEvent* frame(const utils::Event& e)
{
    return e.is<FrameEvent>() ? &static_cast<const FrameEvent&>(e) : nullptr;
}

} // namespace

void Call::CallLeg::alert(std::uint32_t)
{
    if (call_)
        call_->post_new<BRisk::LocalAlertEvent>();
}

void Call::CallLeg::connect()
{
    if (call_)
        call_->post_new<BRisk::LocalConnectEvent>();
}

// Letting go of the call makes a second disconnect, or a later alert or connect, do nothing. The
// call lives on through its fiber until the clearing is over.
void Call::CallLeg::disconnect(std::uint32_t)
{
    if (!call_)
        return;
    call_->post_new<BRisk::LocalDisconnectEvent>();
    call_.reset();
}

void Call::CallLeg::set_sink(cc::call_leg_sink_ref sink)
{
    if (call_)
        call_->sink_ = std::move(sink);
}

Call::Call(utils::ref<Port> port, CallRef reference, std::string called, std::string calling, std::string calling_name,
           int channel, ChannelMode mode, cc::call_leg_sink_ref sink)
    : port_(std::move(port)), reference_(two_octet(reference)), called_(std::move(called)), calling_(std::move(calling)),
      calling_name_(std::move(calling_name)), channel_(channel), mode_(mode), sink_(std::move(sink))
{
}

void Call::start_incoming()
{
    // The fiber's own reference keeps the call alive until its run method returns, even when the
    // port's map and the leg have dropped theirs.
    utils::ref<Call> self(this);
    utils::start_fiber([self] { self->run_incoming(); });
}

void Call::start_outgoing()
{
    utils::ref<Call> self(this);
    utils::start_fiber([self] { self->run_outgoing(); });
}

void Call::send(const Message& message) { port_->send_q931(message); }

// The sink is moved out before it is told, so a repeated call finds none. That lets finish() call
// this on every path, whether or not the sink has already heard.
void Call::sink_released()
{
    cc::call_leg_sink_ref sink = std::move(sink_);
    sink_.reset();
    if (sink)
        sink->released(cc::release_cause::normal);
}

void Call::status_reply(std::uint8_t state) { send(status(reference_, kMessageTypeNonExistent, state, port_->network())); }

bool Call::wait_message(std::uint8_t type, unsigned timeout_ms)
{
    return static_cast<bool>(get(
        [type](const utils::Event& e) {
            const FrameEvent* f = frame(e);
            return f && f->message.type == type;
        },
        timeout_ms));
}

// Settles the timeslot from the peer's first reply that gets here. On failure channel_ holds
// nothing to give back, so the release_channel() that follows in the clearing does nothing.
bool Call::take_channel(const Parsed& response)
{
    const int indicated = channel_number(response);
    switch (mode_) {
    case ChannelMode::exclusive:
        if (indicated != channel_) {
            port_->free_channel(channel_);
            channel_ = -1;
            return false;
        }
        break;
    // Nothing is held yet in this mode: the peer's channel is claimed if it names one, otherwise
    // the port picks a free one.
    case ChannelMode::any: {
        const int n = indicated >= 0 ? (port_->claim_channel(indicated) ? indicated : -1) : port_->hunt_exclusive();
        if (n < 0)
            return false;
        channel_ = n;
        break;
    }
    // Only a reservation is held so far, and the peer may choose another timeslot. With 5 reserved
    // and 7 indicated, 5 leaves the reservation mask, 7 enters the busy mask and channel_ becomes
    // 7.
    case ChannelMode::preferred:
        port_->free_reservation(channel_);
        channel_ = -1;
        if (indicated < 0 || !port_->claim_channel(indicated))
            return false;
        channel_ = indicated;
        break;
    }
    // From here on the call holds a busy bit whatever mode it began with, so release_channel()
    // must clear that one and not a reservation.
    mode_ = ChannelMode::exclusive;
    channel_fixed_ = true;
    return true;
}

void Call::release_channel()
{
    // The exchange hands the number to one caller only. remote_clearing() and finish() both come
    // here, and a second free could release a timeslot that another call has claimed since.
    const int n = channel_.exchange(-1);
    if (n < 0)
        return;
    if (mode_ == ChannelMode::exclusive)
        port_->free_channel(n);
    else if (mode_ == ChannelMode::preferred)
        port_->free_reservation(n);
}

void Call::finish()
{
    sink_released();
    release_channel();
    // The port's map is keyed by the reference as the peer sends it, which has the opposite flag
    // bit. An outgoing 0x0005 is removed as 0x8005, an incoming 0x8005 as 0x0005.
    CallRef key = reference_;
    key.first ^= 0x80;
    port_->post_new<RemoveCallEvent>(key);
}

// Sends RELEASE, and once more if no RELEASE COMPLETE comes within 4 s. After the second wait the
// call ends either way, so this takes 8 s at most.
void Call::remote_clearing()
{
    send(Q931::release(reference_, cause_, port_->network()));
    release_channel();
    if (wait_message(kReleaseComplete, kReleaseCompleteTimeout))
        return;
    send(Q931::release(reference_, cause_, port_->network()));
    wait_message(kReleaseComplete, kReleaseCompleteTimeout);
}

void Call::clearing_after_failure()
{
    sink_released();
    remote_clearing();
}

// Clearing from this side: DISCONNECT, then up to 30 s for the peer's RELEASE. Without one it goes
// on as remote_clearing() does, with a RELEASE of its own.
void Call::local_clearing()
{
    cause_ = kNormalUnspecified;
    send(disconnect(reference_, cause_, port_->network()));
    if (wait_message(kRelease, kReleaseTimeout)) {
        send(release_complete(reference_, cause_, port_->network()));
        release_channel();
        return;
    }
    remote_clearing();
}

// Runs the connected call and returns when it is over; the caller must still call finish(), which
// gives back the channel on the paths that do not release it here.
void Call::active_phase()
{
    cause_ = kNormalClearing;
    if (sink_ && channel_ >= 0)
        sink_->media(port_->media_resource(static_cast<unsigned>(channel_.load())));
    for (;;) {
        utils::EventPtr event = get({}, utils::kWaitForever);
        if (!event || event->is<ClearEvent>()) {
            sink_released();
            return;
        }
        if (event->is<BRisk::LocalDisconnectEvent>()) {
            local_clearing();
            return;
        }
        const FrameEvent* f = frame(*event);
        if (!f)
            continue;
        switch (f->message.type) {
        case kDisconnect: sink_released(); remote_clearing(); return;
        case kRelease:
            sink_released();
            send(release_complete(reference_, cause_, port_->network()));
            return;
        case kReleaseComplete: sink_released(); return;
        // A STATUS gets no reply, so the two ends cannot keep answering each other's.
        case kStatus: break;
        default: status_reply(kActive); break;
        }
    }
}

void Call::run_incoming()
{
    {
        // The block drops the fiber's reference to the leg, leaving it to call control. An
        // incoming call starts without a sink; one that is set during incoming() gets the media
        // just below, a later one only in active_phase().
        auto leg = utils::make_counted<CallLeg>(utils::ref<Call>(this));
        if (leg)
            port_->incoming(leg, called_, calling_, calling_name_);
    }
    // The reference came from the peer, so messages back to it carry the flag bit. It must be set
    // before the first send, and finish() turns it back for the map key.
    reference_.first |= 0x80;
    if (sink_ && channel_ >= 0)
        sink_->media(port_->media_resource(static_cast<unsigned>(channel_.load())));
    send(call_proceeding(reference_, static_cast<unsigned>(channel_.load())));
    for (;;) {
        utils::EventPtr event = get({}, utils::kWaitForever);
        if (!event || event->is<ClearEvent>())
            break;
        if (event->is<BRisk::LocalAlertEvent>()) {
            send(alerting(reference_, static_cast<unsigned>(channel_.load())));
            continue;
        }
        if (event->is<BRisk::LocalConnectEvent>()) {
            send(connect(reference_, static_cast<unsigned>(channel_.load())));
            if (wait_message(kConnectAcknowledge, kConnectAckTimeout)) {
                active_phase();
            } else {
                sink_released();
                local_clearing();
            }
            break;
        }
        // Before the answer a refusal is one RELEASE COMPLETE with no wait for the peer; finish()
        // then tells the sink and frees the channel.
        if (event->is<BRisk::LocalDisconnectEvent>()) {
            cause_ = kUserBusy;
            send(release_complete(reference_, cause_, port_->network()));
            break;
        }
        const FrameEvent* f = frame(*event);
        if (!f)
            continue;
        const std::uint8_t type = f->message.type;
        if (type == kDisconnect) {
            sink_released();
            remote_clearing();
            break;
        }
        if (type == kRelease || type == kReleaseComplete) {
            sink_released();
            send(release_complete(reference_, cause_, port_->network()));
            break;
        }
        if (type != kProgress && type != kStatus)
            status_reply(kIncomingCallProceeding);
    }
    finish();
}

void Call::run_outgoing()
{
    channel_fixed_ = false;
    // Just the peer's messages end the wait for a first answer. A clear or a local disconnect
    // stays queued and is handled once the loop below runs.
    const auto for_this_call = [](const utils::Event& e) { return e.is<FrameEvent>(); };
    utils::EventPtr event;
    for (int sent = 0; sent < 3 && !event; ++sent) {
        send(setup(reference_, mode_, channel_, calling_, called_));
        event = get(for_this_call, kAnswerTimeout);
    }
    if (!event) {
        // Nobody answered three SETUPs: the data link may be stuck, so it starts again.
        port_->restart_link();
        finish();
        return;
    }
    using Clock = Platform::Sync::Clock;
    // The largest time point stands for no deadline. The wait has no limit until CALL PROCEEDING
    // or ALERTING sets one.
    Clock::TimePoint deadline = Clock::TimePoint::max();
    // The first reply fixes the channel; later ones pass without a look at the channel they carry,
    // or at its absence.
    const auto take = [this](const FrameEvent& f) { return channel_fixed_ || take_channel(f.message); };
    for (;;) {
        if (event->is<ClearEvent>()) {
            sink_released();
            break;
        }
        if (event->is<BRisk::LocalDisconnectEvent>()) {
            remote_clearing();
            break;
        }
        if (const FrameEvent* f = frame(*event)) {
            // A break inside the switch leaves only the switch, so this flag decides whether the
            // call is over. Cases that go on waiting must clear it.
            bool done = true;
            switch (f->message.type) {
            case kAlerting:
                deadline = Platform::Fiber::Now() + std::chrono::milliseconds(kAlertingTimeout);
                if (!take(*f)) {
                    clearing_after_failure();
                    break;
                }
                if (sink_)
                    sink_->alerting();
                done = false;
                break;
            case kCallProceeding:
                deadline = Platform::Fiber::Now() + std::chrono::milliseconds(kProceedingTimeout);
                if (!take(*f)) {
                    clearing_after_failure();
                    break;
                }
                done = false;
                break;
            case kConnect:
                send(connect_acknowledge(reference_));
                if (sink_)
                    sink_->connected();
                if (!take(*f)) {
                    clearing_after_failure();
                    break;
                }
                active_phase();
                break;
            case kDisconnect: clearing_after_failure(); break;
            case kRelease: send(release_complete(reference_, cause_, port_->network())); break;
            case kReleaseComplete: break;
            case kProgress:
            case kStatus: done = false; break;
            default:
                status_reply(kCallInitiated);
                done = false;
                break;
            }
            if (done)
                break;
        }
        unsigned timeout = utils::kWaitForever;
        // The wait is worked out anew from the fixed deadline, so a STATUS does not prolong it: 10
        // s into the 40 s after CALL PROCEEDING, 30000 ms remain. Rounding up keeps a last
        // fraction of a millisecond from becoming an early timeout.
        if (deadline != Clock::TimePoint::max()) {
            const auto now = Platform::Fiber::Now();
            timeout = now >= deadline ? 0
                                      : static_cast<unsigned>(
                                            std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count());
        }
        event = get({}, timeout);
        if (!event) {
            if (deadline == Clock::TimePoint::max())
                break; // the queue has gone
            sink_released();
            remote_clearing();
            break;
        }
    }
    finish();
}

} // namespace Digium
