// Telling a person from an answering machine by the far end's audio: a frame-level speech
// detector with an adaptive noise floor, the utterance state machine that turns speech and
// pause timing into a verdict, the text that writes a detection's speech pattern, and the
// analysis that runs the three over 16-bit 8 kHz audio as it arrives. All of it is pure:
// the caller hands in audio and frame timing, nothing here waits or reads a clock.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace KELvo::Outbound {

// Verdicts of the analysis; their names are the folders recordings are sorted into.
enum SpeechVerdict : int { kVerdictUnknown = 0, kVerdictHuman = 1, kVerdictGreetingInProgress = 2, kVerdictGreetingStopped = 3 };
std::string_view SpeechVerdictName(int verdict);

inline constexpr std::size_t kSpeechFrameSamples = 80; // 10 ms at 8 kHz
inline constexpr int kSpeechFrameMs = 10;

// Speech or not for each 80-sample frame, against a floor that follows the noise while no
// speech is heard: a frame louder than the upper factor's share of the floor raises the
// speech level (at most 5), one quieter than the lower factor's share lowers it, and only
// at level 0 does the frame's energy (at least 10240) enter the 16-entry history. The
// products are taken in 64 bits, so no factor can overflow them.
class CSpeechDetector {
public:
    explicit CSpeechDetector(std::int16_t upperFactor = 16, std::int16_t lowerFactor = 12);
    bool ProcessFrame(std::span<const std::int16_t, kSpeechFrameSamples> frame);

private:
    static constexpr std::size_t kRing = 16;
    std::int16_t upperFactor_, lowerFactor_;
    std::array<std::int32_t, kRing> history_;
    std::size_t position_ = 0;
    std::int16_t level_ = 0;
};

// Thresholds of the utterance machine, in milliseconds.
struct SpeechThresholds {
    std::int32_t maxSpeech = 0; // speech this long is a recorded greeting
    std::int32_t minSpeech = 0; // shorter speech is noise
    std::int32_t maxPause = 0;  // a longer pause ends an utterance
};

// Speech and pause timing to a verdict, one frame at a time.
class CUtteranceMachine {
public:
    explicit CUtteranceMachine(SpeechThresholds thresholds) : t_(thresholds) {}
    // The verdict this frame gives (0: none yet).
    int Feed(std::int32_t ms, bool speech);

private:
    SpeechThresholds t_;
    int state_ = 0;          // 0 start, 1 silence, 2 speech, 3 pause inside an utterance
    std::int64_t speech_ = 0; // speech time of the current utterance
    std::int64_t run_ = 0;    // length of the current run
};

// Runs of equal frame flags, "v" for speech and "s" for silence, each followed by its length
// when longer than one frame ("s3vs12"); at most 1023 characters.
inline constexpr std::size_t kSpeechPatternLimit = 1023;
std::string SpeechPatternText(const std::vector<bool>& flags);

// One detection's analysis: bytes of 16-bit little-endian audio in, a verdict out. Audio is
// taken in whole frames; a part frame at the end of a block is left out, as the buffers come
// in multiples of a frame.
class CSpeechAnalysis {
public:
    explicit CSpeechAnalysis(SpeechThresholds thresholds) : machine_(thresholds) {}
    // The first verdict the block's frames give, 0 when none; frames after it are not looked at.
    int Analyse(std::span<const std::uint8_t> block);
    const std::vector<bool>& Flags() const { return flags_; }

private:
    CSpeechDetector detector_;
    CUtteranceMachine machine_;
    std::vector<bool> flags_;
};

} // namespace KELvo::Outbound
