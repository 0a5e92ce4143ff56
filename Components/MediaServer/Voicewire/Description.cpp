// Processing the peer's description: parsed on a copy within fixed limits (100 lines, 32
// media, 128 codecs each), checked against the session's streams before anything changes,
// then applied media by media.
#include "Components/MediaServer/Voicewire/Session.h"

#include <arpa/inet.h>

#include <cstring>
#include <string>
#include <string_view>
#include <vector>

using Platform::E_FAIL;
using Platform::E_UNEXPECTED;
using Platform::S_OK;

namespace {

constexpr std::size_t kMaxLines = 100;
// Marks an address that was not given. Connection refuses this value, so a description cannot
// supply it.
constexpr in_addr_t kNoAddress = 0xFFFFFFFFu;

// Both views point into the text given to SplitLines, so that text must outlive the lines.
struct Line {
    std::string_view name;
    std::string_view value;
};

struct Media {
    std::uint32_t type = 0;
    sockaddr_in remote{};
    std::uint32_t direction = 0; // 0 none given, 1 send-only, 2 receive-only, 3 inactive
    std::uint32_t ptime = 0;
    // No type appears twice: MediaLine and Attribute ask Has before they add, so the first number
    // given for a type stays.
    std::vector<voicewire::PayloadFormat> codecs;

