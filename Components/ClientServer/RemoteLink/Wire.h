// The client-access channel on the wire: the message header in its two sizes, the message
// kinds, and bounded little-endian readers and writers for message bodies.
//
// Every integer is little-endian and text is UTF-16LE. A header has 20 bytes while a
// connection speaks version 0x0100 and 24 (with the request identifier) once the client
// announced a later one; the server always writes 0x0150 into its own headers.
#pragma once
#include "Platform/Base/Hresult.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace KELvo::RemoteLink {

using Platform::HRESULT;

inline constexpr std::uint16_t kFirstVersion = 0x0100;
inline constexpr std::uint16_t kServerVersion = 0x0150;
inline constexpr std::size_t kShortHeader = 20;
inline constexpr std::size_t kLongHeader = 24;

// The version a peer announces that is outside what the channel speaks.
inline constexpr HRESULT kRefusedVersion = static_cast<HRESULT>(0x80070724);

enum MessageKind : std::uint32_t {
    MK_Result = 0,
    MK_Call = 2,
    MK_Release = 3,
    MK_Advise = 4,
    MK_Unadvise = 5,
    MK_Event = 6,
    MK_AuthBegin = 9,
    MK_AuthContinue = 10,
    MK_Ack = 11,
    MK_GetDispatch = 12,
    MK_GetTypeInfo = 13,
    MK_TypeInfo = 14,
    MK_DispatchObject = 15,
    MK_Invoke = 16,
    MK_InvokeResult = 17,
    MK_DispAdvise = 18,
    MK_DispUnadvise = 19,
    MK_DispEvent = 20,
    MK_InvokeException = 21,
    MK_InvokeNamed = 22,
};

struct MessageHeader {
    std::uint32_t bodyLength = 0;
    std::uint32_t kind = 0;
    std::uint32_t objectId = 0;
    HRESULT result = 0;
    std::uint16_t version = kServerVersion;
    std::uint16_t reserved = 0;
    std::uint32_t requestId = 0; // absent from 20-byte headers
};

inline std::size_t HeaderSize(std::uint16_t connectionVersion)
{
    return connectionVersion == kFirstVersion ? kShortHeader : kLongHeader;
}

// Writes the first `size` (20 or 24) bytes of the header.
void EncodeHeader(const MessageHeader& header, std::size_t size, std::uint8_t* out);
// Reads a header of `size` bytes; requestId stays 0 for 20 bytes.
MessageHeader DecodeHeader(const std::uint8_t* in, std::size_t size);

// Reads a body front to back. Every read checks the bytes left first; a body that ends
// too soon raises E_INVALIDARG, so no handler ever reads past what the client sent.
class BodyReader {
public:
    explicit BodyReader(std::span<const std::uint8_t> body) : body_(body) {}

    std::uint8_t U8();
    std::uint16_t U16();
    std::uint32_t U32();
    std::int32_t I32() { return static_cast<std::int32_t>(U32()); }
    std::uint64_t U64();
    // The next n bytes.
    std::span<const std::uint8_t> Bytes(std::size_t n);
    // UTF-16 units up to a 0 unit, which is consumed; a name without one is refused.
    std::u16string TerminatedString();
    // A u32 byte length and that many bytes of UTF-16; an odd length is refused.
    std::u16string CountedString();

    std::size_t Position() const { return pos_; }
    std::size_t Left() const { return body_.size() - pos_; }
    std::span<const std::uint8_t> Body() const { return body_; }
    // Raises E_INVALIDARG unless n bytes are left.
    void Need(std::size_t n) const;

private:
    std::span<const std::uint8_t> body_;
    std::size_t pos_ = 0;
};

class BodyWriter {
public:
    void Reserve(std::size_t n) { out_.reserve(out_.size() + n); }
    void U8(std::uint8_t v) { out_.push_back(v); }
    void U16(std::uint16_t v);
    void U32(std::uint32_t v);
    void I32(std::int32_t v) { U32(static_cast<std::uint32_t>(v)); }
    void U64(std::uint64_t v);
    void Bytes(const void* p, std::size_t n);
    void TerminatedString(std::u16string_view s);
    void CountedString(std::u16string_view s);

    std::vector<std::uint8_t>& Data() { return out_; }
    std::size_t Size() const { return out_.size(); }

private:
    std::vector<std::uint8_t> out_;
};

} // namespace KELvo::RemoteLink
