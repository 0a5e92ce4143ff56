// The engine alone: configured as the block configures it, given recordings as the
// telephony context's recorder gives them (a format, then 20 ms pieces, then Close), and
// heard through its event point. Speech is made at test time (Testing/SpokenWords.h).
#include "Components/ServiceBlocks/SpeechEngine/SpeechEngine.h"

#include "Components/ServiceBlocks/SpeechEngine/SpeechEngineMessages.h"
#include "Platform/EventLog/EventLog.h"
#include "Platform/Media/Resampler.h"
#include "Testing/SpokenWords.h"
#include "Testing/TempDirectory.h"
#include "Testing/Wait.h"

#include <gtest/gtest.h>

#include <fstream>

namespace KELvo::SpeechEngine::Tests {
namespace {

using namespace std::chrono_literals;
using Platform::ComPtr;
namespace Log = Platform::EventLog;

// Loading the model and decoding run slowly under the sanitizers on a loaded machine.
constexpr auto kDecoding = 120s;

// What an engine told its subscriber, in order: "start", "result <text>", "none", "notify".
class CEngineEvents final : public Platform::ComObject<CEngineEvents, IASREngineEvents> {
public:
    HRESULT OnNotify() override { return Note("notify"); }
    HRESULT OnNoResult() override { return Note("none"); }
    HRESULT OnSpeechStart() override
    {
        ComPtr<IASREngine> stop;
        {
            std::lock_guard g(lock_);
            stop = stopAtStart_;
        }
        if (stop) stop->StopRecognition();
        return Note("start");
    }
    HRESULT OnResult(const Platform::Variant* result) override
    {
        if (!result || result->Type() != Platform::VT_BSTR) return Note("result of another type");
        return Note("result " + result->Str().Utf8());
    }
    // The engine to stop from inside OnSpeechStart, as the block stops it from OnResult.
    void StopAtStart(IASREngine* engine)
    {
        std::lock_guard g(lock_);
        stopAtStart_ = ComPtr<IASREngine>(engine);
    }
    std::vector<std::string> Heard()
    {
        std::lock_guard g(lock_);
        return heard_;
    }
    bool WaitFor(int n) { return count_.WaitFor(n, kDecoding); }
    void Forget()
    {
        std::lock_guard g(lock_);
        stopAtStart_ = nullptr;
    }

private:
    HRESULT Note(std::string what)
    {
        {
            std::lock_guard g(lock_);
            heard_.push_back(std::move(what));
        }
        count_.Add();
        return Platform::S_OK;
    }
    std::mutex lock_;
    std::vector<std::string> heard_;
    Testing::Counter count_;
    ComPtr<IASREngine> stopAtStart_;
};

// A WAVEFORMATEX of 16-bit PCM.
std::vector<std::uint8_t> PcmFormat(unsigned rate, unsigned channels = 1)
{
    const unsigned align = 2 * channels, bytes = rate * align;
    return {1, 0, std::uint8_t(channels), 0, std::uint8_t(rate), std::uint8_t(rate >> 8), std::uint8_t(rate >> 16), 0,
            std::uint8_t(bytes), std::uint8_t(bytes >> 8), std::uint8_t(bytes >> 16), 0, std::uint8_t(align), 0, 16, 0,
            0, 0};
}

class SpeechEngineTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Log::AddSink(log_);
        grammar_ = (folder_.Path() / "choices.gram").string();
        WriteFile(grammar_, "#JSGF V1.0;\ngrammar choices;\npublic <choice> = yes | no | operator | help | cancel;\n");
    }
    void TearDown() override
    {
        for (int i = 0; i < uses_; ++i) EXPECT_EQ(CSpeechEngine::Make()->ShutdownEngine(), Platform::S_OK);
        for (auto& events : sinks_) events->Forget();
        sinks_.clear();
        // Every engine ends once its thread has no more of its work; the decoders go with
        // the configuration.
        EXPECT_TRUE(Testing::Eventually([] { return CSpeechEngine::Live() == 0; }, kDecoding));
        EXPECT_EQ(LiveDecoders(), 0u);
        Log::RemoveSink(log_);
    }
    static void WriteFile(const std::string& path, const std::string& text) { std::ofstream(path) << text; }
    HRESULT Configure(std::int32_t maxChannels, const std::string& cfgPath = "")
    {
        ++uses_;
        return CSpeechEngine::Make()->ConfigureEngine(maxChannels, Platform::Bstr::FromUtf8(cfgPath));
    }
    // A new engine with a subscriber of the test.
    struct Subscribed {
        ComPtr<CSpeechEngine> engine;
        ComPtr<CEngineEvents> events;
    };
    Subscribed Subscribe()
    {
        Subscribed made{CSpeechEngine::Make(), CEngineEvents::Make()};
        ComPtr<Platform::IConnectionPoint> point;
        EXPECT_EQ(made.engine->FindConnectionPoint(IASREngineEvents::iid, point.Put()), Platform::S_OK);
        Platform::DWORD cookie = 0;
        EXPECT_EQ(point->Advise(static_cast<IASREngineEvents*>(made.events.Get()), &cookie), Platform::S_OK);
        sinks_.push_back(made.events);
        return made;
    }
    // A recording as the recorder makes it: the format, the audio in 20 ms pieces, and,
    // unless told otherwise, Close.
    void Record(_IMmOutputFile* engine, const std::vector<std::int16_t>& pcm, const std::string& grammar,
                unsigned rate = 8000, bool close = true)
    {
        const std::vector<std::uint8_t> format = PcmFormat(rate);
        ASSERT_EQ(engine->Initialize(format.data(), std::uint32_t(format.size()), rate / 25,
                                     Platform::Bstr::FromUtf8(grammar), format.data(), std::uint32_t(format.size())),
                  Platform::S_OK);
        ASSERT_NO_FATAL_FAILURE(Feed(engine, pcm, rate, close));
    }
    void Feed(_IMmOutputFile* engine, const std::vector<std::int16_t>& pcm, unsigned rate = 8000, bool close = true)
    {
        const std::size_t piece = rate / 50;
        for (std::size_t at = 0; at < pcm.size(); at += piece) {
            const std::size_t n = std::min(piece, pcm.size() - at);
            ASSERT_EQ(engine->WriteSample(reinterpret_cast<const std::uint8_t*>(pcm.data() + at), std::uint32_t(n * 2)),
                      Platform::S_OK);
        }
        if (close) ASSERT_EQ(engine->Close(), Platform::S_OK);
    }
    // The warnings the engine wrote under its source with that id.
    std::vector<Log::EventEntry> Warnings(HRESULT id)
    {
        std::vector<Log::EventEntry> found;
        for (const Log::EventEntry& entry : log_->Entries())
            if (entry.source == kEventSource && entry.id == static_cast<std::uint32_t>(id)) found.push_back(entry);
        return found;
    }
    // Waits until the engine has done everything it was given: its last reference goes,
    // leaving the others the test holds.
    static bool Finishes(ComPtr<CSpeechEngine>& engine, std::size_t others = 0)
    {
        engine = nullptr;
        return Testing::Eventually([&] { return CSpeechEngine::Live() == others; }, kDecoding);
    }

