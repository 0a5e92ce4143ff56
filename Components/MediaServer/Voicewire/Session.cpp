// Sessions: the streams of one call leg, and their description in SDP. Generating always
// describes the current streams; processing fits the streams to the peer's description.
#include "Components/MediaServer/Voicewire/Session.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <new>

using Platform::E_OUTOFMEMORY;
using Platform::S_OK;

_RTP_SESSION::_RTP_SESSION(in_addr address)
    : id(static_cast<std::uint32_t>(std::rand())), version(static_cast<std::uint32_t>(std::rand())), local(address)
{
}

_RTP_SESSION::~_RTP_SESSION()
{
    for (_RTP_STREAM*& s : streams) {
        if (s == nullptr)
            break;
        voicewire::RetireStream(s);
        s->Release();
        s = nullptr;
    }
}

namespace {

// Appends one line if it fits with the terminating zero behind it.
class DescriptionWriter {
public:
    DescriptionWriter(char* buffer, std::uint32_t size) : buffer_(buffer), size_(size) {}

    __attribute__((format(printf, 2, 3))) bool Line(const char* format, ...)
    {
        if (full_)
            return false;
        const std::uint32_t room = size_ - used_;
        va_list args;
        va_start(args, format);
        const int n = std::vsnprintf(buffer_ + used_, room, format, args);
        va_end(args);
        if (n < 0 || std::uint32_t(n) + 1 > room) {
            full_ = true;
            return false;
        }
        used_ += std::uint32_t(n);
        return true;
    }
    std::uint32_t used() const { return used_; }
    bool full() const { return full_; }

private:
    char* buffer_;
    std::uint32_t size_;
    std::uint32_t used_ = 0;
    bool full_ = false;
};

const char* DirectionLine(std::uint32_t peerDirection)
{
    switch (peerDirection) {
    case 1:
        return "a=recvonly\r\n";
    case 2:
        return "a=sendonly\r\n";
    case 3:
        return "a=inactive\r\n";
    default:
        return "a=sendrecv\r\n";
    }
}

} // namespace

extern "C" {

rtp_session_t RtpSessionCreate(in_addr address) { return new (std::nothrow) _RTP_SESSION(address); }

void RtpSessionDelete(rtp_session_t session) { delete session; }

rtp_stream_t RtpSessionAddStream(rtp_session_t session, std::uint32_t type, const std::uint32_t* payloadTypes,
                                 std::uint32_t* index, std::uint32_t ptime)
{
    std::uint32_t slot = 0;
    while (slot < voicewire::kMaxStreams && session->streams[slot] != nullptr)
        ++slot;
    if (slot == voicewire::kMaxStreams)
        return nullptr;
    _RTP_STREAM* stream = voicewire::OpenStream(session->local, type, payloadTypes);
    if (stream == nullptr)
        return nullptr;
    session->streams[slot] = stream;
    stream->ptime = ptime;
    if (index != nullptr)
        *index = slot;
    return stream;
}

rtp_stream_t RtpSessionGetStream(rtp_session_t session, std::uint32_t index)
{
    return index < voicewire::kMaxStreams ? session->streams[index] : nullptr;
}

RTP_HRESULT RtpSessionGenerateDescription(rtp_session_t session, char* buffer, std::uint32_t* size)
{
    DescriptionWriter w(buffer, *size);
    const auto* a = reinterpret_cast<const unsigned char*>(&session->local.s_addr);
    ++session->version;
    w.Line("v=0\r\n");
    w.Line("o=- %u %u IN IP4 %d.%d.%d.%d\r\n", session->id, session->version, a[0], a[1], a[2], a[3]);
    w.Line("s=-\r\n");
    w.Line("c=IN IP4 %d.%d.%d.%d\r\n", a[0], a[1], a[2], a[3]);
    w.Line("t=0 0\r\n");
    for (const _RTP_STREAM* s : session->streams) {
        if (s == nullptr || w.full())
            break;
        // A port of 0 still lists the formats: a media line without any is not valid SDP.
        std::uint32_t n = 0;
        while (n < voicewire::kMaxPayloads && s->payloads[n].type != 0)
            ++n;
        w.Line("m=audio %d RTP/AVP", int(s->localPort));
        for (std::uint32_t i = 0; i < n; ++i)
            w.Line(" %d", int(s->payloads[i].number));
        w.Line("\r\n");
        for (std::uint32_t i = 0; i < n; ++i) {
            w.Line("a=rtpmap:%d %s\r\n", int(s->payloads[i].number), s->payloads[i].name);
            if (s->payloads[i].type == RTP_PAYLOAD_TELEPHONE_EVENT)
                w.Line("a=fmtp:%d 0-15\r\n", int(s->payloads[i].number));
        }
        w.Line("%s", DirectionLine(s->direction));
    }
    *size = w.used();
    return w.full() ? E_OUTOFMEMORY : S_OK;
}

std::uint32_t RtpSessionGetPayloadTypes(rtp_stream_t stream, std::uint32_t* types, std::uint32_t capacity)
{
    std::uint32_t n = 0;
    while (n < voicewire::kMaxPayloads && stream->payloads[n].type != 0)
        ++n;
    if (capacity >= n)
        for (std::uint32_t i = 0; i < n; ++i)
            types[i] = stream->payloads[i].type;
    return n;
}

std::uint32_t RtpSessionGetTxPayloadPtime(rtp_stream_t stream) { return stream->ptime; }

} // extern "C"
