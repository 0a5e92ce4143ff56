#include "Components/Switchboard/CallEventHub/Recorder.h"
#include "Components/Common/Module/ComErrors.h"
#include "Components/Common/Module/ModuleClock.h"
#include "Components/Common/Module/ModuleTimers.h"
#include "Components/Switchboard/CallEventHub/Player.h"
#include "Components/Switchboard/CallEventHub/WaveOutput.h"
#include "Components/Switchboard/CallEventHub/WorkItems.h"
#include "Platform/Com/MediaStream.h"
#include "Platform/Com/TaskMemory.h"
#include "Platform/Registry/RegApi.h"
#include "Platform/Sync/KernelObjects.h"
#include "Platform/Telephony/MediaTerminal.h"

#include <condition_variable>
#include <cstring>
#include <memory>

namespace KELvo {

using Platform::ComPtr;
using Platform::HRESULT;
using Platform::WAVEFORMATEX;
namespace T = Platform::Telephony;
namespace R = Platform::Registry;

namespace {

constexpr std::uint32_t kStopSettleMs = 300;

template <class Itf>
ComPtr<Itf> Query(Platform::IUnknown* object)
{
    ComPtr<Itf> out;
    if (!object)
        ThrowComError(Platform::E_POINTER);
    CheckComResult(object->QueryInterface(Itf::iid, out.PutVoid()));
    return out;
}

// The recording format a code selects; below -1 the settings' "Format" (A-law without it).
std::int32_t FixFormat(std::int32_t code)
{
    if (code >= -1)
        return code;
    R::HKEY key = nullptr;
    if (R::RegOpenKeyExW(R::HKEY_LOCAL_MACHINE, kRecordingSettingsKey, 0, R::KEY_QUERY_VALUE, &key) != 0)
        return 0;
    Platform::DWORD type = 0, value = 0, size = sizeof value;
    Platform::LONG result =
        R::RegQueryValueExW(key, u"Format", nullptr, &type, reinterpret_cast<R::BYTE*>(&value), &size);
    R::RegCloseKey(key);
    return result == 0 && type == R::REG_DWORD && size == sizeof value ? std::int32_t(value) : 0;
}

// The destination format of a code (18 bytes, with the GSM entry's two extra bytes after).
std::vector<std::uint8_t> DestinationFormat(std::int32_t code)
{
    WAVEFORMATEX f{};
    std::vector<std::uint8_t> extra;
    if (code == 1)
        f = {kWaveFormatMulaw, 1, 8000, 8000, 1, 8, 0};
    else if (code == 2) {
        f = {kWaveFormatGsm610, 1, 8000, 1625, 65, 0, 2};
        extra = {0x40, 0x01};
    } else
        f = {kWaveFormatAlaw, 1, 8000, 8000, 1, 8, 0};
    std::vector<std::uint8_t> bytes(sizeof f);
    std::memcpy(bytes.data(), &f, sizeof f);
    bytes.insert(bytes.end(), extra.begin(), extra.end());
    return bytes;
}

class CFireClause final : public CClause {
public:
    explicit CFireClause(IEventObject* event) : event_(event) {}
    void Run() override { event_->Fire(); }

private:
    ComPtr<IEventObject> event_;
};

} // namespace

CRecorder::~CRecorder()
{
    {
        std::lock_guard g(m_lock);
        KillTimer();
        KillSettleTimer();
    }
    // A capture thread still finishing uses the recorder: it goes first.
    {
        std::unique_lock g(m_threadsLock);
        m_threadsDone.wait(g, [&] { return m_threads == 0; });
    }
    // A recording whose end the recorder never heard of (the session let the call go while
    // its stream was stopping, or still running) is finished here: its terminal is unselected,
    // else the stream and the terminal keep each other for ever.
    std::lock_guard g(m_lock);
    m_held = false;
    m_resumeWhenStopped = false;
    Finish();
}

int CRecorder::State() { return m_state; }

bool CRecorder::IsBusy() { return m_state != IDLE; }

void CRecorder::SetAudioDestination(_IMmOutputFile* destination)
{
    std::lock_guard g(m_lock);
    m_destination = destination;
}

void CRecorder::Reset()
{
    m_destinationReady = false;
    if (m_state != CALL_SET)
        ThrowComError(Platform::E_FAIL);
    m_call.Reset();
    m_terminal.Reset();
    m_spStream.Reset();
    m_strFiles.clear();
    m_held = false;
    m_resumeWhenStopped = false;
    m_timer = 0;
    m_state = IDLE;
}

HRESULT CRecorder::SetCall(Platform::IUnknown* call)
{
    try {
        std::lock_guard g(m_lock);
        if (m_state == CALL_SET)
            Reset();
        if (m_state != IDLE)
            return Platform::E_FAIL;
        m_call = call;
        m_state = CALL_SET;
        return Platform::S_OK;
    } catch (const ComError& e) {
        return e.Error();
    }
}

HRESULT CRecorder::Start(const std::u16string& file, std::int32_t timeLimit, std::int32_t format, IEventObject* finish)
{
    std::int32_t code = FixFormat(format);
    std::lock_guard g(m_lock);
    m_timeLimit = timeLimit;
    if (m_state != CALL_SET)
        return Platform::E_FAIL;
    m_format = code;
    m_finish = finish;
    m_strFiles.clear();
    m_strFiles.push_back(file);
    try {
        SetUpStream();
    } catch (const ComError& e) {
        return SetErrorInfoFromComError(e);
    }
    ArmTimer();
    m_state = STARTED;
    return Platform::S_OK;
}

HRESULT CRecorder::Cancel()
{
    std::lock_guard g(m_lock);
    m_held = false;
    m_resumeWhenStopped = false;
    if (m_state == STARTED) {
        Finish();
        return Platform::S_OK;
    }
    if (m_state == WORKING) {
        m_state = STOPPING;
        WakeCapture();
        if (m_spStream)
            m_spStream->StopStream();
        return Platform::S_OK;
    }
    return Platform::E_FAIL;
}

HRESULT CRecorder::Pause()
{
    try {
        std::lock_guard g(m_lock);
        KELVO_ASSERT(m_spStream && m_state == WORKING);
        CheckComResult(m_spStream->PauseStream());
        return Platform::S_OK;
    } catch (const ComError& e) {
        return SetErrorInfoFromComError(e);
    }
}

HRESULT CRecorder::Unpause()
{
    try {
        std::lock_guard g(m_lock);
        KELVO_ASSERT(m_spStream && m_state == WORKING);
        CheckComResult(m_spStream->StartStream());
        return Platform::S_OK;
    } catch (const ComError& e) {
        return SetErrorInfoFromComError(e);
    }
}

void CRecorder::ArmTimer()
{
    if (m_timeLimit <= 0)
        return;
    struct CLimitTask final : CTask {
        CRecorder* recorder;
        ComPtr<Platform::IUnknown> keeper;
        void Run() override { recorder->OnTimer(); }
    };
    auto task = std::make_unique<CLimitTask>();
    task->recorder = this;
    task->keeper = m_owner;
    KillTimer();
    m_timer = SetModuleTimer(std::uint32_t(m_timeLimit) * 1000u, std::move(task), false);
}

void CRecorder::KillTimer()
{
    if (m_timer) {
        KillModuleTimer(m_timer);
        m_timer = 0;
    }
}

// The settle's work counts as a thread of the recorder: the destructor waits for it once it
// is due, and a killed timer deletes it unrun, which ends it too.
void CRecorder::ArmSettleTimer()
{
    struct CSettleTask final : CTask {
        CRecorder* recorder;
        std::uint32_t segment;
        ComPtr<Platform::IUnknown> keeper;
        void Run() override { recorder->SettleEnded(segment); }
        ~CSettleTask() override { recorder->ThreadEnds(); }
    };
    auto task = std::make_unique<CSettleTask>();
    task->recorder = this;
    task->segment = m_segment;
    task->keeper = m_owner;
    ThreadBegins();
    m_settleTimer = SetModuleTimer(kStopSettleMs, std::move(task), false);
}

void CRecorder::KillSettleTimer()
{
    m_settling = false;
    if (m_settleTimer) {
        KillModuleTimer(m_settleTimer);
        m_settleTimer = 0;
    }
}

void CRecorder::OnTimer()
{
    {
        std::lock_guard g(m_lock);
        m_timer = 0;
    }
    Cancel();
}

void CRecorder::SetUpStream()
{
    auto control = Query<T::ITStreamControl>(m_call.Get());
    ComPtr<T::IEnumStream> streams;
    CheckComResult(control->EnumerateStreams(streams.Put()));
    for (;;) {
        T::ITStream* raw = nullptr;
        if (streams->Next(1, &raw, nullptr) != Platform::S_OK)
            return;
        auto stream = ComPtr<T::ITStream>::Attach(raw);
        T::TERMINAL_DIRECTION direction{};
        CheckComResult(stream->get_Direction(&direction));
        if (direction != T::TD_RENDER)
            continue;
        auto info = Query<T::ITCallInfo>(m_call.Get());
        ComPtr<T::ITAddress> address;
        CheckComResult(info->get_Address(address.Put()));
        auto support = Query<T::ITTerminalSupport>(address.Get());
        ComPtr<T::ITTerminal> terminal;
        CheckComResult(support->CreateTerminal(Platform::Bstr(kMediaStreamTerminalClass), T::TAPIMEDIATYPE_AUDIO,
                                               T::TD_RENDER, terminal.Put()));
        WAVEFORMATEX format{1, 1, 8000, 16000, 2, 16, 0};
        Platform::AM_MEDIA_TYPE type{};
        type.majortype = Platform::MEDIATYPE_Audio;
        type.subtype = Platform::MEDIASUBTYPE_PCM;
        type.bFixedSizeSamples = 1;
        type.lSampleSize = 2;
        type.formattype = Platform::FORMAT_WaveFormatEx;
        type.cbFormat = sizeof format;
        type.pbFormat = reinterpret_cast<std::uint8_t*>(&format);
        CheckComResult(Query<T::ITAMMediaFormat>(terminal.Get())->put_MediaFormat(&type));
        if (m_bufferSize > 0 && m_bufferCount > 0) {
            auto allocator = Query<T::ITAllocatorProperties>(terminal.Get());
            T::ALLOCATOR_PROPERTIES properties{std::int32_t(m_bufferCount), std::int32_t(m_bufferSize), 1, 0};
            CheckComResult(allocator->SetAllocatorProperties(&properties));
            CheckComResult(allocator->SetAllocateBuffers(true));
        }
        m_terminal = terminal;
        CheckComResult(stream->SelectTerminal(terminal.Get()));
        m_spStream = stream;
        return;
    }
}

void CRecorder::Finish()
{
    if (m_state == IDLE)
        return;
    try {
        auto control = Query<T::ITStreamControl>(m_call.Get());
        ComPtr<T::IEnumStream> streams;
        CheckComResult(control->EnumerateStreams(streams.Put()));
        T::ITStream* raw = nullptr;
        while (streams->Next(1, &raw, nullptr) == Platform::S_OK) {
            auto stream = ComPtr<T::ITStream>::Attach(raw);
            if (m_terminal && Platform::IsSameObject(stream.Get(), m_spStream.Get()))
                stream->UnselectTerminal(m_terminal.Get());
        }
    } catch (const ComError&) {
    }
    m_terminal.Reset();
    m_spStream.Reset();
    ++m_segment;
    m_state = CALL_SET;
    WakeCapture();
    KillTimer();
    KillSettleTimer();
    if (m_held)
        return;
    if (m_destination)
        m_destination->Close();
    m_destinationReady = false;
    m_destination.Reset();
    if (m_finish) {
        try {
            QueueClause(new CFireClause(m_finish.Get()));
        } catch (const ComError&) {
        }
        m_finish.Reset();
    }
    try {
        Reset();
    } catch (const ComError&) {
    }
}

HRESULT CRecorder::Resume()
{
    if (m_state != CALL_SET)
        return Platform::E_FAIL;
    try {
        SetUpStream();
    } catch (const ComError& e) {
        return e.Error();
    }
    ArmTimer();
    m_state = STARTED;
    return Platform::S_OK;
}

bool CRecorder::BeginCapturing()
{
    auto media = Query<Platform::IMediaStream>(m_terminal.Get());
    KELVO_ASSERT(m_strFiles.size() > 0);
    if (!m_destinationReady) {
        if (!m_destination)
            m_destination = CreateMmOutputFile();
        Platform::AM_MEDIA_TYPE* type = nullptr;
        CheckComResult(Query<T::ITAMMediaFormat>(m_terminal.Get())->get_MediaFormat(&type));
        struct FreeType {
            Platform::AM_MEDIA_TYPE* t;
            ~FreeType()
            {
                if (t) {
                    Platform::FreeMediaType(*t);
                    Platform::CoTaskMemFree(t);
                }
            }
        } freeType{type};
        std::vector<std::uint8_t> dest = m_format == -1 ? std::vector<std::uint8_t>(type->pbFormat, type->pbFormat + type->cbFormat)
                                                        : DestinationFormat(m_format);
        T::ALLOCATOR_PROPERTIES properties{};
        CheckComResult(Query<T::ITAllocatorProperties>(m_terminal.Get())->GetAllocatorProperties(&properties));
        CheckComResult(m_destination->Initialize(type->pbFormat, type->cbFormat, std::uint32_t(properties.cbBuffer),
                                                 Platform::Bstr(m_strFiles.front()), dest.data(),
                                                 m_format == -1 ? type->cbFormat : std::uint32_t(dest.size())));
        m_destinationReady = true;
    }
    // The capture's own wake: whatever ends the segment sets it, so that the thread leaves
    // its wait for a sample at once, however long the provider keeps the samples.
    Platform::Sync::Event wake;
    CheckComResult(Platform::Sync::Event::Create(true, false, {}, wake));
    struct CCaptureClause final : CClause {
        CRecorder* recorder;
        Platform::Sync::Event wake;
        std::uint32_t segment;
        ComPtr<Platform::IUnknown> keeper;
        void Run() override { recorder->CaptureThread(wake, segment); }
        ~CCaptureClause() override { recorder->ThreadEnds(); }
    };
    auto clause = std::make_unique<CCaptureClause>();
    clause->recorder = this;
    clause->wake = wake;
    clause->segment = m_segment;
    clause->keeper = m_owner;
    m_captureWake = wake;
    ThreadBegins();
    QueueClause(clause.release());
    return true;
}

void CRecorder::WakeCapture()
{
    if (m_captureWake) {
        m_captureWake.Set();
        m_captureWake.Close();
    }
}

void CRecorder::CaptureThread(const Platform::Sync::Event& wake, std::uint32_t segment)
{
    ComPtr<Platform::IMediaStream> media;
    ComPtr<T::ITStream> stream;
    ComPtr<_IMmOutputFile> destination;
    {
        // A segment that ended before this thread got here leaves nothing to capture; the
        // terminal and stream now may be the next segment's.
        std::lock_guard g(m_lock);
        if (segment != m_segment || !m_terminal)
            return;
        if (Platform::FAILED(m_terminal->QueryInterface(Platform::IMediaStream::iid, media.PutVoid())))
            return;
        stream = m_spStream;
        destination = m_destination;
    }
    if (!stream || !destination)
        return;
    try {
        CaptureLoop(media.Get(), stream.Get(), destination.Get(), wake, segment);
    } catch (const ComError&) {
    }
}

void CRecorder::CaptureLoop(Platform::IMediaStream* media, T::ITStream* stream, _IMmOutputFile* destination,
                            const Platform::Sync::Event& wake, std::uint32_t segment)
{
    T::ALLOCATOR_PROPERTIES properties{};
    CheckComResult(Query<T::ITAllocatorProperties>(media)->GetAllocatorProperties(&properties));
    const std::size_t count = std::size_t(std::max(properties.cBuffers, 1));
    std::vector<std::unique_ptr<Platform::Sync::Event>> events(count);
    std::vector<ComPtr<Platform::IStreamSample>> samples(count);
    std::vector<ComPtr<Platform::IMemoryData>> memory(count);
    for (std::size_t i = 0; i < count; ++i) {
        events[i] = std::make_unique<Platform::Sync::Event>();
        CheckComResult(Platform::Sync::Event::Create(false, false, {}, *events[i]));
        CheckComResult(media->AllocateSample(0, samples[i].Put()));
        memory[i] = Query<Platform::IMemoryData>(samples[i].Get());
    }
    for (std::size_t i = 0; i < count; ++i)
        samples[i]->Update(Platform::SSUPDATE_ASYNC, events[i].get(), nullptr, 0);
    {
        // The thread that began the capture enters WORKING under the lock first.
        std::lock_guard g(m_lock);
    }
    std::size_t i = 0;
    for (;;) {
        // The wake comes first: a segment that has ended takes no further sample.
        const Platform::DWORD woken =
            Platform::Sync::WaitForMultiple({&wake, events[i].get()}, false, Platform::Sync::INFINITE);
        if (woken != Platform::Sync::WAIT_OBJECT_0 + 1)
            break;
        if (samples[i]->CompletionStatus(Platform::COMPSTAT_WAIT, 0) != Platform::S_OK)
            break;
        std::uint32_t length = 0, valid = 0;
        std::uint8_t* data = nullptr;
        memory[i]->GetInfo(&length, &data, &valid);
        if (destination->WriteSample(data, valid) != Platform::S_OK)
            break;
        CheckComResult(samples[i]->Update(Platform::SSUPDATE_ASYNC, events[i].get(), nullptr, 0));
        i = (i + 1) % count;
    }
    // A segment already finished (its stream reported inactive before this thread got here)
    // leaves the stream alone: a new segment, of this recording or the next, may be starting
    // on it, and a late stop would keep it from ever becoming active. Its samples are still
    // collected, so that none is let go while the provider holds it.
    bool collect = true;
    {
        std::lock_guard g(m_lock);
        if (segment == m_segment)
            collect = Platform::SUCCEEDED(stream->StopStream());
    }
    if (collect) {
        for (std::size_t n = 0; n < count; ++n, i = (i + 1) % count) {
            samples[i]->CompletionStatus(Platform::COMPSTAT_WAIT | Platform::COMPSTAT_ABORT, Platform::Sync::INFINITE);
            std::uint32_t length = 0, valid = 0;
            std::uint8_t* data = nullptr;
            memory[i]->GetInfo(&length, &data, &valid);
            destination->WriteSample(data, valid);
        }
    }
}

void CRecorder::StreamActive(Platform::IUnknown* stream)
{
    std::lock_guard g(m_lock);
    if (!Platform::IsSameObject(stream, m_spStream.Get()) || m_state != STARTED)
        return;
    try {
        if (!BeginCapturing())
            Finish();
        else
            m_state = WORKING;
    } catch (const ComError&) {
    }
}

// A stream that stops while capturing, without the recorder asking, settles first: the
// capture thread collects what the samples still hold, and a hold that caused the stop but is
// reported after it still keeps the recording for the retrieval. The settle is a timer on the
// module's clock, never a wait under the lock, so the call's other events and the service
// blocks' calls go on meanwhile. A call the provider already shows held ends its segment at
// once, as a hold reported first does. A selection waiting for its stream hears of a
// failure; the stream cannot go inactive for it before it was active, so an inactive report
// then is a late one of the segment before on the same stream (its capture thread's stop
// reported after the hold and the retrieval), and the new segment goes on.
void CRecorder::StreamStopped(Platform::IUnknown* stream, bool failed)
{
    std::lock_guard g(m_lock);
    if (stream && !Platform::IsSameObject(stream, m_spStream.Get()))
        return;
    if (m_state == STARTED && !failed)
        return;
    // A stream stopping twice (the capture thread stops it as well) settles once.
    if (m_settling)
        return;
    if (m_state == WORKING) {
        m_state = STOPPING;
        WakeCapture();
        if (CallIsHeld()) {
            m_held = true;
        } else {
            try {
                m_settling = true;
                ArmSettleTimer();
                return;
            } catch (const ComError&) {
                // No timer to settle on: the segment ends now, as the stream did.
                m_settling = false;
            }
        }
    }
    if (m_state == STARTED || m_state == STOPPING)
        EndSegment();
}

void CRecorder::SettleEnded(std::uint32_t segment)
{
    std::lock_guard g(m_lock);
    if (!m_settling || segment != m_segment)
        return;
    m_settleTimer = 0;
    m_settling = false;
    // The hold's report may still be on its way: the call's own state already tells.
    if (CallIsHeld())
        m_held = true;
    EndSegment();
}

void CRecorder::EndSegment()
{
    Finish();
    if (m_resumeWhenStopped) {
        m_resumeWhenStopped = false;
        if (m_held)
            Resume();
        m_held = false;
    }
}

bool CRecorder::CallIsHeld()
{
    ComPtr<T::ITCallInfo> info;
    T::CALL_STATE state{};
    return m_call && Platform::SUCCEEDED(m_call->QueryInterface(T::ITCallInfo::iid, info.PutVoid())) &&
           Platform::SUCCEEDED(info->get_CallState(&state)) && state == T::CS_HOLD;
}

// The provider may keep a held call's streams running (its data path closes only when its
// client stops it), so the recorder ends the held segment itself: a segment not yet
// capturing ends at once, a capturing one stops its stream and ends when the stream reports
// inactive. The held flag keeps the file, the finish event and the time limit for the
// retrieval. Only a running recording is held: a call set for one that has not begun
// starts nothing when it is retrieved, and a cancelled recording still stopping stays
// cancelled. A segment whose stream stopped before the hold was reported is settling: the
// hold ends it at once, held.
void CRecorder::Hold()
{
    if (m_state == STARTED) {
        m_held = true;
        Finish();
    } else if (m_state == WORKING) {
        m_held = true;
        m_state = STOPPING;
        WakeCapture();
        if (m_spStream)
            m_spStream->StopStream();
    } else if (m_settling) {
        m_held = true;
        EndSegment();
    }
}

HRESULT CRecorder::OnTapiEvent(T::TAPI_EVENT type, Platform::IDispatch* event)
{
    if (m_state == IDLE)
        return Platform::S_OK;
    try {
        if (type == T::TE_CALLSTATE) {
            auto stateEvent = Query<T::ITCallStateEvent>(event);
            T::CALL_STATE state{};
            CheckComResult(stateEvent->get_State(&state));
            if (state == T::CS_DISCONNECTED) {
                Abandon();
            } else if (state == T::CS_HOLD) {
                std::lock_guard g(m_lock);
                Hold();
            } else if (state == T::CS_CONNECTED) {
                std::lock_guard g(m_lock);
                if (m_held && m_state == STOPPING) {
                    // Retrieved before the held segment has ended: it resumes once it has.
                    m_resumeWhenStopped = true;
                    return Platform::S_OK;
                }
                if (m_held)
                    Resume();
                m_held = false;
            }
        } else if (type == T::TE_CALLMEDIA) {
            auto media = Query<T::ITCallMediaEvent>(event);
            T::CALL_MEDIA_EVENT value{};
            CheckComResult(media->get_Event(&value));
            if (value != T::CME_STREAM_ACTIVE && value != T::CME_STREAM_FAIL && value != T::CME_STREAM_INACTIVE)
                return Platform::S_OK;
            ComPtr<Platform::IUnknown> stream;
            CheckComResult(media->get_Stream(stream.Put()));
            if (value == T::CME_STREAM_ACTIVE)
                StreamActive(stream.Get());
            else
                StreamStopped(stream.Get(), value == T::CME_STREAM_FAIL);
        }
        return Platform::S_OK;
    } catch (const ComError& e) {
        return e.Error();
    }
}

void CRecorder::Abandon()
{
    std::lock_guard g(m_lock);
    m_held = false;
    m_resumeWhenStopped = false;
    Finish();
}

void CRecorder::ThreadBegins()
{
    std::lock_guard g(m_threadsLock);
    ++m_threads;
}

void CRecorder::ThreadEnds()
{
    std::lock_guard g(m_threadsLock);
    if (--m_threads == 0)
        m_threadsDone.notify_all();
}

} // namespace KELvo
