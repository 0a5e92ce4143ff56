#include "Components/MediaServer/utils/win32_error.h"

#include "Platform/EventLog/Format.h"

namespace utils {

namespace {

// The system's texts are handed out in a buffer of this many characters; a longer text is
// cut at a character boundary rather than split inside a multi-byte sequence.
constexpr std::size_t kSystemTextLimit = 256;

std::string SystemText(std::uint32_t code)
{
    // The text as the system's table holds it, its closing line break included.
    Platform::EventLog::FormatOptions options;
    options.ignoreInserts = true;
    std::string text;
    if (Platform::FAILED(
            Platform::EventLog::FormatMessageText(Platform::EventLog::SystemModule(), code, {}, &text, options)))
        return {};
    if (text.size() > kSystemTextLimit) {
        std::size_t cut = kSystemTextLimit;
        while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80)
            --cut;
        text.resize(cut);
    }
    return text;
}

} // namespace

win32_error::win32_error(std::uint32_t code) : std::runtime_error(SystemText(code)), code_(code) {}

win32_error::win32_error(std::uint32_t code, const std::string& message)
    : std::runtime_error(message), code_(code)
{
}

} // namespace utils
