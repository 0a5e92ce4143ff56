// Drives the two readers of texts that consoles and other processes write into the media
// server's configuration: the stored text form and the destination patterns. Whatever the
// bytes, each ends in a result or its own exception; a parsed pattern is matched against the
// input and rendered, so a walk past a symbol array shows up under the address sanitizer.
#include "Components/MediaServer/msc/dpattern.h"
#include "Components/MediaServer/msc/reg_string.h"

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

namespace {

volatile std::size_t sink_total = 0;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    try {
        const std::string decoded = msc::decode_reg_string(text);
        // What a reader got back, a writer stores again as it was stored (digits aside).
        if (msc::decode_reg_string(msc::encode_reg_string(decoded)) != decoded)
            __builtin_trap();
    } catch (const std::invalid_argument&) {
    }
    try {
        for (const msc::dpattern_alternative& alternative : dpattern::parse(text)) {
            const msc::dpattern_match result = alternative.match(text);
            const std::string rendered = alternative.to_string();
            // The text form of an alternative is a pattern again.
            if (!msc::is_valid_dpattern(rendered))
                __builtin_trap();
            sink_total = sink_total + result.consumed + rendered.size() + alternative.lowest_number().size();
        }
        if (!msc::is_valid_dpattern(text))
            __builtin_trap();
    } catch (const dpattern::dp_parse_error&) {
        if (msc::is_valid_dpattern(text))
            __builtin_trap();
    }
    return 0;
}
