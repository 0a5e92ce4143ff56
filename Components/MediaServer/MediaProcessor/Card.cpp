/*
 * Carries A-law audio both ways between a board channel and the media graph. The board's thread
 * calls onNewData, which puts a chunk in a packet, queues it and schedules the card; onSchedule
 * then delivers what is queued to the graph. In the other direction, a packet reaching the sink
 * goes out at once if the board has signalled ready, and otherwise may wait for onBoardReady. Both
 * ways out end in submit, which chooses between tone audio, silence and the packet's own bytes.
 */
#include "Components/MediaServer/MediaProcessor/Card.h"

#include "Components/MediaServer/MediaProcessor/MediaProcessor.h"
#include "Platform/Media/G711.h"

#include <cstring>

void TelephoneEventOverlay::onNamedEvent(int key, std::uint32_t, bool start)
{
    if (!start || key < 0 || key > 15 || m_count >= 64)
        return;
    // A ring of 64 keys: with m_first at 60 and 5 keys waiting, the new one goes to slot 65 % 64 =
    // 1. The count test above keeps it from overwriting a waiting key.
    m_keys[(m_first + m_count) % 64] = std::uint8_t(key);
    ++m_count;
}

bool TelephoneEventOverlay::startNext()
{
    if (m_count == 0)
        return false;
    const int key = m_keys[m_first];
    m_first = (m_first + 1) % 64;
    --m_count;
    // The key has already left the ring, so one that lookup refuses is not tried again.
    return MPToneKeeper::lookup(key, m_cursor);
}

bool TelephoneEventOverlay::overlay(const CMediaPacket& packet, std::uint8_t* buffer, std::uint32_t capacity)
{
    if (!m_cursor.keeper)
        startNext();
    const std::uint32_t samples = packet.format().ptime;
    if (!m_cursor.keeper || samples > capacity || samples >= 241)
        return false;
    std::int16_t audio[240];
    std::int16_t* to = audio;
    std::int16_t* const end = audio + samples;
    while (to < end) {
        // After a true result the next waiting digit continues in the same packet; with none
        // waiting, the rest becomes linear silence before encoding.
        if (!MPToneKeeper::fill(m_cursor, to, std::size_t(end - to)))
            break;
        if (startNext())
            continue;
        std::memset(to, 0, std::size_t(end - to) * 2);
        break;
    }
    const std::int16_t* from = audio;
    MPToneKeeper::encode(from, buffer, samples);
    return true;
}

CMPCard::CMPCard() : m_sourcePart(this), m_sinkPart(this)
{
    m_input = &m_sinkPart;
    m_output = &m_sourcePart;
    MP_TRACE(mpl_card, "CMPCard::CMPCard") << *this;
}

CMPCard::~CMPCard() { MP_TRACE(mpl_card, "CMPCard::~CMPCard") << *this; }

void CMPCard::onNewData(const std::uint8_t* data, std::uint32_t length)
{
    // The drop comes before m_samples moves, so a chunk refused here leaves no gap in the
    // timestamps.
    if (m_received.load() >= 2) {
        MP_TRACE(mpl_card, "CMPCardSource::onNewData") << *this << " source " << length << " bytes dropped";
        return;
    }
    CMediaBuffer* buffer = CMediaBuffer::create(kChunk);
    if (buffer == nullptr || buffer->data() == nullptr) {
        CRefPtr<CMediaBuffer> drop(buffer);
        return;
    }
    CRefPtr<CMediaBuffer> hold(buffer);
    // The packet always claims 240 samples: a short chunk is padded with A-law silence, a
    // long one cut.
    const std::uint32_t copied = length < kChunk ? length : kChunk;
    std::memcpy(buffer->data(), data, copied);
    std::memset(buffer->data() + copied, Platform::Media::kAlawSilence, kChunk - copied);
    if (length != kChunk)
        MP_TRACE(mpl_card, "CMPCardSource::onNewData") << *this << " source chunk of " << length << " bytes made 240";
    CRefPtr<CMediaPacket> packet(
        CMediaPacket::create(buffer, {mk_alaw_n, kChunk}, buffer->data(), kChunk, m_samples, MPRandomSourceId(), 0));
    if (!packet)
        return;
    m_samples += kChunk;
    if (!m_in.enqueue(packet))
        return;
    ++m_received;
    CMediaProcessor::scheduleInCurrentSlice(this);
    MP_TRACE(mpl_card, "CMPCardSource::onNewData") << *this << " queued";
}

