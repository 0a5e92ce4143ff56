#pragma once
// The header of every rp-stream message on the media pipe, in both directions: the stream
// identifier, a type word (1 in what the media service writes), the payload length in bytes
// (in a player request: the bytes asked for) and a 16-bit sequence number; 12 bytes, all
// little-endian, followed by `length` bytes of 16-bit linear samples.
#include <cstddef>
#include <cstdint>

namespace utils {

struct rp_stream_header {
    static constexpr std::size_t size = 12;
    static constexpr std::uint32_t service_type = 1;
    static constexpr std::uint16_t max_payload = 8192;

    std::uint32_t id = 0;
    std::uint32_t type = service_type;
    std::uint16_t length = 0;
    std::uint16_t seq = 0;
};

void write_rp_stream_header(const rp_stream_header& header, std::uint8_t* out);
// False when fewer than 12 bytes are given.
bool read_rp_stream_header(const std::uint8_t* in, std::size_t available, rp_stream_header& header);

} // namespace utils
