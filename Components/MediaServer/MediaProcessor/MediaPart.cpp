#include "Components/MediaServer/MediaProcessor/MediaPart.h"

#include "Components/MediaServer/MediaProcessor/Codec.h"
#include "Components/MediaServer/MediaProcessor/MediaPacket.h"

#include <cstddef>
#include <vector>

namespace {

std::uint32_t LowestBit(std::uint32_t mask) { return mask & (~mask + 1); }

} // namespace

CMediaSink::CMediaSink(CNode* owner, const CMediaFormat& accepted, bool codecInput)
    : m_owner(owner), m_handle(owner, this), m_accepted(accepted), m_codecInput(codecInput)
{
}

CMediaSource::CMediaSource(CNode* owner, const CMediaFormat& capability)
    : m_owner(owner), m_handle(owner, this), m_sentinel(nullptr, {}), m_capability(capability)
{
    m_sentinel.m_next = m_sentinel.m_prev = &m_sentinel;
}

CMediaSource::~CMediaSource()
{
    // Sinks still listed forget this source: their owners outlive it only when the graph was
    // torn down out of order.
    while (!empty()) {
        CMediaSink* s = m_sentinel.m_next;
        unlink(s);
        s->m_source = nullptr;
    }
}

void CMediaSource::link(CMediaSink* sink)
{
    // Ordinary sinks at the front, codec inputs at the back.
    CMediaSink* before = sink->m_codecInput ? m_sentinel.m_prev : &m_sentinel;
    sink->m_prev = before;
    sink->m_next = before->m_next;
    before->m_next->m_prev = sink;
    before->m_next = sink;
}

void CMediaSource::unlink(CMediaSink* sink)
{
    sink->m_prev->m_next = sink->m_next;
    sink->m_next->m_prev = sink->m_prev;
    sink->m_next = sink->m_prev = nullptr;
}

void MPAttach(CMediaSource* source, CMediaSink* sink)
{
    CMediaSource* old = sink->m_source;
    if (old == source)
        return;
    if (old != nullptr) {
        CMediaSource::unlink(sink);
        sink->m_source = nullptr;
        old->sinkRemoved(sink);
    } else {
        sink->attached();
    }
    source->sinkAdded(sink);
    source->link(sink);
    sink->m_source = source;
}

void MPMove(CMediaSource* source, CMediaSink* sink)
{
    CMediaSource* old = sink->m_source;
    source->sinkAdded(sink);
    if (old != nullptr)
        CMediaSource::unlink(sink);
    source->link(sink);
    sink->m_source = source;
    if (old != nullptr)
        old->sinkRemoved(sink);
}

void MPDetach(CMediaSink* sink)
{
    CMediaSource* old = sink->m_source;
    if (old == nullptr)
        return;
    CMediaSource::unlink(sink);
    sink->m_source = nullptr;
    old->sinkRemoved(sink);
    sink->detached();
}

int CMediaSource::connect(CMediaSink* sink)
{
    if (m_format.kind == mk_none)
        m_format = m_capability.kind == 0 ? CMediaFormat{mk_alaw_n, 0}
                                          : CMediaFormat{LowestBit(m_capability.kind), m_capability.ptime};
    return negotiate(sink);
}

int CMediaSource::negotiate(CMediaSink* sink)
{
    const CMediaFormat& wanted = sink->accepted();
    if ((m_format.kind & wanted.kind) != 0 && wanted.ptime == 0)
        return 1;
    CCodecSynchJitter* codec = nullptr;
    for (CMediaSink* s = last(); s != nullptr && s->isCodecInput(); s = before(s)) {
        CCodecSynchJitter* c = CCodecSynchJitter::fromInput(s);
        const CMediaFormat& out = c->outputFormat();
        if ((out.kind & wanted.kind) != 0 && (wanted.ptime == 0 || wanted.ptime == out.ptime)) {
            codec = c;
            break;
        }
    }
    if (codec == nullptr) {
        codec = CCodecFactory::create(m_owner, m_format, wanted);
        if (codec == nullptr)
            return 0;
        // The new codec lives while its parts are attached (their hooks hold references).
        CRefPtr<CCodecSynchJitter> hold(codec);
        MPAttach(this, codec->inputSink());
        MPMove(codec->outputSource(), sink);
        return 1;
    }
    MPMove(codec->outputSource(), sink);
    return 1;
}

void CMediaSource::dissolveCodecs()
{
    for (CMediaSink* s = last(); s != nullptr && s->isCodecInput(); s = last()) {
        CCodecSynchJitter* codec = CCodecSynchJitter::fromInput(s);
        CRefPtr<CCodecSynchJitter> hold(codec);
        CMediaSource* out = codec->outputSource();
        out->dissolveCodecs();
        // The last sink leaving the codec's output detaches the codec's input from here.
        while (CMediaSink* moved = out->last())
            MPMove(this, moved);
        if (s->source() == this)
            MPDetach(s); // a codec without sinks that was still attached
    }
}

void CMediaSource::renegotiate()
{
    dissolveCodecs();
    // Each sink once, from the back; a sink moved onto a codec leaves this list.
    std::vector<CMediaSink*> sinks;
    for (CMediaSink* s = last(); s != nullptr; s = before(s))
        sinks.push_back(s);
    for (CMediaSink* s : sinks)
        if (s->source() == this && !s->isCodecInput())
            negotiate(s);
}

void CMediaSource::deliver(CMediaPacket* packet)
{
    const std::uint32_t kind = packet->format().kind;
    if (kind != m_format.kind && (kind & mk_silence) == 0) {
        m_format = packet->format();
        renegotiate();
    }
    deliverPlain(packet);
}

void CMediaSource::deliverPlain(CMediaPacket* packet)
{
    for (CMediaSink* s = last(); s != nullptr;) {
        CMediaSink* previous = before(s);
        s->onNewPacket(packet);
        s = previous;
    }
}

void CMediaSource::deliverOOB(CMediaPacket* packet)
{
    for (CMediaSink* s = last(); s != nullptr;) {
        CMediaSink* previous = before(s);
        s->onNewPacketOOB(packet);
        s = previous;
    }
}
