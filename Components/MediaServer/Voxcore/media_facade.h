#pragma once
// The media facade: each media-processor node the service uses, wrapped in a counted media
// resource (its output, input and node, and its shut-down); connections between them; RTP
// sessions with their SDP; the start and stop of RTP with the media processor; and the RTP
// port ranges of the configuration. Listener calls (digits, generator done) are posted to
// the main clause queue, so they never run on the media processor's threads.
#include "Components/MediaServer/callcontrol/media_control.h"

#include <cstdint>
#include <string_view>

struct MPNotification;

namespace media_control {

class signal_detector_sink : public abstract_refcounted {
public:
    virtual void digit(char digit) = 0;
};
using signal_detector_sink_ref = utils::ref<signal_detector_sink>;

class signal_generator_sink : public abstract_refcounted {
public:
    virtual void done() = 0;
};
using signal_generator_sink_ref = utils::ref<signal_generator_sink>;

class stream_recorder : public media_resource {
public:
    // The id of the recorder's messages on the media pipe.
    virtual std::uint32_t stream_id() const = 0;
};
class stream_player : public media_resource {
public:
    virtual std::uint32_t stream_id() const = 0;
    // Ends the playback (a second stop is only logged by the processor).
    virtual void stop() = 0;
};
class signal_detector : public media_resource {};
class signal_generator : public media_resource {
public:
    // False when the generator refuses the text or code (nothing of a refused code queued).
    virtual bool play_digits(std::string_view digits) = 0;
    virtual bool play_tone(std::uint8_t code) = 0;
    virtual void stop() = 0;
};

// None when the node cannot be had.
utils::ref<stream_recorder> create_stream_recorder();
utils::ref<stream_player> create_stream_player();
utils::ref<signal_detector> create_signal_detector(signal_detector_sink_ref listener);
utils::ref<signal_generator> create_signal_generator(signal_generator_sink_ref listener);

// Codec ids 1 A-law, 2 mu-law, 3 telephone events; the session's first stream is wrapped
// in an RTP node. The factory the SIP endpoint's legs make their sessions with.
rtp_session_ref create_rtp_session(const media_options& options, std::uint32_t local_address, std::uint32_t flags);

// Posts the connect (or disconnect) of the source's output to the sink's input to the media
// processor; false only when the command cannot be queued or a part is missing.
bool connect(media_resource& source, media_resource& sink);
bool disconnect(media_resource& source, media_resource& sink);

// Starts the media processor and RTP on its completion port; raises utils::win32_error.
void start_media();
// Stops RTP and the processor; 0. Nothing when not started.
std::uint32_t stop_media();
bool media_started();

// Hands every range of the configuration's "rtp_port_ranges" to the RTP library; a range
// that cannot be read or is refused is reported to the event log and skipped.
void load_rtp_port_ranges();

// The media processor's notification callback: hands each event to its resource.
void on_media_notification(const MPNotification* notification);

} // namespace media_control
