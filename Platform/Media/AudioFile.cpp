/*
 * Turns an audio file or a byte source into 8 kHz mono samples of 16 bits. Both Open calls get a
 * handle from libsndfile and pass it to Begin, which checks the format, sets up the resampler and
 * only then makes the reader open. Read pulls blocks of frames through the mixer and the resampler
 * into a buffer and hands out from there, so callers may ask for pieces of any size.
 */
#include "Platform/Media/AudioFile.h"
#include "Platform/Media/Resampler.h"

#include <sndfile.h>

#include <algorithm>
#include <cstring>

namespace Platform::Media {

namespace {
// Frames read from the file at a time.
constexpr std::size_t kFrames = 4096;
// More channels than any audio file of ours has; a header claiming more is refused.
constexpr int kMaxChannels = 64;

// libsndfile reads a source through these.
struct VirtualFile {
    // The source is read at given offsets and has no position of its own, so it is kept here for
    // libsndfile.
    RiffSource* source = nullptr;
    sf_count_t position = 0;
};

sf_count_t VirtualLength(void* user)
{
    return static_cast<sf_count_t>(static_cast<VirtualFile*>(user)->source->Size());
}

// With 1000 bytes, SEEK_END and -100 give 900. A target before the start returns -1 and leaves the
// position alone; one beyond the end is accepted.
sf_count_t VirtualSeek(sf_count_t offset, int whence, void* user)
{
    auto* f = static_cast<VirtualFile*>(user);
    const sf_count_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? f->position : VirtualLength(user);
    if (base + offset < 0)
        return -1;
    f->position = base + offset;
    return f->position;
}

// A failed read returns 0, which libsndfile takes as the end of the data.
sf_count_t VirtualRead(void* buffer, sf_count_t count, void* user)
{
    auto* f = static_cast<VirtualFile*>(user);
    std::size_t got = 0;
    if (count <= 0 ||
        !f->source->ReadAt(static_cast<std::uint64_t>(f->position), buffer, static_cast<std::size_t>(count), &got))
        return 0;
    f->position += static_cast<sf_count_t>(got);
    return static_cast<sf_count_t>(got);
}

// The table needs an entry for writing, though files are only opened with SFM_READ.
sf_count_t VirtualWrite(const void*, sf_count_t, void*) { return 0; }

sf_count_t VirtualTell(void* user) { return static_cast<VirtualFile*>(user)->position; }

} // namespace

// libsndfile keeps the address of `source`, so a State must not move in memory; handing on the
// unique_ptr leaves it in place. The destructor closes the file while the members its callbacks
// use still exist.
struct AudioFileReader::State {
    VirtualFile source;
    SF_VIRTUAL_IO io{VirtualLength, VirtualSeek, VirtualRead, VirtualWrite, VirtualTell};
    SNDFILE* file = nullptr;
    unsigned channels = 1;
    std::unique_ptr<Resampler> resampler;
    std::vector<float> frames, mono;
    std::vector<std::int16_t> ready; // resampled, not yet handed out
    std::size_t readyAt = 0;
    bool ended = false;

    ~State()
    {
        if (file)
            sf_close(file);
    }
};

// Defined here, where State is complete, as unique_ptr needs that to delete it.
AudioFileReader::AudioFileReader() = default;
AudioFileReader::~AudioFileReader() = default;

bool AudioFileReader::Open(const std::filesystem::path& path, std::string& error)
{
    // Closing first means that a failed Open leaves the reader closed, not on the former file.
    Close();
    SF_INFO info;
    // For reading, libsndfile expects the format field to be zero on entry.
    std::memset(&info, 0, sizeof info);
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (!file) {
        error = path.string() + ": " + sf_strerror(nullptr);
        return false;
    }
    auto state = std::make_unique<State>();
    state->file = file;
    return Begin(std::move(state), info.channels, info.samplerate, path.string(), error);
}

bool AudioFileReader::Open(RiffSource& source, std::string& error)
{
    Close();
    auto state = std::make_unique<State>();
    state->source.source = &source;
    SF_INFO info;
    std::memset(&info, 0, sizeof info);
    state->file = sf_open_virtual(&state->io, SFM_READ, &info, &state->source);
    if (!state->file) {
        error = std::string("the audio: ") + sf_strerror(nullptr);
        return false;
    }
    return Begin(std::move(state), info.channels, info.samplerate, "the audio", error);
}

// state_ is set last, so an early return destroys the state, closes its file and leaves the reader
// closed.
bool AudioFileReader::Begin(std::unique_ptr<State> state, int channels, int rate, const std::string& name,
                            std::string& error)
{
    if (channels < 1 || channels > kMaxChannels || rate < 1) {
        error = name + ": not a usable number of channels or sample rate";
        return false;
    }
    try {
        state->resampler = std::make_unique<Resampler>(double(rate), double(kRate));
    } catch (const std::exception& e) {
        error = name + ": " + e.what();
        return false;
    }
    // Samples of integer files come as floats of full scale 1.0, not beyond.
    sf_command(state->file, SFC_SET_NORM_FLOAT, nullptr, SF_TRUE);
    state->channels = unsigned(channels);
    // One block of interleaved samples: for stereo 4096 * 2 = 8192 floats.
    state->frames.resize(kFrames * state->channels);
    state->mono.resize(kFrames);
    sourceRate_ = unsigned(rate);
    sourceChannels_ = unsigned(channels);
    state_ = std::move(state);
    return true;
}

bool AudioFileReader::IsOpen() const { return state_ != nullptr; }

// Asked for 1000 with 700 ready, it copies those, refills, and copies 300 more; the rest waits for
// the next call. It returns less than max only at the end of the audio.
std::size_t AudioFileReader::Read(std::int16_t* out, std::size_t max)
{
    if (!state_)
        return 0;
    State& s = *state_;
    std::size_t given = 0;
    while (given < max) {
        if (s.readyAt < s.ready.size()) {
            std::size_t n = std::min(max - given, s.ready.size() - s.readyAt);
            std::copy_n(s.ready.begin() + std::ptrdiff_t(s.readyAt), n, out + given);
            s.readyAt += n;
            given += n;
            continue;
        }
        if (s.ended)
            break;
        s.ready.clear();
        s.readyAt = 0;
        // Counts frames, not single samples, so `got` is also the number of mono samples.
        sf_count_t got = sf_readf_float(s.file, s.frames.data(), sf_count_t(kFrames));
        if (got <= 0) {
            s.ended = true;
            // The resampler still holds the last samples. `ended` is already set, but the loop
            // hands these out before it stops.
            s.resampler->Flush(s.ready);
            continue;
        }
        MixToMono(s.frames.data(), std::size_t(got), s.channels, s.mono.data());
        s.resampler->Process(std::span<const float>(s.mono.data(), std::size_t(got)), s.ready);
    }
    return given;
}

void AudioFileReader::Close()
{
    state_.reset();
    sourceRate_ = sourceChannels_ = 0;
}

// `samples` is cleared only once the file is open, so a failed open leaves the caller's data as it
// was.
bool ReadAudioFile(const std::filesystem::path& path, std::vector<std::int16_t>& samples, std::string& error)
{
    AudioFileReader reader;
    if (!reader.Open(path, error))
        return false;
    samples.clear();
    std::int16_t piece[4096];
    while (std::size_t n = reader.Read(piece, std::size(piece)))
        samples.insert(samples.end(), piece, piece + n);
    return true;
}

} // namespace Platform::Media
