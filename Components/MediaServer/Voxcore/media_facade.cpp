/*
 * Wraps media processor nodes and RTP sessions in counted objects and drives the processor beneath
 * them. Calls go straight down to the node, while events come back through on_media_notification,
 * which casts the cookie to a node_listener and calls on_event. Objects that set themselves as a
 * cookie hold a reference to themselves, dropped when the final event arrives, so the processor is
 * not left with a dead receiver. Connections are commands answered later in the same way.
 * start_media must have succeeded before stop_media has anything to stop.
 */
#include "Components/MediaServer/Voxcore/media_facade.h"

#include "Components/MediaServer/MediaProcessor/MediaProcessor.h"
#include "Components/MediaServer/MediaProcessor/RtpBridge.h"
#include "Components/MediaServer/MediaProcessor/StreamNodes.h"
#include "Components/MediaServer/MediaProcessor/ToneDetector.h"
#include "Components/MediaServer/MediaProcessor/ToneGenerator.h"
#include "Components/MediaServer/msc/errors.h"
#include "Components/MediaServer/msc/store.h"
#include "Components/MediaServer/utils/clause_queue.h"
#include "Components/MediaServer/utils/event_log.h"
#include "Components/MediaServer/utils/win32_error.h"

#include <arpa/inet.h>

#include <mutex>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

namespace media_control {

namespace {

// What a node's events (or a connection command's answer) are handed to: the cookie the
// facade gives the media processor.
class node_listener {
public:
    virtual void on_event(std::uint32_t code) = 0;

protected:
    // Protected and not virtual, so a listener cannot be deleted through this base; its lifetime
    // is left to the reference count of the derived class.
    ~node_listener() = default;
};

// Called from a catch block, so it must not throw itself: a missing event log would otherwise end
// the work that the caller goes on with.
void report(const std::exception& error) noexcept
{
    try {
        utils::report_exception(error);
    } catch (const std::exception&) {
        // No event log: nothing more can be told.
    }
}

// Takes no lock, because node_ is set in the constructor and not replaced afterwards, not even by
// shut_down. It registers no cookie, so no event of the node leads back to this object.
class stream_recorder_impl final : public stream_recorder {
public:
    explicit stream_recorder_impl(CMPStreamRecorder* node) : node_(node) {}
    std::uint32_t stream_id() const override { return node_->streamId(); }
    void shut_down() override { node_->Shutdown(); }
    CMediaSink* input() override { return node_->sink(); }
    CNode* node() override { return node_.get(); }

private:
    CRefPtr<CMPStreamRecorder> node_;
};

class stream_player_impl final : public stream_player {
public:
    explicit stream_player_impl(CMPStreamPlayer* node) : node_(node) {}
    std::uint32_t stream_id() const override { return node_->streamId(); }
    void stop() override { node_->stop(); }
    void shut_down() override { node_->Shutdown(); }
    CMediaSource* output() override { return node_->source(); }
    CNode* node() override { return node_.get(); }

private:
    CRefPtr<CMPStreamPlayer> node_;
};

// The detector and the generator keep themselves alive until their node has reported its
// shutdown, since the node names them as the receiver of its events until then.
class signal_detector_impl final : public signal_detector, private node_listener {
public:
    signal_detector_impl(CMPToneDetector* node, signal_detector_sink_ref listener)
        : node_(node), listener_(std::move(listener))
    {
        // The cast matters: the cookie comes back as an untyped pointer and is read as a
        // node_listener, whose part of the object may lie at another address than this.
        node_->setCookie(static_cast<node_listener*>(this));
        // The object must be created with new, as from here on it counts itself. A caller that
        // drops its last reference without shut_down leaves the object and its node alive.
        self_.reset(this);
    }
    // Clears the node and listener under the lock but calls Shutdown outside it, so an event
    // raised meanwhile can take the lock. A second call finds no node and does nothing. Once the
    // listener is gone no further digits are posted, though one already queued still arrives,
    // because its clause holds a reference of its own.
    void shut_down() override
    {
        CRefPtr<CMPToneDetector> node;
        {
            std::lock_guard<std::mutex> g(lock_);
            node = std::move(node_);
            listener_.reset();
        }
        if (node)
            node->Shutdown();
    }
    CMediaSink* input() override
    {
        std::lock_guard<std::mutex> g(lock_);
        // Null after shut_down, which makes a later connect or disconnect return false.
        return node_ ? node_->sink() : nullptr;
    }
    CNode* node() override
    {
        std::lock_guard<std::mutex> g(lock_);
        return node_.get();
    }

private:
    // The low byte of the code tells the kind of event and the top byte carries the digit. With
    // 0x35 in the top byte, code >> 24 gives 0x35, the character '5'.
    void on_event(std::uint32_t code) override
    {
        switch (code & 0xFF) {
        case DTMF_FINISH: {
            signal_detector_sink_ref listener;
            {
                std::lock_guard<std::mutex> g(lock_);
                // Copied under the lock, so a shut_down on another thread cannot release the
                // listener between the test and the posting.
                listener = listener_;
            }
            if (listener)
                utils::post_call([listener, digit = static_cast<char>(code >> 24)] { listener->digit(digit); });
            break;
        }
        case RESOURCE_SHUTDOWN: {
            // Declared outside the locked scope on purpose: if this is the last reference, its
            // release destroys the object together with lock_, which must be unlocked by then.
            utils::ref<signal_detector_impl> self;
            {
                std::lock_guard<std::mutex> g(lock_);
                self = std::move(self_);
            }
            break; // the last reference may go here
        }
        default:
            break;
        }
    }

