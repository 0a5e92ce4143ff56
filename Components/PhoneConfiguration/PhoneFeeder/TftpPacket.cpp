/*
 * Turns the raw bytes of a request into a lookup name or an error code, and builds the error
 * packets and data headers sent back. The name is cut at its zero byte and normalised, then the
 * mode is checked, and last the normalised name is tested for leaving the root. That order
 * matters, because the root test knows only "/" as a separator. No state is kept between calls.
 */
#include "Components/PhoneConfiguration/PhoneFeeder/TftpPacket.h"

#include <cstring>

namespace KELvo::Tftp {

const char* ErrorText(int code)
{
    switch (code) {
    case 1: return "File not found.";
    case 2: return "Access violation.";
    case 3: return "Disk full or allocation exceeded.";
    case 4: return "Illegal TFTP operation.";
    case 5: return "Unknown transfer ID.";
    case 6: return "File already exists.";
    case 7: return "No such user.";
    default: return "Not defined, see error message (if any).";
    }
}

namespace {

// Compares whole segments, so "a/../b" is refused while "a..b" passes.
bool LeavesRoot(std::string_view name)
{
    if (name.empty())
        return false;
    if (name.front() == '/')
        return true; // still absolute after the one leading slash was removed
    if (name.find(':') != std::string_view::npos)
        return true; // drive letters and stream names
    std::size_t start = 0;
    while (start <= name.size()) {
        std::size_t end = name.find('/', start);
        if (end == std::string_view::npos)
            end = name.size();
        if (name.substr(start, end - start) == "..")
            return true;
        // After the last segment end is size(), so start becomes size() + 1 and the loop ends.
        start = end + 1;
    }
    return false;
}

// The transfer mode after the name, up to its own zero: "netascii" or "octet" in any letter
// case. "mail" is obsolete (it wrote to a user's terminal) and a read-only server has no use
// for it; a missing or unterminated mode is no request.
bool KnownMode(const std::uint8_t* begin, const std::uint8_t* end)
{
    // Holds when the name's zero was the last byte of the datagram: there is no mode at all.
    if (begin >= end)
        return false;
    const auto* zero = static_cast<const std::uint8_t*>(std::memchr(begin, 0, static_cast<std::size_t>(end - begin)));
    if (zero == nullptr)
        return false;
    std::string mode(begin, zero);
    for (char& c : mode)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return mode == "netascii" || mode == "octet";
}

} // namespace

RequestName ParseRequestName(const std::uint8_t* data, std::size_t size)
{
    RequestName out;
    if (size < 2) {
        out.error = kIllegalOperation;
        return out;
    }
    const auto* begin = data + 2;
    const auto* end = data + size;
    const auto* zero = static_cast<const std::uint8_t*>(std::memchr(begin, 0, static_cast<std::size_t>(end - begin)));
    if (zero == nullptr) {
        out.error = kIllegalOperation;
        return out;
    }
    std::string name;
    name.reserve(static_cast<std::size_t>(zero - begin));
    for (const auto* p = begin; p != zero; ++p) {
        unsigned char c = *p;
        if (c < 0x20 || c == 0x7F) {
            out.error = kIllegalOperation;
            return out;
        }
        // Done before the leading slash and ".." are looked for, so "\Cfg\..\X" becomes "cfg/../x"
        // and is refused.
        if (c == '\\')
            c = '/';
        else if (c >= 'A' && c <= 'Z')
            c = static_cast<unsigned char>(c - 'A' + 'a');
        name.push_back(static_cast<char>(c));
    }
    if (!name.empty() && name.front() == '/')
        name.erase(0, 1);
    out.name = std::move(name);
    // The name is already stored, so it stays available to the caller when the mode is refused. A
    // bad mode gives 4 even for a name that would also leave the root.
    if (!KnownMode(zero + 1, end)) {
        out.error = kIllegalOperation;
        return out;
    }
    if (LeavesRoot(out.name))
        out.error = kFileNotFound;
    return out;
}

// Code 1 gives 0, 5, 0, 1, the 15 characters of its text and a closing zero: 20 bytes.
std::vector<std::uint8_t> BuildError(int code)
{
    const char* text = ErrorText(code);
    std::vector<std::uint8_t> p{0, kError, 0, static_cast<std::uint8_t>(code & 0xFF)};
    p.insert(p.end(), text, text + std::strlen(text));
    p.push_back(0);
    return p;
}

std::vector<std::uint8_t> BuildDataHeader(std::uint16_t block)
{
    // High byte first: block 258 (0x0102) gives 0, 3, 1, 2.
    return {0, kData, static_cast<std::uint8_t>(block >> 8), static_cast<std::uint8_t>(block & 0xFF)};
}

} // namespace KELvo::Tftp
