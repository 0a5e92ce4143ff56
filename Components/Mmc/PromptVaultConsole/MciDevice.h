// The General page's wave-audio device: one element (a file to play, or a new recording)
// opened on the sound device, played from a position with a report of its end, recorded in
// a PCM format until stopped, and saved. Every command keeps its result as the last error
// (0 for success). The end report comes on the device's own thread: the page passes it on
// to its own (a queued call).
#pragma once
#include "Platform/Sound/WaveDevice.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

namespace KELvo::PromptVaultConsole {

class CMCIDeviceHandle {
public:
    // Play's flags.
    enum : std::uint32_t { kNotify = 0x1, kWait = 0x2, kFrom = 0x4, kTo = 0x8 };
    // A device type other than this one cannot be opened.
    static constexpr char kWaveAudio[] = "waveaudio";
    // The result of a command for an unknown device type.
    static constexpr int kUnknownDevice = 100;

    using Notify = std::function<void(Platform::Sound::Notification)>;

    CMCIDeviceHandle();
    virtual ~CMCIDeviceHandle();
    CMCIDeviceHandle(const CMCIDeviceHandle&) = delete;
    CMCIDeviceHandle& operator=(const CMCIDeviceHandle&) = delete;

    // Opens the file (an empty element: a new recording). An open device is not closed
    // first. True on success.
    bool Open(const std::string& element, const std::string& deviceType = kWaveAudio);
    // Milliseconds; without kFrom from the start, without kTo to the end.
    bool Play(std::uint32_t flags, std::uint32_t from, std::uint32_t to);
    int Stop();
    int Close();
    std::uint32_t GetPosition();
    std::uint32_t GetLength();
    // PCM of the given bits and rate (bytes per second = bits x rate / 8).
    int SetRecordFormat(unsigned bitsPerSample, unsigned samplesPerSec);
    // On failure the device is closed.
    bool Record();
    // Makes an existing file writable and deletes it, then saves the recording there; on
    // failure the device is closed.
    bool SaveFile(const std::filesystem::path& path);
    // Where the end of a notified play or record is reported.
    void SetNotifyWindow(Notify notify);

    int LastError() const { return lastError_; }
    // 1 while a device is open, else 0.
    std::uint32_t DeviceId() const { return deviceId_; }
    const std::string& Element() const { return element_; }
    Platform::Sound::WaveDevice& Device() { return device_; }

private:
    int Result(bool ok);

    int lastError_ = 0;
    std::uint32_t deviceId_ = 0;
    std::string element_;
    Platform::Sound::WaveDevice device_;
};

} // namespace KELvo::PromptVaultConsole
