// The fibers of an E1 port's D channel: the decoder takes each 240-octet block that the port
// reads and hands good frames on; the encoder writes the queued frames into the port's
// transmit block when the port's transmit turn asks for it.
#pragma once
#include "Components/MediaServer/isdn/hdlc.h"
#include "Components/MediaServer/utils/resource.h"
#include "Platform/Sync/KernelObjects.h"

namespace Hdlc {

// Towards the decoder one block as read; towards the encoder one frame without FCS.
class RawHdlcData final : public utils::EventT<RawHdlcData> {
public:
    RawHdlcData(const std::uint8_t* o, std::size_t n) : octets(o, o + n) {}
    Octets octets;
};

class FillBuffer final : public utils::EventT<FillBuffer> {};

class Decoder final : public utils::Resource {
public:
    Decoder(BitDecoder::FrameHandler frame, BitDecoder::DropHandler dropped = {});
    void start();
    void post_raw(const std::uint8_t* octets, std::size_t length);

private:
    void run();
    BitDecoder bits_;
};

class Encoder final : public utils::Resource {
public:
    // The D-channel block inside the owner's transmit block, which outlives the encoder.
    Encoder(std::uint8_t* block, std::size_t length);
    void start();
    void post_frame(const std::uint8_t* octets, std::size_t length);
    void post_fill();
    // Set after each fill, and when the encoder ends: the owner waits for it before it takes
    // the block, so that no fill is overwritten by the next one before it was sent.
    const Platform::Sync::Event& filled() const { return filled_; }

private:
    void run();
    std::uint8_t* block_;
    std::size_t length_;
    BlockWriter writer_;
    Platform::Sync::Event filled_;
};

} // namespace Hdlc
