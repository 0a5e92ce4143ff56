/*
 * Decides what answered an outbound call: a fax, a person, an answering machine or nothing
 * recognised. Detect clears the signals, connects the call's sinks, and either waits for a tone or
 * runs AnalyseSpeech on the audio of a render terminal. CDetectionSignals links the two sides: its
 * events wake the waits and its running flag ends the analysis loop. FoldOutcome then ranks the
 * signals above the speech verdict, and Cleanup undoes the set-up on return or throw.
 */
#include "Components/Acd/Outbound/OutDialer/AnswerDetection.h"

#include "Components/Acd/Outbound/OutDialer/StreamingTerminal.h"
#include "Components/Common/Module/ComErrors.h"
#include "Components/ServiceBlocks/ServiceBlock.h"
#include "Platform/Com/Dispatch.h"

#include <algorithm>
#include <chrono>
#include <system_error>
#include <vector>

namespace KELvo::Outbound {

namespace {

using Platform::ComPtr;
using Platform::Variant;
namespace Sync = Platform::Sync;

Variant RequiredParameter(Platform::IDispatchEx* params, const char16_t* name, Platform::VARTYPE type)
{
    // An absent parameter and one that cannot be converted both throw; a value of another type is
    // accepted when ChangeType can convert it.
    Variant value = ServiceBlocks::GetByName(params, Platform::Bstr(name));
    if (value.IsEmpty()) ThrowComError(Platform::DISP_E_PARAMNOTFOUND);
    Variant converted;
    CheckComResult(Platform::ChangeType(converted, value, type));
    return converted;
}

// These events must stay set after a wait has seen them, because Detect reads them again for the
// outcome.
void CreateEvent(Sync::Event& event) { CheckComResult(Sync::Event::Create(true, false, {}, event)); }

constexpr std::size_t kNameMax = 255;

// An identifier that names one file in the records folder and nothing else.
bool IsPlainFileName(const std::string& name)
{
    // The 4 is for ".wav", so 251 characters is the longest name accepted. The explicit length of
    // 3 keeps the NUL character among those searched for.
    return !name.empty() && name != "." && name != ".." && name.size() + 4 <= kNameMax &&
           name.find_first_of(std::string_view("/\\\0", 3)) == std::string::npos;
}

} // namespace

DetectionSettings ReadDetectionSettings(Platform::IDispatchEx* params)
{
    DetectionSettings s;
    // Each parameter must be present, even those of a detection that is switched off.
    s.detectFax = RequiredParameter(params, u"DetectFax", Platform::VT_BOOL).Bool() != 0;
    s.detectAnsweringMachine = RequiredParameter(params, u"DetectAnsweringMachine", Platform::VT_BOOL).Bool() != 0;
    s.faxTimeout = RequiredParameter(params, u"FaxDetectionTimeout", Platform::VT_I4).I4();
    s.answeringMachineTimeout = RequiredParameter(params, u"AnsweringMachineDetectionTimeout", Platform::VT_I4).I4();
    s.thresholds.maxSpeech = RequiredParameter(params, u"MaxSpeechDuration", Platform::VT_I4).I4();
    s.thresholds.minSpeech = RequiredParameter(params, u"MinSpeechDuration", Platform::VT_I4).I4();
    s.thresholds.maxPause = RequiredParameter(params, u"MaxSpeechPause", Platform::VT_I4).I4();
    return s;
}

std::optional<std::filesystem::path> AnsweringMachineRecordsPath(const Platform::Registry::Key& outbound)
{
    std::string text;
    if (outbound.QueryString("AnsweringMachineDetectionRecordsPath", text) != Platform::ERROR_SUCCESS)
        return std::nullopt;
    if (text.empty() || text.size() > 1023) return std::nullopt;
    return std::filesystem::path(text);
}

CDetectionSignals::CDetectionSignals()
{
    CreateEvent(stop);
    CreateEvent(faxTone);
    CreateEvent(cancelled);
    CreateEvent(mediaActive);
}

void CDetectionSignals::Begin()
{
    // A signal left from an earlier detection would end the new one at once, so all are cleared
    // before running is set. Detect connects the sinks after this, or their first signals would be
    // wiped.
    stop.Reset();
    faxTone.Reset();
    cancelled.Reset();
    mediaActive.Reset();
    running_.store(true);
}

void CDetectionSignals::OnStop()
{
    stop.Set();
    running_.store(false);
}

bool CDetectionSignals::OnDigit(char digit)
{
    if (digit != 'X' && digit != 'S') return false;
    faxTone.Set();
    running_.store(false);
    return true;
}

// Leaves the running flag alone: this signal lets the analysis begin, while the other three end
// the detection.
void CDetectionSignals::OnMediaActive() { mediaActive.Set(); }

void CDetectionSignals::OnMultidialCancelled()
{
    cancelled.Set();
    running_.store(false);
}

bool CDetectionSignals::IsSet(const Sync::Event& event) { return Sync::Wait(event, 0) == Sync::WAIT_OBJECT_0; }

int FoldOutcome(int outcome, bool detectFax, bool stopped, bool faxTone, bool cancelled)
{
    // The order is the ranking. A human verdict with a fax tone gives fax if fax detection is on
    // and stays human if not; a stop overrides both.
    if (stopped) return kOutcomeStopped;
    if (detectFax && faxTone) return kOutcomeFax;
    if (cancelled) return kOutcomeCancelled;
    return outcome;
}

CDetectionRecording::CDetectionRecording(const std::filesystem::path& folder, const std::string& identifier)
    : folder_(folder), file_(folder / (identifier + ".wav")), identifier_(identifier)
{
    std::error_code error;
    std::filesystem::create_directories(folder_, error);
    if (error) ThrowComError(Platform::HRESULT_FROM_WIN32(Platform::ERROR_BAD_PATHNAME));
    wave_.OpenDefault(file_);
}

CDetectionRecording::~CDetectionRecording() { wave_.Close(); }

void CDetectionRecording::Append(const std::uint8_t* data, std::size_t size) { wave_.Write(data, size); }

std::filesystem::path CDetectionRecording::Finish(int verdict, const std::string& pattern)
{
    wave_.Close();
    const std::filesystem::path folder = folder_ / std::string(SpeechVerdictName(verdict));
    // A long pattern is cut so that the name stays within what the file system takes.
    const std::string tail = "_" + identifier_ + ".wav";
    // With a 36-character identifier the tail takes 41, which leaves 214 for the pattern. The
    // comparison keeps the unsigned subtraction from wrapping when the tail is longer than the
    // limit.
    const std::string name = pattern.substr(0, kNameMax > tail.size() ? kNameMax - tail.size() : 0) + tail;
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    // The verdict stands whatever happens to the file, so a failed move raises nothing and the
    // recording stays under its first name.
    if (error) return file_;
    std::filesystem::rename(file_, folder / name, error);
    return error ? file_ : folder / name;
}

int AnalyseSpeech(Platform::IMediaStream* stream, CDetectionSignals& signals, std::int32_t limitMs,
                  SpeechThresholds thresholds, CDetectionRecording* recording, Sync::Clock& clock)
{
    std::vector<ComPtr<Platform::IStreamSample>> samples;
    AllocateSamples(stream, samples);
    const std::size_t count = samples.size();
    std::vector<std::unique_ptr<Sync::Event>> done(count);
    std::vector<ComPtr<Platform::IMemoryData>> memory(count);
    for (std::size_t i = 0; i < count; ++i) {
        done[i] = std::make_unique<Sync::Event>();
        CheckComResult(Sync::Event::Create(false, false, {}, *done[i]));
        CheckComResult(samples[i]->QueryInterface(Platform::IMemoryData::iid, memory[i].PutVoid()));
    }

    // Whatever way the loop ends, no sample stays with the stream.
    struct Collect {
        std::vector<ComPtr<Platform::IStreamSample>>& samples;
        ~Collect()
        {
            // `collect` is declared after the samples, their events and their memory, so it is
            // destroyed first: pending updates are aborted and waited for while the events they
            // signal still exist.
            for (auto& s : samples)
                if (s) s->CompletionStatus(Platform::COMPSTAT_WAIT | Platform::COMPSTAT_ABORT, Sync::INFINITE);
        }
    } collect{samples};

    // One deadline covers the whole analysis, not each buffer. A negative limit becomes 0 and ends
    // the loop before its first wait.
    const Sync::Clock::TimePoint deadline = clock.now() + std::chrono::milliseconds(std::max(limitMs, 0));
    CSpeechAnalysis analysis(thresholds);
    int verdict = kVerdictUnknown;
    bool submitted = true;
    // All buffers are queued up front, so the stream has others to fill while one is analysed. A
    // refused update skips the loop but not the closing steps after it, and the verdict stays
    // unknown.
    for (std::size_t i = 0; i < count; ++i) {
        const Platform::HRESULT hr = samples[i]->Update(Platform::SSUPDATE_ASYNC, done[i].get(), nullptr, 0);
        if (hr != Platform::S_OK && hr != Platform::MS_S_PENDING) submitted = false;
    }
    // A terminal without buffers brings no audio to analyse.
    if (count == 0) submitted = false;
    // The buffers are taken in the order they were submitted, 0, 1, 2, 0 with three of them, so
    // the analysis hears the audio in sequence.
    for (std::size_t i = 0; submitted && signals.Running() && verdict == kVerdictUnknown; i = (i + 1) % count) {
        const auto now = clock.now();
        if (now >= deadline) break;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count();
        // The sample's completion, or whatever ends the detection, or the time limit.
        const Platform::DWORD woken = Sync::WaitForMultiple(
            {done[i].get(), &signals.stop, &signals.faxTone, &signals.cancelled}, false,
            static_cast<Platform::DWORD>(std::min<std::int64_t>(left, 0x7FFFFFFF)), clock);
        // Index 0 is the completed buffer; a signal or the time limit ends the loop with the
        // verdict still unknown.
        if (woken != Sync::WAIT_OBJECT_0) break;
        if (samples[i]->CompletionStatus(Platform::COMPSTAT_WAIT, 0) != Platform::S_OK) break;
        std::uint32_t length = 0, valid = 0;
        std::uint8_t* data = nullptr;
        CheckComResult(memory[i]->GetInfo(&length, &data, &valid));
        // Recording comes before the analysis, so the file also holds the audio that decided the
        // verdict.
        if (recording && valid) recording->Append(data, valid);
        verdict = analysis.Analyse(std::span<const std::uint8_t>(data, valid));
        if (verdict != kVerdictUnknown) break;
        // The buffer goes back only after its audio has been used, because `data` points into it
        // and the stream will overwrite it.
        const Platform::HRESULT hr = samples[i]->Update(Platform::SSUPDATE_ASYNC, done[i].get(), nullptr, 0);
        if (hr != Platform::S_OK && hr != Platform::MS_S_PENDING) break;
    }
    signals.EndRunning();
    if (recording) recording->Finish(verdict, SpeechPatternText(analysis.Flags()));
    return verdict;
}

int Detect(IDetectionCall& call, CDetectionSignals& signals, const DetectionSettings& settings,
           const std::string& identifier, const std::optional<std::filesystem::path>& recordsPath, Sync::Clock& clock)
{
    signals.Begin();
    if (!settings.detectFax && !settings.detectAnsweringMachine) return kOutcomeNothing;

    struct Cleanup {
        explicit Cleanup(IDetectionCall& c) : call(c) {}
        IDetectionCall& call;
        bool stop = false, digit = false, media = false, terminal = false;
        std::optional<std::int32_t> restoreMode;
        ~Cleanup()
        {
            // Each flag is set only after its step succeeded, so a throw midway undoes just what
            // was done. A ComError from the last step is caught because an exception leaving a
            // destructor ends the program.
            if (terminal) call.ReleaseTerminal();
            if (media) call.Disconnect(IDetectionCall::kMediaSink);
            if (digit) call.Disconnect(IDetectionCall::kDigitSink);
            if (stop) call.Disconnect(IDetectionCall::kStopSink);
            if (restoreMode) {
                try {
                    call.SetDigitMode(*restoreMode);
                } catch (const ComError&) {
                }
            }
        }
    } cleanup(call);

    call.Connect(IDetectionCall::kStopSink);
    cleanup.stop = true;
    if (settings.detectFax) {
        const std::int32_t previous = call.DigitMode();
        if (previous != 2) {
            call.SetDigitMode(2);
            // A previous mode of 0 is not put back.
            if (previous != 0) cleanup.restoreMode = previous;
        }
        call.Connect(IDetectionCall::kDigitSink);
        cleanup.digit = true;
    }

    int outcome = kOutcomeNothing;
    if (settings.detectAnsweringMachine) {
        call.Connect(IDetectionCall::kMediaSink);
        cleanup.media = true;
        // `stream` is local to this block, so this reference is gone before Cleanup releases the
        // terminal.
        ComPtr<Platform::IMediaStream> stream = call.SelectRenderTerminal(kDetectorBufferBytes, kDetectorBufferCount);
        cleanup.terminal = true;
        // The timeouts do not run yet: they start with the analysis, once the media is active.
        // Until then only one of the signals ends the wait.
        const Platform::DWORD woken = Sync::WaitForMultiple(
            {&signals.stop, &signals.faxTone, &signals.cancelled, &signals.mediaActive}, false, Sync::INFINITE, clock);
        if (woken == Sync::WAIT_OBJECT_0 + 3) {
            std::unique_ptr<CDetectionRecording> recording;
            // Without a records path or a usable name the analysis goes ahead unrecorded.
            if (recordsPath && IsPlainFileName(identifier))
                recording = std::make_unique<CDetectionRecording>(*recordsPath, identifier);
            // The longer timeout bounds the analysis: 20000 and 5000 give 20000. An unknown
            // verdict leaves the outcome at kOutcomeNothing.
            const int verdict = AnalyseSpeech(stream.Get(), signals,
                                              std::max(settings.faxTimeout, settings.answeringMachineTimeout),
                                              settings.thresholds, recording.get(), clock);
            if (verdict == kVerdictHuman)
                outcome = kOutcomeHuman;
            else if (verdict == kVerdictGreetingInProgress || verdict == kVerdictGreetingStopped)
                outcome = kOutcomeAnsweringMachine;
        }
    } else {
        // The wait's result is not needed, since FoldOutcome reads the events themselves. Without
        // the max, a timeout of -1 would become 4294967295 as a DWORD.
        Sync::WaitForMultiple({&signals.stop, &signals.faxTone, &signals.cancelled}, false,
                              static_cast<Platform::DWORD>(std::max(settings.faxTimeout, 0)), clock);
    }
    // The signals are read after the analysis and before Cleanup runs, so one that arrived while
    // speech was being judged still overrides the verdict.
    return FoldOutcome(outcome, settings.detectFax, CDetectionSignals::IsSet(signals.stop),
                       CDetectionSignals::IsSet(signals.faxTone), CDetectionSignals::IsSet(signals.cancelled));
}

} // namespace KELvo::Outbound