    bool Has(std::uint32_t type) const
    {
        for (const auto& c : codecs)
            if (c.type == type)
                return true;
        return false;
    }
    std::uint32_t Set() const
    {
        std::uint32_t set = 0;
        for (const auto& c : codecs)
            set |= c.type;
        return set;
    }
};

// Reading stops without an error at the hundredth line, at text with no CR LF after it, or at a
// line with no '='; what follows is ignored. Thus "v=0", CR LF, "o=x" gives one line, since the
// second has no end.
std::vector<Line> SplitLines(std::string_view text)
{
    std::vector<Line> lines;
    std::size_t pos = 0;
    while (lines.size() < kMaxLines) {
        const std::size_t end = text.find("\r\n", pos);
        if (end == std::string_view::npos)
            break;
        const std::string_view line = text.substr(pos, end - pos);
        const std::size_t eq = line.find('=');
        if (eq == std::string_view::npos)
            break;
        lines.push_back({line.substr(0, eq), line.substr(eq + 1)});
        pos = end + 2;
    }
    return lines;
}

std::vector<std::string_view> Words(std::string_view s)
{
    std::vector<std::string_view> words;
    std::size_t pos = 0;
    while (pos < s.size()) {
        while (pos < s.size() && (s[pos] == ' ' || s[pos] == '\t'))
            ++pos;
        std::size_t end = pos;
        while (end < s.size() && s[end] != ' ' && s[end] != '\t')
            ++end;
        // Trailing blanks leave end equal to pos, and so add no empty word.
        if (end > pos)
            words.push_back(s.substr(pos, end - pos));
        pos = end;
    }
    return words;
}

// A decimal number of at most `limit`.
bool Number(std::string_view s, std::uint64_t limit, std::uint64_t& out)
{
    if (s.empty() || s.size() > 20)
        return false;
    std::uint64_t v = 0;
    for (char c : s) {
        if (c < '0' || c > '9')
            return false;
        const std::uint64_t digit = std::uint64_t(c - '0');
        // Tested before multiplying, so v never overflows or passes limit. With limit 127, "128"
        // reaches v = 12 and digit 8: (127 - 8) / 10 = 11, and 12 > 11 refuses it, while "127"
        // compares 12 with 12 and passes. The limit must be at least 9, or limit - digit could
        // wrap.
        if (v > (limit - digit) / 10)
            return false;
        v = v * 10 + digit;
    }
    out = v;
    return true;
}

// E_UNEXPECTED when the value does not read "IN IP4" and an address, E_FAIL when the address
// is not a usable dotted IPv4 address.
Platform::HRESULT Connection(std::string_view value, in_addr& address)
{
    const auto w = Words(value);
    if (w.size() < 3 || w[0] != "IN" || w[1] != "IP4" || w[2].size() > 256)
        return E_UNEXPECTED;
    // inet_pton needs a terminated string, which a view is not. An address with a suffix such as
    // "/127" is refused here.
    const std::string text(w[2]);
    if (::inet_pton(AF_INET, text.c_str(), &address) != 1 || address.s_addr == kNoAddress)
        return E_FAIL;
    return S_OK;
}

// The two numbers are checked only for form and 64-bit range, and the address only for its length.
bool Origin(std::string_view value)
{
    const auto w = Words(value);
    std::uint64_t n = 0;
    return w.size() >= 6 && w[0].size() <= 256 && Number(w[1], ~std::uint64_t(0), n) &&
           Number(w[2], ~std::uint64_t(0), n) && w[3] == "IN" && w[4] == "IP4" && w[5].size() <= 256;
}

// "audio 4000 RTP/AVP 8 0 101" gives port 4000 and PCMA, PCMU and telephone-event, in that order.
// The session-level address is a default that a later "c" line of the same media replaces. Numbers
// the format table lacks are skipped, and the first word that is not a number ends the list.
Platform::HRESULT MediaLine(std::string_view value, in_addr connection, Media& m)
{
    const auto w = Words(value);
    std::uint64_t port = 0;
    if (w.size() < 3 || (w[0] != "audio" && w[0] != "video") || !Number(w[1], 65535, port) || w[2] != "RTP/AVP")
        return E_FAIL;
    m.type = w[0] == "audio" ? RTP_STREAM_AUDIO : RTP_STREAM_VIDEO;
    m.remote.sin_family = AF_INET;
    m.remote.sin_addr = connection;
    m.remote.sin_port = htons(static_cast<std::uint16_t>(port));
    for (std::size_t i = 3; i < w.size(); ++i) {
        std::uint64_t number = 0;
        if (!Number(w[i], ~std::uint64_t(0), number))
            break;
        const voicewire::PayloadFormat* f = voicewire::FormatByNumber(static_cast<std::uint32_t>(number));
        // The cast above drops the high bits, so 4294967304 is looked up as 8; testing the full
        // number refuses it.
        if (f != nullptr && number <= 127 && !m.Has(f->type))
            m.codecs.push_back(*f);
    }
    return S_OK;
}

// Unknown attributes and malformed rtpmap or ptime values are passed over with S_OK. An rtpmap
// only adds a type the media lacks: after a media line listing just 8, "rtpmap:96
// telephone-event/8000" adds that type under 96. Of several direction lines the last one counts.
Platform::HRESULT Attribute(std::string_view value, Media& m)
{
    if (value.rfind("rtpmap:", 0) == 0) {
        const auto w = Words(value.substr(7));
        std::uint64_t number = 0;
        if (w.size() < 2 || !Number(w[0], 127, number))
            return S_OK;
        const voicewire::PayloadFormat* f = voicewire::FormatByName(w[1]);
        if (f == nullptr || m.Has(f->type))
            return S_OK;
        if (m.codecs.size() >= voicewire::kMaxPayloads)
            return E_FAIL;
        // The peer's number: a peer drops what comes under a number it never announced.
        voicewire::PayloadFormat mapped = *f;
        mapped.number = static_cast<std::uint8_t>(number);
        m.codecs.push_back(mapped);
    } else if (value == "sendonly") {
        m.direction = 1;
    } else if (value == "recvonly") {
        m.direction = 2;
    } else if (value == "inactive") {
        m.direction = 3;
    } else if (value.rfind("ptime:", 0) == 0) {
        std::uint64_t ptime = 0;
        if (Number(value.substr(6), 0xFFFFFFFFu, ptime))
            m.ptime = static_cast<std::uint32_t>(ptime);
    }
    return S_OK;
}

// The stream's entries that both sides have, in the stream's order, under the peer's numbers.
void FitPayloads(_RTP_STREAM* s, const Media& m)
{
    // Compacts the table in place. Slot i is copied and cleared before slot kept is written, and
    // kept never passes i, so no unread entry is lost. A stream with PCMA 8, PCMU 0 and
    // telephone-event 101, facing a peer with PCMU 0 and telephone-event 96, ends with PCMU 0 and
    // telephone-event 96.
    std::uint32_t kept = 0;
    for (std::uint32_t i = 0; i < voicewire::kMaxPayloads && s->payloads[i].type != 0; ++i) {
        const voicewire::PayloadFormat entry = s->payloads[i];
        s->payloads[i] = {};
        if ((entry.type & s->payloadSet) == 0)
            continue;
        for (const auto& c : m.codecs) {
            if (c.type == entry.type) {
                s->payloads[kept] = entry;
                s->payloads[kept].number = c.number;
                ++kept;
                break;
            }
        }
    }
}

} // namespace

