// Text to speech through espeak-ng. The library keeps one global state and is not safe
// to call from two threads, so every call to it runs on one process-wide speech thread,
// started by the first use; speaking is queued there and its audio reaches the caller as
// 8 kHz mono 16-bit pieces while it is being made.
#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace Platform::Media {

struct SpeechVoice {
    std::string name;       // as the voice calls itself ("Russian")
    std::string identifier; // its file ("zle/ru")
    std::string language;   // its first language ("ru")
};

// One text being spoken. Cancel stops it between two pieces of audio; the end callback
// still runs once.
class SpeechJob {
public:
    void Cancel() { cancelled_ = true; }
    bool Cancelled() const { return cancelled_; }

private:
    std::atomic<bool> cancelled_{false};
};

class SpeechEngine {
public:
    using DataFn = std::function<void(std::span<const std::int16_t>)>;
    // true when the text was spoken to its end, false when cancelled or refused.
    using EndFn = std::function<void(bool completed)>;

    static constexpr unsigned kRate = 8000;

    // Starts the library on the speech thread, once: "" when it runs, else the reason it
    // cannot (the same reason on every later call).
    static std::string Start();
    static std::vector<SpeechVoice> Voices();
    // The voice named (by name, identifier or language, without regard to case), or the
    // default voice when the name is empty or no voice answers to it.
    static SpeechVoice Find(const std::string& name);
    // Queues the text (UTF-8, untagged) for the voice; `data` and `end` are called on the
    // speech thread.
    static std::shared_ptr<SpeechJob> Speak(const SpeechVoice& voice, std::string text, DataFn data, EndFn end);
};

} // namespace Platform::Media
