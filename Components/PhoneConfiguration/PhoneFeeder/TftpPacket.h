// The packets of the read-only TFTP server: parsing what phones send and building what is sent
// back. Numbers on the wire are big-endian. Nothing here does I/O, so the engine and the fuzzer
// share one reading of a request.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace KELvo::Tftp {

constexpr std::size_t kBlockSize = 512;
constexpr std::size_t kMaxPacket = kBlockSize + 4;

enum Opcode : std::uint8_t { kRrq = 1, kWrq = 2, kData = 3, kAck = 4, kError = 5 };

enum ErrorCode : int {
    kNotDefined = 0,
    kFileNotFound = 1,
    kAccessViolation = 2,
    kIllegalOperation = 4,
    kUnknownTransfer = 5,
};

// The message sent with an error code; codes without one get the text of code 0.
const char* ErrorText(int code);

// The result of reading a request's file name.
struct RequestName {
    // 0 when `name` can be looked up; otherwise the error code to answer with:
    // 4 for a name without its terminating zero or with control characters, or a mode other
    // than "netascii" or "octet" (any letter case; "mail" is obsolete), 1 for a name that
    // would leave the served root (".." segments, absolute names, drive letters, colons).
    int error = 0;
    std::string name; // normalised: lower case, "/" separators, one leading "/" removed
};

// Reads the name and the mode of an RRQ/WRQ (opcode in bytes 0-1), never beyond `size`.
// Options after the mode are not looked at: files go in 512-byte blocks and clients that
// asked for options fall back to the plain protocol. Both modes send the file's bytes as
// they are stored.
RequestName ParseRequestName(const std::uint8_t* data, std::size_t size);

std::vector<std::uint8_t> BuildError(int code);
std::vector<std::uint8_t> BuildDataHeader(std::uint16_t block);

inline std::uint16_t ReadU16(const std::uint8_t* p) { return static_cast<std::uint16_t>((p[0] << 8) | p[1]); }

} // namespace KELvo::Tftp
