#include "Components/ServiceBlocks/Tapi/Record.h"

#include "Components/Common/Module/ModuleClock.h"
#include "Components/ServiceBlocks/Tapi/Players.h"
#include "Components/ServiceBlocks/Tapi/PromptAccess.h"
#include "Components/ServiceBlocks/Tapi/WaveFileWriter.h"
#include "Platform/Com/ClassRegistry.h"
#include "Platform/Com/Guid.h"
#include "Platform/Com/MediaFilter.h"

#include <array>
#include <condition_variable>
#include <filesystem>
#include <optional>

namespace KELvo::CallControl {

namespace {

constexpr char kMediaRepositorySource[] = "Kelvo Auto Attendant Service Blocks";
// Open an item for writing, making it when it is not there.
constexpr std::int32_t kRecordItemFlags = 25;
constexpr std::uint32_t kForever = 0xFFFFFFFFu;

[[noreturn]] void NotSpecified(const char16_t* name)
{
    ThrowComErrorDescription(Platform::E_INVALIDARG, "Service block parameter '" + Bstr(name).Utf8() +
                                                         "' was not specified");
}

// The block's own parameter rule: an empty value keeps the default; a value that cannot be
// converted is reported like a missing one.
void ReadRecordLong(Platform::IDispatch* params, const char16_t* name, std::int32_t& value)
{
    Variant fetched;
    if (Platform::FAILED(FetchParam(params, name, fetched)) || fetched.IsEmpty()) return;
    Variant converted;
    if (Platform::FAILED(Platform::ChangeType(converted, fetched, Platform::VT_I4))) NotSpecified(name);
    value = converted.I4();
}

// A string parameter; false when it is empty (the default is kept).
bool ReadRecordString(Platform::IDispatch* params, const char16_t* name, Bstr& value)
{
    Variant fetched;
    if (Platform::FAILED(FetchParam(params, name, fetched)) || fetched.IsEmpty()) return false;
    if (fetched.Type() == Platform::VT_UNKNOWN) {
        Variant asDispatch;
        if (Platform::FAILED(Platform::ChangeType(asDispatch, fetched, Platform::VT_DISPATCH))) NotSpecified(name);
        fetched = asDispatch;
    }
    Variant converted;
    if (Platform::FAILED(Platform::ChangeType(converted, fetched, Platform::VT_BSTR))) NotSpecified(name);
    value = converted.Str();
    return true;
}

// Deletes the temporary recording when the session context lets it go.
class CTempFileDeleter final : public Platform::ComObject<CTempFileDeleter, Platform::IUnknown> {
public:
    explicit CTempFileDeleter(std::string path) : path_(std::move(path)) {}
    ~CTempFileDeleter() override
    {
        std::error_code ignored;
        std::filesystem::remove(path_, ignored);
    }

private:
    std::string path_;
};

} // namespace

// What the run thread waits on and the callbacks signal, under one lock: the done signal
// (a digit or the stop), the recorder's selection and the call's media, and the buffers.
struct CRecordRun::Signals {
    std::mutex lock;
    std::condition_variable changed;
    bool done = false;

    // The selection: its cookie once SelectResource has answered; results that come in
    // before are kept until it is known.
    std::optional<std::int32_t> cookie;
    struct Early {
        std::int32_t cookie;
        ComPtr<Platform::IUnknown> resource; // null: the selection failed
    };
    std::vector<Early> early;
    bool selectionDone = false, resourceSelected = false;
    ComPtr<Platform::IUnknown> resource;
    bool mediaDisabled = false, mediaEnabled = true, idleOrFailed = false;

    std::array<bool, kRecordBuffers> bufferDone{};
    std::array<std::uint32_t, kRecordBuffers> bytes{};

