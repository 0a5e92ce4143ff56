// A spoken word for the tests of speech recognition, made when the test runs and kept for
// the rest of the process: espeak-ng's "en-us" voice says it at 140 words a minute, sox
// turns that into 8000 Hz 16-bit mono PCM without dither (so the same word is the same
// audio in every run), and half a second of silence goes on each side, as a caller's pause
// around an answer. Nothing is fetched or kept in the tree.
//
//     std::vector<std::int16_t> yes = Testing::SpokenWord("yes");
#pragma once
#include "Testing/RunProgram.h"
#include "Testing/TempDirectory.h"

#include <cstdint>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

namespace Testing {

constexpr unsigned kSpokenRate = 8000;

// Throws std::runtime_error with the tool's complaint when a word cannot be made.
inline std::vector<std::int16_t> SpokenWord(const std::string& word)
{
    static std::mutex lock;
    static std::map<std::string, std::vector<std::int16_t>> made;
    std::lock_guard guard(lock);
    if (auto found = made.find(word); found != made.end()) return found->second;
    TempDirectory folder("kelvo-speech");
    const std::string wave = (folder.Path() / "word.wav").string();
    const std::string raw = (folder.Path() / "word.raw").string();
    const ProgramRun spoken = RunProgram("espeak-ng", {"-v", "en-us", "-s", "140", "-w", wave, word});
    if (spoken.exitCode != 0) throw std::runtime_error("espeak-ng: " + spoken.err);
    const ProgramRun cut = RunProgram(
        "sox", {"-D", wave, "-t", "raw", "-r", "8000", "-b", "16", "-c", "1", "-e", "signed-integer", "-L", raw});
    if (cut.exitCode != 0) throw std::runtime_error("sox: " + cut.err);
    std::ifstream in(raw, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (bytes.empty()) throw std::runtime_error("sox gave no audio for \"" + word + "\"");
    std::vector<std::int16_t> pcm(kSpokenRate / 2, 0);
    const std::size_t at = pcm.size();
    pcm.resize(at + bytes.size() / 2);
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2)
        pcm[at + i / 2] = static_cast<std::int16_t>(static_cast<std::uint8_t>(bytes[i]) |
                                                    (static_cast<std::uint8_t>(bytes[i + 1]) << 8));
    pcm.resize(pcm.size() + kSpokenRate / 2, 0);
    return made.emplace(word, std::move(pcm)).first->second;
}

} // namespace Testing
