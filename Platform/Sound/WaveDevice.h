// The wave-audio device of the consoles: one element (a wave file, or a new untitled one
// to record into) opened on ALSA's default device, played between two positions, recorded
// until stopped in a given PCM format and saved as a wave file. Positions and lengths are
// milliseconds. The end of a playback or recording that was asked to notify is reported
// through the callback given at construction, on the device's own thread: the caller
// passes it on to its thread (a queued call on a GUI thread).
//
// Tests give ALSA a configuration of their own (ALSA_CONFIG_PATH) whose default device is
// the "file" plugin, so played samples land in a file and recorded ones come from one.
#pragma once
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace Platform::Sound {

// The classic device-mode numbers, which callers compare with.
enum class DeviceMode { NotReady = 524, Stopped = 525, Playing = 526, Recording = 527, Open = 530 };

// How a notified playback or recording ended.
enum class Notification { Successful = 1, Superseded = 2, Aborted = 4, Failure = 8 };

// The last error of a command: 0 for success.
enum DeviceError : int {
    kNoError = 0,
    kNotOpen = 1,       // no element is open
    kCannotOpen = 2,    // the element's file cannot be read as audio
    kNoDevice = 3,      // ALSA's default device cannot be opened for this direction
    kBusy = 4,          // the device is already playing or recording
    kCannotSave = 5,    // the recording cannot be written to the file
    kBadFormat = 6,     // the format asked for cannot be recorded
    kBadPosition = 7,   // a position beyond the element's length
};

struct RecordFormat {
    unsigned bitsPerSample = 8; // 8 (unsigned) or 16 (signed little-endian)
    unsigned samplesPerSec = 8000;
    unsigned channels = 1;
};

class WaveDevice {
public:
    using NotifyCallback = std::function<void(Notification)>;

    explicit WaveDevice(NotifyCallback notify = nullptr);
    ~WaveDevice();
    WaveDevice(const WaveDevice&) = delete;
    WaveDevice& operator=(const WaveDevice&) = delete;

    void SetNotify(NotifyCallback notify);

    // Opens the file (decoded to 8 kHz mono 16-bit PCM) or, with an empty path, a new
    // untitled element to record into. Closes what was open first. True on success.
    bool Open(const std::filesystem::path& path);
    // Plays from `fromMs` to `toMs` (0: to the end). With wait the call returns when the
    // playback ends; otherwise at once, and notify reports the end.
    bool Play(std::uint32_t fromMs, std::uint32_t toMs, bool notify, bool wait);
    // Records into the untitled element until Stop, in the format (SetRecordFormat).
    bool Record(bool notify);
    bool SetRecordFormat(const RecordFormat& format);
    // Stops playing or recording; a notified one reports Aborted.
    bool Stop();
    // Stops and forgets the element.
    void Close();
    // Writes the recorded element as a RIFF/WAVE file in its recording format.
    bool Save(const std::filesystem::path& path);

    DeviceMode Mode() const;
    std::uint32_t PositionMs() const;
    std::uint32_t LengthMs() const;
    int LastError() const { return lastError_; }
    bool IsOpen() const;

    // 1 when ALSA's default device can be opened for playback (capture), else 0.
    static unsigned OutputDeviceCount();
    static unsigned InputDeviceCount();

private:
    void PlayLoop(std::size_t from, std::size_t to, bool notify);
    void RecordLoop(bool notify);
    void Join();
    bool Fail(int error);
    void Notify(Notification n);

    mutable std::mutex mutex_;
    NotifyCallback notify_;
    std::thread worker_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> running_{false};
    std::atomic<bool> recording_{false};
    bool open_ = false;
    bool untitled_ = false;
    std::vector<std::int16_t> samples_; // the played element, 8 kHz mono
    std::vector<std::uint8_t> recorded_; // frames in the recording format
    RecordFormat format_;
    std::atomic<std::uint64_t> positionFrames_{0};
    int lastError_ = kNoError;
};

} // namespace Platform::Sound
