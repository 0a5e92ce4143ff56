#pragma once
// Inside the library: the session record. A session takes no lock: its caller uses it and its
// streams from one thread at a time.
#include "Components/MediaServer/Voicewire/Stream.h"

namespace voicewire {
inline constexpr std::uint32_t kMaxStreams = 32;
} // namespace voicewire

struct _RTP_SESSION {
    explicit _RTP_SESSION(in_addr address);
    // Retires every stream: their sockets close within about a second.
    ~_RTP_SESSION();
    _RTP_SESSION(const _RTP_SESSION&) = delete;
    _RTP_SESSION& operator=(const _RTP_SESSION&) = delete;

    std::uint32_t id;
    std::uint32_t version; // one higher in each generated description
    in_addr local;         // the address of the range that supplied the last port
    // Used from the lowest; every walk stops at the first empty slot.
    _RTP_STREAM* streams[voicewire::kMaxStreams] = {};
};
