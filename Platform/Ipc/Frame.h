// The framing of the cross-process channel: every message on a connection is one frame.
//
//   offset  size  field
//   0       4     body length in bytes, unsigned little-endian, at most kMaxBody
//   4       1     version of the framing, kVersion
//   5       1     kind (FrameKind)
//   6       2     zero
//   8       4     call number: pairs a reply with its call; zero in other frames
//   12      ...   the body
//
// Bodies (numbers little-endian, a string is a 32-bit count of UTF-16 units, 0xFFFFFFFF
// for a null string, then the units; a GUID is its four fields in order):
//   hello     nothing: the server admits the peer; the first frame on every connection
//   refused   result (32 bits): the server does not admit the peer and closes
//   call      object id (64 bits), interface id (GUID), method number (32 bits), then the
//             [in] values of the method in declaration order, as its generated proxy writes
//   reply     result (32 bits), error description (string), then when the result is a
//             success the [out] values in declaration order
//   release   object id (64 bits), count (32 bits): the sender drops that many of the
//             references it received to one of the receiver's objects; no reply
//
// Object references inside values: one byte 0 (null); 1, the sender's object id (64 bits)
// and interface id; or 2, the receiver's own object id (64 bits) and interface id, for an
// object handed back to the process that serves it. Every reference of kind 1 counts one
// reference that the receiver gives back with a release frame.
//
// A frame with another version, an unknown kind, non-zero reserved bits, a length above
// kMaxBody, a body that does not parse exactly, or one cut short by the end of the stream
// is malformed: the receiver closes the connection and writes an event-log entry.
#pragma once
#include <cstddef>
#include <cstdint>

namespace Platform::Ipc {

inline constexpr std::uint8_t kVersion = 1;
inline constexpr std::size_t kHeaderSize = 12;
inline constexpr std::uint32_t kMaxBody = 16u * 1024 * 1024;

enum class FrameKind : std::uint8_t { Hello = 1, Refused = 2, Call = 3, Reply = 4, Release = 5 };

// Method numbers the channel itself answers on every object.
inline constexpr std::uint32_t kMethodQueryInterface = 0xFFFFFFFF;
// Object id 0 is the server's activator; its method 0 takes a class id and an interface id
// and returns a new instance of the class (one registered by the serving process).
inline constexpr std::uint64_t kActivatorObject = 0;
inline constexpr std::uint32_t kMethodCreateInstance = 0;

struct FrameHeader {
    std::uint32_t length = 0;
    FrameKind kind = FrameKind::Call;
    std::uint32_t call = 0;
};

// Writes the header into the first kHeaderSize bytes of out.
void EncodeHeader(const FrameHeader& header, std::uint8_t* out);
// Reads a header; false (with the reason) when it is malformed.
bool DecodeHeader(const std::uint8_t* in, FrameHeader* header, const char** why);

} // namespace Platform::Ipc
