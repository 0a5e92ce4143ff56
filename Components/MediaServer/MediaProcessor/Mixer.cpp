/*
 * Sums the packets of several inputs into one output stream. Each input files its packets in a
 * ring of four slots, and m_arrivals counts per position how many inputs have delivered; the input
 * that completes a position runs mix for it on its own call, and queued out-of-band packets
 * follow. Each attached input holds a reference to the mixer, and the output holds one more while
 * it has sinks, so the mixer lives as long as it is wired.
 */
#include "Components/MediaServer/MediaProcessor/Mixer.h"

#include "Platform/Media/Vector.h"

#include <algorithm>
#include <cstring>
#include <new>

CMixerSink::CMixerSink(CMixer* mixer) : CMediaSink(mixer, {mk_linear_p, 0}), m_mixer(mixer)
{
    MP_TRACE(mpl_mixerState, "CMixerSink::CMixerSink") << *mixer << " cstr ";
}

CMixerSink::~CMixerSink() { MP_TRACE(mpl_mixerState, "CMixerSink::~CMixerSink") << *m_mixer << " dstr "; }

void CMixerSink::onNewPacket(CMediaPacket* packet)
{
    MP_TRACE(mpl_packetTravel, "CMixerSink::onNewPacket") << *m_mixer << " " << *packet;
    const unsigned position = m_position;
    // A packet still lying in the slot (this input ran a whole ring ahead) is dropped; the
    // position has counted this input already, so it is not counted twice: a position
    // completes only with a packet from every input.
    const bool counted = bool(m_slots[position]);
    m_slots[position] = CRefPtr<CMediaPacket>(packet);
    // Advanced before arrived(), which may mix and deliver downstream within this call. Positions
    // run 0, 1, 2, 3, 0, so a fifth packet without a mix meets the first one's slot.
    m_position = (m_position + 1) % 4;
    if (!counted)
        m_mixer->arrived(position);
}

void CMixerSink::onNewPacketOOB(CMediaPacket* packet)
{
    MP_TRACE(mpl_packetTravel, "CMixerSink::onNewPacketOOB") << *m_mixer << " " << *packet;
    // Held until the next position is mixed, so it leaves behind that audio.
    m_mixer->m_oob.enqueue(CRefPtr<CMediaPacket>(packet));
}

void CMixerSink::attached()
{
    CMixer* mixer = m_mixer;
    AddRef();
    mixer->AddRef();
    mixer->m_inputs.push_back(this);
    ++mixer->m_count;
    mixer->m_input = mixer->m_inputs.front();
    mixer->m_output = &mixer->m_outputPart;
    // The inputs must agree on both the position and the number of arrivals that completes it, so
    // a change of inputs starts them all at 0 and drops the waiting packets.
    mixer->restartPositions();
}

void CMixerSink::detached()
{
    CMixer* mixer = m_mixer;
    if (mixer->m_count == 0) {
        while (CMediaSink* s = mixer->m_outputPart.last())
            MPDetach(s);
    }
    auto it = std::find(mixer->m_inputs.begin(), mixer->m_inputs.end(), this);
    if (it != mixer->m_inputs.end()) {
        mixer->m_inputs.erase(it);
        --mixer->m_count;
    }
    mixer->m_input = mixer->m_inputs.empty() ? nullptr : mixer->m_inputs.front();
    mixer->restartPositions();
    // restartPositions clears just the inputs still listed, and this one has left the list.
    for (auto& slot : m_slots)
        slot.reset();
    // This may destroy the input, whose destructor still traces the mixer. So the input goes
    // first, and the mixer is then released through the local pointer, not the member.
    Release();
    mixer->Release();
}

CMixer::CMixer() : m_outputPart(this)
{
    m_output = &m_outputPart;
    MP_TRACE(mpl_mixerState, "CMixer::CMixer") << *this;
}

CMixer::~CMixer() { MP_TRACE(mpl_mixerState, "CMixer::~CMixer") << *this; }

// Null without memory. The input takes part in the mix only once attached() has listed it.
CMixerSink* CMixer::newInput() { return new (std::nothrow) CMixerSink(this); }

