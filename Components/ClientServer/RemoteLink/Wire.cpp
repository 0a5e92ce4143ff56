/*
 * Converts message headers and body fields between memory and a little-endian byte layout,
 * whatever the byte order of the host. Put16, Put32, Get16 and Get32 do the conversion, and the
 * header functions and both body classes build on them. BodyReader moves a position through a body
 * it does not copy and raises E_INVALIDARG when a field runs past the end. BodyWriter appends to
 * its output, so fields must be written in the order they will be read.
 */
#include "Components/ClientServer/RemoteLink/Wire.h"

#include "Platform/Com/ErrorInfo.h"

#include <cstring>

namespace KELvo::RemoteLink {

namespace {
void Put16(std::uint8_t* p, std::uint16_t v)
{
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
}
// The lowest byte goes first: 0x01020304 becomes 04 03 02 01.
void Put32(std::uint8_t* p, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}
std::uint16_t Get16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
std::uint32_t Get32(const std::uint8_t* p)
{
    // The bytes are widened to unsigned before shifting, because a plain uint8_t would become an
    // int and the top byte could run into its sign bit.
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
} // namespace

// The first 20 bytes are always written, so out must have room for them even with a smaller size.
// The request identifier follows at offset 20 only in the long form.
void EncodeHeader(const MessageHeader& h, std::size_t size, std::uint8_t* out)
{
    Put32(out, h.bodyLength);
    Put32(out + 4, h.kind);
    Put32(out + 8, h.objectId);
    Put32(out + 12, static_cast<std::uint32_t>(h.result));
    Put16(out + 16, h.version);
    Put16(out + 18, h.reserved);
    if (size >= kLongHeader) Put32(out + 20, h.requestId);
}

MessageHeader DecodeHeader(const std::uint8_t* in, std::size_t size)
{
    MessageHeader h;
    h.bodyLength = Get32(in);
    h.kind = Get32(in + 4);
    h.objectId = Get32(in + 8);
    h.result = static_cast<HRESULT>(Get32(in + 12));
    h.version = Get16(in + 16);
    h.reserved = Get16(in + 18);
    // A short header has no request identifier, so 0 is reported and nothing past byte 19 is read.
    h.requestId = size >= kLongHeader ? Get32(in + 20) : 0;
    return h;
}

void BodyReader::Need(std::size_t n) const
{
    // Comparing with the bytes left avoids adding n to the position, a sum that could wrap for a
    // huge n. Nothing has been consumed when this throws.
    if (n > Left()) throw Platform::ComError(Platform::E_INVALIDARG, "message body too short");
}

std::uint8_t BodyReader::U8()
{
    Need(1);
    return body_[pos_++];
}

std::uint16_t BodyReader::U16()
{
    Need(2);
    std::uint16_t v = Get16(body_.data() + pos_);
    pos_ += 2;
    return v;
}

std::uint32_t BodyReader::U32()
{
    Need(4);
    std::uint32_t v = Get32(body_.data() + pos_);
    pos_ += 4;
    return v;
}

std::uint64_t BodyReader::U64()
{
    // The low half comes first. The two reads are separate statements because their order within
    // one expression would not be fixed.
    std::uint64_t lo = U32();
    std::uint64_t hi = U32();
    return lo | (hi << 32);
}

// The result points into the body and is valid only as long as the body's memory is.
std::span<const std::uint8_t> BodyReader::Bytes(std::size_t n)
{
    Need(n);
    auto s = body_.subspan(pos_, n);
    pos_ += n;
    return s;
}

std::u16string BodyReader::TerminatedString()
{
    std::u16string s;
    for (;;) {
        // A body that ends before the zero unit is an error, so the loop cannot run past the end.
        if (Left() < 2) throw Platform::ComError(Platform::E_INVALIDARG, "name without its terminating 0");
        char16_t c = static_cast<char16_t>(Get16(body_.data() + pos_));
        pos_ += 2;
        if (c == 0) return s;
        s.push_back(c);
    }
}

// The prefix counts bytes, not characters: 6 means three UTF-16 units. Bytes checks it against the
// body before the string is allocated.
std::u16string BodyReader::CountedString()
{
    std::uint32_t bytes = U32();
    if (bytes % 2) throw Platform::ComError(Platform::E_INVALIDARG, "odd string length");
    auto raw = Bytes(bytes);
    std::u16string s(bytes / 2, u'\0');
    for (std::size_t i = 0; i < s.size(); ++i) s[i] = static_cast<char16_t>(Get16(raw.data() + 2 * i));
    return s;
}

void BodyWriter::U16(std::uint16_t v)
{
    std::uint8_t b[2];
    Put16(b, v);
    out_.insert(out_.end(), b, b + 2);
}

void BodyWriter::U32(std::uint32_t v)
{
    std::uint8_t b[4];
    Put32(b, v);
    out_.insert(out_.end(), b, b + 4);
}

void BodyWriter::U64(std::uint64_t v)
{
    U32(static_cast<std::uint32_t>(v));
    U32(static_cast<std::uint32_t>(v >> 32));
}

void BodyWriter::Bytes(const void* p, std::size_t n)
{
    auto b = static_cast<const std::uint8_t*>(p);
    out_.insert(out_.end(), b, b + n);
}

// The text must not contain a zero unit, as the reader would stop there and take the rest for the
// next field.
void BodyWriter::TerminatedString(std::u16string_view s)
{
    for (char16_t c : s) U16(static_cast<std::uint16_t>(c));
    U16(0);
}

void BodyWriter::CountedString(std::u16string_view s)
{
    // The length is in bytes, as CountedString of the reader expects: two characters are written
    // as 4 and then four bytes. No terminator follows.
    U32(static_cast<std::uint32_t>(s.size() * 2));
    for (char16_t c : s) U16(static_cast<std::uint16_t>(c));
}

} // namespace KELvo::RemoteLink
