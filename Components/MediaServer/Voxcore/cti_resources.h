#pragma once
// The media resources of the CTI channel: the allocator, which creates and releases stream
// recorders, stream players, signal detectors and signal generators, those resources with
// their own requests and events, and the router, which connects the media of any two objects.
#include "Components/MediaServer/Voxcore/cti_channel.h"
#include "Components/MediaServer/Voxcore/media_facade.h"

namespace cmd_if {

// Where the allocator gets its media; the facade by default.
struct media_factory {
    utils::ref<media_control::stream_recorder> (*recorder)() = media_control::create_stream_recorder;
    utils::ref<media_control::stream_player> (*player)() = media_control::create_stream_player;
    utils::ref<media_control::signal_detector> (*detector)(media_control::signal_detector_sink_ref) =
        media_control::create_signal_detector;
    utils::ref<media_control::signal_generator> (*generator)(media_control::signal_generator_sink_ref) =
        media_control::create_signal_generator;
    // Connections between two objects' media.
    bool (*connect)(media_control::media_resource&, media_control::media_resource&) = media_control::connect;
    bool (*disconnect)(media_control::media_resource&, media_control::media_resource&) = media_control::disconnect;
};

// A new allocator (both counters at 0) and the router, over the factory, which must outlive them.
cti_resource_ref create_allocator(const media_factory& factory);
cti_resource_ref create_router(const media_factory& factory);

} // namespace cmd_if