    Testing::TempDirectory folder_{"kelvo-speech-engine"};
    std::string grammar_;
    std::shared_ptr<Log::MemorySink> log_ = std::make_shared<Log::MemorySink>();
    std::vector<ComPtr<CEngineEvents>> sinks_;
    int uses_ = 0;
};

using Heard = std::vector<std::string>;

// Each word, with half a second of silence around it, is heard as speech and recognised as
// itself when its silence follows, before Close; the recordings, one after another, share one
// decoder. The last word comes at 16 kHz, the decoder's own rate.
TEST_F(SpeechEngineTest, EachSpokenWordStartsSpeechAndIsRecognisedAsItselfOnOneDecoder)
{
    ASSERT_EQ(Configure(4), Platform::S_OK);
    const std::size_t before = DecodersMade();
    struct Case {
        std::string word;
        unsigned rate;
    };
    for (const Case& c : {Case{"yes", 8000}, Case{"no", 8000}, Case{"operator", 8000}, Case{"no", 16000}}) {
        SCOPED_TRACE(c.word + " at " + std::to_string(c.rate));
        std::vector<std::int16_t> pcm = Testing::SpokenWord(c.word);
        if (c.rate != 8000) {
            std::vector<std::int16_t> converted;
            Platform::Media::Resampler resampler(8000, c.rate);
            resampler.Process(pcm, converted);
            resampler.Flush(converted);
            pcm = std::move(converted);
        }
        auto [engine, events] = Subscribe();
        // The engine is not closed: the silence after the word ends it.
        ASSERT_NO_FATAL_FAILURE(Record(engine.Get(), pcm, grammar_, c.rate, false));
        ASSERT_TRUE(events->WaitFor(2)) << testing::PrintToString(events->Heard());
        EXPECT_EQ(engine->Close(), Platform::S_OK);
        ASSERT_TRUE(Finishes(engine));
        EXPECT_EQ(events->Heard(), (Heard{"start", "result " + c.word}));
    }
    EXPECT_EQ(DecodersMade() - before, 1u);
    EXPECT_EQ(LiveDecoders(), 1u);
    EXPECT_TRUE(log_->Entries().empty());
}

