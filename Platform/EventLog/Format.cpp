/*
 * Expands message patterns into finished text, either straight from a pattern or by looking up a
 * message id first. A lookup tries the caller's module table and then the system's, and hands the
 * text found to the pattern scanner. The scanner copies plain characters, resolves escapes, and
 * passes each numbered insert with its parsed conversion to a helper that appends the padded or
 * printf-formatted result. Output is gathered in a local string and moved to the caller on
 * success, so a failed call leaves the caller's string empty. Nothing here keeps state between
 * calls.
 */
#include "Platform/EventLog/Format.h"
#include "Platform/Base/Win32Errors.h"

#include <charconv>
#include <cstdio>
#include <optional>

namespace Platform::EventLog {
namespace {

// Also bounds the stack buffer in ApplySpec, so raising it raises stack use there.
constexpr unsigned kMaxWidth = 4096;  // a wider field is a mistake, not a layout

// One !fmt! conversion: flags, width, precision, size and conversion.
struct Spec {
    // Holds nothing but characters from "-+ #0", which is what lets ApplySpec paste it into a
    // printf format.
    std::string flags;
    unsigned width = 0;
    std::optional<unsigned> precision;
    int bits = 32;    // size of a numeric argument
    // With the other defaults, this makes a bare %1 behave like %1!s!.
    char conversion = 's';
};

// Reads the text between the exclamation marks from left to right: "08X" gives flag 0, width 8,
// conversion X. On false the spec may be half filled and must not be used.
bool ParseSpec(std::string_view text, Spec* spec)
{
    std::size_t i = 0;
    while (i < text.size() && std::string_view("-+ #0").find(text[i]) != std::string_view::npos)
        spec->flags += text[i++];
    // Having no digits is valid and yields 0, so "!.s!" means precision 0 and prints no text. The
    // limit is tested after each digit, so the value cannot overflow however long the digit run
    // is.
    auto number = [&](unsigned* out) {
        unsigned value = 0;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
            value = value * 10 + static_cast<unsigned>(text[i++] - '0');
            if (value > kMaxWidth)
                return false;
        }
        *out = value;
        return true;
    };
    if (!number(&spec->width))
        return false;
    if (i < text.size() && text[i] == '.') {
        ++i;
        unsigned p = 0;
        if (!number(&p))
            return false;
        spec->precision = p;
    }
    std::string_view rest = text.substr(i);
    // The first match wins, so longer prefixes must precede their own beginnings: with "l" ahead
    // of "ll", "lld" would leave "ld" and be refused.
    static constexpr std::pair<std::string_view, int> sizes[] = {
        {"I64", 64}, {"I32", 32}, {"ll", 64}, {"hh", 8}, {"h", 16}, {"l", 32}, {"w", 32}};
    for (auto [prefix, bits] : sizes) {
        if (rest.size() > prefix.size() && rest.substr(0, prefix.size()) == prefix) {
            spec->bits = bits;
            rest.remove_prefix(prefix.size());
            break;
        }
    }
    // Exactly one conversion character may remain, so an empty spec and trailing characters are
    // both refused.
    if (rest.size() != 1 || std::string_view("sSdiuxXocC").find(rest[0]) == std::string_view::npos)
        return false;
    spec->conversion = rest[0];
    return true;
}

// The argument as a number: a number, or a text that is exactly a decimal number.
std::optional<std::int64_t> AsNumber(const Insert& insert)
{
    if (insert.IsNumber())
        return std::get<std::int64_t>(insert.Value());
    const std::string& s = std::get<std::string>(insert.Value());
    std::int64_t value = 0;
    const char* first = s.data();
    if (!s.empty() && s[0] == '+')
        ++first;
    auto [end, ec] = std::from_chars(first, s.data() + s.size(), value);
    if (s.empty() || ec != std::errc() || end != s.data() + s.size())
        return std::nullopt;
    return value;
}

std::string AsText(const Insert& insert)
{
    if (insert.IsNumber())
        return std::to_string(std::get<std::int64_t>(insert.Value()));
    return std::get<std::string>(insert.Value());
}

// Code points, so that widths and precisions count characters rather than bytes.
std::size_t CodePoints(std::string_view s)
{
    std::size_t n = 0;
    for (unsigned char c : s)
        n += (c & 0xC0) != 0x80;
    return n;
}

// Cuts just before the lead byte of character count + 1, so a multi-byte character is never split.
// The result is a view into s, which must outlive it.
std::string_view FirstCodePoints(std::string_view s, std::size_t count)
{
    std::size_t n = 0;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) {
            if (n == count)
                return s.substr(0, i);
            ++n;
        }
    }
    return s;
}

