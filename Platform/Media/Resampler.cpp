/*
 * Converts one channel of samples between rates and writes 16-bit output. Both Process overloads
 * lead to Run, and so does Flush with a null input; Run only scales and rounds when there is no
 * soxr handle, and otherwise feeds soxr until the piece is used up. The filter carries samples
 * from call to call, so a stream is its pieces in order and then one Flush. The MixToMono
 * functions hold no state and reduce interleaved frames to one channel.
 */
#include "Platform/Media/Resampler.h"

#include <soxr.h>

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace Platform::Media {

struct Resampler::State {
    // Stays null when the rates are equal; Run and Flush take that as the sign to bypass the
    // filter.
    soxr_t soxr = nullptr;
    double inRate, outRate;
    ~State()
    {
        if (soxr)
            soxr_delete(soxr);
    }
    void Create()
    {
        soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_INT16_I);
        // Telephone audio needs no dither, and without it a conversion gives the same
        // samples every time.
        io.flags |= SOXR_NO_DITHER;
        soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
        soxr_error_t error = nullptr;
        soxr = soxr_create(inRate, outRate, 1, &error, &io, &quality, nullptr);
        if (error)
            throw std::runtime_error(std::string("resampler: ") + error);
    }
};

Resampler::Resampler(double inRate, double outRate) : state_(std::make_unique<State>()), ratio_(outRate / inRate)
{
    // The negated comparisons also refuse NaN, which `inRate <= 0` would let through.
    if (!(inRate > 0) || !(outRate > 0))
        throw std::runtime_error("resampler: sample rates must be above 0");
    state_->inRate = inRate;
    state_->outRate = outRate;
    if (inRate != outRate)
        state_->Create();
}

Resampler::~Resampler() = default;

void Resampler::Run(const float* in, std::size_t count, std::vector<std::int16_t>& out)
{
    if (!state_->soxr) {
        // A 16-bit sample divided by 32768 in Process comes back exactly here, while a float of
        // 1.0 gives 32768 and is clipped to 32767.
        for (std::size_t i = 0; i < count; ++i)
            out.push_back(std::int16_t(std::lrint(std::clamp(in[i] * 32768.0f, -32768.0f, 32767.0f))));
        return;
    }
    // Room for this piece's output and what the filter held back from earlier ones.
    std::size_t room = std::size_t(std::ceil(double(count) * ratio_)) + 64;
    // From 8000 to 16000 Hz, 4096 samples get 2 * 4096 + 64 = 8256 places. If they fill up before
    // all input is taken, the loop goes round with the rest; a flush has count 0 and drains 64
    // samples at a time.
    for (;;) {
        std::size_t base = out.size();
        out.resize(base + room);
        std::size_t used = 0, made = 0;
        soxr_process(state_->soxr, in, count, in ? &used : nullptr, out.data() + base, room, &made);
        out.resize(base + made);
        // A null input is the end of the stream: it is flushed until nothing comes out.
        if (!in) {
            if (made == 0)
                return;
            continue;
        }
        in += used;
        count -= used;
        if (count == 0)
            return;
    }
}

void Resampler::Process(std::span<const float> in, std::vector<std::int16_t>& out)
{
    if (!in.empty())
        Run(in.data(), in.size(), out);
}

void Resampler::Process(std::span<const std::int16_t> in, std::vector<std::int16_t>& out)
{
    constexpr std::size_t kPiece = 4096;
    // Pieces keep the scratch buffer small whatever the input length: 10000 samples go through as
    // 4096, 4096 and 1808.
    scratch_.resize(std::min(in.size(), kPiece));
    for (std::size_t at = 0; at < in.size(); at += kPiece) {
        std::size_t n = std::min(kPiece, in.size() - at);
        for (std::size_t i = 0; i < n; ++i)
            scratch_[i] = float(in[at + i]) * (1.0f / 32768.0f);
        Run(scratch_.data(), n, out);
    }
}

void Resampler::Flush(std::vector<std::int16_t>& out)
{
    if (!state_->soxr)
        return;
    Run(nullptr, 0, out);
    // After the end of input was signalled, soxr must be cleared before it can take a new stream.
    soxr_clear(state_->soxr);
}

void MixToMono(const float* frames, std::size_t frameCount, unsigned channels, float* mono)
{
    if (channels == 1) {
        std::copy(frames, frames + frameCount, mono);
        return;
    }
    const float scale = 1.0f / float(channels);
    for (std::size_t f = 0; f < frameCount; ++f) {
        float sum = 0;
        for (unsigned c = 0; c < channels; ++c)
            sum += frames[f * channels + c];
        mono[f] = sum * scale;
    }
}

void MixToMono(const std::int16_t* frames, std::size_t frameCount, unsigned channels, float* mono)
{
    // Averages and normalizes in one factor: stereo 16384 and 0 give 16384 / 65536 = 0.25.
    const float scale = 1.0f / (32768.0f * float(channels));
    for (std::size_t f = 0; f < frameCount; ++f) {
        int sum = 0;
        for (unsigned c = 0; c < channels; ++c)
            sum += frames[f * channels + c];
        mono[f] = float(sum) * scale;
    }
}

} // namespace Platform::Media
