// RIFF/WAVE files of telephone audio: 8 kHz mono, 16-bit linear PCM, A-law or mu-law.
// Reading takes the "fmt " and "data" chunks and steps over any other; every fault of the
// file gives a text saying what is wrong, never a partial result.
#pragma once
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

namespace Platform::Media {

enum class WaveEncoding : std::uint16_t { Pcm16 = 1, Alaw = 6, Ulaw = 7 };

struct WaveAudio {
    WaveEncoding encoding = WaveEncoding::Pcm16;
    std::vector<std::uint8_t> data; // the samples as stored (16-bit little-endian for PCM)

    std::size_t Samples() const { return encoding == WaveEncoding::Pcm16 ? data.size() / 2 : data.size(); }
    // The samples as 16-bit linear, whatever the encoding.
    std::vector<std::int16_t> Linear() const;
    static WaveAudio FromLinear(std::span<const std::int16_t> samples, WaveEncoding encoding);
};

// True with the audio, or false with the reason in error.
bool ParseWave(std::span<const std::uint8_t> file, WaveAudio& audio, std::string& error);
bool ReadWave(const std::filesystem::path& path, WaveAudio& audio, std::string& error);
// The file's bytes: RIFF header, "fmt " (16 bytes for PCM; 18 and a "fact" chunk for the
// laws, as players expect of non-PCM files), "data" with a pad byte when odd.
std::vector<std::uint8_t> BuildWave(const WaveAudio& audio);
bool WriteWave(const std::filesystem::path& path, const WaveAudio& audio, std::string& error);

} // namespace Platform::Media
