/*
 * Turns audio blocks into a verdict on who answered. Analyse cuts a block into frames,
 * CSpeechDetector marks each as speech or silence, and CUtteranceMachine adds up the marks until
 * their timing gives a verdict. Detector level, machine state and flags carry over between blocks,
 * so the blocks of one detection must go in order to the same object.
 */
#include "Components/Acd/Outbound/OutDialer/SpeechAnalysis.h"

#include <algorithm>
#include <cstdlib>

namespace KELvo::Outbound {

std::string_view SpeechVerdictName(int verdict)
{
    switch (verdict) {
    case kVerdictHuman: return "Human";
    case kVerdictGreetingInProgress: return "Greeting In Progress";
    case kVerdictGreetingStopped: return "Greeting Stopped";
    default: return "Unknown";
    }
}

CSpeechDetector::CSpeechDetector(std::int16_t upperFactor, std::int16_t lowerFactor)
    : upperFactor_(upperFactor), lowerFactor_(lowerFactor)
{
    // The starting floor is 16 * 8000 = 128000. With the default factors 16 and 12, a frame's
    // summed magnitude above 12800 raises the level and one below 9600 lowers it; between the two
    // the level stays.
    history_.fill(8000);
}

bool CSpeechDetector::ProcessFrame(std::span<const std::int16_t, kSpeechFrameSamples> frame)
{
    std::int64_t energy = 0;
    for (std::int16_t s : frame) energy += std::abs(static_cast<std::int32_t>(s));
    std::int64_t floor = 0;
    for (std::int32_t h : history_) floor += h;
    // 160 is ten times the history's length: the factors are tenths of the mean energy.
    if (160 * energy > upperFactor_ * floor)
        level_ = static_cast<std::int16_t>(std::min(level_ + 1, 5));
    else if (160 * energy < lowerFactor_ * floor)
        level_ = static_cast<std::int16_t>(std::max(level_ - 1, 0));
    // Speech therefore fades out slowly: from level 5, four quiet frames still count as speech and
    // the fifth reaches 0 and enters the history.
    if (level_ == 0) {
        history_[position_] = static_cast<std::int32_t>(std::max<std::int64_t>(energy, 10240));
        position_ = (position_ + 1) % kRing;
    }
    return level_ != 0;
}

int CUtteranceMachine::Feed(std::int32_t d, bool speech)
{
    switch (state_) {
    case 0:
        run_ = d;
        state_ = speech ? 2 : 1;
        return kVerdictUnknown;
    case 1:
        if (speech) {
            speech_ = d;
            run_ = d;
            state_ = 2;
            return kVerdictUnknown;
        }
        run_ += d;
        // speech_ survives until new speech starts, so silence after a long greeting keeps giving
        // this verdict.
        return speech_ >= t_.maxSpeech ? kVerdictGreetingStopped : kVerdictUnknown;
    case 2:
        if (speech) {
            speech_ += d;
            run_ += d;
            return speech_ >= t_.maxSpeech ? kVerdictGreetingInProgress : kVerdictUnknown;
        }
        run_ = d;
        state_ = 3;
        return kVerdictUnknown;
    default:
        if (speech) {
            // A pause inside an utterance counts as speech.
            speech_ += run_ + d;
            run_ = d;
            state_ = 2;
            return speech_ >= t_.maxSpeech ? kVerdictGreetingInProgress : kVerdictUnknown;
        }
        run_ += d;
        // With minSpeech 200, maxSpeech 2000 and maxPause 500, 800 ms of speech gives Human on the
        // 51st silent 10 ms frame, when run_ reaches 510. Speech below minSpeech gives no verdict.
        if (run_ > t_.maxPause) {
            state_ = 1;
            if (speech_ >= t_.minSpeech) return speech_ < t_.maxSpeech ? kVerdictHuman : kVerdictGreetingStopped;
        }
        return kVerdictUnknown;
    }
}

std::string SpeechPatternText(const std::vector<bool>& flags)
{
    std::string text;
    for (std::size_t i = 0; i < flags.size() && text.size() < kSpeechPatternLimit;) {
        std::size_t j = i;
        while (j < flags.size() && flags[j] == flags[i]) ++j;
        text += flags[i] ? 'v' : 's';
        if (j - i > 1) text += std::to_string(j - i);
        i = j;
    }
    // The last run may overshoot the limit, so the text is cut, possibly inside a count.
    if (text.size() > kSpeechPatternLimit) text.resize(kSpeechPatternLimit);
    return text;
}

int CSpeechAnalysis::Analyse(std::span<const std::uint8_t> block)
{
    constexpr std::size_t kFrameBytes = kSpeechFrameSamples * 2;
    std::array<std::int16_t, kSpeechFrameSamples> frame;
    for (std::size_t offset = 0; offset + kFrameBytes <= block.size(); offset += kFrameBytes) {
        for (std::size_t i = 0; i < kSpeechFrameSamples; ++i)
            frame[i] = static_cast<std::int16_t>(block[offset + 2 * i] | (block[offset + 2 * i + 1] << 8));
        bool speech = detector_.ProcessFrame(frame);
        // Stored before the verdict is tested, so Flags() includes the deciding frame.
        flags_.push_back(speech);
        if (int verdict = machine_.Feed(kSpeechFrameMs, speech)) return verdict;
    }
    return kVerdictUnknown;
}

} // namespace KELvo::Outbound
