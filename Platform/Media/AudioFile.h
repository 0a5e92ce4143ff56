// Reading any audio file libsndfile understands (WAVE in any of its encodings, FLAC, Ogg
// Vorbis, AIFF, ...) as telephone audio: mixed down to one channel, resampled to 8 kHz and
// delivered as 16-bit samples. The file is outside input; one that libsndfile refuses,
// that has no frames or whose header promises more than is there reads as far as its
// audio really goes, never further.
#pragma once
#include "Platform/Media/RiffReader.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace Platform::Media {

class AudioFileReader {
public:
    static constexpr unsigned kRate = 8000;

    AudioFileReader();
    ~AudioFileReader();
    AudioFileReader(const AudioFileReader&) = delete;
    AudioFileReader& operator=(const AudioFileReader&) = delete;

    // False with the reason when the file cannot be read as audio.
    bool Open(const std::filesystem::path& path, std::string& error);
    // The same over bytes from a source (a file read by other code, memory), which must
    // outlive the reader's use of it.
    bool Open(RiffSource& source, std::string& error);
    bool IsOpen() const;
    // Up to `max` samples into `out`; 0 at the end of the audio (or after a read error).
    std::size_t Read(std::int16_t* out, std::size_t max);
    void Close();

    // The file's own format, while open.
    unsigned SourceRate() const { return sourceRate_; }
    unsigned SourceChannels() const { return sourceChannels_; }

private:
    struct State;
    // Takes the state whose file libsndfile opened, with the file's channels and rate.
    bool Begin(std::unique_ptr<State> state, int channels, int rate, const std::string& name, std::string& error);

    std::unique_ptr<State> state_;
    unsigned sourceRate_ = 0;
    unsigned sourceChannels_ = 0;
};

// The whole file at once, as Read gives it.
bool ReadAudioFile(const std::filesystem::path& path, std::vector<std::int16_t>& samples, std::string& error);

} // namespace Platform::Media