// Surrogates and values beyond 0x10FFFF have no UTF-8 form and are refused with out untouched. For
// example, 0x20AC takes the three-byte branch and becomes E2 82 AC.
bool AppendUtf8(std::string& out, std::int64_t cp)
{
    if (cp < 0 || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
        return false;
    auto c = static_cast<std::uint32_t>(cp);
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
    return true;
}

// Pads with blanks only; of the flags, just '-' matters here. A body longer than the width is kept
// whole.
void Pad(std::string& out, std::string_view body, const Spec& spec)
{
    std::size_t length = CodePoints(body);
    bool left = spec.flags.find('-') != std::string::npos;
    if (left)
        out += body;
    if (length < spec.width)
        out.append(spec.width - length, ' ');
    if (!left)
        out += body;
}

// Appends one formatted insert. Each false return comes before anything is appended, so out is
// then unchanged.
bool ApplySpec(std::string& out, const Insert& insert, const Spec& spec)
{
    switch (spec.conversion) {
    case 's':
    case 'S': {
        std::string text = AsText(insert);
        std::string_view body = text;
        if (spec.precision)
            body = FirstCodePoints(body, *spec.precision);
        Pad(out, body, spec);
        return true;
    }
    case 'c':
    case 'C': {
        // A text is refused here even when it holds digits, unlike in the numeric forms below.
        if (!insert.IsNumber())
            return false;
        std::string ch;
        if (!AppendUtf8(ch, std::get<std::int64_t>(insert.Value())))
            return false;
        Pad(out, ch, spec);
        return true;
    }
    default:
        break;
    }
    auto value = AsNumber(insert);
    if (!value)
        return false;
    // Numbers are taken at the size the form names, as the argument would be read.
    bool isSigned = spec.conversion == 'd' || spec.conversion == 'i';
    long long signedValue = *value;
    unsigned long long unsignedValue = static_cast<unsigned long long>(*value);
    // Without this narrowing, a negative 32-bit code would print sign-extended: -1073479678 under
    // "08X" gives C0040002 here, not FFFFFFFFC0040002.
    switch (spec.bits) {
    case 8:
        signedValue = static_cast<std::int8_t>(*value);
        unsignedValue = static_cast<std::uint8_t>(*value);
        break;
    case 16:
        signedValue = static_cast<std::int16_t>(*value);
        unsignedValue = static_cast<std::uint16_t>(*value);
        break;
    case 32:
        signedValue = static_cast<std::int32_t>(*value);
        unsignedValue = static_cast<std::uint32_t>(*value);
        break;
    default:
        break;
    }
    std::string format = "%";
    format += spec.flags;
    if (spec.width)
        format += std::to_string(spec.width);
    if (spec.precision) {
        format += '.';
        format += std::to_string(*spec.precision);
    }
    // Both candidates are long long by now, so the length is always "ll", whatever size the
    // pattern named.
    format += "ll";
    format += spec.conversion;
    char buffer[2 * kMaxWidth + 64];
    int n = isSigned ? std::snprintf(buffer, sizeof buffer, format.c_str(), signedValue)
                     : std::snprintf(buffer, sizeof buffer, format.c_str(), unsignedValue);
    if (n < 0 || static_cast<std::size_t>(n) >= sizeof buffer)
        return false;
    out.append(buffer, static_cast<std::size_t>(n));
    return true;
}

} // namespace

