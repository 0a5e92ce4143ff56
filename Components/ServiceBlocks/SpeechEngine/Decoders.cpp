/*
 * Recognises speech with pocketsphinx decoders that are pooled per configuration. Configure sets
 * the process-wide current configuration, ReserveChannel counts a channel against its limit, and
 * the channel obtains a decoder on first use and returns it when destroyed. On a decoder,
 * StartUtterance comes first, then Process for each piece of audio, then EndUtterance for the
 * result. Channels share ownership of their configuration, so replacing or dropping the current
 * one does not disturb a recording under way. CDecoder has no lock of its own and relies on
 * belonging to one channel at a time.
 */
#include "Components/ServiceBlocks/SpeechEngine/Decoders.h"

#include <pocketsphinx.h>
#include <sphinxbase/err.h>

#include <atomic>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace KELvo::SpeechEngine {

namespace {

std::atomic<std::size_t> g_live{0}, g_made{0};

// Half a second before the speech, and at most half a minute of an utterance.
constexpr std::size_t kPreRoll = kDecoderRate / 2;
// 16000 * 30 = 480000 samples, or 960000 bytes of audio per utterance; the pre-roll above is 8000
// samples.
constexpr std::size_t kLongestUtterance = std::size_t(kDecoderRate) * 30;

// pocketsphinx writes its progress to stderr unless told otherwise, and loading a model
// touches state of the library's own: decoders are made one at a time.
std::mutex& LoadLock()
{
    static std::mutex lock;
    return lock;
}

void QuietLibrary()
{
    static std::once_flag once;
    std::call_once(once, [] { err_set_logfp(nullptr); });
}

struct Configurations {
    std::mutex lock;
    std::int64_t uses = 0;
    std::shared_ptr<CConfiguration> current;
};

Configurations& Process()
{
    // Allocated once and not deleted, so the lock stays valid for code that still runs while the
    // process exits.
    static Configurations* configurations = new Configurations;
    return *configurations;
}

} // namespace

CDecoder::CDecoder(const EngineSettings& settings)
{
    QuietLibrary();
    std::lock_guard guard(LoadLock());
    // Every decoder has its own arguments: pocketsphinx writes the model's file names into
    // them while it loads.
    cmd_ln_t* config = cmd_ln_init(nullptr, ps_args(), TRUE, "-hmm", settings.hmm.c_str(), "-dict",
                                   settings.dict.c_str(), nullptr);
    if (!config) throw std::runtime_error("the decoder's arguments are refused");
    decoder_ = ps_init(config);
    // ps_init keeps its own reference to the arguments. Ours is dropped before the check, so a
    // failed load releases them too.
    cmd_ln_free_r(config);
    if (!decoder_) throw std::runtime_error("the model cannot be loaded");
    // Counted last: a constructor that throws runs no destructor, so the live count stays
    // balanced.
    ++g_live;
    ++g_made;
}

CDecoder::~CDecoder()
{
    if (inUtterance_) ps_end_utt(decoder_);
    ps_free(decoder_);
    --g_live;
}

bool CDecoder::UseGrammar(const std::string& file)
{
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    if (in) text << in.rdbuf();
    if (!in || in.bad()) {
        hasGrammar_ = false;
        grammarFile_.clear();
        return false;
    }
    // The content is compared as well as the name, so a grammar rewritten under the same path is
    // loaded again.
    if (hasGrammar_ && file == grammarFile_ && text.str() == grammarText_) return true;
    // From here a failure leaves the decoder marked as having no grammar. search_ still names the
    // old search, so the next successful load can remove it.
    hasGrammar_ = false;
    grammarFile_.clear();
    // The name of the search in use is kept here: the library's ps_get_search leaks.
    const std::string previous = search_;
    // The number rises with each attempt, giving grammar1, grammar2 and so on, so the new search
    // is added beside the one in use.
    const std::string name = "grammar" + std::to_string(++searches_);
    {
        std::lock_guard guard(LoadLock());
        if (ps_set_jsgf_file(decoder_, name.c_str(), file.c_str()) != 0) return false;
    }
    if (ps_set_search(decoder_, name.c_str()) != 0) {
        ps_unset_search(decoder_, name.c_str());
        return false;
    }
    // Removed only once the new search is selected.
    if (!previous.empty()) ps_unset_search(decoder_, previous.c_str());
    search_ = name;
    grammarFile_ = file;
    grammarText_ = text.str();
    hasGrammar_ = true;
    ++grammarLoads_;
    return true;
}

void CDecoder::StartUtterance()
{
    if (ps_start_utt(decoder_) != 0) throw std::runtime_error("the decoder cannot start an utterance");
    inUtterance_ = true;
    heardSpeech_ = false;
    overflowed_ = false;
    utterance_.clear();
}

bool CDecoder::Process(std::span<const std::int16_t> samples)
{
    if (!inUtterance_) return false;
    if (!samples.empty()) ps_process_raw(decoder_, samples.data(), samples.size(), FALSE, FALSE);
    const bool inSpeech = ps_get_in_speech(decoder_) != 0;
    heardSpeech_ = heardSpeech_ || inSpeech;
    if (!overflowed_) {
        utterance_.insert(utterance_.end(), samples.begin(), samples.end());
        // Until speech is heard only the newest 8000 samples stay: 8000 held plus 1600 new makes
        // 9600, and the oldest 1600 go. The piece in which speech is first heard is kept whole,
        // together with what was held before it.
        if (!heardSpeech_ && utterance_.size() > kPreRoll)
            utterance_.erase(utterance_.begin(), utterance_.end() - kPreRoll);
        // Exactly 480000 samples still fit. Beyond that the buffer is freed and later audio is
        // decoded but not stored.
        if (utterance_.size() > kLongestUtterance) {
            overflowed_ = true;
            utterance_.clear();
            utterance_.shrink_to_fit();
        }
    }
    return inSpeech;
}

