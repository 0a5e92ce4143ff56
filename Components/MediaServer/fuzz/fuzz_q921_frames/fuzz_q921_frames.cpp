// Feeds arbitrary frames to an established data link, as the decoder hands them over (each
// input frame is a length octet and that many octets), interleaved with messages to send and
// time-outs, so the link's sequence state meets whatever the line brings.
#include "Components/MediaServer/isdn/q921.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    Q921::Handlers h;
    h.send = [](const std::uint8_t*, std::size_t n) {
        if (n < 3)
            __builtin_trap();
    };
    h.iframe = [](const std::uint8_t*, std::size_t) {};
    Q921::Link link(false, h);
    const std::uint8_t sabme[] = {0x02, 0x01, 0x7F, 0x00, 0x00};
    link.on_frame(sabme, sizeof sabme);
    const std::uint8_t message[] = {0x08, 0x02, 0x00, 0x01, 0x05};
    for (std::size_t at = 0; at < size;) {
        const std::size_t n = data[at++];
        if (n == 0xFF) {
            link.on_timeout();
            continue;
        }
        if (n == 0xFE) {
            if (link.accepts_message())
                link.on_message(message, sizeof message);
            continue;
        }
        const std::size_t take = std::min(n, size - at);
        link.on_frame(data + at, take);
        at += take;
    }
    return 0;
}