    void Notify()
    {
        changed.notify_all();
    }
    void TakeSelection(std::int32_t from, ComPtr<Platform::IUnknown> selected)
    {
        if (!cookie) {
            early.push_back({from, std::move(selected)});
            return;
        }
        if (from != *cookie) return;
        selectionDone = true;
        if (selected) {
            resource = std::move(selected);
            resourceSelected = true;
        } else {
            idleOrFailed = true;
        }
    }
    // Sleeps until the condition holds (true) or the time on the module's clock is out.
    template <class Done>
    bool Wait(std::unique_lock<std::mutex>& guard, std::uint32_t milliseconds, Done done)
    {
        if (milliseconds == kForever) {
            changed.wait(guard, done);
            return true;
        }
        // The clock is told of the wait without the lock held: a clock that moves takes its
        // own lock and then ours to wake the waiter.
        Platform::Sync::Clock& clock = ModuleClock();
        guard.unlock();
        clock.attach(lock, changed);
        guard.lock();
        const auto deadline = clock.deadlineAfter(milliseconds);
        bool met = false;
        while (!(met = done()) && clock.now() < deadline) clock.waitUntil(guard, changed, deadline);
        guard.unlock();
        clock.detach(lock, changed);
        guard.lock();
        return met || done();
    }
};

namespace {

// The switchboard call's resource events for one recording.
class CRecorderResourceSink final
    : public Platform::ComObject<CRecorderResourceSink, ISwitchboardCallResourceEventNotification> {
public:
    CRecorderResourceSink(std::shared_ptr<CRecordRun::Signals> signals, ISwitchboardCall* call)
        : signals_(std::move(signals)), call_(call)
    {
    }
    HRESULT OnResourceSelected(ISwitchboardCall*, std::int32_t cookie, Platform::IUnknown* resource) override
    {
        {
            std::lock_guard guard(signals_->lock);
            signals_->TakeSelection(cookie, ComPtr<Platform::IUnknown>(resource));
        }
        signals_->Notify();
        return Platform::S_OK;
    }
    HRESULT OnResourceSelectionFailed(ISwitchboardCall*, std::int32_t cookie) override
    {
        {
            std::lock_guard guard(signals_->lock);
            signals_->TakeSelection(cookie, nullptr);
        }
        signals_->Notify();
        return Platform::S_OK;
    }
    HRESULT OnResourceEvent(ISwitchboardCall*, Platform::IUnknown*, std::int32_t, const Platform::Variant*) override
    {
        return Platform::S_OK;
    }
    HRESULT BeforeMediaDisabled(ISwitchboardCall* call) override
    {
        if (!SameObject(call, call_)) return Platform::S_OK;
        {
            std::lock_guard guard(signals_->lock);
            signals_->mediaDisabled = true;
            signals_->mediaEnabled = false;
        }
        signals_->Notify();
        return Platform::S_OK;
    }
    HRESULT AfterMediaEnabled(ISwitchboardCall* call) override
    {
        if (!SameObject(call, call_)) return Platform::S_OK;
        {
            std::lock_guard guard(signals_->lock);
            signals_->mediaDisabled = false;
            signals_->mediaEnabled = true;
        }
        signals_->Notify();
        return Platform::S_OK;
    }
    HRESULT OnIdle(ISwitchboardCall* call) override
    {
        if (!SameObject(call, call_)) return Platform::S_OK;
        {
            std::lock_guard guard(signals_->lock);
            signals_->idleOrFailed = true;
        }
        signals_->Notify();
        return Platform::S_OK;
    }

private:
    std::shared_ptr<CRecordRun::Signals> signals_;
    ISwitchboardCall* call_; // compared only; the run holds the call
};

// The ring of buffers the filter fills, and its completion sink.
class CRecordBufferSet final
    : public Platform::ComObject<CRecordBufferSet, Platform::ILowLevelRecorderEventNotification> {
public:
    explicit CRecordBufferSet(std::shared_ptr<CRecordRun::Signals> signals) : signals_(std::move(signals)) {}

    HRESULT OnBufferComplete(std::uint32_t cookie, std::uint32_t bytes, HRESULT status) override
    {
        if (cookie < 1 || cookie > kRecordBuffers) return Platform::S_FALSE;
        {
            std::lock_guard guard(signals_->lock);
            signals_->bytes[cookie - 1] = Platform::SUCCEEDED(status) ? std::min(bytes, kRecordBufferBytes) : 0;
            signals_->bufferDone[cookie - 1] = true;
        }
        signals_->Notify();
        return Platform::S_OK;
    }
    HRESULT OnQueueEmpty() override { return Platform::S_OK; }

    std::uint8_t* Audio(std::size_t index) { return audio_[index].data(); }
    // Hands a buffer to the filter; false when the filter refuses it.
    bool Queue(Platform::ILowLevelRecorder* filter, std::size_t index)
    {
        {
            std::lock_guard guard(signals_->lock);
            signals_->bufferDone[index] = false;
            signals_->bytes[index] = 0;
        }
        return filter->Push(kRecordBufferBytes, audio_[index].data(), static_cast<std::uint32_t>(index + 1)) ==
               Platform::S_OK;
    }

private:
    std::shared_ptr<CRecordRun::Signals> signals_;
    std::array<std::array<std::uint8_t, kRecordBufferBytes>, kRecordBuffers> audio_{};
};

// The recorder selected on the switchboard call and its filter, for one recording; all of
// it is given back when the object goes.
class RecorderSession {
public:
    RecorderSession(std::shared_ptr<CRecordRun::Signals> signals, ISwitchboardCall* call)
        : signals_(std::move(signals)), call_(call), sink_(CRecorderResourceSink::Make(signals_, call)),
          buffers_(CRecordBufferSet::Make(signals_))
    {
    }
    ~RecorderSession() { Release(); }
    RecorderSession(const RecorderSession&) = delete;
    RecorderSession& operator=(const RecorderSession&) = delete;