    std::mutex lock_; // the node, the listener and the self-reference
    CRefPtr<CMPToneDetector> node_;
    signal_detector_sink_ref listener_;
    utils::ref<signal_detector_impl> self_;
};

// Follows the detector's scheme of cookie, self-reference and shutdown; what differs is that its
// commands also need the node, which they get from current().
class signal_generator_impl final : public signal_generator, private node_listener {
public:
    signal_generator_impl(CMPToneGenerator* node, signal_generator_sink_ref listener)
        : node_(node), listener_(std::move(listener))
    {
        node_->setCookie(static_cast<node_listener*>(this));
        self_.reset(this);
    }
    bool play_digits(std::string_view digits) override
    {
        const CRefPtr<CMPToneGenerator> node = current();
        // The copy into a string supplies the terminating null that a string_view need not have.
        // After shut_down there is no node and the answer is false.
        return node && node->generateDigits(std::string(digits).c_str());
    }
    bool play_tone(std::uint8_t code) override
    {
        const CRefPtr<CMPToneGenerator> node = current();
        return node && node->generateTone(code);
    }
    void stop() override
    {
        if (const CRefPtr<CMPToneGenerator> node = current())
            node->stop();
    }
    void shut_down() override
    {
        CRefPtr<CMPToneGenerator> node;
        {
            std::lock_guard<std::mutex> g(lock_);
            node = std::move(node_);
            listener_.reset();
        }
        if (node)
            node->Shutdown();
    }
    CMediaSource* output() override
    {
        std::lock_guard<std::mutex> g(lock_);
        return node_ ? node_->source() : nullptr;
    }
    CNode* node() override
    {
        std::lock_guard<std::mutex> g(lock_);
        return node_.get();
    }

private:
    // Returns a counted copy, so the node outlives the call made on it even if shut_down clears
    // node_ meanwhile, and that call runs without the lock.
    CRefPtr<CMPToneGenerator> current()
    {
        std::lock_guard<std::mutex> g(lock_);
        return node_;
    }
    void on_event(std::uint32_t code) override
    {
        switch (code & 0xFF) {
        case RESOURCE_COMPLETED:
        // A cancelled tone is reported just like a completed one, so the listener cannot tell from
        // done() whether the signal was played to its end.
        case RESOURCE_CANCELLED: {
            signal_generator_sink_ref listener;
            {
                std::lock_guard<std::mutex> g(lock_);
                listener = listener_;
            }
            if (listener)
                utils::post_call([listener] { listener->done(); });
            break;
        }
        case RESOURCE_SHUTDOWN: {
            utils::ref<signal_generator_impl> self;
            {
                std::lock_guard<std::mutex> g(lock_);
                self = std::move(self_);
            }
            break;
        }
        default:
            break;
        }
    }