// Silence alone is no speech: nothing until Close, which gives OnNoResult. A word cut short
// by Close is decided there.
TEST_F(SpeechEngineTest, SilenceGivesNoResultAtCloseAndCloseDecidesAWordStillBeingSpoken)
{
    ASSERT_EQ(Configure(4), Platform::S_OK);
    {
        auto [engine, events] = Subscribe();
        ASSERT_NO_FATAL_FAILURE(Record(engine.Get(), std::vector<std::int16_t>(8000, 0), grammar_));
        ASSERT_TRUE(Finishes(engine));
        EXPECT_EQ(events->Heard(), Heard{"none"});
    }
    {
        std::vector<std::int16_t> pcm = Testing::SpokenWord("operator");
        pcm.resize(pcm.size() - 4000); // the trailing silence goes
        auto [engine, events] = Subscribe();
        ASSERT_NO_FATAL_FAILURE(Record(engine.Get(), pcm, grammar_));
        ASSERT_TRUE(Finishes(engine));
        ASSERT_EQ(events->Heard().size(), 2u) << testing::PrintToString(events->Heard());
        EXPECT_EQ(events->Heard()[0], "start");
    }
}

// StopRecognition, called by the subscriber as the speech starts, ends the recording: no
// result, no OnNoResult at Close, the rest of the audio unheard; the decoder is free again.
TEST_F(SpeechEngineTest, StopRecognitionAfterTheSpeechStartedEndsItWithNoFurtherEvent)
{
    ASSERT_EQ(Configure(1), Platform::S_OK);
    {
        auto [engine, events] = Subscribe();
        events->StopAtStart(engine.Get());
        ASSERT_NO_FATAL_FAILURE(Record(engine.Get(), Testing::SpokenWord("yes"), grammar_));
        ASSERT_TRUE(events->WaitFor(1));
        events->Forget();
        ASSERT_TRUE(Finishes(engine));
        EXPECT_EQ(events->Heard(), Heard{"start"});
    }
    auto [engine, events] = Subscribe();
    ASSERT_NO_FATAL_FAILURE(Record(engine.Get(), Testing::SpokenWord("no"), grammar_));
    ASSERT_TRUE(Finishes(engine));
    EXPECT_EQ(events->Heard(), (Heard{"start", "result no"}));
    EXPECT_EQ(LiveDecoders(), 1u);
}

