// Feeds arbitrary line octets to the D-channel decoder in pieces whose sizes the input's first
// octet chooses; every frame handed on must carry a good FCS.
#include "Components/MediaServer/isdn/hdlc.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    const std::size_t piece = 1 + data[0] % 240;
    Hdlc::BitDecoder decoder([](const std::uint8_t* f, std::size_t n) {
        if (n <= 4 || n > Hdlc::kMaxFrame)
            __builtin_trap();
        const std::uint16_t fcs = Hdlc::fcs16(f, f + n - 2);
        if (f[n - 2] != (fcs & 0xFF) || f[n - 1] != (fcs >> 8))
            __builtin_trap();
    });
    for (std::size_t at = 1; at < size; at += piece)
        decoder.push(data + at, std::min(piece, size - at));
    return 0;
}
