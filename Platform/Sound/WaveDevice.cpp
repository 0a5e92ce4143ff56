/*
 * Moves samples between ALSA's default device and the open element on one worker thread at a time.
 * Play and Record join the previous worker, open the device and start the next one, which polls
 * stop_ between blocks, publishes its progress in positionFrames_ and clears running_ before it
 * notifies. Open and Close join the worker before they replace samples_, which is what lets
 * playback read it without mutex_.
 */
#include "Platform/Sound/WaveDevice.h"

#include "Platform/Media/AudioFile.h"
#include "Platform/Media/RiffWriter.h"

#include <alsa/asoundlib.h>

#include <algorithm>
#include <cstring>

namespace Platform::Sound {

namespace {

constexpr unsigned kPlayRate = 8000;
// Blocks of 50 ms keep Stop prompt; the device's buffer of 200 ms keeps playback smooth.
constexpr unsigned kBlockMs = 50;
constexpr unsigned kLatencyUs = 200000;

// Owns the handle. The starting call and the worker share it through a shared_ptr, and whichever
// lets go last closes it; a copy of the struct itself would close it twice.
struct Pcm {
    snd_pcm_t* pcm = nullptr;
    ~Pcm()
    {
        if (pcm) snd_pcm_close(pcm);
    }
};

bool OpenPcm(Pcm& p, snd_pcm_stream_t stream, snd_pcm_format_t format, unsigned channels, unsigned rate)
{
    if (snd_pcm_open(&p.pcm, "default", stream, 0) < 0) {
        p.pcm = nullptr;
        return false;
    }
    // The 1 lets ALSA resample when the hardware lacks the rate. A handle that refuses the
    // parameters stays in p, whose destructor closes it.
    return snd_pcm_set_params(p.pcm, format, SND_PCM_ACCESS_RW_INTERLEAVED, channels, rate, 1, kLatencyUs) >= 0;
}

unsigned CountDevices(snd_pcm_stream_t stream)
{
    snd_pcm_t* pcm = nullptr;
    // Non-blocking, so a device in use elsewhere fails the open and counts as 0 instead of making
    // the caller wait.
    if (snd_pcm_open(&pcm, "default", stream, SND_PCM_NONBLOCK) < 0) return 0;
    snd_pcm_close(pcm);
    return 1;
}

} // namespace

WaveDevice::WaveDevice(NotifyCallback notify) : notify_(std::move(notify)) {}

WaveDevice::~WaveDevice()
{
    // The worker uses this object, and destroying a std::thread that is still joinable terminates
    // the process.
    Close();
}

void WaveDevice::SetNotify(NotifyCallback notify)
{
    std::lock_guard lock(mutex_);
    notify_ = std::move(notify);
}

// The callback is copied under the lock but called outside it, so it may use Mode or SetNotify,
// which take mutex_ themselves. It runs on the worker and must not call Stop, Close or anything
// else that joins: a thread cannot join itself.
void WaveDevice::Notify(Notification n)
{
    NotifyCallback callback;
    {
        std::lock_guard lock(mutex_);
        callback = notify_;
    }
    if (callback) callback(n);
}

// Takes no lock, so callers may hold mutex_. The result is true only for kNoError, so a command
// can return it directly.
bool WaveDevice::Fail(int error)
{
    lastError_ = error;
    return error == kNoError;
}

unsigned WaveDevice::OutputDeviceCount()
{
    return CountDevices(SND_PCM_STREAM_PLAYBACK);
}

unsigned WaveDevice::InputDeviceCount()
{
    return CountDevices(SND_PCM_STREAM_CAPTURE);
}

bool WaveDevice::IsOpen() const
{
    std::lock_guard lock(mutex_);
    return open_;
}

// Call without mutex_ held: the worker takes it to notify and to append recorded frames, and could
// not finish. stop_ is cleared only after the join, or the next worker would quit at once.
void WaveDevice::Join()
{
    stop_ = true;
    if (worker_.joinable()) worker_.join();
    stop_ = false;
    running_ = false;
    recording_ = false;
}

bool WaveDevice::Open(const std::filesystem::path& path)
{
    Close();
    std::vector<std::int16_t> samples;
    if (!path.empty()) {
        std::string error;
        if (!Platform::Media::ReadAudioFile(path, samples, error)) return Fail(kCannotOpen);
    }
    std::lock_guard lock(mutex_);
    samples_ = std::move(samples);
    recorded_.clear();
    untitled_ = path.empty();
    open_ = true;
    positionFrames_ = 0;
    return Fail(kNoError);
}

void WaveDevice::Close()
{
    Join();
    std::lock_guard lock(mutex_);
    open_ = false;
    untitled_ = false;
    samples_.clear();
    recorded_.clear();
    positionFrames_ = 0;
}

bool WaveDevice::SetRecordFormat(const RecordFormat& format)
{
    if (!IsOpen()) return Fail(kNotOpen);
    if ((format.bitsPerSample != 8 && format.bitsPerSample != 16) || format.samplesPerSec == 0 ||
        format.samplesPerSec > 192000 || format.channels == 0 || format.channels > 2)
        return Fail(kBadFormat);
    std::lock_guard lock(mutex_);
    format_ = format;
    return Fail(kNoError);
}

bool WaveDevice::Play(std::uint32_t fromMs, std::uint32_t toMs, bool notify, bool wait)
{
    if (!IsOpen()) return Fail(kNotOpen);
    if (running_) return Fail(kBusy);
    // A worker that has finished is still joinable, and assigning a new thread over it would
    // terminate the process.
    Join();
    std::size_t from = 0, to = 0;
    {
        std::lock_guard lock(mutex_);
        const std::size_t total = samples_.size();
        // At 8 frames a millisecond, 250 ms is frame 2000. An end past the element is cut to its
        // length; an end before the start becomes an empty range, which plays nothing.
        from = static_cast<std::size_t>(fromMs) * kPlayRate / 1000;
        to = toMs ? std::min<std::size_t>(total, static_cast<std::size_t>(toMs) * kPlayRate / 1000) : total;
        if (from > total) return Fail(kBadPosition);
        if (to < from) to = from;
    }
    // The device is opened here, not on the worker, so a missing one is this call's error.
    auto pcm = std::make_shared<Pcm>();
    if (!OpenPcm(*pcm, SND_PCM_STREAM_PLAYBACK, SND_PCM_FORMAT_S16_LE, 1, kPlayRate)) return Fail(kNoDevice);
    positionFrames_ = from;
    running_ = true;
    recording_ = false;
    worker_ = std::thread([this, pcm, from, to, notify] {
        std::size_t at = from;
        bool failed = false;
        const std::size_t block = kPlayRate * kBlockMs / 1000;
        while (at < to && !stop_) {
            const std::size_t n = std::min(block, to - at);
            const snd_pcm_sframes_t written = snd_pcm_writei(pcm->pcm, samples_.data() + at, n);
            if (written < 0) {
                // After a recovered error such as an underrun, at has not moved, so the same block
                // is written again.
                if (snd_pcm_recover(pcm->pcm, static_cast<int>(written), 1) < 0) {
                    failed = true;
                    break;
                }
                continue;
            }
            at += static_cast<std::size_t>(written);
            snd_pcm_sframes_t delay = 0;
            if (snd_pcm_delay(pcm->pcm, &delay) < 0 || delay < 0) delay = 0;
            // Frames still queued in the device have not been heard: with from 0, at 1600 and a
            // delay of 1200, the position is 400. The min keeps it from falling before from.
            positionFrames_ = at - std::min<std::size_t>(at - from, static_cast<std::size_t>(delay));
        }
        const bool stopped = stop_;
        if (stopped || failed) snd_pcm_drop(pcm->pcm);
        else snd_pcm_drain(pcm->pcm);
        if (!stopped && !failed) positionFrames_ = to;
        // Cleared before the notification, so a callback that asks for Mode no longer sees
        // Playing.
        running_ = false;
        if (notify) Notify(failed ? Notification::Failure : stopped ? Notification::Aborted : Notification::Successful);
    });
    if (wait && worker_.joinable()) worker_.join();
    return Fail(kNoError);
}

bool WaveDevice::Record(bool notify)
{
    RecordFormat format;
    {
        std::lock_guard lock(mutex_);
        if (!open_ || !untitled_) return Fail(kNotOpen);
        format = format_;
    }
    if (running_) return Fail(kBusy);
    Join();
    auto pcm = std::make_shared<Pcm>();
    const snd_pcm_format_t alsaFormat = format.bitsPerSample == 8 ? SND_PCM_FORMAT_U8 : SND_PCM_FORMAT_S16_LE;
    if (!OpenPcm(*pcm, SND_PCM_STREAM_CAPTURE, alsaFormat, format.channels, format.samplesPerSec)) {
        // This forgets the untitled element as well, so another Record reports kNotOpen until Open
        // is called again.
        Close();
        return Fail(kNoDevice);
    }
    {
        std::lock_guard lock(mutex_);
        recorded_.clear();
    }
    positionFrames_ = 0;
    running_ = true;
    recording_ = true;
    worker_ = std::thread([this, pcm, format, notify] {
        // ALSA counts frames while recorded_ holds bytes; a 16-bit stereo frame is 4 bytes.
        const std::size_t frameBytes = format.bitsPerSample / 8 * format.channels;
        const std::size_t block = format.samplesPerSec * kBlockMs / 1000;
        std::vector<std::uint8_t> buffer(block * frameBytes);
        bool failed = false;
        while (!stop_) {
            const snd_pcm_sframes_t got = snd_pcm_readi(pcm->pcm, buffer.data(), block);
            if (got < 0) {
                if (snd_pcm_recover(pcm->pcm, static_cast<int>(got), 1) < 0) {
                    failed = true;
                    break;
                }
                continue;
            }
            // Taken after the blocking read, so Mode and LengthMs do not wait for the device.
            std::lock_guard lock(mutex_);
            recorded_.insert(recorded_.end(), buffer.begin(), buffer.begin() + got * static_cast<long>(frameBytes));
            positionFrames_ = recorded_.size() / frameBytes;
        }
        snd_pcm_drop(pcm->pcm);
        running_ = false;
        // A recording has no end of its own, so it reports Aborted or Failure, never Successful.
        if (notify) Notify(failed ? Notification::Failure : Notification::Aborted);
    });
    return Fail(kNoError);
}

bool WaveDevice::Stop()
{
    if (!IsOpen()) return Fail(kNotOpen);
    Join();
    return Fail(kNoError);
}

bool WaveDevice::Save(const std::filesystem::path& path)
{
    if (!IsOpen()) return Fail(kNotOpen);
    Join();
    std::vector<std::uint8_t> data;
    RecordFormat format;
    {
        std::lock_guard lock(mutex_);
        if (!untitled_) return Fail(kNotOpen);
        data = recorded_;
        format = format_;
    }
    using Platform::Media::FourCC;
    Platform::Media::RiffWriter riff;
    Platform::Media::RiffWriter::Chunk wave, fmt, chunk;
    const std::uint16_t blockAlign = static_cast<std::uint16_t>(format.bitsPerSample / 8 * format.channels);
    std::uint8_t record[16];
    // Stores the low byte first, as WAVE requires; through put32, 8000 (0x1F40) becomes 40 1F 00
    // 00.
    const auto put16 = [&](int at, unsigned v) {
        record[at] = static_cast<std::uint8_t>(v);
        record[at + 1] = static_cast<std::uint8_t>(v >> 8);
    };
    const auto put32 = [&](int at, unsigned v) {
        put16(at, v & 0xFFFF);
        put16(at + 2, v >> 16);
    };
    put16(0, 1);
    put16(2, format.channels);
    put32(4, format.samplesPerSec);
    put32(8, format.samplesPerSec * blockAlign);
    put16(12, blockAlign);
    put16(14, format.bitsPerSample);
    // The chain stops at the first failing step. Close runs either way, and its own failure also
    // makes the save fail.
    const bool ok = riff.Create(path) == 0 && riff.CreateChunk(wave, FourCC("RIFF"), FourCC("WAVE")) == 0 &&
                    riff.CreateChunk(fmt, FourCC("fmt ")) == 0 && riff.Write(record, sizeof record) == 0 &&
                    riff.Ascend(fmt) == 0 && riff.CreateChunk(chunk, FourCC("data")) == 0 &&
                    riff.Write(data.data(), data.size()) == 0 && riff.Ascend(chunk) == 0 && riff.Ascend(wave) == 0;
    const bool closed = riff.Close() == 0;
    return Fail(ok && closed ? kNoError : kCannotSave);
}

DeviceMode WaveDevice::Mode() const
{
    std::lock_guard lock(mutex_);
    if (!open_) return DeviceMode::NotReady;
    if (running_) return recording_ ? DeviceMode::Recording : DeviceMode::Playing;
    return DeviceMode::Stopped;
}

std::uint32_t WaveDevice::PositionMs() const
{
    std::lock_guard lock(mutex_);
    const unsigned rate = untitled_ ? format_.samplesPerSec : kPlayRate;
    return static_cast<std::uint32_t>(positionFrames_.load() * 1000 / rate);
}

std::uint32_t WaveDevice::LengthMs() const
{
    std::lock_guard lock(mutex_);
    if (untitled_) {
        // 16000 bytes of 8-bit mono are 16000 frames, or 2000 ms at 8000 Hz. SetRecordFormat
        // refuses a zero rate or channel count, so neither divisor is zero.
        const std::size_t frameBytes = format_.bitsPerSample / 8 * format_.channels;
        return static_cast<std::uint32_t>(recorded_.size() / frameBytes * 1000 / format_.samplesPerSec);
    }
    return static_cast<std::uint32_t>(samples_.size() * 1000 / kPlayRate);
}

} // namespace Platform::Sound
