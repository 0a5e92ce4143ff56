// The recognisers of the process, over pocketsphinx. A configuration (the settings a
// ConfigureEngine named, and its MaxChannels) keeps the decoders it made: a recording
// reserves a channel of the current configuration, takes an idle decoder or has a new one
// made on first use, and gives it back when its outcome is known. The process counts the
// uses of the engine: the last ShutdownEngine drops the configuration, whose decoders go
// once every channel of it has ended.
//
// Locks: the configurations' lock guards the use count and the current configuration; a
// configuration's lock guards its idle decoders and its busy count; the first is taken
// before the second. Loading a model or a grammar runs under neither.
#pragma once
#include "Components/ServiceBlocks/SpeechEngine/EngineSettings.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

struct ps_decoder_s;

namespace KELvo::SpeechEngine {

// The rate the packaged model was trained for, and so the rate decoders are fed.
constexpr unsigned kDecoderRate = 16000;

// One pocketsphinx decoder with the grammar it was last given.
class CDecoder {
public:
    // Loads the model; throws std::runtime_error when pocketsphinx refuses it.
    explicit CDecoder(const EngineSettings& settings);
    ~CDecoder();
    CDecoder(const CDecoder&) = delete;
    CDecoder& operator=(const CDecoder&) = delete;

    // Makes the JSGF grammar in `file` the decoder's search, unless the decoder already has
    // that file with the same content. False when it cannot be read or loaded; the decoder
    // then has no grammar.
    bool UseGrammar(const std::string& file);
    // How many times a grammar was loaded into this decoder.
    int GrammarLoads() const { return grammarLoads_; }

    // The utterance is decoded as it comes, which tells when speech begins and ends; at its
    // end the speech (with the half second before it) is decoded again as a whole, since the
    // decoder's running normalisation has not settled on a short answer heard first.
    void StartUtterance();
    // 16-bit samples at kDecoderRate; answers whether the decoder hears speech now.
    bool Process(std::span<const std::int16_t> samples);
    // Ends the utterance: the hypothesis of the whole speech, none when no speech was heard
    // or nothing was recognised.
    std::optional<std::string> EndUtterance();
    bool InUtterance() const { return inUtterance_; }

private:
    std::optional<std::string> Hypothesis();

    ps_decoder_s* decoder_ = nullptr;
    std::string grammarFile_, grammarText_, search_;
    bool hasGrammar_ = false, inUtterance_ = false, heardSpeech_ = false;
    // The utterance's audio: before speech the last half second, then all of it up to a limit
    // (past that the running hypothesis stands).
    std::vector<std::int16_t> utterance_;
    bool overflowed_ = false;
    int grammarLoads_ = 0, searches_ = 0;
};

class CConfiguration;

// A busy channel of a configuration, held by one recording; its decoder goes back to the
// configuration when the channel ends.
class CChannel {
public:
    explicit CChannel(std::shared_ptr<CConfiguration> configuration);
    ~CChannel();
    CChannel(const CChannel&) = delete;
    CChannel& operator=(const CChannel&) = delete;

    const EngineSettings& Settings() const;
    // The channel's decoder: an idle one of the configuration or, when none is idle, a new
    // one (loading the model; std::runtime_error when it cannot be loaded).
    CDecoder& Decoder();

private:
    std::shared_ptr<CConfiguration> configuration_;
    std::unique_ptr<CDecoder> decoder_;
};

class CConfiguration : public std::enable_shared_from_this<CConfiguration> {
public:
    CConfiguration(std::string cfgPath, EngineSettings settings, std::int32_t maxChannels);
    ~CConfiguration();

    const std::string& Path() const { return cfgPath_; }
    const EngineSettings& Settings() const { return settings_; }
    void SetMaxChannels(std::int32_t maxChannels);
    // A channel while fewer than MaxChannels are busy, else none.
    std::unique_ptr<CChannel> Reserve();

private:
    friend class CChannel;
    std::unique_ptr<CDecoder> TakeIdle();
    void GiveBack(std::unique_ptr<CDecoder> decoder);

    const std::string cfgPath_;
    const EngineSettings settings_;
    std::mutex lock_;
    std::int32_t maxChannels_;
    std::int32_t busy_ = 0;
    std::vector<std::unique_ptr<CDecoder>> idle_;
};

// ConfigureEngine: one more use; the configuration of `cfgPath` becomes the current one
// (the one already current for the same path stays, with the new MaxChannels). Throws
// std::runtime_error naming the settings file when it cannot be read; the use is counted
// all the same and there is no current configuration until a good one is made.
void Configure(std::int32_t maxChannels, const std::string& cfgPath);
// ShutdownEngine: one use less; the last drops the current configuration.
void Shutdown();
// A channel of the current configuration, or none (no configuration, or all its channels
// busy).
std::unique_ptr<CChannel> ReserveChannel();

// For the tests: decoders alive in the process, and how many were ever made.
std::size_t LiveDecoders();
std::size_t DecodersMade();

} // namespace KELvo::SpeechEngine
