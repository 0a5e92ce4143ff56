#pragma once
// The texts of the SIP controller's call messages: the "Dial" request body, and the
// "Incoming" event body the service sends for an offered call. Texts are UTF-8 on the wire,
// each in a 256-byte field: written as at most 255 bytes cut on a character boundary, then
// zeros; read up to the first zero byte or to the field's end, invalid bytes read as U+FFFD.
#include "Components/MediaServer/Provider/CommandPipe.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace VoxcoreBridge {

inline constexpr std::size_t kSipTextField = 256;
inline constexpr std::size_t kDialBodySize = 3 * kSipTextField;
inline constexpr std::size_t kIncomingBodySize = sizeof(Tag) + 4 * kSipTextField;

using DialBody = std::array<std::uint8_t, kDialBodySize>;

// UTF-8 of the text (an unpaired surrogate becomes U+FFFD), cut to at most `limit` bytes
// without splitting a character.
std::string Utf8Cut(std::u16string_view text, std::size_t limit);
// The text of a field: up to its first zero byte or its end.
std::u16string ReadTextField(const std::uint8_t* field, std::size_t size);

DialBody ComposeDialBody(std::u16string_view destination, std::u16string_view callingNumber,
                         std::u16string_view callingName);

struct IncomingCall {
    Tag call;
    std::u16string calledName;
    std::u16string calledNumber;
    std::u16string callerName;
    std::u16string callerNumber;
};
// Nothing for a body of any other size than 1,040 bytes.
std::optional<IncomingCall> ParseIncoming(const std::uint8_t* body, std::size_t size);

} // namespace VoxcoreBridge