void CMixer::restartPositions()
{
    for (auto& counter : m_arrivals)
        counter.store(0);
    for (CMixerSink* input : m_inputs) {
        input->m_position = 0;
        for (auto& slot : input->m_slots)
            slot.reset();
    }
}

void CMixer::arrived(unsigned position)
{
    // fetch_add returns the old value, so with two inputs the first arrival sees 1 and leaves, and
    // the second sees 2 and mixes.
    if (m_arrivals[position].fetch_add(1) + 1 != m_count)
        return;
    m_arrivals[position].store(0);
    mix(position);
    CRefPtr<CMediaPacket> event;
    while (m_oob.dequeue(event))
        m_outputPart.deliverOOB(event.get());
}

void CMixer::mix(unsigned k)
{
    MP_ASSERT(!m_inputs.empty(), "FAILURE: ASSERT(0) at .\\Mixer:", 0);
    CRefPtr<CMediaPacket> silence, first, mixed;
    for (CMixerSink* input : m_inputs) {
        CRefPtr<CMediaPacket> packet = input->m_slots[k];
        // An empty slot is what makes onNewPacket count the next packet at this position, so it
        // must be cleared on each mix.
        input->m_slots[k].reset();
        MP_ASSERT(packet.get(), "FAILURE: ASSERT(pMediaPacket.get()) at .\\Mixer:", 0);
        if (packet->format().kind & mk_silence) {
            if (!silence)
                silence = packet;
            continue;
        }
        if (!first) {
            first = packet;
            continue;
        }
        // The sum is built in a new packet at the second audible input, leaving the inputs' own
        // packets unchanged. For silence, A, B: A is kept as first, then copied, and B is added. A
        // lone audible packet is passed on as it is, and silence goes out only when all inputs are
        // silent.
        if (!mixed) {
            MP_ASSERT(first->format().ptime == packet->format().ptime && first->size() == packet->size() && packet->size() != 0,
                      "FAILURE: ASSERT(pOutputMediaPacket->format().ptime() == pMediaPacket->format().ptime()) at .\\Mixer:", 0);
            mixed = CRefPtr<CMediaPacket>(CMediaPacket::create({mk_linear_p, CMediaFormat::kDefaultPtime}, first->timestamp()));
            MP_ASSERT(mixed.get() && mixed->size() == first->size(), "FAILURE: ASSERT(pOutputMediaPacket.get()) at .\\Mixer:", 0);
            std::memcpy(mixed->data(), first->data(), first->size());
        }
        MP_ASSERT(mixed->size() == packet->size(),
                  "FAILURE: ASSERT(pOutputMediaPacket->format().ptime() == pMediaPacket->format().ptime()) at .\\Mixer:", 0);
        // Sizes are in bytes and samples are 16 bits, so 480 bytes are 240 samples.
        Platform::Media::AddSaturate16(reinterpret_cast<std::int16_t*>(mixed->data()),
                                       reinterpret_cast<const std::int16_t*>(packet->data()), packet->size() / 2);
    }
    CMediaPacket* out = mixed ? mixed.get() : first ? first.get() : silence.get();
    if (out == nullptr)
        return;
    MP_TRACE(mpl_packetTravel, "CMixer::processPacket") << *this << " " << *out << " inserted";
    m_outputPart.deliver(out);
}

void CMixer::Output::sinkAdded(CMediaSink*)
{
    // Runs before the sink is listed, so empty() means this is the first; one reference covers all
    // sinks.
    if (empty())
        mixer->AddRef();
}

void CMixer::Output::sinkRemoved(CMediaSink*)
{
    if (!empty())
        return;
    // The detaches and the final release can drop every other reference, and this output is part
    // of the mixer, so it must survive to the end of the call.
    CRefPtr<CMixer> hold(mixer);
    // Copy: each detach changes the list.
    const std::vector<CMixerSink*> inputs = mixer->m_inputs;
    for (CMixerSink* input : inputs)
        if (input->source() != nullptr)
            MPDetach(input);
    mixer->Release();
}