std::optional<std::string> CDecoder::Hypothesis()
{
    std::int32_t score = 0;
    const char* hypothesis = ps_get_hyp(decoder_, &score);
    if (!hypothesis || !*hypothesis) return std::nullopt;
    // Copied because the text belongs to the decoder and does not outlast its next utterance.
    return std::string(hypothesis);
}

std::optional<std::string> CDecoder::EndUtterance()
{
    if (!inUtterance_) return std::nullopt;
    inUtterance_ = false;
    ps_end_utt(decoder_);
    if (!heardSpeech_) return std::nullopt;
    // Without stored audio there is no second pass, and the result of the running decode is the
    // answer.
    if (overflowed_ || utterance_.empty()) return Hypothesis();
    std::optional<std::string> whole;
    if (ps_start_utt(decoder_) == 0) {
        // The last argument marks the block as a full utterance, which lets the library normalise
        // over all of it at once.
        ps_process_raw(decoder_, utterance_.data(), utterance_.size(), FALSE, TRUE);
        ps_end_utt(decoder_);
        whole = Hypothesis();
    }
    utterance_.clear();
    return whole;
}

CChannel::CChannel(std::shared_ptr<CConfiguration> configuration) : configuration_(std::move(configuration)) {}

CChannel::~CChannel()
{
    // A decoder must go back with no utterance open, or its next StartUtterance would fail.
    if (decoder_ && decoder_->InUtterance()) decoder_->EndUtterance();
    // Called even when no decoder was ever taken, since it also lowers the busy count.
    configuration_->GiveBack(std::move(decoder_));
}

const EngineSettings& CChannel::Settings() const
{
    return configuration_->Settings();
}

CDecoder& CChannel::Decoder()
{
    if (!decoder_) decoder_ = configuration_->TakeIdle();
    // Runs without the configuration's lock, so loading a model does not hold up other channels.
    // If it throws, decoder_ stays empty and the next call tries again.
    if (!decoder_) decoder_ = std::make_unique<CDecoder>(configuration_->Settings());
    return *decoder_;
}

CConfiguration::CConfiguration(std::string cfgPath, EngineSettings settings, std::int32_t maxChannels)
    : cfgPath_(std::move(cfgPath)), settings_(std::move(settings)), maxChannels_(maxChannels)
{
}

CConfiguration::~CConfiguration() = default;

void CConfiguration::SetMaxChannels(std::int32_t maxChannels)
{
    std::lock_guard guard(lock_);
    maxChannels_ = maxChannels;
}

std::unique_ptr<CChannel> CConfiguration::Reserve()
{
    {
        std::lock_guard guard(lock_);
        // The limit may be lowered below the busy count: with 3 busy and a new limit of 2,
        // channels are refused until only 1 is busy.
        if (busy_ >= maxChannels_) return nullptr;
        ++busy_;
    }
    // shared_from_this needs the configuration to be owned by a shared_ptr, as Configure makes it.
    return std::make_unique<CChannel>(shared_from_this());
}

std::unique_ptr<CDecoder> CConfiguration::TakeIdle()
{
    std::lock_guard guard(lock_);
    if (idle_.empty()) return nullptr;
    std::unique_ptr<CDecoder> decoder = std::move(idle_.back());
    idle_.pop_back();
    return decoder;
}

void CConfiguration::GiveBack(std::unique_ptr<CDecoder> decoder)
{
    std::lock_guard guard(lock_);
    --busy_;
    if (decoder) idle_.push_back(std::move(decoder));
}

void Configure(std::int32_t maxChannels, const std::string& cfgPath)
{
    Configurations& process = Process();
    std::unique_lock guard(process.lock);
    ++process.uses;
    if (process.current && process.current->Path() == cfgPath) {
        process.current->SetMaxChannels(maxChannels);
        return;
    }
    process.current.reset();
    // The settings are read unlocked; meanwhile ReserveChannel finds no configuration and answers
    // none instead of waiting.
    guard.unlock();
    EngineSettings settings = ReadEngineSettings(cfgPath);
    auto configuration = std::make_shared<CConfiguration>(cfgPath, std::move(settings), maxChannels);
    guard.lock();
    // Shut down meanwhile: the configuration is not wanted any more.
    if (process.uses > 0) process.current = std::move(configuration);
}

void Shutdown()
{
    // Declared before the guard and so destroyed after it: decoders freed here are freed with the
    // lock already released.
    std::shared_ptr<CConfiguration> dropped;
    Configurations& process = Process();
    std::lock_guard guard(process.lock);
    // A surplus call is ignored, so the use count never goes below zero.
    if (process.uses == 0) return;
    if (--process.uses == 0) dropped = std::move(process.current);
    // The idle decoders go with the configuration once its last channel ends, here or later.
}

std::unique_ptr<CChannel> ReserveChannel()
{
    std::shared_ptr<CConfiguration> current;
    {
        Configurations& process = Process();
        std::lock_guard guard(process.lock);
        // The copy keeps the configuration alive for Reserve even if Shutdown drops it right after
        // the lock is released.
        current = process.current;
    }
    return current ? current->Reserve() : nullptr;
}

std::size_t LiveDecoders()
{
    return g_live;
}

std::size_t DecodersMade()
{
    return g_made;
}

} // namespace KELvo::SpeechEngine
