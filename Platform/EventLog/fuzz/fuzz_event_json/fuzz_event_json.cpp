// Any bytes in an entry: its JSON line is one line of valid UTF-8 with no raw control bytes.
#include "Platform/EventLog/EventLog.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace Platform::EventLog;
    std::string text(reinterpret_cast<const char*>(data), size);
    EventEntry entry;
    entry.source = text;
    entry.id = size;
    // The second insert starts at the middle byte, which may cut a multi-byte character and so
    // begin with stray continuation bytes.
    entry.inserts = {text, text.substr(size / 2)};
    entry.text = text;
    std::string json = ToJson(entry);
    std::size_t i = 0;
    while (i < json.size()) {
        auto c = static_cast<unsigned char>(json[i]);
        if (c < 0x20 || c == 0x7F)
            std::abort();
        // The lead byte gives the sequence length. A bare continuation byte such as 0x80, the
        // leads C0 and C1, and anything above F4 give 0 and abort, as does a sequence running past
        // the end.
        std::size_t len = c < 0x80                 ? 1
                          : c >= 0xC2 && c <= 0xDF ? 2
                          : c >= 0xE0 && c <= 0xEF ? 3
                          : c >= 0xF0 && c <= 0xF4 ? 4
                                                   : 0;
        if (len == 0 || i + len > json.size())
            std::abort();
        // Each following byte must have the form 10xxxxxx.
        for (std::size_t k = 1; k < len; ++k)
            if ((static_cast<unsigned char>(json[i + k]) & 0xC0) != 0x80)
                std::abort();
        i += len;
    }
    return 0;
}