// With one channel, a second recording while the first is under way ends at once with
// OnNoResult, before the first has been closed; the first goes on to its result.
TEST_F(SpeechEngineTest, ARecordingBeyondMaxChannelsEndsAtOnceWithNoResult)
{
    ASSERT_EQ(Configure(1), Platform::S_OK);
    auto first = Subscribe(), second = Subscribe();
    const std::vector<std::int16_t> yes = Testing::SpokenWord("yes");
    ASSERT_NO_FATAL_FAILURE(Record(first.engine.Get(), {}, grammar_, 8000, false));
    ASSERT_NO_FATAL_FAILURE(Record(second.engine.Get(), yes, grammar_, 8000, false));
    ASSERT_TRUE(second.events->WaitFor(1));
    EXPECT_EQ(second.events->Heard(), Heard{"none"});
    ASSERT_NO_FATAL_FAILURE(Feed(first.engine.Get(), yes));
    ASSERT_TRUE(first.events->WaitFor(2));
    EXPECT_EQ(second.engine->Close(), Platform::S_OK);
    ASSERT_TRUE(Finishes(second.engine, 1));
    ASSERT_TRUE(Finishes(first.engine));
    EXPECT_EQ(first.events->Heard(), (Heard{"start", "result yes"}));
    EXPECT_EQ(second.events->Heard(), Heard{"none"});
    EXPECT_EQ(LiveDecoders(), 1u);
}

// What cannot be loaded ends the recording with OnNoResult and one warning naming the file;
// settings that cannot be read fail ConfigureEngine with one warning, and recordings then
// have no configuration.
TEST_F(SpeechEngineTest, WhatCannotBeLoadedEndsTheRecordingWithNoResultAndOneWarning)
{
    const std::string cfg = (folder_.Path() / "asr.cfg").string();
    WriteFile(cfg, "# the packaged dictionary, a model that is not there\nhmm = missing-model\n");
    WriteFile((folder_.Path() / "menu.gram").string(), "#JSGF V1.0;\ngrammar menu;\npublic <a> = yes | no;\n");
    WriteFile((folder_.Path() / "broken.gram").string(), "#JSGF V1.0;\ngrammar broken;\npublic <a> = yes | qqzzx;\n");
    struct Case {
        std::string cfgPath, grammar;
        HRESULT warning;
        std::string named;
    };
    const std::string missing = (folder_.Path() / "missing.gram").string();
    const Case cases[] = {
        {"", missing, MSG_SPEECH_ENGINE_GRAMMAR_UNLOADABLE, missing},
        {"", "menu.gram", MSG_SPEECH_ENGINE_GRAMMAR_UNLOADABLE, "menu.gram"}, // no folder for relative names
        {"", (folder_.Path() / "broken.gram").string(), MSG_SPEECH_ENGINE_GRAMMAR_UNLOADABLE,
         (folder_.Path() / "broken.gram").string()}, // a word the dictionary does not have
        {cfg, "../menu.gram", MSG_SPEECH_ENGINE_GRAMMAR_UNLOADABLE, "../menu.gram"}, // out of the folder
        {cfg, "menu.gram", MSG_SPEECH_ENGINE_MODEL_UNLOADABLE, (folder_.Path() / "missing-model").string()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cfgPath + " " + c.grammar);
        log_->Clear();
        ASSERT_EQ(Configure(2, c.cfgPath), Platform::S_OK);
        auto [engine, events] = Subscribe();
        ASSERT_NO_FATAL_FAILURE(Record(engine.Get(), Testing::SpokenWord("yes"), c.grammar));
        ASSERT_TRUE(Finishes(engine));
        EXPECT_EQ(events->Heard(), Heard{"none"});
        const auto warnings = Warnings(c.warning);
        ASSERT_EQ(warnings.size(), 1u);
        EXPECT_EQ(warnings[0].type, Log::EventType::Warning);
        ASSERT_FALSE(warnings[0].inserts.empty());
        EXPECT_EQ(warnings[0].inserts[0], c.named);
        EXPECT_EQ(log_->Entries().size(), 1u);
    }
    log_->Clear();
    const std::string absent = (folder_.Path() / "absent.cfg").string();
    EXPECT_EQ(Configure(2, absent), Platform::E_FAIL);
    ASSERT_EQ(Warnings(MSG_SPEECH_ENGINE_SETTINGS_UNREADABLE).size(), 1u);
    EXPECT_NE(Warnings(MSG_SPEECH_ENGINE_SETTINGS_UNREADABLE)[0].inserts[0].find(absent), std::string::npos);
    auto [engine, events] = Subscribe();
    ASSERT_NO_FATAL_FAILURE(Record(engine.Get(), Testing::SpokenWord("yes"), grammar_));
    ASSERT_TRUE(Finishes(engine));
    EXPECT_EQ(events->Heard(), Heard{"none"});
}

