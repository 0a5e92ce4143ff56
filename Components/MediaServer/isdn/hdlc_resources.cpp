/*
 * Runs each direction of the D channel on a fiber of its own, which alone works with the bit
 * decoder or the block writer once started. Callers only post events: raw blocks go straight to
 * the decoder, while frames wait in the encoder's queue until post_fill gives it a turn. The owner
 * must then wait for filled() before it reads the block.
 */
#include "Components/MediaServer/isdn/hdlc_resources.h"

namespace Hdlc {

Decoder::Decoder(BitDecoder::FrameHandler frame, BitDecoder::DropHandler dropped)
    : bits_(std::move(frame), std::move(dropped))
{
}

void Decoder::start()
{
    utils::ref<Decoder> self(this);
    utils::start_fiber([self] { self->run(); });
}

void Decoder::post_raw(const std::uint8_t* octets, std::size_t length) { post_new<RawHdlcData>(octets, length); }

void Decoder::run()
{
    const Filter accept = kinds<RawHdlcData, utils::StopEvent>();
    for (;;) {
        utils::EventPtr event = get(accept, utils::kWaitForever);
        if (!event || event->is<utils::StopEvent>())
            return;
        const Octets& raw = event->as<RawHdlcData>().octets;
        bits_.push(raw.data(), raw.size());
    }
}

Encoder::Encoder(std::uint8_t* block, std::size_t length) : block_(block), length_(length)
{
    Platform::Sync::Event::Create(false, false, "", filled_);
}

void Encoder::start()
{
    utils::ref<Encoder> self(this);
    utils::start_fiber([self] { self->run(); });
}

void Encoder::post_frame(const std::uint8_t* octets, std::size_t length) { post_new<RawHdlcData>(octets, length); }

void Encoder::post_fill() { post_new<FillBuffer>(); }

void Encoder::run()
{
    // The outer wait leaves frames queued, so a posted frame alone starts no write.
    const Filter turn = kinds<FillBuffer, utils::StopEvent>();
    const Filter frames = kinds<RawHdlcData>();
    for (;;) {
        utils::EventPtr event = get(turn, utils::kWaitForever);
        if (!event || event->is<utils::StopEvent>()) {
            // An owner already waiting for a fill would otherwise hang once the fiber has ended;
            // the block keeps its old contents.
            filled_.Set();
            return;
        }
        // Every frame posted before this turn goes into it, oldest first; what does not fit
        // opens the next turn's block.
        while (utils::EventPtr frame = get(frames, 0)) {
            const Octets& f = frame->as<RawHdlcData>().octets;
            writer_.queue(f.data(), f.size());
        }
        writer_.fill(block_, length_);
        filled_.Set();
    }
}

} // namespace Hdlc
