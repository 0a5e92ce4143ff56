// Hands arbitrary datagrams to the receive checks of one stream, as a peer would send them:
// the input is a series of datagrams, each preceded by its length in one byte. Whatever is
// accepted is read whole (the payload the caller would use, behind the CSRC list), so a read
// past the datagram shows up under the address sanitizer.
#include "Components/MediaServer/Voicewire/Stream.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace {
volatile std::uint32_t sink_total = 0;
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    auto* stream = new _RTP_STREAM;
    const std::uint32_t types[] = {RTP_PAYLOAD_PCMA, RTP_PAYLOAD_PCMU, RTP_PAYLOAD_TELEPHONE_EVENT};
    for (std::size_t i = 0; i < 3; ++i) {
        stream->payloads[i] = *voicewire::FormatByType(types[i]);
        stream->payloadSet |= types[i];
    }
    constexpr std::uint32_t capacity = 256;
    std::vector<std::uint64_t> memory((RtpPacketSize(capacity) + 7) / 8);
    std::size_t pos = 0;
    while (pos < size) {
        const std::size_t length = data[pos++];
        const std::size_t n = length < size - pos ? length : size - pos;
        _RTP_PACKET* p = RtpPacketInit(memory.data(), 0, capacity);
        p->stream = stream;
        p->state = 2;
        std::memcpy(&p->header, data + pos, n);
        pos += n;
        if (RtpOnRecvComplete(p, static_cast<std::uint32_t>(n))) {
            const std::uint32_t csrcBytes = 4u * (p->header.vpxcc & 0x0F);
            std::uint32_t sum = 0;
            for (std::uint32_t i = csrcBytes; i < p->length; ++i)
                sum += RtpPacketBody(p)[i];
            sink_total = sink_total + sum + p->payload_type;
        }
    }
    stream->Release();
    return 0;
}
