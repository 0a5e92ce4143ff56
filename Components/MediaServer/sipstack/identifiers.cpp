#include "Components/MediaServer/sipstack/identifiers.h"

#include <sys/random.h>

#include <cerrno>
#include <cstddef>

#include "Components/MediaServer/utils/fatal_error.h"

namespace sip {

namespace {

// No weaker source stands in when the kernel's fails: guessable tags and nonces would let a
// stranger take over calls, so the process stops instead.
void fill_random(void* buffer, std::size_t size) noexcept
{
    auto* bytes = static_cast<unsigned char*>(buffer);
    std::size_t got = 0;
    while (got < size) {
        const ssize_t n = ::getrandom(bytes + got, size - got, 0);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            utils::fatal_error("the kernel's random source is unavailable");
        }
        got += static_cast<std::size_t>(n);
    }
}

void append_hex(std::string& out, unsigned value, int min_digits)
{
    static constexpr char digits[] = "0123456789abcdef";
    char text[8];
    int count = 0;
    do {
        text[count++] = digits[value & 0xF];
        value >>= 4;
    } while (value != 0 || count < min_digits);
    while (count > 0)
        out += text[--count];
}

} // namespace

guid_bytes new_guid()
{
    guid_bytes guid;
    fill_random(guid.data(), guid.size());
    // Version 4 in the top nibble of the third field, variant 10 in the ninth byte: the
    // shape of every other random GUID.
    guid[6] = static_cast<std::uint8_t>((guid[6] & 0x0F) | 0x40);
    guid[8] = static_cast<std::uint8_t>((guid[8] & 0x3F) | 0x80);
    return guid;
}

std::string identifier_text(const guid_bytes& g)
{
    const unsigned first = (unsigned(g[0]) << 24) | (unsigned(g[1]) << 16) | (unsigned(g[2]) << 8) | g[3];
    const unsigned second = (unsigned(g[4]) << 8) | g[5];
    const unsigned third = (unsigned(g[6]) << 8) | g[7];
    std::string out;
    out.reserve(32);
    append_hex(out, first, 8);
    append_hex(out, second, 4);
    append_hex(out, third, 1);
    append_hex(out, g[8], 2);
    for (std::size_t i = 9; i < g.size(); ++i)
        append_hex(out, g[i], 1);
    return out;
}

std::string new_identifier()
{
    return identifier_text(new_guid());
}

std::string new_branch()
{
    return "z9hG4bK" + new_identifier();
}

std::int32_t new_first_cseq()
{
    std::uint16_t value = 0;
    fill_random(&value, sizeof value);
    return static_cast<std::int32_t>(value & 0x7FFF);
}

} // namespace sip
