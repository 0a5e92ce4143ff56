// Feeds arbitrary octets to the Q.931 parser as a received I-frame would, then reads every
// element the call control looks at and writes the trace text, as the port does.
#include "Components/MediaServer/isdn/q931.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    Q931::Parsed message;
    if (!Q931::q931_parse(data, size, message))
        return 0;
    (void)Q931::acceptable_bearer(message);
    (void)Q931::channel_number(message);
    (void)Q931::called_number(message);
    (void)Q931::calling_number(message);
    (void)Q931::restart_class(message);
    (void)Q931::q931_text(data, size);
    // The replies take the reference of what was received.
    const Q931::Message reply = Q931::status(Q931::reply_ref(message.ref), 81, 0, false);
    Q931::Parsed again;
    if (!Q931::q931_parse(reply.data(), reply.length, again))
        __builtin_trap();
    return 0;
}