    // Selects the recorder and makes its filter; without a resource there is no filter.
    void Select()
    {
        resourceEvents_.Advise(call_.Get(), ISwitchboardCallResourceEventNotification::iid,
                               static_cast<ISwitchboardCallResourceEventNotification*>(sink_.Get()));
        std::int32_t cookie = -1;
        Check(call_->SelectResource(Bstr(kStreamRecorderClass), kRecorderSelectionTimeout, &cookie));
        {
            std::unique_lock guard(signals_->lock);
            signals_->cookie = cookie;
            for (CRecordRun::Signals::Early& e : signals_->early) signals_->TakeSelection(e.cookie, std::move(e.resource));
            signals_->early.clear();
            // A call that goes idle while its selection is pending may never hear of that
            // selection again: its end ends the wait, with no recorder.
            signals_->Wait(guard, kForever, [&] { return signals_->selectionDone || signals_->idleOrFailed; });
            if (signals_->resourceSelected) resource_ = signals_->resource;
        }
        if (!resource_) return;
        ComPtr<Platform::IStreamFilterInfo> info;
        Check(resource_->QueryInterface(Platform::IStreamFilterInfo::iid, info.PutVoid()));
        Platform::GUID filterClass{};
        Check(info->get_FilterCLSID(&filterClass));
        Check(Platform::CoCreateInstance(filterClass, nullptr,
                                         Platform::CLSCTX_INPROC_SERVER | Platform::CLSCTX_INPROC_HANDLER,
                                         Platform::ILowLevelRecorder::iid, filter_.PutVoid()));
        Check(filter_->Init(resource_.Get()));
    }
    Platform::ILowLevelRecorder* Filter() const { return filter_.Get(); }
    CRecordBufferSet& Buffers() { return *buffers_; }

    // The sink set and the buffers queued in order until six are or the filter refuses one;
    // the count queued.
    std::size_t StartBuffers()
    {
        if (!filter_) return 0;
        Check(filter_->SetSink(static_cast<Platform::ILowLevelRecorderEventNotification*>(buffers_.Get())));
        std::size_t queued = 0;
        while (queued < kRecordBuffers && buffers_->Queue(filter_.Get(), queued)) ++queued;
        return queued;
    }
    void Reinitialize() { Check(filter_->Init(resource_.Get())); }
    void Stop()
    {
        if (filter_) filter_->Stop();
    }

