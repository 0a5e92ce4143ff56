/*
 * Keeps one audio block with its length, the part in use and a wave format behind one mutex. Only
 * the block given at construction is ever freed here, and only if its length was above 0; a block
 * put in by SetBuffer is not.
 */
#include "Components/Switchboard/Switchboard_MSP/AudioData.h"

#include "Platform/Com/TaskMemory.h"

namespace KELvo::Msp {

using Platform::HRESULT;

CAudioData::CAudioData(std::uint8_t* buffer, std::uint32_t length, const Platform::WAVEFORMATEX& format)
    : buffer_(buffer), length_(length), owns_(length > 0), format_(format)
{
}

CAudioData::~CAudioData()
{
    if (owns_) Platform::CoTaskMemFree(buffer_);
}

HRESULT CAudioData::SetBuffer(std::uint32_t length, std::uint8_t* buffer, std::uint32_t)
{
    std::lock_guard lock(mutex_);
    if (owns_) Platform::CoTaskMemFree(buffer_);
    buffer_ = buffer;
    length_ = length;
    // The old count described the old block, so it starts again at 0.
    actual_ = 0;
    owns_ = false;
    return Platform::S_OK;
}

HRESULT CAudioData::GetInfo(std::uint32_t* length, std::uint8_t** buffer, std::uint32_t* actual)
{
    std::lock_guard lock(mutex_);
    if (length) *length = length_;
    if (buffer) *buffer = buffer_;
    if (actual) *actual = actual_;
    return Platform::S_OK;
}

HRESULT CAudioData::SetActual(std::uint32_t actual)
{
    std::lock_guard lock(mutex_);
    // The count may reach the length but not pass it: with length 320, 320 is stored and 321
    // refused, the old count kept.
    if (actual > length_) return Platform::E_INVALIDARG;
    actual_ = actual;
    return Platform::S_OK;
}

HRESULT CAudioData::GetFormat(Platform::WAVEFORMATEX* format)
{
    if (!format) return Platform::E_POINTER;
    std::lock_guard lock(mutex_);
    *format = format_;
    return Platform::S_OK;
}

HRESULT CAudioData::SetFormat(const Platform::WAVEFORMATEX* format)
{
    if (!format) return Platform::E_POINTER;
    std::lock_guard lock(mutex_);
    format_ = *format;
    return Platform::S_OK;
}

} // namespace KELvo::Msp