    std::mutex lock_;
    CRefPtr<CMPToneGenerator> node_;
    signal_generator_sink_ref listener_;
    utils::ref<signal_generator_impl> self_;
};

// Owns both the RTP session and the bridge node that carries its first stream. Unlike the detector
// it keeps bridge_ until destruction, so input, output and node need no lock and still answer
// after shut_down.
class rtp_session_impl final : public rtp_session, private node_listener {
public:
    rtp_session_impl(rtp_session_t session, CRTPBridge* bridge) : session_(session), bridge_(bridge)
    {
        bridge_->setCookie(static_cast<node_listener*>(this));
        self_.reset(this);
    }
    // The session handle belongs to this object once the constructor has run; until then
    // create_rtp_session must delete it on failure.
    ~rtp_session_impl() override { RtpSessionDelete(session_); }

    std::string describe() override
    {
        char text[1024];
        std::uint32_t size = sizeof text;
        // A description that cannot be generated comes back as an empty string.
        if (RtpSessionGenerateDescription(session_, text, &size) != 0)
            return {};
        // The size is capped at the buffer: 300 reported gives 300 characters, while 2000 would
        // give the first 1024.
        return std::string(text, size < sizeof text ? size : sizeof text);
    }
    bool take_remote_description(std::string_view sdp) override
    {
        // The bridge is reconfigured only after the session has accepted the description; a
        // refused one leaves the bridge as it was.
        if (RtpSessionProcessDescription(session_, std::string(sdp).c_str()) != 0)
            return false;
        bridge_->reconfig();
        return true;
    }
    void close() override { shut_down(); }
    void shut_down() override
    {
        std::lock_guard<std::mutex> g(lock_);
        // Whether reached through close or directly, the bridge is shut down once; exchange sets
        // the flag and tells whether it was already set.
        if (!std::exchange(shut_, true))
            bridge_->Shutdown();
    }
    CMediaSource* output() override { return bridge_->source(); }
    CMediaSink* input() override { return bridge_->sink(); }
    CNode* node() override { return bridge_.get(); }

private:
    void on_event(std::uint32_t code) override
    {
        if ((code & 0xFF) != RESOURCE_SHUTDOWN)
            return;
        utils::ref<rtp_session_impl> self;
        {
            std::lock_guard<std::mutex> g(lock_);
            self = std::move(self_);
        }
    }

    rtp_session_t session_;
    CRefPtr<CRTPBridge> bridge_;
    std::mutex lock_;
    // Guarded by lock_, like self_.
    bool shut_ = false;
    utils::ref<rtp_session_impl> self_;
};

// One connect or disconnect command: the pairs must live until the processor answers it.
class connection_data final : public refcounted_t, private node_listener {
public:
    // Copies the two handles into the pair, so the command itself does not refer to the source and
    // sink objects.
    connection_data(CMediaSource* source, CMediaSink* sink) : pair_{source->handle(), sink->handle()} {}
    bool post(bool connect)
    {
        // Taken before posting, since the answer may arrive on another thread before the post call
        // returns, and it is the answer that releases the object.
        self_.reset(this);
        CMediaTopology& topology = CMediaProcessor::instance().topology();
        const int rc = connect ? topology.postConnect(&pair_, 1, static_cast<node_listener*>(this))
                               : topology.postDisconnect(&pair_, 1, static_cast<node_listener*>(this));
        // No answer will come for a refused command, so the reference is dropped here. That can
        // destroy the object, which is why only the local rc is used afterwards.
        if (rc != 0)
            self_.reset();
        return rc == 0;
    }

private:
    void on_event(std::uint32_t code) override
    {
        const std::uint32_t kind = code & 0xFF;
        // Either answer ends the command, whichever was asked for; other events leave the object
        // waiting. The moved reference goes at the end of this block, so no member may be used
        // after it.
        if (kind == CONNECTION_CONNECTED || kind == CONNECTION_DISCONNECTED) {
            utils::ref<connection_data> self = std::move(self_);
        }
    }

