/*
 * Speaks text through eSpeak NG and hands out the samples at the engine's own rate, kRate. The
 * library keeps global state, so the calls into it are made on one thread that works through a
 * queue: Start and Voices wait there for their result, while Speak posts a job and returns at
 * once. During a job the library calls OnSynth with each piece of sound, which is resampled and
 * passed to the caller's data function. Those callbacks run on the speech thread, so they must not
 * call Start, Voices or Find, which would wait for the very thread they occupy.
 */
#include "Platform/Media/Speech.h"
#include "Platform/Media/Resampler.h"

#include <espeak-ng/espeak_ng.h>
#include <espeak-ng/speak_lib.h>

#include <algorithm>
#include <cctype>
#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>
#include <thread>

namespace Platform::Media {

namespace {

bool SameText(const std::string& a, const std::string& b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               // The casts matter: tolower is undefined for negative values, which bytes above
               // 0x7F are where char is signed.
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

// The file name of the voice without its family ("ru" of "zle/ru").
std::string BaseName(const SpeechVoice& v)
{
    auto slash = v.identifier.rfind('/');
    return slash == std::string::npos ? v.identifier : v.identifier.substr(slash + 1);
}

// What a text being spoken needs while the library calls back.
struct Speaking {
    SpeechJob* job;
    Resampler* resampler;
    std::vector<std::int16_t>* out;
    const SpeechEngine::DataFn* data;
};

// Called by the library from within espeak_ng_Synthesize; user_data is the Speaking that Speak
// passed in. Returning 1 stops the synthesis, 0 lets it go on.
int OnSynth(short* wav, int count, espeak_EVENT* events)
{
    auto* s = static_cast<Speaking*>(events ? events->user_data : nullptr);
    if (!s)
        return 0;
    if (s->job->Cancelled())
        return 1;
    if (wav && count > 0) {
        // Process appends, so the reused buffer is emptied first. The filter may hold back a short
        // piece entirely, and then there is nothing to deliver.
        s->out->clear();
        s->resampler->Process(std::span<const std::int16_t>(wav, std::size_t(count)), *s->out);
        if (!s->out->empty())
            (*s->data)(*s->out);
    }
    // Asked again because the job may have been cancelled while the data function ran.
    return s->job->Cancelled() ? 1 : 0;
}

// The speech thread: runs its tasks in order, for the life of the process.
class SpeechThread {
public:
    static SpeechThread& Get()
    {
        static SpeechThread thread;
        return thread;
    }

    void Post(std::function<void()> task)
    {
        {
            std::lock_guard g(lock_);
            tasks_.push_back(std::move(task));
        }
        wake_.notify_one();
    }

    // Runs f on the speech thread and blocks until it is done; an exception from f comes out of
    // get() in the caller. A packaged_task cannot be copied, as std::function requires, so the
    // queue gets a lambda that refers to it.
    template <class F>
    auto Call(F f) -> decltype(f())
    {
        std::packaged_task<decltype(f())()> task(std::move(f));
        auto result = task.get_future();
        Post([&task] { task(); });
        return result.get();
    }

    ~SpeechThread()
    {
        {
            // Run returns only once the queue is empty, so tasks already posted are still carried
            // out before the join ends.
            std::lock_guard g(lock_);
            stop_ = true;
        }
        wake_.notify_one();
        thread_.join();
        if (started_ && startError_.empty())
            espeak_ng_Terminate();
    }

    // On the speech thread only.
    const std::string& EnsureStarted()
    {
        // The first outcome is kept, failure included: a later call returns the same message
        // without trying again. An empty string means the engine runs.
        if (started_)
            return startError_;
        started_ = true;
        espeak_ng_InitializePath(nullptr);
        espeak_ng_ERROR_CONTEXT context = nullptr;
        espeak_ng_STATUS status = espeak_ng_Initialize(&context);
        if (status == ENS_OK)
            status = espeak_ng_InitializeOutput(ENOUTPUT_MODE_SYNCHRONOUS, 0, nullptr);
        if (status != ENS_OK) {
            char text[256] = {};
            espeak_ng_GetStatusCodeMessage(status, text, sizeof text);
            startError_ = std::string("speech engine: ") + text;
        } else {
            espeak_SetSynthCallback(OnSynth);
            rate_ = espeak_ng_GetSampleRate();
        }
        espeak_ng_ClearErrorContext(&context);
        return startError_;
    }
    int Rate() const { return rate_; }

private:
    SpeechThread() : thread_([this] { Run(); }) {}

    void Run()
    {
        for (;;) {
            std::function<void()> task;
            {
                std::unique_lock g(lock_);
                wake_.wait(g, [this] { return stop_ || !tasks_.empty(); });
                if (tasks_.empty())
                    return;
                task = std::move(tasks_.front());
                tasks_.pop_front();
            }
            // Run without the lock, so that other threads can post while a long text is being
            // spoken.
            task();
        }
    }

    std::mutex lock_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> tasks_;
    bool stop_ = false;
    bool started_ = false;
    std::string startError_;
    int rate_ = 0;
    // Declared last because members are initialized in this order: the thread starts in the
    // constructor and uses the lock, the queue and the flags at once.
    std::thread thread_;
};

// Copies the library's null-terminated list, turning null names and identifiers into empty
// strings. A languages field of the bytes 5, 'r', 'u', 0 gives "ru".
std::vector<SpeechVoice> ListVoices()
{
    std::vector<SpeechVoice> voices;
    const espeak_VOICE** list = espeak_ListVoices(nullptr);
    for (; list && *list; ++list) {
        const espeak_VOICE* v = *list;
        SpeechVoice voice;
        voice.name = v->name ? v->name : "";
        voice.identifier = v->identifier ? v->identifier : "";
        // The languages are (priority byte, name) pairs; the first name follows the first byte.
        if (v->languages && v->languages[0])
            voice.language = v->languages + 1;
        voices.push_back(std::move(voice));
    }
    return voices;
}

} // namespace

std::string SpeechEngine::Start()
{
    return SpeechThread::Get().Call([] { return SpeechThread::Get().EnsureStarted(); });
}

std::vector<SpeechVoice> SpeechEngine::Voices()
{
    return SpeechThread::Get().Call([] {
        if (!SpeechThread::Get().EnsureStarted().empty())
            return std::vector<SpeechVoice>();
        return ListVoices();
    });
}

// Falls back step by step, so the voice returned may not be the one asked for; it is empty only
// when there are no voices at all.
SpeechVoice SpeechEngine::Find(const std::string& name)
{
    std::vector<SpeechVoice> voices = Voices();
    auto match = [&](auto pred) { return std::find_if(voices.begin(), voices.end(), pred); };
    auto it = voices.end();
    if (!name.empty()) {
        // Two passes over the whole list, so a full name or identifier on a later voice wins over
        // a language on an earlier one. "RU" fails here against "zle/ru" but matches its base name
        // in the second pass.
        it = match([&](const SpeechVoice& v) { return SameText(v.name, name) || SameText(v.identifier, name); });
        if (it == voices.end())
            it = match([&](const SpeechVoice& v) { return SameText(v.language, name) || SameText(BaseName(v), name); });
    }
    // The library's own default voice is English ("gmw/en").
    if (it == voices.end())
        it = match([](const SpeechVoice& v) { return BaseName(v) == "en"; });
    if (it == voices.end() && !voices.empty())
        it = voices.begin();
    return it == voices.end() ? SpeechVoice{} : *it;
}

std::shared_ptr<SpeechJob> SpeechEngine::Speak(const SpeechVoice& voice, std::string text, DataFn data, EndFn end)
{
    auto job = std::make_shared<SpeechJob>();
    // The task holds its own reference to the job, so the caller may drop the returned pointer
    // while the text is still waiting or being spoken.
    SpeechThread::Get().Post([job, voice, text = std::move(text), data = std::move(data), end = std::move(end)] {
        SpeechThread& thread = SpeechThread::Get();
        bool completed = false;
        if (thread.EnsureStarted().empty() && !job->Cancelled() &&
            espeak_ng_SetVoiceByName(voice.identifier.empty() ? "en" : voice.identifier.c_str()) == ENS_OK) {
            // Made anew for each text, so no filter remainder passes from one to the next. Rate()
            // is set by EnsureStarted, which has to come first.
            Resampler resampler(thread.Rate(), kRate);
            std::vector<std::int16_t> out;
            Speaking speaking{job.get(), &resampler, &out, &data};
            // In synchronous mode this returns only after the last callback, which is why
            // `speaking` and the buffers can live on the stack. The length includes the
            // terminating zero.
            espeak_ng_STATUS status = espeak_ng_Synthesize(text.c_str(), text.size() + 1, 0, POS_CHARACTER, 0,
                                                           espeakCHARS_UTF8, nullptr, &speaking);
            // The filter's remainder is delivered only for a text spoken to its end; a cancelled
            // one stops without it and reports false.
            if (status == ENS_OK && !job->Cancelled()) {
                out.clear();
                resampler.Flush(out);
                if (!out.empty())
                    data(out);
                completed = true;
            }
        }
        // Also reached with false when the engine did not start, the voice was refused or the job
        // was cancelled before its turn.
        end(completed);
    });
    return job;
}

} // namespace Platform::Media