HRESULT FormatText(std::string_view pattern, std::span<const Insert> inserts, std::string* out,
                   const FormatOptions& options)
{
    if (!out)
        return E_POINTER;
    // The pattern must not be a view into *out, since this clears it before the scan.
    out->clear();
    std::string result;
    result.reserve(pattern.size());
    std::size_t i = 0;
    while (i < pattern.size()) {
        char c = pattern[i];
        if (c != '%') {
            result += c;
            ++i;
            continue;
        }
        std::size_t start = i++;
        if (i == pattern.size()) {
            result += '%';
            break;
        }
        char e = pattern[i];
        if (e >= '1' && e <= '9') {
            unsigned number = static_cast<unsigned>(e - '0');
            ++i;
            // At most two digits belong to the number: "%123" is insert 12 followed by a literal
            // 3.
            if (i < pattern.size() && pattern[i] >= '0' && pattern[i] <= '9')
                number = number * 10 + static_cast<unsigned>(pattern[i++] - '0');
            std::optional<std::string_view> specText;
            if (i < pattern.size() && pattern[i] == '!') {
                std::size_t close = pattern.find('!', i + 1);
                if (close == std::string_view::npos)
                    return E_INVALIDARG;
                specText = pattern.substr(i + 1, close - i - 1);
                i = close + 1;
            }
            Spec spec;
            // Checked before the options are looked at, so a malformed form fails even when
            // inserts are ignored or missing.
            if (specText && !ParseSpec(*specText, &spec))
                return E_INVALIDARG;
            std::string_view written = pattern.substr(start, i - start);
            if (options.ignoreInserts) {
                result += written;
                continue;
            }
            // The number is at least 1 here, so passing this test makes the index number - 1
            // valid.
            if (number > inserts.size()) {
                if (!options.keepMissingInserts)
                    return E_INVALIDARG;
                result += written;
                continue;
            }
            if (!ApplySpec(result, inserts[number - 1], spec))
                return E_INVALIDARG;
            continue;
        }
        ++i;
        switch (e) {
        case '0':
            *out = std::move(result);
            return S_OK;
        case 'n':
            result += "\r\n";
            break;
        case 'r':
            result += '\r';
            break;
        case 't':
            result += '\t';
            break;
        default:
            // %%, %., %!, %<blank> and any other character stand for the character itself.
            result += e;
            break;
        }
    }
    *out = std::move(result);
    return S_OK;
}

HRESULT FormatMessageText(ModuleHandle module, std::uint32_t id, std::span<const Insert> inserts,
                          std::string* out, const FormatOptions& options)
{
    if (!out)
        return E_POINTER;
    out->clear();
    // Holds the module's outcome so far: not found, a formatting failure, or success with an empty
    // text.
    HRESULT hr = HRESULT_FROM_WIN32(ERROR_MR_MID_NOT_FOUND);
    if (module && module != SystemModule()) {
        if (auto text = LoadMessage(module, id)) {
            hr = FormatText(*text, inserts, out, options);
            // An empty text tells nothing: the system's may.
            if (SUCCEEDED(hr) && !out->empty())
                return hr;
        }
    }
    std::optional<std::string> text = LoadMessage(SystemModule(), id);
    // The system knows the errors of the platform by their own numbers.
    if (!text && HRESULT_FACILITY(static_cast<HRESULT>(id)) == FACILITY_WIN32 && (id & 0x80000000u))
        text = LoadMessage(SystemModule(), HRESULT_CODE(static_cast<HRESULT>(id)));
    // Without a system text, the module's answer stands (an empty text, or the failure).
    if (!text)
        return hr;
    HRESULT systemHr = FormatText(*text, inserts, out, options);
    // The module's text was valid but empty, and FormatText has cleared *out again, so success
    // with an empty text still holds.
    if (FAILED(systemHr) && SUCCEEDED(hr))
        return hr;
    return systemHr;
}

std::string SystemMessageText(HRESULT hr)
{
    std::string text;
    FormatOptions options;
    // No arguments are supplied, so a system text containing %1 would otherwise fail and yield
    // nothing.
    options.ignoreInserts = true;
    if (FAILED(FormatMessageText(SystemModule(), static_cast<std::uint32_t>(hr), {}, &text, options)))
        return {};
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.pop_back();
    return text;
}

} // namespace Platform::EventLog
