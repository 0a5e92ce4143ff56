// The buffer of a terminal's sample: a block (the terminal's own, from the task allocator,
// or one the client set), how much of it holds audio, and the terminal's wave format at the
// time the sample was made.
#pragma once
#include "Components/Common/Module/ModuleLock.h"
#include "Platform/Com/MediaStream.h"
#include "Platform/Com/Object.h"

#include <cstdint>
#include <mutex>

namespace KELvo::Msp {

class CAudioData final : public Platform::ComObject<CAudioData, Platform::IAudioData> {
public:
    static constexpr bool aggregatable = false;

    // Owns the block exactly when the length is above 0 (it comes from the task allocator).
    CAudioData(std::uint8_t* buffer, std::uint32_t length, const Platform::WAVEFORMATEX& format);
    ~CAudioData() override;

    Platform::HRESULT SetBuffer(std::uint32_t length, std::uint8_t* buffer, std::uint32_t flags) override;
    Platform::HRESULT GetInfo(std::uint32_t* length, std::uint8_t** buffer, std::uint32_t* actual) override;
    Platform::HRESULT SetActual(std::uint32_t actual) override;
    Platform::HRESULT GetFormat(Platform::WAVEFORMATEX* format) override;
    Platform::HRESULT SetFormat(const Platform::WAVEFORMATEX* format) override;

private:
    // First, so that it goes last: the module stays loaded while any of the object runs.
    CModuleLock moduleLock_;
    std::mutex mutex_; // guards the fields below
    std::uint8_t* buffer_;
    std::uint32_t length_;
    std::uint32_t actual_ = 0;
    bool owns_;
    Platform::WAVEFORMATEX format_;
};

} // namespace KELvo::Msp
