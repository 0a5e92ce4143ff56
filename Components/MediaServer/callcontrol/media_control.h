// The media side of a call as the call legs see it: a media resource, and the RTP session of
// a SIP call that makes and takes SDP. The media service makes sessions through the factory
// it sets; tests set one of their own.
#pragma once
#include "Components/MediaServer/utils/refcounted.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

class CMediaSink;
class CMediaSource;
class CNode;

namespace media_control {

// A wrapped media-processor node, as far as the call legs need it: something call control
// can be handed as a channel's media.
class media_resource : public refcounted_t {
public:
    // Asks the node to shut down.
    virtual void shut_down() = 0;
    // The wrapped node and its parts, where the resource has them: what call control connects.
    virtual CMediaSource* output() { return nullptr; }
    virtual CMediaSink* input() { return nullptr; }
    virtual CNode* node() { return nullptr; }
};
using media_resource_ref = utils::ref<media_resource>;

// The codecs a session offers and the G.711 packet time (milliseconds, 0: the session's
// choice): ids 1 G.711 A-law, 2 G.711 mu-law, 3 telephone events, in offer order, free slots 0.
struct media_options {
    std::int32_t ptime = 0;
    std::array<std::int32_t, 3> codecs{};

    // An enabled id takes the first free slot (nothing when all are taken); a disabled one
    // leaves, the later ones moving up.
    void set_codec_enabled(std::int32_t id, bool enabled) noexcept
    {
        if (enabled) {
            const auto slot = std::find(codecs.begin(), codecs.end(), 0);
            if (slot != codecs.end())
                *slot = id;
            return;
        }
        std::fill(std::remove(codecs.begin(), codecs.end(), id), codecs.end(), 0);
    }
    friend bool operator==(const media_options&, const media_options&) = default;
};

// The RTP session of one call.
class rtp_session : public media_resource {
public:
    // The session's SDP; empty when it cannot describe itself.
    virtual std::string describe() = 0;
    // Takes the remote description; false when the session cannot.
    virtual bool take_remote_description(std::string_view sdp) = 0;
    // Ends the session's media connection.
    virtual void close() = 0;
};
using rtp_session_ref = utils::ref<rtp_session>;

// Makes a session on the local IPv4 address (network order) offering the options; the flag
// goes to the media node unchanged. Null when it cannot.
using rtp_session_factory = rtp_session_ref (*)(const media_options& options, std::uint32_t local_address,
                                                 std::uint32_t flags);

inline rtp_session_factory& current_rtp_session_factory() noexcept
{
    static rtp_session_factory factory = nullptr;
    return factory;
}

// Null: no sessions can be made.
inline void set_rtp_session_factory(rtp_session_factory factory) noexcept
{
    current_rtp_session_factory() = factory;
}

inline rtp_session_ref make_rtp_session(const media_options& options, std::uint32_t local_address,
                                        std::uint32_t flags = 0)
{
    const rtp_session_factory factory = current_rtp_session_factory();
    return factory ? factory(options, local_address, flags) : nullptr;
}

} // namespace media_control
