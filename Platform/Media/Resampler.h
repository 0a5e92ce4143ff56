// Sample-rate conversion of one channel of audio through libsoxr, in pieces as the audio
// arrives: what a piece gives out may lag its input by the filter's delay, and Flush gives
// the rest at the end. Equal rates pass the samples through unchanged.
#pragma once
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace Platform::Media {

class Resampler {
public:
    // Throws std::runtime_error with libsoxr's reason when the rates are not usable.
    Resampler(double inRate, double outRate);
    ~Resampler();
    Resampler(const Resampler&) = delete;
    Resampler& operator=(const Resampler&) = delete;

    // Appends to `out` what these samples (full scale +-1.0) give; out is 16-bit, clipped.
    void Process(std::span<const float> in, std::vector<std::int16_t>& out);
    void Process(std::span<const std::int16_t> in, std::vector<std::int16_t>& out);
    // Appends what the filter still holds; the resampler then starts over.
    void Flush(std::vector<std::int16_t>& out);

private:
    void Run(const float* in, std::size_t count, std::vector<std::int16_t>& out);

    struct State;
    std::unique_ptr<State> state_;
    double ratio_;
    std::vector<float> scratch_;
};

// Mixes interleaved frames of `channels` channels down to one (their mean).
void MixToMono(const float* frames, std::size_t frameCount, unsigned channels, float* mono);
void MixToMono(const std::int16_t* frames, std::size_t frameCount, unsigned channels, float* mono);

} // namespace Platform::Media
