// Feeds arbitrary records to the decoder of every class, and arbitrary bytes to the record
// reader, as a log file or a real-time reader would hand them over: each input is a series
// of (class octet, 16-bit length, payload). No length in a record may carry a read past it.
#include "Components/MediaServer/e1/TraceSessions/record_classes.h"
#include "Components/MediaServer/e1/TraceSessions/trace_sessions.h"
#include "Components/MediaServer/tools/E1Tracer/decoder.h"
#include "Testing/FuzzStateRoot.h"

#include <cstddef>
#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    Testing::UseTemporaryStateRoot();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static e1tracer::AddressNamer names;
    static const etw::Guid kClasses[] = {trace::kLinkAlarmClass, trace::kQ921Class, trace::kCtiClass,
                                         trace::kCtiLeadingValueClass, trace::kMiniProvider};
    // The whole input as a record of the format, as a buffer would hold it.
    trace::Record whole;
    std::size_t taken = 0;
    if (trace::decode_record({data, size}, whole, taken) && taken > size)
        __builtin_trap();
    for (std::size_t at = 0; at + 3 <= size;) {
        const etw::Guid& cls = kClasses[data[at] % 5];
        const std::size_t length = std::min<std::size_t>(data[at + 1] | data[at + 2] << 8, size - at - 3);
        // A copy of exactly the payload, so that a read past it is a read past the allocation.
        const std::vector<std::uint8_t> payload(data + at + 3, data + at + 3 + length);
        trace::Record r;
        r.event_class = cls;
        r.time = 133500000000000000ull;
        r.payload = payload;
        const std::string text = e1tracer::decode(r, names);
        if (cls != trace::kMiniProvider && text.empty())
            __builtin_trap();
        at += 3 + length;
    }
    return 0;
}