// Needs a session and a text that are not null. A wrong opening, a malformed "c" line or too many
// media give E_UNEXPECTED; a bad address or media line, a stream that does not match, or one that
// cannot be opened gives E_FAIL.
extern "C" RTP_HRESULT RtpSessionProcessDescription(rtp_session_t session, const char* text)
{
    const std::string copy(text);
    const std::vector<Line> lines = SplitLines(copy);
    if (lines.empty() || lines[0].name != "v" || lines[0].value != "0")
        return E_UNEXPECTED;
    if (lines.size() < 2 || lines[1].name != "o" || !Origin(lines[1].value))
        return E_UNEXPECTED;

    in_addr connection{};
    connection.s_addr = kNoAddress;
    std::size_t i = 2;
    // Session-level lines other than "c" are passed over unread, and the last "c" wins.
    for (; i < lines.size() && lines[i].name != "m"; ++i) {
        if (lines[i].name == "c") {
            const Platform::HRESULT hr = Connection(lines[i].value, connection);
            if (hr != S_OK)
                return hr;
        }
    }
    std::vector<Media> media;
    for (; i < lines.size(); ++i) {
        const Line& l = lines[i];
        if (l.name == "m") {
            // Also bounds the index k into session->streams below.
            if (media.size() == voicewire::kMaxStreams)
                return E_UNEXPECTED;
            media.emplace_back();
            const Platform::HRESULT hr = MediaLine(l.value, connection, media.back());
            if (hr != S_OK)
                return hr;
        } else if (l.name == "a") {
            // media is not empty here, since the loop starts at an "m" line.
            const Platform::HRESULT hr = Attribute(l.value, media.back());
            if (hr != S_OK)
                return hr;
        } else if (l.name == "c") {
            in_addr address{};
            const Platform::HRESULT hr = Connection(l.value, address);
            if (hr != S_OK)
                return hr;
            media.back().remote.sin_addr = address;
        }
    }

    // Media k belongs to stream k. The first null stream ends the check, because media from there
    // on have no stream to match.
    for (std::size_t k = 0; k < media.size() && k < voicewire::kMaxStreams; ++k) {
        const _RTP_STREAM* s = session->streams[k];
        if (s == nullptr)
            break;
        if (media[k].type != s->type || (media[k].Set() & s->payloadSet) == 0)
            return E_FAIL;
    }

    for (std::size_t k = 0; k < media.size(); ++k) {
        const Media& m = media[k];
        _RTP_STREAM*& s = session->streams[k];
        if (s == nullptr) {
            std::vector<std::uint32_t> types;
            for (const auto& c : m.codecs)
                types.push_back(c.type);
            types.push_back(0);
            // OpenStream writes the address it bound into session->local, so a session that began
            // with address 0 is tied to one local address and its later streams open there too.
            s = voicewire::OpenStream(session->local, m.type, types.data());
            if (s == nullptr)
                return E_FAIL;
        }
        s->remote = m.remote;
        s->direction = m.direction;
        // 0 means no usable ptime line came, so the stream keeps its own value.
        if (m.ptime != 0)
            s->ptime = m.ptime;
        // New streams need this too: they open with the table's numbers, not the peer's.
        FitPayloads(s, m);
    }
    return S_OK;
}
