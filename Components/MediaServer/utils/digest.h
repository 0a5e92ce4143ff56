#pragma once
// MD5 and the two computations of Digest access authentication that a client answering a
// challenge, and a server checking an answer, both need: the MD5-sess session key and the
// request digest. No I/O, no allocation, no state kept between calls.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace md5 {

struct context {
    std::uint32_t count[2]; // message length in bits, low word first
    std::uint32_t state[4]; // A, B, C, D
    std::uint8_t buffer[64];
};

void init(context& c) noexcept;
void update(context& c, const void* bytes, std::size_t length) noexcept;
void final(context& c, std::uint8_t digest[16]) noexcept;
// The compression of one 64-byte block into the chaining words.
void transform(std::uint32_t state[4], const std::uint8_t block[64]) noexcept;

} // namespace md5

namespace digest {

// 32 lowercase hexadecimal characters, most significant nibble of each byte first.
using hex = std::array<char, 32>;

inline std::string_view view(const hex& h) noexcept
{
    return {h.data(), h.size()};
}

// Two lowercase characters per byte into out; the number of bytes converted.
std::size_t to_hex(const std::uint8_t* bytes, std::size_t count, char* out) noexcept;
// The bytes that pairs of hexadecimal digits (either case) stand for; a character that is
// not a digit counts as 0. The number of bytes written.
std::size_t from_hex(const char* digits, std::size_t count, std::uint8_t* out) noexcept;

// The hexadecimal MD5 of the bytes.
hex md5_hex(std::string_view bytes) noexcept;

// H(A1) = MD5(user ":" realm ":" password).
hex user_ha1(std::string_view user, std::string_view realm, std::string_view password) noexcept;

// The H(A1) to answer with: for the algorithm MD5-sess (any letter case, nothing more)
// MD5 of the 16 bytes the digits stand for, ":" nonce ":" cnonce; else ha1 unchanged.
hex session_key(std::string_view ha1, std::string_view algorithm, std::string_view nonce,
    std::string_view cnonce) noexcept;

// The request digest. With a qop (any text, even empty) nc, cnonce and qop enter it; under
// qop auth-int (any letter case) H(A2) covers the MD5 of the entity body as well.
hex response(std::string_view ha1, std::string_view nonce, std::string_view nc, std::string_view cnonce,
    std::optional<std::string_view> qop, std::string_view method, std::string_view uri,
    std::string_view body = {}) noexcept;

} // namespace digest
