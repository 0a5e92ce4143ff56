/*
 * Converts the header field by field, so neither struct padding nor host byte order reaches the
 * bytes.
 */
#include "Components/MediaServer/utils/rp_stream.h"

namespace utils {
namespace {

void put(std::uint8_t*& out, std::uint32_t value, int bytes)
{
    // Lowest byte first: 0x1234 in 2 bytes becomes 34 12, with `out` left past them.
    for (int i = 0; i < bytes; ++i)
        *out++ = std::uint8_t(value >> (8 * i));
}

std::uint32_t get(const std::uint8_t*& in, int bytes)
{
    std::uint32_t value = 0;
    for (int i = 0; i < bytes; ++i)
        value |= std::uint32_t(*in++) << (8 * i);
    return value;
}

} // namespace

void write_rp_stream_header(const rp_stream_header& header, std::uint8_t* out)
{
    // The caller provides 12 writable bytes.
    put(out, header.id, 4);
    put(out, header.type, 4);
    put(out, header.length, 2);
    put(out, header.seq, 2);
}

bool read_rp_stream_header(const std::uint8_t* in, std::size_t available, rp_stream_header& header)
{
    // Tested before the first read, so short input leaves `header` untouched.
    if (available < rp_stream_header::size)
        return false;
    header.id = get(in, 4);
    header.type = get(in, 4);
    header.length = std::uint16_t(get(in, 2));
    header.seq = std::uint16_t(get(in, 2));
    return true;
}

} // namespace utils
