/*
 * Wraps the wave device in commands that each leave a result code in lastError_. Most commands
 * pass the device's answer through Result, while Open refuses an unknown device type before
 * touching the device. Record and SaveFile close the device when they fail but keep the code of
 * the failure.
 */
#include "Components/Mmc/PromptVaultConsole/MciDevice.h"

#include "Components/PromptVault/Browser/FileRoutines.h"

#include <unistd.h>

namespace KELvo::PromptVaultConsole {

using Platform::Sound::WaveDevice;

CMCIDeviceHandle::CMCIDeviceHandle() = default;

CMCIDeviceHandle::~CMCIDeviceHandle()
{
    // The device's thread ends before the callback's owner goes.
    device_.Close();
}

int CMCIDeviceHandle::Result(bool ok)
{
    // A failed command for which the device gives no code is stored as kNotOpen instead of the
    // device's 0.
    lastError_ = ok ? 0 : (device_.LastError() ? device_.LastError() : Platform::Sound::kNotOpen);
    return lastError_;
}

bool CMCIDeviceHandle::Open(const std::string& element, const std::string& deviceType)
{
    element_ = element;
    if (deviceType != kWaveAudio) {
        lastError_ = kUnknownDevice;
        return false;
    }
    const bool ok = device_.Open(element);
    Result(ok);
    if (ok) deviceId_ = 1;
    return ok;
}

bool CMCIDeviceHandle::Play(std::uint32_t flags, std::uint32_t from, std::uint32_t to)
{
    // A bound whose flag is missing is passed as 0. With kNotify and kFrom set and from 2000, the
    // device gets 2000 and 0, which plays from two seconds to the end.
    return Result(device_.Play(flags & kFrom ? from : 0, flags & kTo ? to : 0, flags & kNotify, flags & kWait)) == 0;
}

int CMCIDeviceHandle::Stop()
{
    return Result(device_.Stop());
}

int CMCIDeviceHandle::Close()
{
    device_.Close();
    deviceId_ = 0;
    lastError_ = 0;
    return lastError_;
}

std::uint32_t CMCIDeviceHandle::GetPosition()
{
    Result(device_.IsOpen());
    return device_.PositionMs();
}

std::uint32_t CMCIDeviceHandle::GetLength()
{
    Result(device_.IsOpen());
    return device_.LengthMs();
}

int CMCIDeviceHandle::SetRecordFormat(unsigned bitsPerSample, unsigned samplesPerSec)
{
    Platform::Sound::RecordFormat format;
    format.bitsPerSample = bitsPerSample;
    format.samplesPerSec = samplesPerSec;
    return Result(device_.SetRecordFormat(format));
}

bool CMCIDeviceHandle::Record()
{
    const bool ok = Result(device_.Record(true)) == 0;
    if (!ok) {
        // Close sets lastError_ to 0, so the code is put aside and restored after it.
        const int error = lastError_;
        Close();
        lastError_ = error;
    }
    return ok;
}

bool CMCIDeviceHandle::SaveFile(const std::filesystem::path& path)
{
    // The old file is gone before the save is tried; a failed save does not bring it back.
    PromptEditing::MakeWritable(path);
    ::unlink(path.c_str());
    const bool ok = Result(device_.Save(path)) == 0;
    if (!ok) {
        const int error = lastError_;
        Close();
        lastError_ = error;
    }
    return ok;
}

void CMCIDeviceHandle::SetNotifyWindow(Notify notify)
{
    // The device takes it under its lock: its thread may be reporting meanwhile.
    device_.SetNotify(std::move(notify));
}

} // namespace KELvo::PromptVaultConsole
