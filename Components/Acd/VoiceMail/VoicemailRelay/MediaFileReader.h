// The voice messages' file reader: a RIFF/WAVE file delivered as 8000 Hz, 16-bit mono PCM in
// reads of the size the caller asks for. A file already in that format is delivered byte for
// byte; 8 kHz mono A-law and mu-law are decoded by our G.711; any other format that the
// general audio reader understands is mixed down and resampled through it.
//
// The file is outside input: its chunks are checked against the RIFF chunk before anything
// is read, and a data chunk cut short by the end of the file reads as far as the file goes.
#pragma once
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>

namespace KELvo::Acd::VoiceMail {

class CMediaFileReader {
public:
    // What Open answers.
    enum Code : int {
        Opened = 0,
        Unusable = 1,   // a wave file, but no format before the data, a format we cannot convert, no data
        Malformed = 2,  // not a RIFF of form "WAVE", a chunk beyond its RIFF, a second format
        CannotOpen = 3, // the file cannot be opened
    };

    CMediaFileReader();
    ~CMediaFileReader();
    CMediaFileReader(const CMediaFileReader&) = delete;
    CMediaFileReader& operator=(const CMediaFileReader&) = delete;

    // Opens the file for reads of about readSize bytes; any code but Opened leaves the
    // reader closed.
    int Open(const std::filesystem::path& path, std::size_t readSize);
    // Fills up to size bytes of target-format audio; false on a read error. *got is 0 at the
    // end of the audio.
    bool Read(void* buffer, std::size_t size, std::size_t* got);
    // Closing a closed reader does nothing.
    void Close();
    bool IsOpen() const { return state_ != nullptr; }
    // Whether the file is converted (false: its bytes are the target format already).
    bool Converts() const;

private:
    struct State;
    std::unique_ptr<State> state_;
};

} // namespace KELvo::Acd::VoiceMail
