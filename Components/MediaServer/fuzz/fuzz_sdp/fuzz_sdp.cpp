// Feeds arbitrary text to the description processing of a session that already has a stream
// (no sockets: the stream record stands alone), then has the session describe itself, as
// the media service does after every peer description.
#include "Components/MediaServer/Voicewire/Session.h"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    _RTP_SESSION session(in_addr{0x0100007F});
    auto* stream = new _RTP_STREAM;
    stream->type = RTP_STREAM_AUDIO;
    const std::uint32_t types[] = {RTP_PAYLOAD_PCMA, RTP_PAYLOAD_PCMU, RTP_PAYLOAD_TELEPHONE_EVENT};
    for (std::size_t i = 0; i < 3; ++i) {
        stream->payloads[i] = *voicewire::FormatByType(types[i]);
        stream->payloadSet |= types[i];
    }
    session.streams[0] = stream;
    // Media beyond the first would open streams through the engine, which has no ports here:
    // processing stops there with E_FAIL.
    RtpSessionProcessDescription(&session, text.c_str());
    char out[1024];
    std::uint32_t n = sizeof out;
    RtpSessionGenerateDescription(&session, out, &n);
    session.streams[0] = nullptr;
    stream->Release();
    return 0;
}
