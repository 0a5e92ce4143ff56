#pragma once
// Media formats: a kind (the encoding) and a ptime (the samples a packet covers at 8000 per
// second). In a packet exactly one kind bit is set (or none); as the capability of a node's
// input or output, the kind is a set of acceptable kinds and a ptime of 0 means any.
#include "Components/MediaServer/MediaProcessor/EvtStream.h"

#include <cstdint>

enum MPMediaKind : std::uint32_t {
    mk_none = 0,
    mk_linear_n = 0x1,
    mk_alaw_n = 0x2,
    mk_ulaw_n = 0x4,
    mk_silence_n = 0x4000,
    mk_tevent = 0x8000,
    mk_linear_p = 0x10000,
    mk_alaw_p = 0x20000,
    mk_ulaw_p = 0x40000,
    mk_silence_p = 0x40000000,
};

// Masks of kinds.
inline constexpr std::uint32_t mk_g711 = 0x60006;
inline constexpr std::uint32_t mk_linear = 0x10001;
inline constexpr std::uint32_t mk_silence = 0x40004000;
inline constexpr std::uint32_t mk_all_p = 0x40070000;
inline constexpr std::uint32_t mk_all_n_codecs = 0x4007;

// The RTP library's payload types.
enum MPRtpPayloadType : std::uint32_t { rpt_linear = 1, rpt_pcma = 2, rpt_pcmu = 4, rpt_tevent = 8 };

struct CMediaFormat {
    static constexpr std::uint32_t kDefaultPtime = 240; // 30 ms

    std::uint32_t kind = mk_none;
    std::uint32_t ptime = 0;

    // The format as a packet or a requested output takes it: ptime 0 becomes 240.
    CMediaFormat concrete() const { return {kind, ptime == 0 ? kDefaultPtime : ptime}; }
    // Whether this capability accepts the format.
    bool accepts(const CMediaFormat& f) const { return (f.kind & kind) != 0 && (ptime == 0 || ptime == f.ptime); }
    // Payload bytes of a packet of this format.
    std::uint32_t payloadSize() const;
    // The format of `bytes` bytes of the kind.
    static CMediaFormat fromBytes(std::uint32_t kind, std::uint32_t bytes);

    friend bool operator==(const CMediaFormat&, const CMediaFormat&) = default;
};

// The trace name of a kind; any other value is fatal.
const char* MPKindName(std::uint32_t kind);
std::uint32_t MPKindFromPayloadType(std::uint32_t payloadType);
// The payload type of a kind's _n or _p form; any other kind is fatal.
std::uint32_t MPPayloadTypeFromKind(std::uint32_t kind);

// "alaw_n:160".
CEvtStream& operator<<(CEvtStream& s, const CMediaFormat& f);
