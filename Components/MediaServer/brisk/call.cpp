/*
 * Carries each call on a fiber of its own, from the trunk's message or a dial peer's request up to
 * its release, and its sound on two more fibers, one for playing and one for recording. The leg
 * given to the other side posts alert, connect and disconnect as events, so they are carried out
 * on the call's fiber, and news goes back through the call's sink. MediaResource joins the card to
 * the board's player and recorder channels. Calls that reached the board finish in end_call, which
 * stops the media before the call gives up its tag.
 */
#include "Components/MediaServer/brisk/call.h"

#include "Components/MediaServer/brisk/board.h"
#include "Components/MediaServer/brisk/e1_trace.h"
#include "Components/MediaServer/utils/win32_error.h"

#include <cstdio>
#include <cstring>

namespace BRisk {

namespace {

bool is_device_event(const utils::Event& e, std::uint32_t opcode)
{
    // The cast is needed only because the typed access is not const; the event is read, not
    // changed. The type is tested first, as the access relies on it.
    return e.is<CtiEvent>() && const_cast<utils::Event&>(e).as<CtiEvent>().header.Opcode == opcode;
}

// A stop is handled like a local hang-up, so calls still open at that moment are cleared in the
// ordinary way.
bool is_local_stop(const utils::Event& e) { return e.is<LocalDisconnectEvent>() || e.is<StopEvent>(); }

// "Disconnect" on a local clear or a stop; true when the runtime has gone, so that no
// "Disconnected" can come and the call ends at once.
bool send_disconnect(Call& call)
{
    return static_cast<std::uint32_t>(call.send(call.tag(), op_disconnect)) == kRuntimeGone;
}

// After "Answer" or "Connected": only the release is waited for.
void wait_release(Call& call)
{
    // A local clear does not end the loop by itself: the board is asked to disconnect and its
    // "Disconnected" is awaited, unless the runtime has gone. Other events are dropped.
    for (;;) {
        utils::EventPtr e = call.next_event();
        if (is_local_stop(*e)) {
            if (send_disconnect(call))
                return;
        } else if (is_device_event(*e, evt_disconnected)) {
            return;
        }
    }
}

std::string text_field(const std::uint8_t* at)
{
    // A field is 256 bytes wide and ends at its first zero; one without a zero is taken whole, so
    // the read never leaves the field.
    const void* end = std::memchr(at, 0, 256);
    return std::string(reinterpret_cast<const char*>(at), end ? static_cast<const std::uint8_t*>(end) - at : 256);
}

void offer(Call& call, const utils::ref<MediaResource>& media, bool& offered)
{
    // An alert followed by a connect calls this twice, and the flag keeps the sink from getting
    // the media a second time.
    if (!offered && call.sink && media)
        call.sink->media(media);
    offered = true;
}

// The end of every call that got as far as the board.
void end_call(Call& call, utils::ref<MediaResource>& media)
{
    // The sink is moved out of the call before it is told, so it hears of the release once and the
    // call no longer holds it.
    if (cc::call_leg_sink_ref sink = std::move(call.sink))
        sink->released(cc::release_cause::normal);
    // There is no media when making it was what failed.
    if (media)
        media->shut_down();
    (void)call.send(call.tag(), op_disconnect);
    (void)call.send(call.tag(), op_release);
    // The tag is given up before the queue is emptied, so that no further device event for it is
    // queued behind the drain.
    call.detach();
    call.drain();
    media.reset();
}

void run_incoming(utils::ref<Call> call, utils::ref<Port> port, Tag tag)
{
    // A call that cannot be enabled has no media and no leg handed out yet, so there is nobody to
    // tell and only the board's side is cleaned up.
    if (call->send(tag, op_enable) < 0) {
        (void)call->send(tag, op_disconnect);
        (void)call->send(tag, op_release);
        call->detach();
        call->drain();
        return;
    }
    utils::ref<MediaResource> media;
    try {
        // The media is made before the first event is read, so it exists by the time the caller's
        // details arrive and a sink can ask for it.
        media = create_media_resource(call);
        bool offered = false;
        for (bool running = true; running;) {
            utils::EventPtr e = call->next_event();
            if (is_local_stop(*e)) {
                if (send_disconnect(*call))
                    break;
            } else if (e->is<LocalAlertEvent>()) {
                offer(*call, media, offered);
                (void)call->send(tag, op_alert);
            } else if (e->is<LocalConnectEvent>()) {
                offer(*call, media, offered);
                (void)call->send(tag, op_answer);
                wait_release(*call);
                running = false;
            } else if (is_device_event(*e, evt_disconnected)) {
                running = false;
            } else if (is_device_event(*e, evt_caller_info)) {
                const auto& body = e->as<CtiEvent>().body;
                // The three texts start at bytes 4, 260 and 516 and are read up to byte 771, so a
                // shorter body is traced and dropped while the call goes on waiting.
                if (body.size() < kCallInfoSize) {
                    char note[96];
                    std::snprintf(note, sizeof note, "\"Caller Info\" of %u bytes dropped",
                                  static_cast<unsigned>(body.size()));
                    e1::trace_note(note);
                    continue;
                }
                // The leg keeps the call alive while the trunk offers it to the dial peers. The
                // sink comes back later through set_sink.
                auto leg = utils::make_counted<Call::CallLeg>(call);
                if (!leg)
                    throw std::bad_alloc();
                (void)port->post_new<IncomingCallEvent>(leg, text_field(body.data() + 4), text_field(body.data() + 260),
                                                        text_field(body.data() + 516));
                // Checked here because offer sets its flag even without a sink, and a later alert
                // or connect would then not hand over the media.
                if (call->sink)
                    offer(*call, media, offered);
            }
        }
    } catch (const std::exception&) {
        // Ends the call as any other end does.
    }
    end_call(*call, media);
}

void run_outgoing(utils::ref<Call> call, utils::ref<Port> port, std::string called, std::string calling,
                  std::string calling_name)
{
    std::uint8_t body[kCallInfoSize];
    build_call_info(body, called, calling, calling_name);
    // This has to come before make_call: the board may report on the new call before its tag is
    // known and attached, and such events are held while the flag is set. Each path below clears
    // it again.
    set_pending(true);
    Tag tag = no_tag;
    if (call->make_call(port->tag(), body, tag) < 0) {
        set_pending(false);
        // No call exists on the board, so end_call is not used; the sink still has to learn that
        // the attempt is over.
        if (cc::call_leg_sink_ref sink = std::move(call->sink))
            sink->released(cc::release_cause::normal);
        call->drain();
        return;
    }
    utils::ref<MediaResource> media;
    try {
        try {
            call->attach(tag);
        } catch (...) {
            // The flag is cleared on this path as well, or events would go on being held after the
            // call has failed.
            set_pending(false);
            throw;
        }
        // The events that came for the new call meanwhile are delivered now.
        set_pending(false);
        media = create_media_resource(call);
        // An outgoing call has its sink from the start, so the media goes to it at once, before
        // the far side rings or answers.
        if (call->sink)
            call->sink->media(media);
        for (bool running = true; running;) {
            utils::EventPtr e = call->next_event();
            if (is_device_event(*e, evt_connected)) {
                if (call->sink)
                    call->sink->connected();
                wait_release(*call);
                running = false;
            } else if (is_device_event(*e, evt_disconnected)) {
                running = false;
            } else if (is_device_event(*e, evt_alerting)) {
                if (call->sink)
                    call->sink->alerting();
            } else if (is_local_stop(*e)) {
                if (send_disconnect(*call))
                    break;
            }
        }
    } catch (const std::exception&) {
        // Ends the call as any other end does.
    }
    end_call(*call, media);
}

} // namespace

void Call::CallLeg::alert(std::uint32_t)
{
    if (call_)
        (void)call_->post_new<LocalAlertEvent>();
}

void Call::CallLeg::connect()
{
    if (call_)
        (void)call_->post_new<LocalConnectEvent>();
}

void Call::CallLeg::disconnect(std::uint32_t)
{
    if (!call_)
        return;
    (void)call_->post_new<LocalDisconnectEvent>();
    // Once the leg has let go of the call, further requests through it do nothing and it no longer
    // keeps the call alive.
    call_.reset();
}

void Call::CallLeg::set_sink(cc::call_leg_sink_ref sink)
{
    // The sink is stored directly, not posted, so it is in place for whatever event the call's
    // fiber handles next.
    if (call_)
        call_->sink = std::move(sink);
}

void build_call_info(std::uint8_t (&body)[kCallInfoSize], const std::string& called, const std::string& calling,
                     const std::string& calling_name)
{
    // Filling with zeros first gives each text its closing zero, as at most 255 of its 256 bytes
    // are copied: a name of 300 characters is cut to 255. The offsets 4, 260 and 516 are those
    // run_incoming reads.
    std::memset(body, 0, sizeof body);
    const std::string* texts[3] = {&called, &calling, &calling_name};
    for (int i = 0; i < 3; ++i)
        std::memcpy(body + 4 + 256 * i, texts[i]->data(), std::min<std::size_t>(texts[i]->size(), 255));
}

MediaResource::MediaResource(utils::ref<Call> call) : call_(std::move(call)) { card_->setBoardChannel(this); }

// The card holds a plain pointer to this object and must not keep it past the object's life.
MediaResource::~MediaResource() { card_->setBoardChannel(nullptr); }

bool MediaResource::play(const std::uint8_t* data, std::uint32_t length)
{
    // The lock guards against drop_side clearing the player at the same moment. Before the player
    // is set and after it is dropped, the data is refused with false.
    std::lock_guard<std::mutex> g(lock_);
    return player_ && player_->post_new<PlayEvent>(data, length);
}

void MediaResource::boardChannelWrite(const std::uint8_t* data, std::uint32_t length) { (void)play(data, length); }

void MediaResource::shut_down()
{
    // The sides are copied under the lock and used after it is released, so it is not held during
    // the calls into the card. The flag makes a second shutdown do nothing.
    ResourceRef player, recorder;
    {
        std::lock_guard<std::mutex> g(lock_);
        if (stopped_)
            return;
        stopped_ = true;
        player = player_;
        recorder = recorder_;
    }
    card_->setBoardChannel(nullptr);
    card_->Shutdown();
    // The node writes nothing more: both channel fibers end.
    if (recorder)
        (void)recorder->post_new<MediaStopEvent>();
    if (player)
        (void)player->post_new<MediaStopEvent>();
}

void MediaResource::drop_side(bool player)
{
    std::lock_guard<std::mutex> g(lock_);
    (player ? player_ : recorder_).reset();
}

void MediaResource::run_player(ResourceRef side)
{
    for (;;) {
        utils::EventPtr e = side->next_event();
        if (e->is<PlayEvent>()) {
            const auto& bytes = e->as<PlayEvent>().bytes;
            // The card hears that the board is ready only after a send was accepted, so the data
            // is paced by the board.
            if (side->send_body(player_tag_, op_play_data, bytes.data(), static_cast<std::uint32_t>(bytes.size())) >= 0)
                card_->onBoardReady();
        } else if (e->is<MediaStopEvent>() || e->is<StopEvent>()) {
            break;
        }
    }
    (void)side->send(player_tag_, op_free);
    side->drain();
    drop_side(true);
}

void MediaResource::run_recorder(ResourceRef side)
{
    // Tells the clean-up whether the tag was registered, since attach itself can fail; the channel
    // is freed in both cases.
    bool attached = false;
    try {
        side->attach(recorder_tag_);
        attached = true;
        for (;;) {
            utils::EventPtr e = side->next_event();
            if (is_device_event(*e, evt_audio_data)) {
                const auto& bytes = e->as<CtiEvent>().body;
                if (!bytes.empty())
                    card_->onNewData(bytes.data(), static_cast<std::uint32_t>(bytes.size()));
            } else if (e->is<MediaStopEvent>()) {
                break;
            }
        }
    } catch (const std::exception&) {
        // The register has gone: the channel is given back all the same.
    }
    if (attached)
        side->detach();
    (void)side->send(recorder_tag_, op_free);
    side->drain();
    drop_side(false);
}

utils::ref<MediaResource> create_media_resource(utils::ref<Call> call)
{
    auto media = utils::make_counted<MediaResource>(call);
    if (!media)
        throw std::bad_alloc();
    const Tag tag = call->tag();
    Tag player = no_tag, recorder = no_tag;
    // The id is left open with kAny, and the tag of the channel obtained comes back in player.
    std::int32_t rc = call->alloc({tag.device, tag.card, type_player, kAny}, player);
    if (rc < 0)
        throw utils::win32_error(static_cast<std::uint32_t>(rc));
    rc = call->alloc({tag.device, tag.card, type_recorder, kAny}, recorder);
    // The recorder listens to the call and the call listens to the player, which joins both
    // directions of sound. Each step runs only if the one before it worked, so rc holds the first
    // failure.
    if (rc >= 0)
        rc = call->send_tag(recorder, op_listen, tag);
    if (rc >= 0)
        rc = call->send_tag(tag, op_listen, player);
    if (rc < 0) {
        // The channels already had are given back, or the board would keep them.
        (void)call->send(player, op_free);
        // A recorder that is still no_tag was never obtained, so there is nothing to free.
        if (!same_tag(recorder, no_tag))
            (void)call->send(recorder, op_free);
        throw utils::win32_error(static_cast<std::uint32_t>(rc));
    }
    // The fibers read the tags without the lock, so both are set before either fiber starts.
    media->player_tag_ = player;
    media->recorder_tag_ = recorder;
    auto player_side = utils::make_counted<Resource>();
    auto recorder_side = utils::make_counted<Resource>();
    if (!player_side || !recorder_side)
        throw std::bad_alloc();
    {
        std::lock_guard<std::mutex> g(media->lock_);
        media->player_ = player_side;
        media->recorder_ = recorder_side;
    }
    // Each fiber holds the media, so it lives until both have ended, even if the call has dropped
    // it.
    utils::start_fiber([media, player_side] { media->run_player(player_side); });
    utils::start_fiber([media, recorder_side] { media->run_recorder(recorder_side); });
    rc = call->send(recorder, op_stream_start);
    if (rc < 0) {
        // From here on the two fibers own the channels and free them when they end, so shutting
        // down replaces the direct freeing used above.
        media->shut_down();
        throw utils::win32_error(static_cast<std::uint32_t>(rc));
    }
    // This first signal starts the flow from the card; later ones follow each block the board
    // accepts.
    media->card().onBoardReady();
    return media;
}

void start_incoming_call(utils::ref<Port> port, const Tag& call_tag)
{
    auto call = utils::make_counted<Call>();
    if (!call)
        return;
    // The tag is attached on the trunk's fiber before the call's own fiber starts, so messages
    // that follow "Incoming" already find the call.
    call->attach(call_tag);
    utils::start_fiber([call, port, call_tag] { run_incoming(call, port, call_tag); });
}

cc::abstract_call_leg_ref start_outgoing_call(utils::ref<Port> port, const std::string& called,
                                              const std::string& calling, const std::string& calling_name,
                                              cc::call_leg_sink_ref sink)
{
    auto call = utils::make_counted<Call>();
    auto leg = call ? utils::make_counted<Call::CallLeg>(call) : nullptr;
    if (!leg)
        return {};
    // The sink is set before the fiber starts, so that even a call the board refuses at once has
    // someone to tell.
    leg->set_sink(std::move(sink));
    // The texts are copied into the fiber because the caller's references may be gone by the time
    // it runs. The leg is returned without waiting for the board's answer.
    utils::start_fiber([call, port, called, calling, calling_name] {
        run_outgoing(call, port, called, calling, calling_name);
    });
    return leg;
}

} // namespace BRisk
