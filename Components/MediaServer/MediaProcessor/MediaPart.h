#pragma once
// A node's media input and output: its sink part (CMediaSink) and its source part
// (CMediaSource). A source keeps the sinks attached to it and sends each packet to all of
// them; a sink has at most one source. When the source's format does not satisfy a sink, the
// source puts a codec node between them, reusing one that already makes a suitable format.
// Everything here runs on the worker.
#include "Components/MediaServer/MediaProcessor/MediaFormat.h"

class CNode;
class CMediaPacket;
class CMediaSink;
class CMediaSource;

// The public identity of a part: its address is what the host names in connection commands.
class CMediaPartHandle {
public:
    CMediaPartHandle(CNode* owner, void* part) : m_owner(owner), m_part(part) {}
    virtual CNode* owner() const { return m_owner; }
    void* part() const { return m_part; }

private:
    CNode* m_owner;
    void* m_part;
};

class CMediaSink {
public:
    CMediaSink(CNode* owner, const CMediaFormat& accepted, bool codecInput = false);
    virtual ~CMediaSink() = default;
    CMediaSink(const CMediaSink&) = delete;
    CMediaSink& operator=(const CMediaSink&) = delete;

    virtual void onNewPacket(CMediaPacket*) {}
    // Out of band: telephone events.
    virtual void onNewPacketOOB(CMediaPacket*) {}
    // The sink got a source while it had none / lost its source by detach.
    virtual void attached() {}
    virtual void detached() {}

    CNode* owner() const { return m_owner; }
    CMediaPartHandle* handle() { return &m_handle; }
    static CMediaSink* fromHandle(CMediaPartHandle* handle) { return handle ? static_cast<CMediaSink*>(handle->part()) : nullptr; }
    CMediaSource* source() const { return m_source; }
    const CMediaFormat& accepted() const { return m_accepted; }
    void setAccepted(const CMediaFormat& f) { m_accepted = f; }
    bool isCodecInput() const { return m_codecInput; }

private:
    friend class CMediaSource;
    friend void MPAttach(CMediaSource*, CMediaSink*);
    friend void MPMove(CMediaSource*, CMediaSink*);
    friend void MPDetach(CMediaSink*);

    CNode* m_owner;
    CMediaPartHandle m_handle;
    CMediaSink* m_next = nullptr;
    CMediaSink* m_prev = nullptr;
    CMediaSource* m_source = nullptr;
    CMediaFormat m_accepted;
    bool m_codecInput;
};

class CMediaSource {
public:
    CMediaSource(CNode* owner, const CMediaFormat& capability);
    virtual ~CMediaSource();
    CMediaSource(const CMediaSource&) = delete;
    CMediaSource& operator=(const CMediaSource&) = delete;

    // Before a sink is linked into the list / after one was unlinked.
    virtual void sinkAdded(CMediaSink*) {}
    virtual void sinkRemoved(CMediaSink*) {}
    // Negotiates the format for a sink just attached: 1 when the sink is served (directly or
    // through a codec), 0 when no codec could be had and it stays directly attached.
    virtual int connect(CMediaSink* sink);

    // In band: a packet of a new kind (not silence) first renegotiates every sink.
    void deliver(CMediaPacket* packet);
    void deliverOOB(CMediaPacket* packet);
    // Without any format handling (codec outputs).
    void deliverPlain(CMediaPacket* packet);

    CNode* owner() const { return m_owner; }
    CMediaPartHandle* handle() { return &m_handle; }
    static CMediaSource* fromHandle(CMediaPartHandle* handle) { return handle ? static_cast<CMediaSource*>(handle->part()) : nullptr; }
    const CMediaFormat& format() const { return m_format; }
    void setFormat(const CMediaFormat& f) { m_format = f; }
    const CMediaFormat& capability() const { return m_capability; }
    void setCapability(const CMediaFormat& c) { m_capability = c; }

    bool empty() const { return m_sentinel.m_next == &m_sentinel; }
    // The sinks from the front (earliest ordinary sink) to the back (codec inputs).
    CMediaSink* first() const { return empty() ? nullptr : m_sentinel.m_next; }
    CMediaSink* last() const { return empty() ? nullptr : m_sentinel.m_prev; }
    CMediaSink* before(CMediaSink* s) const { return s->m_prev == &m_sentinel ? nullptr : s->m_prev; }
    CMediaSink* after(CMediaSink* s) const { return s->m_next == &m_sentinel ? nullptr : s->m_next; }

private:
    friend void MPAttach(CMediaSource*, CMediaSink*);
    friend void MPMove(CMediaSource*, CMediaSink*);
    friend void MPDetach(CMediaSink*);

    // Step 2 to 5 of the negotiation, the format being set.
    int negotiate(CMediaSink* sink);
    void renegotiate();
    void dissolveCodecs();
    void link(CMediaSink* sink);
    static void unlink(CMediaSink* sink);

    CNode* m_owner;
    CMediaPartHandle m_handle;
    CMediaFormat m_format;
    CMediaSink m_sentinel;
    CMediaFormat m_capability;
};

// Joins the sink to the source (after leaving its old one, if any).
void MPAttach(CMediaSource* source, CMediaSink* sink);
// Moves an attached sink to another source without calling the sink's own hooks.
void MPMove(CMediaSource* source, CMediaSink* sink);
// Takes the sink from its source.
void MPDetach(CMediaSink* sink);
