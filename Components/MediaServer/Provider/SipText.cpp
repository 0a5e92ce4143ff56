#include "Components/MediaServer/Provider/SipText.h"

#include <cstring>

namespace VoxcoreBridge {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

void AppendUtf8(std::string& out, char32_t c)
{
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

void AppendUtf16(std::u16string& out, char32_t c)
{
    if (c < 0x10000) {
        out += static_cast<char16_t>(c);
    } else {
        c -= 0x10000;
        out += static_cast<char16_t>(0xD800 | (c >> 10));
        out += static_cast<char16_t>(0xDC00 | (c & 0x3FF));
    }
}

void WriteField(std::uint8_t* field, std::u16string_view text)
{
    const std::string bytes = Utf8Cut(text, kSipTextField - 1);
    std::memcpy(field, bytes.data(), bytes.size());
}

} // namespace

std::string Utf8Cut(std::u16string_view text, std::size_t limit)
{
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char32_t c = text[i];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            c = kReplacement;
        }
        const std::size_t before = out.size();
        AppendUtf8(out, c);
        if (out.size() > limit) {
            out.resize(before); // the whole character or none of it
            break;
        }
    }
    return out;
}

std::u16string ReadTextField(const std::uint8_t* field, std::size_t size)
{
    std::size_t length = 0;
    while (length < size && field[length] != 0) ++length;
    std::u16string out;
    std::size_t i = 0;
    while (i < length) {
        const std::uint8_t lead = field[i];
        std::size_t extra = 0;
        char32_t c = 0;
        char32_t least = 0;
        if (lead < 0x80) {
            c = lead;
        } else if (lead >= 0xC2 && lead <= 0xDF) {
            extra = 1, c = lead & 0x1F, least = 0x80;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            extra = 2, c = lead & 0x0F, least = 0x800;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            extra = 3, c = lead & 0x07, least = 0x10000;
        } else {
            AppendUtf16(out, kReplacement);
            ++i;
            continue;
        }
        std::size_t k = 1;
        for (; k <= extra && i + k < length && (field[i + k] & 0xC0) == 0x80; ++k) c = (c << 6) | (field[i + k] & 0x3F);
        if (k <= extra || c < least || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
            // A sequence cut short, too long a form or no character: one replacement for the
            // bytes read, and reading goes on at the next one.
            AppendUtf16(out, kReplacement);
            i += k;
            continue;
        }
        AppendUtf16(out, c);
        i += k;
    }
    return out;
}

DialBody ComposeDialBody(std::u16string_view destination, std::u16string_view callingNumber,
                         std::u16string_view callingName)
{
    DialBody body{};
    WriteField(body.data(), destination);
    WriteField(body.data() + kSipTextField, callingNumber);
    WriteField(body.data() + 2 * kSipTextField, callingName);
    return body;
}

std::optional<IncomingCall> ParseIncoming(const std::uint8_t* body, std::size_t size)
{
    if (!body || size != kIncomingBodySize) return std::nullopt;
    IncomingCall call;
    std::memcpy(&call.call, body, sizeof call.call);
    const std::uint8_t* fields = body + sizeof(Tag);
    call.calledName = ReadTextField(fields, kSipTextField);
    call.calledNumber = ReadTextField(fields + kSipTextField, kSipTextField);
    call.callerName = ReadTextField(fields + 2 * kSipTextField, kSipTextField);
    call.callerNumber = ReadTextField(fields + 3 * kSipTextField, kSipTextField);
    return call;
}

} // namespace VoxcoreBridge
