#pragma once
// Helpers of the parser tests: texts as std::string, messages from literal bytes.
#include <string>
#include <string_view>

#include "Components/MediaServer/sipstack/framer.h"
#include "Components/MediaServer/sipstack/message.h"
#include "Components/MediaServer/sipstack/text_ref.h"

namespace sip::test {

// The referenced text, or "<null>" for an absent reference, so that expectations can tell them apart.
inline std::string show(const text_ref& t)
{
    return t.is_null() ? std::string("<null>") : t.str();
}

inline message_ref datagram(std::string_view bytes)
{
    return frame_datagram(bytes.data(), bytes.size()).msg;
}

} // namespace sip::test
