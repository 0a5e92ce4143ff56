#include "Platform/Media/Gsm610.h"

#include <gsm.h>

#include <algorithm>
#include <new>

namespace Platform::Media {

namespace {

gsm MakeCoder()
{
    gsm coder = gsm_create();
    if (!coder)
        throw std::bad_alloc();
    int wav49 = 1;
    gsm_option(coder, GSM_OPT_WAV49, &wav49);
    return coder;
}

} // namespace

struct Gsm610Encoder::State {
    gsm coder = MakeCoder();
    ~State() { gsm_destroy(coder); }
};

struct Gsm610Decoder::State {
    gsm coder = MakeCoder();
    ~State() { gsm_destroy(coder); }
};

Gsm610Encoder::Gsm610Encoder() : state_(std::make_unique<State>()) {}
Gsm610Encoder::~Gsm610Encoder() = default;

void Gsm610Encoder::Encode(const std::int16_t* samples, std::uint8_t* out, std::size_t blocks)
{
    // libgsm takes its input as non-const though it only reads it.
    gsm_signal frame[160];
    for (std::size_t b = 0; b < blocks; ++b) {
        const std::int16_t* in = samples + b * kGsmBlockSamples;
        std::uint8_t* block = out + b * kGsmBlockBytes;
        // In the WAV49 packing the first frame fills 32.5 bytes and the second one starts in
        // the shared half byte: the second call writes from byte 32 on.
        std::copy(in, in + 160, frame);
        gsm_encode(state_->coder, frame, block);
        std::copy(in + 160, in + 320, frame);
        gsm_encode(state_->coder, frame, block + 32);
    }
}

Gsm610Decoder::Gsm610Decoder() : state_(std::make_unique<State>()) {}
Gsm610Decoder::~Gsm610Decoder() = default;

bool Gsm610Decoder::Decode(const std::uint8_t* in, std::int16_t* samples, std::size_t blocks)
{
    bool ok = true;
    gsm_byte frame[kGsmBlockBytes];
    for (std::size_t b = 0; b < blocks; ++b) {
        std::copy(in + b * kGsmBlockBytes, in + (b + 1) * kGsmBlockBytes, frame);
        std::int16_t* out = samples + b * kGsmBlockSamples;
        // The decoder keeps the shared half byte from the first frame and reads the second
        // from byte 33 on.
        if (gsm_decode(state_->coder, frame, out) < 0 || gsm_decode(state_->coder, frame + 33, out + 160) < 0) {
            std::fill(out, out + kGsmBlockSamples, std::int16_t(0));
            ok = false;
        }
    }
    return ok;
}

} // namespace Platform::Media
