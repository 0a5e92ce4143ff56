// Sound into the format prompts are stored in, and out of it into the format a caller
// needs: a writer that takes working-format samples (PCM, 1 channel, 8000 samples per
// second, 16 bits) pushed to it block by block and writes a RIFF/WAVE file of PCM of 8 or
// 16 bits at any rate and channel count, or of A-law or mu-law, converting on the way; and
// the conversion of any readable wave file into the stored format.
#pragma once
#include "Components/PromptVault/Browser/WaveFile.h"
#include "Platform/Media/Resampler.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <vector>

namespace KELvo::PromptVaultConsole {

using Platform::WAVEFORMATEX;

inline constexpr std::uint16_t kWaveFormatAlaw = 6;
inline constexpr std::uint16_t kWaveFormatMulaw = 7;

// The code a format the writer cannot make is raised with (0x80070000 | 512: conversion
// not possible).
inline constexpr Platform::HRESULT kConversionNotPossible = static_cast<Platform::HRESULT>(0x80070200u);

// What a producer of working-format samples pushes them into.
class CMediaSampleProcessor {
public:
    virtual ~CMediaSampleProcessor() = default;
    // n bytes of samples; last ends the run (what the conversion still holds is written).
    virtual void Process(const void* data, std::size_t n, bool last) = 0;
};

class CWaveFileWriter : public CMediaSampleProcessor {
public:
    CWaveFileWriter() = default;
    ~CWaveFileWriter() override;
    CWaveFileWriter(const CWaveFileWriter&) = delete;
    CWaveFileWriter& operator=(const CWaveFileWriter&) = delete;

    // Writes the header of a file in `format` (its cbSize extra bytes from `extra`, zeros
    // when null) and readies the conversion for blocks of about `block` bytes. Raises
    // E_FAIL "Assertion failed - !m_hmmio" when already open, the system's error as
    // 0x8007xxxx when the file cannot be written, and kConversionNotPossible for a format
    // it cannot make (the file is then not left behind).
    void Open(const std::filesystem::path& path, const WAVEFORMATEX& format, std::size_t block,
              const std::uint8_t* extra = nullptr);
    // E_FAIL "Assertion failed - m_bInit" when not open; nothing for 0 bytes without last.
    // An odd byte is carried over to the next call; after last the next block starts a
    // new run.
    void Process(const void* data, std::size_t n, bool last) override;
    // Completes the chunk sizes and closes; false when any write failed.
    bool Close();

    // Whether samples are converted rather than copied.
    bool Converting() const { return converting_; }

private:
    void Convert(const std::int16_t* samples, std::size_t count, bool last);

    PromptEditing::WaveFileWriter file_;
    WAVEFORMATEX format_{};
    bool init_ = false;
    bool converting_ = false;
    bool first_ = true;
    std::unique_ptr<Platform::Media::Resampler> resampler_;
    std::vector<std::uint8_t> carried_; // an odd byte left by the previous block
    std::vector<std::int16_t> resampled_;
    std::vector<std::uint8_t> out_;
};

// Converts the wave file at source into the stored prompt format at target: 0 done, 1 when
// the source cannot be read as a wave file. The new file is written beside the target and
// renamed over it only when whole, so a failure leaves the previous target; write failures
// are raised as COM errors.
int ConvertToPromptFormat(const std::filesystem::path& source, const std::filesystem::path& target);

} // namespace KELvo::PromptVaultConsole