void CMPCard::onSchedule()
{
    MP_TRACE(mpl_card, "CMPCardSource::onSchedule") << *this << " source onSchedule()";
    CRefPtr<CMediaPacket> packet;
    while (m_in.dequeue(packet)) {
        --m_received;
        MP_TRACE(mpl_packetTravel, "CMPCardSource::onSchedule") << *this << " " << *packet << " inserted";
        m_sourcePart.deliver(packet.get());
        packet.reset();
    }
}

void CMPCard::onReconfig()
{
    // Compared before the base class runs, so the result does not depend on what that call does to
    // the flags.
    const std::uint32_t changed = m_asyncFlags.load() ^ m_syncFlags;
    CNode::onReconfig();
    if (changed & kShutdownBit)
        m_closed.store(true);
}

void CMPCard::Sink::onNewPacket(CMediaPacket* packet)
{
    if (card->m_closed.load())
        return;
    if (card->m_boardReady.load()) {
        card->submit(packet);
        return;
    }
    if (card->m_pending.load() > 0)
        return;
    if (card->m_out.enqueue(CRefPtr<CMediaPacket>(packet))) {
        ++card->m_pending;
        MP_TRACE(mpl_card, "CMPCardSink::onNewPacket") << *card << " queued";
    }
}

void CMPCard::Sink::onNewPacketOOB(CMediaPacket* packet)
{
    MP_TRACE(mpl_packetTravel, "CMPCardSink::onNewPacketOOB") << *card << " " << *packet;
    if (!packet->te2dtmf() || packet->size() < 4)
        return;
    std::uint32_t record;
    std::memcpy(&record, packet->data(), 4);
    // The upper 16 bits are the event's duration so far, and subtracting it gives the start:
    // timestamp 10480 with duration 480 began at 10000, the same for each update of that event.
    card->m_overlay.receiver().take(record, packet->timestamp() - (record >> 16));
}

void CMPCard::onBoardReady()
{
    MP_TRACE(mpl_card, "CMPCardSink::onBoardReady") << *this << " sink ready";
    if (m_channel.load() == nullptr)
        return;
    CRefPtr<CMediaPacket> packet;
    // A waiting packet uses up this signal. With none waiting the signal is remembered, and the
    // next packet to arrive goes straight out.
    if (m_out.dequeue(packet))
        submit(packet.get());
    else
        m_boardReady.store(true);
}

void CMPCard::submit(CMediaPacket* packet)
{
    // Cleared before the write, so that a ready signal raised during the write is not wiped out
    // afterwards.
    m_boardReady.store(false);
    --m_pending;
    MPBoardChannel* channel = m_channel.load();
    if (channel == nullptr)
        return;
    // The overlay is asked first, so a waiting digit replaces a silence packet too.
    if (m_overlay.overlay(*packet, m_overlayBuffer, kChunk)) {
        channel->boardChannelWrite(m_overlayBuffer, packet->format().ptime);
        MP_TRACE(mpl_card, "CMPCardSink::streamPacket") << *this << " submitted with TE overlay";
    } else if (packet->format().kind & mk_silence) {
        std::uint8_t silence[kChunk];
        std::memset(silence, Platform::Media::kAlawSilence, kChunk);
        channel->boardChannelWrite(silence, kChunk);
        MP_TRACE(mpl_card, "CMPCardSink::streamPacket") << *this << " submitted silence";
    } else {
        channel->boardChannelWrite(packet->data(), packet->size());
        MP_TRACE(mpl_card, "CMPCardSink::streamPacket") << *this << " submitted";
    }
}
