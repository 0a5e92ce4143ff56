#pragma once
// Sends a piece the way a socket would get it: two gathers, then the buffers joined.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Components/MediaServer/sipstack/outgoing.h"

namespace sip::testing {

inline std::string flatten(const outgoing_part* part)
{
    if (part == nullptr) {
        return {};
    }
    std::uint32_t needed = part->gather(nullptr, 0);
    std::vector<send_buffer> buffers(needed);
    EXPECT_EQ(part->gather(buffers.data(), needed), needed);
    std::string text;
    for (const send_buffer& buffer : buffers) {
        text.append(static_cast<const char*>(buffer.iov_base), buffer.iov_len);
    }
    return text;
}

inline std::string flatten(const part_ref& part)
{
    return flatten(part.get());
}

} // namespace sip::testing
