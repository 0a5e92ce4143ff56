#include "Components/MediaServer/utils/digest.h"

#include <cstring>

namespace md5 {

namespace {

constexpr std::uint32_t sine_table[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391,
};

// Rotation counts, four per round.
constexpr unsigned shifts[4][4] = {{7, 12, 17, 22}, {5, 9, 14, 20}, {4, 11, 16, 23}, {6, 10, 15, 21}};

constexpr std::uint32_t rotate_left(std::uint32_t x, unsigned n) noexcept
{
    return (x << n) | (x >> (32 - n));
}

void store_le(std::uint32_t value, std::uint8_t* out) noexcept
{
    for (int i = 0; i < 4; ++i)
        out[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

} // namespace

void init(context& c) noexcept
{
    c.count[0] = c.count[1] = 0;
    c.state[0] = 0x67452301;
    c.state[1] = 0xefcdab89;
    c.state[2] = 0x98badcfe;
    c.state[3] = 0x10325476;
}

void transform(std::uint32_t state[4], const std::uint8_t block[64]) noexcept
{
    std::uint32_t x[16];
    for (int i = 0; i < 16; ++i) {
        x[i] = std::uint32_t(block[4 * i]) | std::uint32_t(block[4 * i + 1]) << 8 | std::uint32_t(block[4 * i + 2]) << 16
            | std::uint32_t(block[4 * i + 3]) << 24;
    }
    std::uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
    for (unsigned i = 0; i < 64; ++i) {
        const unsigned round = i / 16;
        std::uint32_t f;
        unsigned word;
        switch (round) {
        case 0:
            f = (b & c) | (~b & d);
            word = i;
            break;
        case 1:
            f = (b & d) | (c & ~d);
            word = (5 * i + 1) % 16;
            break;
        case 2:
            f = b ^ c ^ d;
            word = (3 * i + 5) % 16;
            break;
        default:
            f = c ^ (b | ~d);
            word = (7 * i) % 16;
            break;
        }
        const std::uint32_t next = b + rotate_left(a + f + x[word] + sine_table[i], shifts[round][i % 4]);
        a = d;
        d = c;
        c = b;
        b = next;
    }
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
}

void update(context& c, const void* bytes, std::size_t length) noexcept
{
    const auto* in = static_cast<const std::uint8_t*>(bytes);
    std::size_t used = (c.count[0] >> 3) & 0x3f;
    const std::uint64_t bits = (std::uint64_t(c.count[1]) << 32 | c.count[0]) + (std::uint64_t(length) << 3);
    c.count[0] = static_cast<std::uint32_t>(bits);
    c.count[1] = static_cast<std::uint32_t>(bits >> 32);

    if (used != 0) {
        const std::size_t take = length < 64 - used ? length : 64 - used;
        std::memcpy(c.buffer + used, in, take);
        in += take;
        length -= take;
        used += take;
        if (used < 64)
            return;
        transform(c.state, c.buffer);
    }
    for (; length >= 64; in += 64, length -= 64)
        transform(c.state, in);
    if (length != 0)
        std::memcpy(c.buffer, in, length);
}

void final(context& c, std::uint8_t digest[16]) noexcept
{
    std::uint8_t length_bytes[8];
    store_le(c.count[0], length_bytes);
    store_le(c.count[1], length_bytes + 4);
    const std::size_t used = (c.count[0] >> 3) & 0x3f;
    static const std::uint8_t padding[64] = {0x80};
    update(c, padding, used < 56 ? 56 - used : 120 - used);
    update(c, length_bytes, 8);
    for (int i = 0; i < 4; ++i)
        store_le(c.state[i], digest + 4 * i);
    // Nothing of the message stays behind in the context.
    std::memset(&c, 0, sizeof c);
}

} // namespace md5

namespace digest {

namespace {

bool equals_nocase(std::string_view text, std::string_view lower) noexcept
{
    if (text.size() != lower.size())
        return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char ch = text[i];
        if (ch >= 'A' && ch <= 'Z')
            ch = static_cast<char>(ch - 'A' + 'a');
        if (ch != lower[i])
            return false;
    }
    return true;
}

int nibble(char ch) noexcept
{
    if (ch >= '0' && ch <= '9')
        return ch - '0';
    if (ch >= 'a' && ch <= 'f')
        return ch - 'a' + 10;
    if (ch >= 'A' && ch <= 'F')
        return ch - 'A' + 10;
    return 0;
}

void add(md5::context& c, std::string_view text) noexcept
{
    md5::update(c, text.data(), text.size());
}

hex finish(md5::context& c) noexcept
{
    std::uint8_t bytes[16];
    md5::final(c, bytes);
    hex out;
    to_hex(bytes, sizeof bytes, out.data());
    return out;
}

} // namespace

std::size_t to_hex(const std::uint8_t* bytes, std::size_t count, char* out) noexcept
{
    static constexpr char digits[] = "0123456789abcdef";
    for (std::size_t i = 0; i < count; ++i) {
        out[2 * i] = digits[bytes[i] >> 4];
        out[2 * i + 1] = digits[bytes[i] & 0x0f];
    }
    return count;
}

std::size_t from_hex(const char* digits, std::size_t count, std::uint8_t* out) noexcept
{
    const std::size_t bytes = count / 2;
    for (std::size_t i = 0; i < bytes; ++i)
        out[i] = static_cast<std::uint8_t>(nibble(digits[2 * i]) << 4 | nibble(digits[2 * i + 1]));
    return bytes;
}

hex md5_hex(std::string_view bytes) noexcept
{
    md5::context c;
    md5::init(c);
    add(c, bytes);
    return finish(c);
}

hex user_ha1(std::string_view user, std::string_view realm, std::string_view password) noexcept
{
    md5::context c;
    md5::init(c);
    add(c, user);
    add(c, ":");
    add(c, realm);
    add(c, ":");
    add(c, password);
    return finish(c);
}

hex session_key(std::string_view ha1, std::string_view algorithm, std::string_view nonce,
    std::string_view cnonce) noexcept
{
    hex out{};
    const std::size_t given = ha1.size() < out.size() ? ha1.size() : out.size();
    std::memcpy(out.data(), ha1.data(), given);
    if (!equals_nocase(algorithm, "md5-sess"))
        return out;
    std::uint8_t raw[16];
    from_hex(out.data(), out.size(), raw);
    md5::context c;
    md5::init(c);
    md5::update(c, raw, sizeof raw);
    add(c, ":");
    add(c, nonce);
    add(c, ":");
    add(c, cnonce);
    return finish(c);
}

hex response(std::string_view ha1, std::string_view nonce, std::string_view nc, std::string_view cnonce,
    std::optional<std::string_view> qop, std::string_view method, std::string_view uri,
    std::string_view body) noexcept
{
    md5::context c;
    md5::init(c);
    add(c, method);
    add(c, ":");
    add(c, uri);
    if (qop && equals_nocase(*qop, "auth-int")) {
        add(c, ":");
        add(c, view(md5_hex(body)));
    }
    const hex ha2 = finish(c);

    md5::init(c);
    add(c, ha1);
    add(c, ":");
    add(c, nonce);
    add(c, ":");
    if (qop) {
        add(c, nc);
        add(c, ":");
        add(c, cnonce);
        add(c, ":");
        add(c, *qop);
        add(c, ":");
    }
    add(c, view(ha2));
    return finish(c);
}

} // namespace digest