// A relative grammar name is found in the settings' grammars folder, and a grammar file that
// changes is loaded again into the decoder that had it.
TEST_F(SpeechEngineTest, GrammarsComeFromTheSettingsFolderAndAreReloadedWhenTheyChange)
{
    std::filesystem::create_directories(folder_.Path() / "grammars");
    const std::string cfg = (folder_.Path() / "asr.cfg").string();
    WriteFile(cfg, "grammars = grammars   # beside the settings\n");
    const std::string menu = (folder_.Path() / "grammars" / "menu.gram").string();
    WriteFile(menu, "#JSGF V1.0;\ngrammar menu;\npublic <a> = yes | help;\n");
    ASSERT_EQ(Configure(1, cfg), Platform::S_OK);
    for (const char* word : {"yes", "no"}) {
        SCOPED_TRACE(word);
        auto [engine, events] = Subscribe();
        ASSERT_NO_FATAL_FAILURE(Record(engine.Get(), Testing::SpokenWord(word), "menu.gram"));
        ASSERT_TRUE(Finishes(engine));
        EXPECT_EQ(events->Heard(), (Heard{"start", std::string("result ") + word}));
        WriteFile(menu, "#JSGF V1.0;\ngrammar menu;\npublic <a> = no | cancel;\n");
    }
    EXPECT_EQ(DecodersMade(), 1u);
    EXPECT_TRUE(log_->Entries().empty());
}

// Audio that is not 16-bit PCM is refused: Initialize fails and the recording ends with
// OnNoResult; the confidence is kept, with nothing to compare it with.
TEST_F(SpeechEngineTest, AFormatOtherThan16BitPcmIsRefusedWithNoResult)
{
    ASSERT_EQ(Configure(1), Platform::S_OK);
    auto [engine, events] = Subscribe();
    EXPECT_EQ(engine->SetConfidence(750), Platform::S_OK);
    EXPECT_EQ(engine->Confidence(), 750);
    std::vector<std::uint8_t> alaw = PcmFormat(8000);
    alaw[0] = 6;
    EXPECT_EQ(engine->Initialize(alaw.data(), std::uint32_t(alaw.size()), 160, Platform::Bstr::FromUtf8(grammar_),
                                 alaw.data(), std::uint32_t(alaw.size())),
              Platform::E_INVALIDARG);
    std::vector<std::uint8_t> bytes(160, 0xD5);
    EXPECT_EQ(engine->WriteSample(bytes.data(), std::uint32_t(bytes.size())), Platform::S_OK);
    EXPECT_EQ(engine->Close(), Platform::S_OK);
    ASSERT_TRUE(Finishes(engine));
    EXPECT_EQ(events->Heard(), Heard{"none"});
}

} // namespace
} // namespace KELvo::SpeechEngine::Tests
