#include "Platform/Mail/Mime.h"

#include "Platform/Mail/MailError.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <functional>

namespace Platform::Mail {
namespace {

constexpr char kBase64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

bool SameText(std::string_view a, std::string_view b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
        return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
    });
}

std::string Lower(std::string_view s)
{
    std::string out(s);
    for (char& c : out)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

std::string_view Trim(std::string_view s)
{
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
        s.remove_suffix(1);
    return s;
}

bool IsAscii(std::string_view s)
{
    return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// Cut UTF-8 text into pieces of at most `limit` bytes without splitting a character.
std::vector<std::string_view> Utf8Chunks(std::string_view s, std::size_t limit)
{
    std::vector<std::string_view> out;
    while (!s.empty()) {
        std::size_t n = std::min(limit, s.size());
        while (n < s.size() && n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80)
            --n;
        if (n == 0)
            n = std::min(limit, s.size());
        out.push_back(s.substr(0, n));
        s.remove_prefix(n);
    }
    return out;
}

std::string EncodeWords(std::string_view text)
{
    std::string out;
    // 45 bytes make 60 characters of base64: an encoded word stays under 75 characters.
    for (std::string_view chunk : Utf8Chunks(text, 45)) {
        if (!out.empty())
            out += "\r\n ";
        out += "=?UTF-8?B?" + EncodeBase64(chunk, false) + "?=";
    }
    return out;
}

bool IsAddressHeader(std::string_view name)
{
    for (const char* n : {"From", "To", "Cc", "Bcc", "Sender", "Reply-To", "Disposition-Notification-To"})
        if (SameText(name, n))
            return true;
    return false;
}

// Latin-1 bodies from older senders: every byte is its own code point.
std::string Latin1ToUtf8(std::string_view s)
{
    std::string out;
    for (unsigned char c : s) {
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

std::string ToUtf8(std::string_view charset, std::string_view bytes)
{
    const std::string cs = Lower(charset);
    if (cs == "iso-8859-1" || cs == "latin1" || cs == "windows-1252")
        return Latin1ToUtf8(bytes);
    return std::string(bytes);
}

// A parameter of a structured header such as Content-Type ("boundary", "charset").
std::string Parameter(std::string_view header, std::string_view name)
{
    std::size_t pos = 0;
    while ((pos = header.find(';', pos)) != std::string_view::npos) {
        ++pos;
        std::string_view rest = Trim(header.substr(pos));
        const std::size_t eq = rest.find('=');
        if (eq == std::string_view::npos)
            continue;
        std::string_view key = Trim(rest.substr(0, eq));
        std::string_view value = Trim(rest.substr(eq + 1));
        const bool extended = !key.empty() && key.back() == '*';
        if (extended)
            key.remove_suffix(1);
        if (!SameText(key, name))
            continue;
        std::string v;
        if (!value.empty() && value.front() == '"') {
            for (std::size_t i = 1; i < value.size() && value[i] != '"'; ++i) {
                if (value[i] == '\\' && i + 1 < value.size())
                    ++i;
                v += value[i];
            }
        } else {
            v = std::string(value.substr(0, value.find(';')));
            v = std::string(Trim(v));
        }
        if (extended) {
            // charset'language'percent-encoded text
            const std::size_t q = v.find('\'');
            const std::size_t q2 = q == std::string::npos ? q : v.find('\'', q + 1);
            std::string_view encoded = q2 == std::string::npos ? std::string_view(v) : std::string_view(v).substr(q2 + 1);
            std::string decoded;
            for (std::size_t i = 0; i < encoded.size(); ++i) {
                if (encoded[i] == '%' && i + 2 < encoded.size() && std::isxdigit(static_cast<unsigned char>(encoded[i + 1])) &&
                    std::isxdigit(static_cast<unsigned char>(encoded[i + 2]))) {
                    decoded += DecodeQuotedPrintable("=" + std::string(encoded.substr(i + 1, 2)));
                    i += 2;
                } else {
                    decoded += encoded[i];
                }
            }
            return q == std::string::npos ? decoded : ToUtf8(v.substr(0, q), decoded);
        }
        return DecodeHeaderWords(v);
    }
    return {};
}

struct Entity {
    std::vector<std::pair<std::string, std::string>> headers; // raw, unfolded
    std::string_view body;

    std::string Get(std::string_view name) const
    {
        for (const auto& [n, v] : headers)
            if (SameText(n, name))
                return v;
        return {};
    }
};

Entity SplitEntity(std::string_view raw)
{
    Entity entity;
    std::size_t pos = 0;
    for (;;) {
        std::size_t eol = raw.find('\n', pos);
        std::string_view line = raw.substr(pos, eol == std::string_view::npos ? std::string_view::npos : eol - pos);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        if (line.empty()) {
            entity.body = eol == std::string_view::npos ? std::string_view() : raw.substr(eol + 1);
            return entity;
        }
        if ((line.front() == ' ' || line.front() == '\t') && !entity.headers.empty()) {
            entity.headers.back().second += ' ';
            entity.headers.back().second += Trim(line);
        } else {
            const std::size_t colon = line.find(':');
            if (colon != std::string_view::npos)
                entity.headers.emplace_back(std::string(Trim(line.substr(0, colon))), std::string(Trim(line.substr(colon + 1))));
        }
        if (eol == std::string_view::npos)
            return entity;
        pos = eol + 1;
    }
}

std::string DecodeBody(const Entity& entity)
{
    const std::string encoding = Lower(Trim(entity.Get("Content-Transfer-Encoding")));
    if (encoding == "base64")
        return DecodeBase64(entity.body);
    if (encoding == "quoted-printable")
        return DecodeQuotedPrintable(entity.body);
    return std::string(entity.body);
}

// The parts between the boundary lines; the preamble and epilogue are dropped.
std::vector<std::string_view> SplitParts(std::string_view body, const std::string& boundary)
{
    std::vector<std::string_view> parts;
    const std::string delimiter = "--" + boundary;
    std::size_t start = std::string_view::npos;
    std::size_t pos = 0;
    while (pos <= body.size()) {
        std::size_t eol = body.find('\n', pos);
        std::string_view line = body.substr(pos, eol == std::string_view::npos ? std::string_view::npos : eol - pos);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        if (line.substr(0, delimiter.size()) == delimiter) {
            if (start != std::string_view::npos) {
                // The line break before a delimiter belongs to the delimiter.
                std::size_t end = pos;
                if (end > start && body[end - 1] == '\n')
                    --end;
                if (end > start && body[end - 1] == '\r')
                    --end;
                parts.push_back(body.substr(start, end - start));
            }
            if (Trim(line.substr(delimiter.size())) == "--")
                return parts;
            start = eol == std::string_view::npos ? body.size() : eol + 1;
        }
        if (eol == std::string_view::npos)
            break;
        pos = eol + 1;
    }
    return parts;
}

void ReadEntity(const Entity& entity, MailMessage& message, bool& haveText)
{
    const std::string type = entity.Get("Content-Type");
    const std::string mediaType = Lower(Trim(type.substr(0, type.find(';'))));
    if (mediaType.rfind("multipart/", 0) == 0) {
        const std::string boundary = Parameter(type, "boundary");
        if (!boundary.empty()) {
            for (std::string_view part : SplitParts(entity.body, boundary))
                ReadEntity(SplitEntity(part), message, haveText);
            return;
        }
    }
    const std::string disposition = entity.Get("Content-Disposition");
    std::string name = Parameter(disposition, "filename");
    if (name.empty())
        name = Parameter(type, "name");
    const bool isText = mediaType.empty() || mediaType == "text/plain";
    if (isText && !haveText && Lower(Trim(disposition.substr(0, disposition.find(';')))) != "attachment") {
        message.text = ToUtf8(Parameter(type, "charset"), DecodeBody(entity));
        haveText = true;
        return;
    }
    message.attachments.push_back({name, mediaType.empty() ? "application/octet-stream" : mediaType, DecodeBody(entity)});
}

bool IsStructural(std::string_view name)
{
    return SameText(name, "MIME-Version") || Lower(name).rfind("content-", 0) == 0;
}

std::string QuotedParameter(std::string_view value)
{
    std::string out = "\"";
    for (char c : value) {
        if (c == '"' || c == '\\')
            out += '\\';
        out += c;
    }
    return out + "\"";
}

// A file name parameter: plain when ASCII, else the RFC 2231 form.
std::string FileNameParameter(std::string_view key, std::string_view name)
{
    if (IsAscii(name))
        return std::string(key) + "=" + QuotedParameter(name);
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out = std::string(key) + "*=UTF-8''";
    for (unsigned char c : name) {
        if (std::isalnum(c) || c == '.' || c == '-' || c == '_')
            out += static_cast<char>(c);
        else
            out += {'%', kHex[c >> 4], kHex[c & 15]};
    }
    return out;
}

} // namespace

std::string MailMessage::Header(std::string_view name) const
{
    for (const auto& [n, v] : headers)
        if (SameText(n, name))
            return v;
    return {};
}

bool MailMessage::HasHeader(std::string_view name) const
{
    return std::any_of(headers.begin(), headers.end(), [&](const auto& h) { return SameText(h.first, name); });
}

void MailMessage::SetHeader(std::string_view name, std::string_view value)
{
    auto it = std::find_if(headers.begin(), headers.end(), [&](const auto& h) { return SameText(h.first, name); });
    if (it == headers.end()) {
        headers.emplace_back(std::string(name), std::string(value));
        return;
    }
    it->second = std::string(value);
    headers.erase(std::remove_if(it + 1, headers.end(), [&](const auto& h) { return SameText(h.first, name); }), headers.end());
}

void MailMessage::RemoveHeader(std::string_view name)
{
    headers.erase(std::remove_if(headers.begin(), headers.end(), [&](const auto& h) { return SameText(h.first, name); }),
        headers.end());
}

void CheckHeaderText(std::string_view what, std::string_view value)
{
    if (value.find_first_of("\r\n") != std::string_view::npos)
        throw MailError(E_INVALIDARG, std::string(what) + " holds a line break");
}

std::string EncodeHeaderValue(std::string_view name, std::string_view value)
{
    CheckHeaderText(name, value);
    if (IsAscii(value))
        return std::string(value);
    // Only the display name of an address may be encoded; the address stays as it is.
    if (IsAddressHeader(name)) {
        const std::size_t lt = value.rfind('<');
        if (lt != std::string_view::npos && IsAscii(value.substr(lt))) {
            std::string_view display = Trim(value.substr(0, lt));
            if (display.size() >= 2 && display.front() == '"' && display.back() == '"')
                display = display.substr(1, display.size() - 2);
            return EncodeWords(display) + " " + std::string(value.substr(lt));
        }
    }
    return EncodeWords(value);
}

std::string DecodeHeaderWords(std::string_view value)
{
    std::string out;
    std::size_t pos = 0;
    bool lastWasWord = false;
    while (pos < value.size()) {
        const std::size_t start = value.find("=?", pos);
        if (start == std::string_view::npos) {
            out += value.substr(pos);
            break;
        }
        const std::size_t q1 = value.find('?', start + 2);
        const std::size_t q2 = q1 == std::string_view::npos ? q1 : value.find('?', q1 + 1);
        const std::size_t end = q2 == std::string_view::npos ? q2 : value.find("?=", q2 + 1);
        if (end == std::string_view::npos) {
            out += value.substr(pos);
            break;
        }
        std::string_view between = value.substr(pos, start - pos);
        // Blanks between two encoded words are not part of the text.
        if (!(lastWasWord && Trim(between).empty()))
            out += between;
        const std::string_view charset = value.substr(start + 2, q1 - start - 2);
        const char encoding = static_cast<char>(std::toupper(static_cast<unsigned char>(value[q1 + 1])));
        const std::string_view text = value.substr(q2 + 1, end - q2 - 1);
        std::string decoded;
        if (encoding == 'B') {
            decoded = DecodeBase64(text);
        } else {
            std::string qp(text);
            std::replace(qp.begin(), qp.end(), '_', ' ');
            decoded = DecodeQuotedPrintable(qp);
        }
        out += ToUtf8(charset, decoded);
        lastWasWord = true;
        pos = end + 2;
    }
    return out;
}

std::string EncodeBase64(std::string_view data, bool breakLines)
{
    std::string out;
    out.reserve(data.size() * 4 / 3 + data.size() / 38 + 4);
    std::size_t lineLength = 0;
    for (std::size_t i = 0; i < data.size(); i += 3) {
        const std::uint32_t b0 = static_cast<unsigned char>(data[i]);
        const std::uint32_t b1 = i + 1 < data.size() ? static_cast<unsigned char>(data[i + 1]) : 0;
        const std::uint32_t b2 = i + 2 < data.size() ? static_cast<unsigned char>(data[i + 2]) : 0;
        const std::uint32_t n = (b0 << 16) | (b1 << 8) | b2;
        out += kBase64[(n >> 18) & 63];
        out += kBase64[(n >> 12) & 63];
        out += i + 1 < data.size() ? kBase64[(n >> 6) & 63] : '=';
        out += i + 2 < data.size() ? kBase64[n & 63] : '=';
        lineLength += 4;
        if (breakLines && lineLength == 76 && i + 3 < data.size()) {
            out += "\r\n";
            lineLength = 0;
        }
    }
    return out;
}

std::string DecodeBase64(std::string_view text)
{
    std::string out;
    std::uint32_t buffer = 0;
    int bits = 0;
    for (char c : text) {
        int v;
        if (c >= 'A' && c <= 'Z')
            v = c - 'A';
        else if (c >= 'a' && c <= 'z')
            v = c - 'a' + 26;
        else if (c >= '0' && c <= '9')
            v = c - '0' + 52;
        else if (c == '+')
            v = 62;
        else if (c == '/')
            v = 63;
        else if (c == '=')
            break;
        else
            continue; // line breaks and blanks
        buffer = (buffer << 6) | static_cast<std::uint32_t>(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out += static_cast<char>((buffer >> bits) & 0xFF);
        }
    }
    return out;
}

std::string EncodeQuotedPrintable(std::string_view text)
{
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    std::size_t lineLength = 0;
    auto put = [&](std::string_view piece) {
        // A soft break keeps lines within 76 characters.
        if (lineLength + piece.size() > 75) {
            out += "=\r\n";
            lineLength = 0;
        }
        out += piece;
        lineLength += piece.size();
    };
    for (std::size_t i = 0; i < text.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
            continue;
        if (c == '\n') {
            out += "\r\n";
            lineLength = 0;
            continue;
        }
        const bool atLineEnd = i + 1 == text.size() || text[i + 1] == '\n' || text[i + 1] == '\r';
        const bool plain = (c >= 33 && c <= 126 && c != '=') || ((c == ' ' || c == '\t') && !atLineEnd);
        // A line of only "." would end the mail in SMTP's eyes on some relays.
        if (plain && !(c == '.' && lineLength == 0)) {
            const char one[1] = {static_cast<char>(c)};
            put(std::string_view(one, 1));
        } else {
            const char three[3] = {'=', kHex[c >> 4], kHex[c & 15]};
            put(std::string_view(three, 3));
        }
    }
    return out;
}

std::string DecodeQuotedPrintable(std::string_view text)
{
    auto hex = [](char c) -> int {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        return -1;
    };
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c != '=') {
            // Line breaks come out as LF: the text is the user's, not the wire's.
            if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
                continue;
            out += c;
            continue;
        }
        if (i + 1 < text.size() && (text[i + 1] == '\r' || text[i + 1] == '\n')) {
            i += text[i + 1] == '\r' && i + 2 < text.size() && text[i + 2] == '\n' ? 2 : 1;
            continue;
        }
        if (i + 2 < text.size() && hex(text[i + 1]) >= 0 && hex(text[i + 2]) >= 0) {
            out += static_cast<char>(hex(text[i + 1]) * 16 + hex(text[i + 2]));
            i += 2;
            continue;
        }
        out += c;
    }
    return out;
}

namespace {

// A primary tag of letters and subtags of letters and digits, each one to eight long.
bool IsLanguageTag(std::string_view tag)
{
    std::size_t start = 0;
    for (bool primary = true;; primary = false) {
        const std::size_t end = std::min(tag.find('-', start), tag.size());
        if (end == start || end - start > 8) return false;
        for (std::size_t i = start; i < end; ++i) {
            const unsigned char c = static_cast<unsigned char>(tag[i]);
            if (!std::isalpha(c) && (primary || !std::isdigit(c))) return false;
        }
        if (end == tag.size()) return true;
        start = end + 1;
    }
}

} // namespace

std::string ComposeMime(const MailMessage& message)
{
    std::string out;
    for (const auto& [name, value] : message.headers) {
        CheckHeaderText("header name", name);
        if (name.empty() || name.find(':') != std::string::npos || IsStructural(name))
            throw MailError(E_INVALIDARG, "not a header name of its own: " + name);
        out += name + ": " + EncodeHeaderValue(name, value) + "\r\n";
    }
    out += "MIME-Version: 1.0\r\n";
    if (!message.language.empty()) {
        if (!IsLanguageTag(message.language)) throw MailError(E_INVALIDARG, "not a language tag: " + message.language);
        out += "Content-Language: " + message.language + "\r\n";
    }
    const std::string textHeaders = "Content-Type: text/plain; charset=utf-8\r\n"
                                    "Content-Transfer-Encoding: quoted-printable\r\n\r\n";
    const std::string text = EncodeQuotedPrintable(message.text);
    if (message.attachments.empty()) {
        // The body is the text itself: a final line break of our own would come back as part of
        // it. A text without one still ends its last line, with a soft break that reads as nothing.
        const bool endsLine = text.empty() || text.ends_with("\r\n");
        return out + textHeaders + text + (endsLine ? "" : "=\r\n");
    }
    // Between parts the line break before a delimiter is the delimiter's.
    const std::string textPart = textHeaders + text + "\r\n";

    // Quoted-printable and base64 never hold "=_", so the boundary cannot occur in a part.
    const std::size_t seed = std::hash<std::string_view>{}(message.text) ^ (message.attachments.size() * 0x9E3779B97F4A7C15ull);
    const std::string boundary = "=_kelvo_" + std::to_string(seed);
    out += "Content-Type: multipart/mixed; boundary=\"" + boundary + "\"\r\n\r\n";
    out += "--" + boundary + "\r\n" + textPart;
    for (const MailAttachment& a : message.attachments) {
        CheckHeaderText("attachment name", a.name);
        CheckHeaderText("attachment type", a.contentType);
        const std::string type = a.contentType.empty() ? "application/octet-stream" : a.contentType;
        out += "--" + boundary + "\r\n";
        out += "Content-Type: " + type + "; " + FileNameParameter("name", a.name) + "\r\n";
        out += "Content-Transfer-Encoding: base64\r\n";
        out += "Content-Disposition: attachment; " + FileNameParameter("filename", a.name) + "\r\n\r\n";
        out += EncodeBase64(a.data, true) + "\r\n";
    }
    out += "--" + boundary + "--\r\n";
    return out;
}

MailMessage ParseMime(std::string_view raw)
{
    const Entity top = SplitEntity(raw);
    MailMessage message;
    for (const auto& [name, value] : top.headers)
        if (!IsStructural(name))
            message.headers.emplace_back(name, DecodeHeaderWords(value));
    message.language = std::string(Trim(top.Get("Content-Language")));
    bool haveText = false;
    ReadEntity(top, message, haveText);
    return message;
}

} // namespace Platform::Mail
