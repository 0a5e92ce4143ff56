// GSM 6.10 full-rate speech as wave files store it (format tag 0x31): blocks of 65 bytes,
// each two 160-sample frames packed back to back, 320 samples of 8 kHz mono a block.
// The coding is libgsm's in its WAV49 packing; one coder keeps the state of one stream, so
// blocks of a stream go through the same object in order.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>

namespace Platform::Media {

inline constexpr std::size_t kGsmBlockBytes = 65;
inline constexpr std::size_t kGsmBlockSamples = 320;

class Gsm610Encoder {
public:
    Gsm610Encoder();
    ~Gsm610Encoder();
    Gsm610Encoder(const Gsm610Encoder&) = delete;
    Gsm610Encoder& operator=(const Gsm610Encoder&) = delete;

    // Codes `blocks` whole blocks: 320 * blocks samples in, 65 * blocks bytes out.
    void Encode(const std::int16_t* samples, std::uint8_t* out, std::size_t blocks);

private:
    struct State;
    std::unique_ptr<State> state_;
};

class Gsm610Decoder {
public:
    Gsm610Decoder();
    ~Gsm610Decoder();
    Gsm610Decoder(const Gsm610Decoder&) = delete;
    Gsm610Decoder& operator=(const Gsm610Decoder&) = delete;

    // Decodes `blocks` whole blocks; false when a block is not valid GSM (its samples are
    // then silence, the blocks after it are still decoded).
    bool Decode(const std::uint8_t* in, std::int16_t* samples, std::size_t blocks);

private:
    struct State;
    std::unique_ptr<State> state_;
};

} // namespace Platform::Media
