#include "Components/MediaServer/MediaProcessor/MediaFormat.h"

std::uint32_t CMediaFormat::payloadSize() const
{
    if (kind & mk_g711)
        return ptime;
    if (kind & mk_linear)
        return 2 * ptime;
    if (kind == mk_tevent)
        return 4;
    return 0;
}

CMediaFormat CMediaFormat::fromBytes(std::uint32_t kind, std::uint32_t bytes)
{
    if (kind & mk_g711)
        return {kind, bytes};
    if (kind & mk_linear)
        return {kind, bytes / 2};
    return {kind, 0};
}

const char* MPKindName(std::uint32_t kind)
{
    switch (kind) {
    case mk_none: return "none";
    case mk_linear_n: return "linear_n";
    case mk_alaw_n: return "alaw_n";
    case mk_ulaw_n: return "ulaw_n";
    case mk_silence_n: return "silence_n";
    case mk_tevent: return "tevent";
    case mk_linear_p: return "linear_p";
    case mk_alaw_p: return "alaw_p";
    case mk_ulaw_p: return "ulaw_p";
    case mk_silence_p: return "silence_p";
    default: MPAssertFailed("FAILURE: ASSERT(0) at .\\MediaFormat:", 49);
    }
}

std::uint32_t MPKindFromPayloadType(std::uint32_t payloadType)
{
    switch (payloadType) {
    case rpt_linear: return mk_linear_n;
    case rpt_pcma: return mk_alaw_n;
    case rpt_pcmu: return mk_ulaw_n;
    case rpt_tevent: return mk_tevent;
    default: return mk_none;
    }
}

std::uint32_t MPPayloadTypeFromKind(std::uint32_t kind)
{
    switch (kind) {
    case mk_linear_n:
    case mk_linear_p: return rpt_linear;
    case mk_alaw_n:
    case mk_alaw_p: return rpt_pcma;
    case mk_ulaw_n:
    case mk_ulaw_p: return rpt_pcmu;
    case mk_tevent: return rpt_tevent;
    default: MPAssertFailed("FAILURE: ASSERT(0) at .\\MediaFormat:", 31);
    }
}

CEvtStream& operator<<(CEvtStream& s, const CMediaFormat& f) { return s << MPKindName(f.kind) << ":" << f.ptime; }