    void Release() noexcept
    {
        if (filter_) {
            filter_->SetSink(nullptr);
            filter_ = nullptr;
        }
        bool selected = false;
        {
            std::lock_guard guard(signals_->lock);
            selected = signals_->resourceSelected;
            signals_->resourceSelected = false;
            signals_->selectionDone = false;
            signals_->resource = nullptr;
        }
        if (resource_ && selected) call_->UnselectResource(resource_.Get());
        resource_ = nullptr;
        resourceEvents_.Unadvise();
    }

private:
    std::shared_ptr<CRecordRun::Signals> signals_;
    ComPtr<ISwitchboardCall> call_;
    ComPtr<CRecorderResourceSink> sink_;
    ComPtr<CRecordBufferSet> buffers_;
    Subscription resourceEvents_;
    ComPtr<Platform::IUnknown> resource_;
    ComPtr<Platform::ILowLevelRecorder> filter_;
};

enum class LoopState { Running, Paused, Stopping };

// Records until a digit or the stop, the time limit or the call's media ends it; true when
// the time limit did. Every buffer the filter gives back goes to the writer, in rotation.
bool RecordUntilStopped(const std::shared_ptr<CRecordRun::Signals>& signals, ISwitchboardCall* call,
                        CWaveFileWriter& writer, std::uint32_t limit)
{
    RecorderSession recorder(signals, call);
    recorder.Select();
    bool timedOut = false;
    std::size_t pending = recorder.StartBuffers();
    std::size_t next = 0;
    std::uint32_t remaining = limit;
    std::uint32_t tick = ModuleTickCount();
    LoopState state = pending == kRecordBuffers ? LoopState::Running : LoopState::Stopping;
    try {
        while (pending > 0) {
            bool bufferDone = false, mediaDisabled = false;
            std::uint32_t bytes = 0;
            {
                std::unique_lock guard(signals->lock);
                if (state == LoopState::Stopping) {
                    signals->Wait(guard, kForever, [&] { return signals->bufferDone[next]; });
                    bufferDone = true;
                } else {
                    bufferDone = signals->Wait(guard, remaining, [&] {
                        return signals->bufferDone[next] || signals->done;
                    }) && signals->bufferDone[next];
                    if (!bufferDone && !signals->done) timedOut = true;
                }
                if (bufferDone) bytes = signals->bytes[next];
                mediaDisabled = signals->mediaDisabled;
            }
            if (!bufferDone) {
                // The done signal, or the time ran out while waiting.
                if (state == LoopState::Running) recorder.Stop();
                state = LoopState::Stopping;
                continue;
            }
            const bool final = state != LoopState::Running && pending == 1;
            try {
                writer.Write(recorder.Buffers().Audio(next), bytes, final);
            } catch (...) {
            }
            if (state == LoopState::Running) {
                if (mediaDisabled) {
                    recorder.Stop();
                    state = LoopState::Paused;
                } else {
                    const std::uint32_t now = ModuleTickCount();
                    const std::uint32_t elapsed = now - tick;
                    tick = now;
                    remaining = elapsed >= remaining ? 0 : remaining - elapsed;
                    if (remaining == 0) {
                        recorder.Stop();
                        timedOut = true;
                        state = LoopState::Stopping;
                    } else if (!recorder.Buffers().Queue(recorder.Filter(), next)) {
                        recorder.Stop();
                        state = LoopState::Stopping;
                    }
                }
            }
            next = (next + 1) % kRecordBuffers;
            if (state != LoopState::Running) --pending;
            if (state == LoopState::Paused && pending == 0) {
                bool enabled = false;
                {
                    std::unique_lock guard(signals->lock);
                    signals->Wait(guard, kForever,
                                  [&] { return signals->idleOrFailed || signals->mediaEnabled || signals->done; });
                    enabled = signals->mediaEnabled && !signals->idleOrFailed && !signals->done;
                }
                if (!enabled) break;
                // The time paused counts against the limit: the tick is not renewed.
                recorder.Reinitialize();
                pending = recorder.StartBuffers();
                next = 0;
                state = pending == kRecordBuffers ? LoopState::Running : LoopState::Stopping;
            }
        }
    } catch (...) {
        // A failure leaves buffers with the filter: it must let go of them first.
        if (pending > 0 && state == LoopState::Running) recorder.Stop();
        throw;
    }
    return timedOut;
}

} // namespace

HRESULT CRecordRun::OnDigit(std::uint8_t digit, Platform::VARIANT_BOOL* handled)
{
    std::lock_guard guard(lock_);
    std::shared_ptr<Signals> signals = signals_;
    bool done = !signals;
    if (signals) {
        std::lock_guard s(signals->lock);
        done = signals->done;
    }
    if (handled) *handled = done ? Platform::VARIANT_FALSE : Platform::VARIANT_TRUE;
    if (done) return Platform::S_OK;
    const char key = static_cast<char>(digit);
    if (saveDigits_.find(key) != std::string::npos) collected_ += key;
    if (!terminatingDigits_.empty() && terminatingDigits_.find(key) == std::string::npos) return Platform::S_OK;
    stoppedByDigit_ = true;
    {
        std::lock_guard s(signals->lock);
        signals->done = true;
    }
    signals->Notify();
    return Platform::S_OK;
}

HRESULT CRecordRun::OnEvent(Platform::VARIANT_BOOL)
{
    std::lock_guard guard(lock_);
    if (!signals_) return Platform::S_OK;
    {
        std::lock_guard s(signals_->lock);
        signals_->done = true;
    }
    signals_->Notify();
    return Platform::S_OK;
}

std::int32_t CRecordRun::Execute(IDispatchEx*, IDispatchEx* session, IDispatchEx* params, IEventObject* stop)
{
    std::int32_t maxTime = 600, mediaFormat = -2, stoppable = 1;
    Bstr saveDigits(u""), userName(u""), password(u""), terminatingDigits(u"");
    ReadRecordLong(params, u"MaxTime", maxTime);
    ReadRecordLong(params, u"MediaFormat", mediaFormat);
    ReadRecordLong(params, u"IsStoppable", stoppable);
    ReadRecordString(params, u"SaveDigits", saveDigits);
    ReadRecordString(params, u"RecordingUserName", userName);
    // There is no logon that changes only the network credentials here: the file is always
    // written under the service's own identity, and the password is dropped at once.
    ReadRecordString(params, u"RecordingUserPassword", password);
    password = Bstr(u"");
    ReadRecordString(params, u"TerminatingDigits", terminatingDigits);

    ComPtr<ITAPIContext> context = GetTAPIContext(session);
    ComPtr<Tel::ITCallInfo> call;
    Check(context->get_Call(call.Put()));
    DetectDigitsModeScope detection(context.Get(), call.Get(), stoppable != 0 ? 2 : 0);

    std::string path;
    if (TheBlock().mediaSource != 0) {
        Variant item;
        if (Platform::FAILED(FetchParam(params, u"MRItem", item)) || item.Type() != Platform::VT_BSTR)
            NotSpecified(u"MRItem");
        Bstr file;
        Check(OpenPromptFileOnce(params, session, item.Str(), file, kRecordItemFlags, kMediaRepositorySource));
        path = file.Utf8();
    } else {
        Bstr fileName;
        if (ReadRecordString(params, u"FileName", fileName) && !fileName.View().empty()) {
            path = fileName.Utf8();
        } else {
            path = TemporaryFolder() + Platform::GuidToString(Platform::NewGuid()) + ".wav";
            ComPtr<CTempFileDeleter> deleter = CTempFileDeleter::Make(path);
            PutByName(session, Bstr::FromUtf8(path), Variant(static_cast<Platform::IUnknown*>(deleter.Get())));
            try {
                PutByName(params, Bstr(u"FileName"), Variant::FromUtf8(path));
            } catch (...) {
            }
        }
    }

    auto signals = std::make_shared<Signals>();
    {
        std::lock_guard guard(lock_);
        signals_ = signals;
        collected_.clear();
        stoppedByDigit_ = false;
        saveDigits_ = saveDigits.Utf8();
        terminatingDigits_ = terminatingDigits.Utf8();
    }
    struct EndOfRun {
        CRecordRun& run;
        ~EndOfRun()
        {
            std::lock_guard guard(run.lock_);
            run.signals_ = nullptr;
        }
    } endOfRun{*this};

    Subscription stopped, digits;
    stopped.Advise(stop, IEventObjectNotification::iid, static_cast<IEventObjectNotification*>(this));
    if (stoppable != 0) digits.Advise(context.Get(), ITAPIDigitSink::iid, static_cast<ITAPIDigitSink*>(this));

    ComPtr<ISwitchboardCall> switchboardCall = SwitchboardCallOf(call.Get(), "switchboardCall");

    CWaveFileWriter writer;
    writer.Open(path, RecordFormatOf(mediaFormat));
    // A negative limit is no limit: the supervision's recorder passes -1 and records until
    // the call ends. 0 stops at once.
    const std::uint32_t limit =
        maxTime < 0 ? kForever
                    : static_cast<std::uint32_t>(std::min<std::int64_t>(maxTime * 1000ll, 0xFFFFFFFEll));
    RecordUntilStopped(signals, switchboardCall.Get(), writer, limit);
    digits.Unadvise();
    stopped.Unadvise();

    std::string keep;
    bool byDigit = false;
    {
        std::lock_guard guard(lock_);
        keep = collected_;
        byDigit = stoppedByDigit_;
    }
    // The handler's buffer takes pushed digits at its front: the last one goes in first, so
    // the next block reads them in the order they were pressed.
    for (auto digit = keep.rbegin(); digit != keep.rend(); ++digit)
        context->PushDigitIntoBuffer(static_cast<std::uint8_t>(*digit));
    return byDigit ? 1 : 0;
}

} // namespace KELvo::CallControl
