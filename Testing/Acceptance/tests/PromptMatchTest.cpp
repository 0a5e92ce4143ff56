// The prompt finder of the attendant scenario on made-up recordings: the greeting as a phone
// hears it (after silence, softer, through G.711, with a packet gone) is found where it is;
// the menu prompt, a tone and silence are not taken for it.
#include "Platform/Media/G711.h"
#include "Platform/Media/Wave.h"
#include "Testing/Acceptance/AutoAttendant.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <numbers>

namespace {

std::vector<std::int16_t> Prompt(const char* name)
{
    Platform::Media::WaveAudio audio;
    std::string error;
    EXPECT_TRUE(Platform::Media::ReadWave(std::filesystem::path(KELVO_ACCEPTANCE_DATA) / name, audio, error)) << error;
    return audio.Linear();
}

std::vector<std::int16_t> Silence(std::size_t n) { return std::vector<std::int16_t>(n, 0); }

std::vector<std::int16_t> Joined(std::initializer_list<std::vector<std::int16_t>> parts)
{
    std::vector<std::int16_t> out;
    for (const auto& part : parts) out.insert(out.end(), part.begin(), part.end());
    return out;
}

TEST(PromptMatchTest, TheGreetingIsFoundAsThePhoneHearsItAndNothingElseIsTakenForIt)
{
    const std::vector<std::int16_t> greeting = Prompt("greeting-8k.wav");
    const std::vector<std::int16_t> menu = Prompt("menu-8k.wav");
    ASSERT_GT(greeting.size(), 4 * Testing::kPromptPiece);
    ASSERT_FALSE(menu.empty());
    std::vector<std::int16_t> softer = greeting, coded = greeting, tone(greeting.size());
    for (auto& s : softer) s = static_cast<std::int16_t>(s / 10);
    for (auto& s : coded) s = Platform::Media::AlawToLinear(Platform::Media::LinearToAlaw(s));
    for (std::size_t i = 0; i < tone.size(); ++i)
        tone[i] = static_cast<std::int16_t>(10000 * std::sin(2 * std::numbers::pi * 697 * static_cast<double>(i) / 8000));
    // One packet (20 ms) of the greeting gone in its first words: what follows comes that
    // much earlier.
    std::vector<std::int16_t> slipped = coded;
    slipped.erase(slipped.begin() + 7000,
                  slipped.begin() + 7160);

    const struct {
        const char* what;
        std::vector<std::int16_t> recording;
        bool found;
        std::size_t at; // where the greeting starts, when found
    } cases[] = {
        {"the greeting after a second of silence", Joined({Silence(8000), greeting, Silence(4000)}), true, 8000},
        {"softer", Joined({Silence(800), softer}), true, 800},
        {"through G.711", Joined({Silence(4000), coded, menu}), true, 4000},
        {"through G.711 with a packet gone", Joined({Silence(2400), slipped, Silence(8000)}), true, 2400},
        {"the menu prompt", Joined({Silence(8000), menu, menu, Silence(8000)}), false, 0},
        {"a tone", tone, false, 0},
        {"silence", Silence(greeting.size() * 2), false, 0},
        {"a recording shorter than a piece", Silence(Testing::kPromptPiece - 1), false, 0},
    };
    for (const auto& c : cases) {
        const Testing::PromptMatch match = Testing::FindPrompt(c.recording, greeting);
        std::printf("%s: %s\n", c.what, match.Text().c_str());
        EXPECT_EQ(match.correlation >= Testing::kGreetingHeard, c.found) << c.what << ": " << match.Text();
        if (c.found) {
            EXPECT_GE(match.correlation, 0.9) << c.what;
            // Within a packet of where it is.
            EXPECT_NEAR(static_cast<double>(match.at), static_cast<double>(c.at), 160) << c.what;
        }
    }
}

} // namespace