    MPConnectionPair pair_;
    utils::ref<connection_data> self_;
};

// Shared by connect and disconnect. True means only that the command was queued, not that the
// connection has been made or ended.
bool command(bool connect, media_resource& source, media_resource& sink)
{
    CMediaSource* output = source.output();
    CMediaSink* input = sink.input();
    if (output == nullptr || input == nullptr)
        return false;
    connection_data* data = new (std::nothrow) connection_data(output, input);
    // No delete is needed on either outcome: post has released a refused command, and a queued one
    // releases itself when answered. The pointer must not be used after post.
    return data != nullptr && data->post(connect);
}

std::uint32_t payload_type(std::int32_t codec)
{
    switch (codec) {
    case 1: return RTP_PAYLOAD_PCMA;
    case 2: return RTP_PAYLOAD_PCMU;
    case 3: return RTP_PAYLOAD_TELEPHONE_EVENT;
    default: return 0;
    }
}

// True between a complete start_media and the next stop_media. It is a plain bool without a lock,
// so starting and stopping must not overlap.
bool started = false;

} // namespace

utils::ref<stream_recorder> create_stream_recorder()
{
    CMPStreamRecorder* node = new (std::nothrow) CMPStreamRecorder;
    if (node == nullptr)
        return nullptr;
    // Keeps a reference of its own while the wrapper is built, so the node is released if that
    // fails; on success the wrapper's reference remains. The other creators do the same.
    CRefPtr<CMPStreamRecorder> held(node);
    return utils::make_counted<stream_recorder_impl>(node);
}

utils::ref<stream_player> create_stream_player()
{
    CMPStreamPlayer* node = new (std::nothrow) CMPStreamPlayer;
    if (node == nullptr)
        return nullptr;
    CRefPtr<CMPStreamPlayer> held(node);
    return utils::make_counted<stream_player_impl>(node);
}

utils::ref<signal_detector> create_signal_detector(signal_detector_sink_ref listener)
{
    CMPToneDetector* node = new (std::nothrow) CMPToneDetector;
    if (node == nullptr)
        return nullptr;
    CRefPtr<CMPToneDetector> held(node);
    return utils::make_counted<signal_detector_impl>(node, std::move(listener));
}

utils::ref<signal_generator> create_signal_generator(signal_generator_sink_ref listener)
{
    CMPToneGenerator* node = new (std::nothrow) CMPToneGenerator;
    if (node == nullptr)
        return nullptr;
    CRefPtr<CMPToneGenerator> held(node);
    return utils::make_counted<signal_generator_impl>(node, std::move(listener));
}

rtp_session_ref create_rtp_session(const media_options& options, std::uint32_t local_address, std::uint32_t flags)
{
    in_addr address{};
    // Stored unconverted, so the caller must pass the address in network byte order.
    address.s_addr = local_address;
    rtp_session_t session = RtpSessionCreate(address);
    if (session == nullptr)
        return nullptr;
    std::vector<std::uint32_t> types;
    // Builds a list closed by 0. Empty slots, marked by codec 0, are skipped, as they would end it
    // early: codecs 1, 0, 3 give A-law, telephone event, 0.
    for (const std::int32_t codec : options.codecs)
        if (codec != 0)
            types.push_back(payload_type(codec));
    types.push_back(0);
    rtp_stream_t stream = RtpSessionAddStream(session, RTP_STREAM_AUDIO, types.data(), nullptr,
                                              static_cast<std::uint32_t>(options.ptime));
    // A stream that could not be added leaves the bridge null, so both failures share the one
    // cleanup below. Any nonzero flags value is passed on as true.
    CRefPtr<CRTPBridge> bridge = stream ? CRTPBridge::create(RtpSessionGetStream(session, 0), flags != 0) : nullptr;
    if (!bridge) {
        RtpSessionDelete(session);
        return nullptr;
    }
    auto* impl = new (std::nothrow) rtp_session_impl(session, bridge.get());
    if (impl == nullptr) {
        // Without a wrapper nobody else would end the bridge, so it is shut down here, before the
        // session whose stream it uses is deleted.
        bridge->Shutdown();
        RtpSessionDelete(session);
        return nullptr;
    }
    return impl;
}

bool connect(media_resource& source, media_resource& sink) { return command(true, source, sink); }

bool disconnect(media_resource& source, media_resource& sink) { return command(false, source, sink); }

void on_media_notification(const MPNotification* notification)
{
    // A notification without a cookie has no receiver and is dropped.
    if (notification != nullptr && notification->cookie != nullptr)
        static_cast<node_listener*>(notification->cookie)->on_event(notification->code);
}

void start_media()
{
    if (started)
        return;
    // Filled in by the processor's start and then handed to RtpStart, so the two cannot change
    // places.
    Platform::Sync::IoPort* port = nullptr;
    if (const int rc = CMediaProcessor::instance().start(port, &on_media_notification); rc != 0)
        throw utils::win32_error(static_cast<std::uint32_t>(rc));
    if (const auto rc = RtpStart(port); rc != 0) {
        // Undoes the first half, so a failed start leaves nothing running and started still false;
        // start_media may then be called again.
        CMediaProcessor::instance().stop();
        throw utils::win32_error(static_cast<std::uint32_t>(rc));
    }
    started = true;
}

std::uint32_t stop_media()
{
    if (!started)
        return 0;
    started = false;
    // RTP goes first because it works on the processor's port.
    RtpStop();
    return static_cast<std::uint32_t>(CMediaProcessor::instance().stop());
}

bool media_started() { return started; }

void load_rtp_port_ranges()
{
    const msc::reg_record root = msc::open_configuration_root();
    const msc::reg_record ranges = msc::node(msc::node(root, "rtp"), "rtp_port_ranges");
    std::vector<std::string> labels;
    // Without a readable list of ranges there is nothing to add, and this is not treated as an
    // error.
    if (Platform::FAILED(msc::list_subkeys(ranges, labels)))
        return;
    for (const std::string& label : labels) {
        msc::reg_record range;
        if (!msc::find_record(ranges, label, range))
            throw msc::msc_not_found_error();
        // The try stands inside the loop, so a range refused by the RTP library is reported and
        // the next one is still handed over.
        try {
            std::uint32_t address = 0, lower = 0, upper = 0;
            if (Platform::FAILED(msc::reg_read_dword(range, "if_address", address)) ||
                Platform::FAILED(msc::reg_read_dword(range, "lower", lower)) || Platform::FAILED(msc::reg_read_dword(range, "upper", upper)))
                throw msc::msc_not_found_error();
            in_addr in{};
            in.s_addr = address;
            if (RtpConfigAddPortRange(in, static_cast<std::uint16_t>(lower), static_cast<std::uint16_t>(upper)) != 0) {
                // Reads the address byte by byte as it lies in memory, which for network order is
                // the order of the dotted form, whatever the byte order of the machine.
                const auto* b = reinterpret_cast<const std::uint8_t*>(&address);
                throw std::runtime_error("Failed to initialize RTP port range (" + std::to_string(b[0]) + "." +
                                         std::to_string(b[1]) + "." + std::to_string(b[2]) + "." +
                                         std::to_string(b[3]) + ":" + std::to_string(lower) + ":" +
                                         std::to_string(upper) + ")");
            }
        } catch (const std::exception& error) {
            report(error);
        }
    }
}

} // namespace media_control
