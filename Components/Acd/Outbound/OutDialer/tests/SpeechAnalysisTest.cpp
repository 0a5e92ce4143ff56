// The speech detector, the utterance machine and the pattern text as tables of frames, and
// the analysis over audio bytes as a call would bring them.
#include "Components/Acd/Outbound/OutDialer/SpeechAnalysis.h"

#include <gtest/gtest.h>

namespace KELvo::Outbound::Tests {

namespace {

using Frame = std::array<std::int16_t, kSpeechFrameSamples>;

Frame Level(std::int16_t amplitude)
{
    Frame f;
    for (std::size_t i = 0; i < f.size(); ++i) f[i] = (i % 2) ? amplitude : static_cast<std::int16_t>(-amplitude);
    return f;
}

TEST(SpeechDetectorTest, ThresholdsFollowTheNoiseFloor)
{
    // A fresh ring holds 16 x 8000, so speech starts above a frame level of 12800; once
    // silence has refilled the ring, the floor of 10240 per entry puts it above 16384.
    struct Case {
        int silentFrames;
        std::int16_t amplitude;
        bool speech;
    } cases[] = {
        {0, 161, true},  {0, 160, false}, {16, 205, true}, {16, 204, false}, {8, 0, false},
    };
    for (const Case& c : cases) {
        CSpeechDetector detector;
        for (int i = 0; i < c.silentFrames; ++i) ASSERT_FALSE(detector.ProcessFrame(Level(0)));
        EXPECT_EQ(detector.ProcessFrame(Level(c.amplitude)), c.speech) << c.silentFrames << " " << c.amplitude;
    }
}

TEST(SpeechDetectorTest, HangoverCarriesSpeechIntoSilence)
{
    struct Case {
        int loudFrames;
        int trailingSpeech; // silent frames still called speech
    } cases[] = {{1, 0}, {3, 2}, {5, 4}, {40, 4}};
    for (const Case& c : cases) {
        CSpeechDetector detector;
        for (int i = 0; i < c.loudFrames; ++i) ASSERT_TRUE(detector.ProcessFrame(Level(3000)));
        int trailing = 0;
        while (detector.ProcessFrame(Level(0))) ASSERT_LE(++trailing, 5);
        EXPECT_EQ(trailing, c.trailingSpeech) << c.loudFrames;
    }
}

TEST(SpeechDetectorTest, LoudNoiseWhileSpeakingDoesNotRaiseTheFloor)
{
    // The ring only learns while the hangover is 0: a long loud stretch stays speech, and
    // the quiet that follows is judged against the old floor.
    CSpeechDetector detector;
    for (int i = 0; i < 500; ++i) ASSERT_TRUE(detector.ProcessFrame(Level(20000)));
    for (int i = 0; i < 5; ++i) detector.ProcessFrame(Level(0));
    EXPECT_FALSE(detector.ProcessFrame(Level(150)));
    EXPECT_TRUE(detector.ProcessFrame(Level(250)));
}

TEST(SpeechDetectorTest, TheLevelMovesOneStepAFrameBetweenItsFactors)
{
    // A fresh history sums 128000: with the dialler's factors 16 and 12 a frame of level a
    // (energy 80 a) raises the speech level above a = 160, lowers it below a = 120 and
    // leaves it between. Silent frames enter the history as 10240 each, so the bar rises
    // as they replace the starting 8000s; other factors move both bars.
    struct Case {
        const char* name;
        std::int16_t upper, lower;
        std::vector<std::int16_t> frames;
        const char* speech; // 'T' or 'F' per frame
    } cases[] = {
        {"the band between keeps the level", 16, 12, {3000, 140, 159, 121, 0, 0}, "TTTTFF"},
        {"five loud frames reach the top", 16, 12, {3000, 3000, 3000, 3000, 3000, 3000, 0, 0, 0, 0, 0}, "TTTTTTTTTTF"},
        {"a mid frame at level 0 stays silent", 16, 12, {140, 3000}, "FT"},
        {"eight silent frames raise the bar", 16, 12, {0, 0, 0, 0, 0, 0, 0, 0, 182}, "FFFFFFFFF"},
        {"above the risen bar", 16, 12, {0, 0, 0, 0, 0, 0, 0, 0, 183}, "FFFFFFFFT"},
        {"other factors at their bar", 20, 10, {200}, "F"},
        {"other factors", 20, 10, {201, 101, 99}, "TTF"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CSpeechDetector detector(c.upper, c.lower);
        std::string got;
        for (std::int16_t a : c.frames) got += detector.ProcessFrame(Level(a)) ? 'T' : 'F';
        EXPECT_EQ(got, c.speech);
    }
}

// Feeds runs of (frames, speech) and gives the frame number (1-based) and verdict of the first
// verdict, or {0, 0}.
std::pair<int, int> FirstVerdict(SpeechThresholds t, std::initializer_list<std::pair<int, bool>> runs)
{
    CUtteranceMachine machine(t);
    int frame = 0;
    for (auto [count, speech] : runs)
        for (int i = 0; i < count; ++i) {
            ++frame;
            if (int v = machine.Feed(kSpeechFrameMs, speech)) return {frame, v};
        }
    return {0, 0};
}

TEST(UtteranceMachineTest, VerdictsOfSpeechAndPauseTiming)
{
    const SpeechThresholds t{5000, 300, 800};
    struct Case {
        const char* what;
        std::initializer_list<std::pair<int, bool>> runs;
        std::pair<int, int> expected;
    } cases[] = {
        // The first speech frame of a detection is not counted: 99 frames make 990 ms.
        {"1 s of speech, then silence: person on the 81st silent frame", {{100, true}, {200, false}},
         {100 + 81, kVerdictHuman}},
        {"501 frames of speech: greeting on the last", {{600, true}}, {501, kVerdictGreetingInProgress}},
        {"500 frames are not enough", {{500, true}, {80, false}}, {0, 0}},
        {"a pause of 800 ms is not the end", {{100, true}, {80, false}, {1, true}}, {0, 0}},
        {"too short a burst is noise", {{5, false}, {29, true}, {200, false}}, {0, 0}},
        {"a burst of exactly M after silence is a person", {{5, false}, {30, true}, {81, false}},
         {5 + 30 + 81, kVerdictHuman}},
        // Pauses count as speech: 250 + 60 + 250 frames reach 5000 ms within the second burst.
        {"pauses inside the utterance count as speech", {{250, true}, {60, false}, {250, true}},
         {250 + 60 + 191, kVerdictGreetingInProgress}},
        {"starting silent, 500 speech frames reach D", {{10, false}, {600, true}}, {10 + 500, kVerdictGreetingInProgress}},
    };
    for (const Case& c : cases) EXPECT_EQ(FirstVerdict(t, c.runs), c.expected) << c.what;
}

TEST(UtteranceMachineTest, GreetingThatStoppedAfterReachingD)
{
    // Verdict 2 is given while the greeting runs; a machine fed on past it (as a caller that
    // ignores the first verdict would) calls the stop verdict 3 once the pause is over, and
    // again on every later silent frame.
    CUtteranceMachine machine({1000, 300, 100});
    int v = 0;
    for (int i = 0; i < 101; ++i) v = machine.Feed(kSpeechFrameMs, true);
    EXPECT_EQ(v, kVerdictGreetingInProgress);
    std::vector<int> seen;
    for (int i = 0; i < 12; ++i) seen.push_back(machine.Feed(kSpeechFrameMs, false));
    EXPECT_EQ(seen, (std::vector<int>{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, kVerdictGreetingStopped, kVerdictGreetingStopped}));
}

TEST(SpeechPatternTextTest, RunsAndLimit)
{
    auto flags = [](std::initializer_list<std::pair<int, bool>> runs) {
        std::vector<bool> out;
        for (auto [n, speech] : runs) out.insert(out.end(), n, speech);
        return out;
    };
    EXPECT_EQ(SpeechPatternText(flags({{3, false}, {1, true}, {12, false}})), "s3vs12");
    EXPECT_EQ(SpeechPatternText(flags({{1, true}})), "v");
    EXPECT_EQ(SpeechPatternText({}), "");
    EXPECT_EQ(SpeechPatternText(flags({{250, true}, {1, false}})), "v250s");

    std::vector<bool> alternating;
    for (int i = 0; i < 3000; ++i) alternating.push_back(i % 2);
    std::string text = SpeechPatternText(alternating);
    EXPECT_EQ(text.size(), kSpeechPatternLimit);
    EXPECT_EQ(text.substr(0, 4), "svsv");
}

TEST(SpeechPatternTextTest, VerdictNames)
{
    EXPECT_EQ(SpeechVerdictName(0), "Unknown");
    EXPECT_EQ(SpeechVerdictName(1), "Human");
    EXPECT_EQ(SpeechVerdictName(2), "Greeting In Progress");
    EXPECT_EQ(SpeechVerdictName(3), "Greeting Stopped");
}

std::vector<std::uint8_t> Bytes(std::initializer_list<std::pair<int, std::int16_t>> runs)
{
    std::vector<std::uint8_t> out;
    for (auto [frames, amplitude] : runs)
        for (int i = 0; i < frames; ++i)
            for (std::int16_t s : Level(amplitude)) {
                out.push_back(static_cast<std::uint8_t>(s & 0xFF));
                out.push_back(static_cast<std::uint8_t>((s >> 8) & 0xFF));
            }
    return out;
}

TEST(SpeechAnalysisTest, AudioInBuffersOfTenFrames)
{
    // 100 ms buffers as the stream delivers them; the hangover adds 4 speech frames after a
    // second of tone, so the person is heard on frame 104 + 81.
    struct Case {
        std::initializer_list<std::pair<int, std::int16_t>> audio;
        int verdict;
        std::size_t frames;
    } cases[] = {
        {{{100, 4000}, {300, 0}}, kVerdictHuman, 185},
        {{{700, 4000}}, kVerdictGreetingInProgress, 501},
        {{{400, 0}}, kVerdictUnknown, 400},
    };
    for (const Case& c : cases) {
        std::vector<std::uint8_t> audio = Bytes(c.audio);
        CSpeechAnalysis analysis({5000, 300, 800});
        int verdict = 0;
        for (std::size_t at = 0; at < audio.size() && !verdict; at += 1600)
            verdict = analysis.Analyse(std::span(audio).subspan(at, std::min<std::size_t>(1600, audio.size() - at)));
        EXPECT_EQ(verdict, c.verdict);
        EXPECT_EQ(analysis.Flags().size(), c.frames);
    }
}

TEST(SpeechAnalysisTest, PartFramesAreLeftOut)
{
    std::vector<std::uint8_t> audio = Bytes({{2, 4000}});
    audio.resize(audio.size() - 1);
    CSpeechAnalysis analysis({5000, 300, 800});
    EXPECT_EQ(analysis.Analyse(audio), 0);
    EXPECT_EQ(analysis.Flags(), std::vector<bool>{true});
}

} // namespace

} // namespace KELvo::Outbound::Tests
