/*
 * Plays requests into a call through two coupled state machines, one for the requests and one for
 * the call's stream. Start adds a request and drives the player machine, which has the stream
 * machine select a terminal; the telephony event that the stream is active then starts the play
 * thread, which copies audio from the request's queue into stream samples. When the thread has
 * finished and the stream is inactive, the stream is released, and that idle event completes the
 * request and may begin the next. The events are raised under m_lock, while the thread streams
 * without it.
 */
#include "Components/Switchboard/CallEventHub/Player.h"
#include "Components/Common/Module/ComErrors.h"
#include "Components/Switchboard/CallEventHub/ThreadPriority.h"
#include "Components/Switchboard/CallEventHub/WorkItems.h"
#include "Platform/Com/MediaStream.h"
#include "Platform/Telephony/MediaTerminal.h"

#include <cstring>
#include <vector>

namespace KELvo {

using Platform::ComPtr;
using Platform::HRESULT;
namespace T = Platform::Telephony;

namespace {

constexpr HRESULT TEH_E_CALL_DROPPED = KELVO_HR(0x80040401);

// At 16000 bytes a second one buffer holds 8192 / 16000, about half a second of sound, and five
// hold about two and a half.
constexpr std::uint32_t kBufferBytes = 8192;
constexpr std::int32_t kBuffers = 5;
constexpr std::uint32_t kStepMs = 500;

template <class Itf>
ComPtr<Itf> Query(Platform::IUnknown* object)
{
    ComPtr<Itf> out;
    if (!object)
        ThrowComError(Platform::E_POINTER);
    CheckComResult(object->QueryInterface(Itf::iid, out.PutVoid()));
    return out;
}

// Fires a finish event on a pool thread, never under the player's lock.
class CFireClause final : public CClause {
public:
    explicit CFireClause(IEventObject* event) : event_(event) {}
    void Run() override { event_->Fire(); }

private:
    ComPtr<IEventObject> event_;
};

} // namespace

CPlayer::CPlayer() = default;
CPlayer::~CPlayer()
{
    // A play thread still finishing uses the player: it goes first.
    std::unique_lock g(m_threadsLock);
    m_threadsDone.wait(g, [&] { return m_threads == 0; });
}

HRESULT CPlayer::Start(Platform::IUnknown* call, IEventObject* finish, IPlayQueue* queue, std::uint8_t flag,
                       Outcome outcome)
{
    try {
        std::lock_guard g(m_lock);
        if (HRESULT verdict = StartVerdict(); verdict != Platform::S_OK)
            ThrowComErrorMessage(verdict);
        if (!call || !queue)
            return Platform::E_INVALIDARG;
        CPlayContext context;
        context.flag = flag;
        context.call = call;
        context.queue = queue;
        context.finish = finish;
        // Complete writes the result here when the context has already left m_Contexts, so Start
        // needs its own share of the value to read it below.
        if (!outcome)
            outcome = std::make_shared<std::atomic<HRESULT>>(Platform::S_OK);
        context.outcome = outcome;
        m_Contexts.push_back(std::move(context));
        queue->Start();
        // In state 2 this only puts the request behind the one being stopped. Its set-up comes
        // later, so a failure then reaches the caller through outcome and not through this return
        // value.
        PlayerEvent(PE_START);
        // The set-up runs within the start: a stream that could not be set up has ended the
        // request already.
        if (const HRESULT failure = *outcome; Platform::FAILED(failure))
            ThrowComErrorDescription(failure, "The call's stream could not be set up for playing");
        return Platform::S_OK;
    } catch (const ComError& e) {
        return SetErrorInfoFromComError(e);
    }
}

// Does not wait for the stream: the playing request completes when the stream goes idle. If
// another request waits behind one already being stopped, it is the waiting one that this call
// ends, at once.
HRESULT CPlayer::Stop()
{
    std::lock_guard g(m_lock);
    PlayerEvent(PE_STOP);
    return Platform::S_OK;
}

bool CPlayer::IsBusy()
{
    std::lock_guard g(m_lock);
    return Busy();
}

int CPlayer::PlayerState()
{
    std::lock_guard g(m_lock);
    return m_playerState;
}

int CPlayer::StreamState() { return m_streamState; }

ComPtr<IEventObject> CPlayer::GetLastFinishEvent()
{
    std::lock_guard g(m_lock);
    KELVO_ASSERT(!m_Contexts.empty());
    return m_Contexts.back().finish;
}

// A new request is taken when the player is idle (0) or stopping with nobody waiting (2). In 1 a
// request is playing and in 3 one already waits; in 4 and 5 the call is gone.
HRESULT CPlayerMachines::StartVerdict() const
{
    if (m_playerState == 4 || m_playerState == 5)
        return TEH_E_CALL_DROPPED;
    if (m_playerState != 0 && m_playerState != 2)
        return HRESULT(TEH_E_INVALID_PLAYER_STATE); // the type library's code
    return Platform::S_OK;
}

// Each transition counts itself first; when an action causes a nested transition the
// remaining actions of the outer one are skipped.
void CPlayerMachines::PlayerEvent(int event)
{
    // As the cases use them: 0 idle, 1 front request in progress, 2 front stopping, 3 front
    // stopping with another request behind it, 4 call gone but stream not yet idle, 5 call gone
    // and all requests completed. An event that a state does not list is dropped.
    const int state = m_playerState;
    auto go = [&](int next) {
        ++m_playerCount;
        m_playerState = next;
        return m_playerCount;
    };
    auto still = [&](std::uint32_t count) { return count == m_playerCount; };
    switch (state) {
    case 0:
        if (event == PE_START) {
            // The state changes before the action because set-up can fail inside BeginFront and
            // send PE_STREAM_IDLE from there. State 1 completes the request on that event; state 0
            // would drop it.
            go(1);
            BeginFront();
        } else if (event == PE_DISCONNECTED) {
            go(5);
            CompleteAll();
        }
        break;
    case 1:
        if (event == PE_STOP) {
            go(2);
            StreamEvent(SE_STOP);
        } else if (event == PE_STREAM_IDLE) {
            go(0);
            CompleteFront();
        } else if (event == PE_START_FAILED) {
            go(0);
        } else if (event == PE_DISCONNECTED) {
            go(4);
            StreamEvent(SE_STOP);
        }
        break;
    case 2:
        if (event == PE_START) {
            go(3);
        } else if (event == PE_STREAM_IDLE) {
            go(0);
            CompleteFront();
        } else if (event == PE_DISCONNECTED) {
            go(4);
            StreamEvent(SE_STOP);
        }
        break;
    case 3:
        if (event == PE_STOP) {
            auto c = go(2);
            CompleteBack();
            if (still(c))
                StreamEvent(SE_STOP);
        } else if (event == PE_STREAM_IDLE) {
            auto c = go(1);
            CompleteFront();
            if (still(c))
                BeginFront();
        } else if (event == PE_DISCONNECTED) {
            auto c = go(4);
            CompleteBack();
            if (still(c))
                StreamEvent(SE_STOP);
        }
        break;
    case 4:
        if (event == PE_STREAM_IDLE) {
            auto c = go(5);
            CompleteFront();
            if (still(c))
                CompleteAll();
        }
        break;
    default:
        break;
    }
}

// States: 0 no stream, 1 set up and waiting to become active, 2 the same with a stop noted, 3
// stopping without a thread, 4 thread queued, 5 playing, 6 stopping with the thread still to
// finish, 7 stream gone with the thread still to finish, 8 all sent, 9 thread finished and stream
// not yet inactive. A request played to its end goes 0, 1, 4, 5, 8, 9, 0.
void CPlayerMachines::StreamEvent(int event)
{
    const int state = m_streamState;
    auto go = [&](int next) {
        ++m_streamCount;
        m_streamState = next;
        return m_streamCount;
    };
    auto still = [&](std::uint32_t count) { return count == m_streamCount; };
    auto is = [&](std::initializer_list<int> events) {
        for (int e : events)
            if (e == event)
                return true;
        return false;
    };
    switch (state) {
    case 0:
        if (event == SE_SET_UP) {
            go(1);
            SetUpStream();
        }
        break;
    case 1:
        // The stream is not active yet, so the stop is only noted; state 2 carries it out when
        // SE_ACTIVE arrives.
        if (event == SE_STOP)
            go(2);
        else if (is({SE_DISCONNECTED, SE_FAILED})) {
            go(0);
            ReleaseStream();
        } else if (event == SE_ACTIVE) {
            go(4);
            StartPlayThread();
        } else if (event == SE_THREAD_STARTED)
            go(5);
        break;
    case 2:
        if (is({SE_DISCONNECTED, SE_FAILED})) {
            go(0);
            ReleaseStream();
        } else if (event == SE_ACTIVE) {
            go(3);
            StopStream();
        }
        break;
    case 3:
        if (is({SE_INACTIVE, SE_DISCONNECTED})) {
            go(0);
            ReleaseStream();
        }
        break;
    case 4:
        if (is({SE_STOP, SE_FAILED})) {
            go(6);
            StopStream();
        } else if (is({SE_INACTIVE, SE_DISCONNECTED}))
            go(7);
        else if (event == SE_THREAD_STARTED)
            go(5);
        break;
    case 5:
        if (is({SE_STOP, SE_FAILED})) {
            go(6);
            StopStream();
        } else if (is({SE_INACTIVE, SE_DISCONNECTED}))
            go(7);
        else if (event == SE_ALL_SENT) {
            go(8);
            SendEndOfStream();
        } else if (event == SE_THREAD_FINISHED) {
            // The thread ended without SE_ALL_SENT, because it had nothing to play or met an
            // error, so the stream still has to be stopped.
            auto c = go(3);
            CancelFrontQueue();
            if (still(c))
                StopStream();
        }
        break;
    case 6:
        if (is({SE_INACTIVE, SE_DISCONNECTED}))
            go(7);
        else if (event == SE_THREAD_FINISHED) {
            go(9);
            CancelFrontQueue();
        }
        break;
    case 7:
        // Release waits for the thread although the stream is gone: it completes the request and
        // may set up the next one, which must not happen while the old thread is still streaming.
        if (event == SE_THREAD_FINISHED) {
            auto c = go(0);
            CancelFrontQueue();
            if (still(c))
                ReleaseStream();
        }
        break;
    case 8:
        if (event == SE_STOP) {
            go(6);
            StopStream();
        } else if (is({SE_INACTIVE, SE_DISCONNECTED}))
            go(7);
        else if (event == SE_THREAD_FINISHED) {
            go(9);
            CancelFrontQueue();
        }
        break;
    case 9:
        if (event == SE_STOP) {
            go(3);
            StopStream();
        } else if (is({SE_INACTIVE, SE_DISCONNECTED})) {
            go(0);
            ReleaseStream();
        }
        break;
    default:
        break;
    }
}

void CPlayer::BeginFront()
{
    try {
        KELVO_ASSERT(!m_Contexts.empty());
        m_Contexts.front().queue->MarkStarted();
        StreamEvent(SE_SET_UP);
    } catch (const ComError&) {
        PlayerEvent(PE_START_FAILED);
    }
}

// Keeps the first failure of the request. A success code is replaced by E_FAIL, so that the
// outcome of a failed request always tests as failed.
void CPlayer::FailFront(HRESULT error)
{
    if (!m_Contexts.empty() && Platform::SUCCEEDED(m_Contexts.front().failure))
        m_Contexts.front().failure = Platform::FAILED(error) ? error : Platform::E_FAIL;
}

// The outcome is written before the finish event is queued, so whoever waits for the event finds
// the final result. The queue is still present here if no play thread finished for this request,
// and is cancelled now.
void CPlayer::Complete(CPlayContext& context)
{
    if (context.outcome)
        *context.outcome = context.failure;
    if (context.queue) {
        context.queue->Cancel();
        context.queue.Reset();
    }
    if (context.finish) {
        try {
            QueueClause(new CFireClause(context.finish.Get()));
        } catch (const ComError&) {
        }
        context.finish.Reset();
    }
}

void CPlayer::CompleteFront()
{
    if (m_Contexts.empty())
        return;
    CPlayContext context = std::move(m_Contexts.front());
    m_Contexts.pop_front();
    Complete(context);
}

void CPlayer::CompleteBack()
{
    if (m_Contexts.empty())
        return;
    CPlayContext context = std::move(m_Contexts.back());
    m_Contexts.pop_back();
    Complete(context);
}

void CPlayer::CompleteAll()
{
    while (!m_Contexts.empty())
        CompleteFront();
}

// Runs when the play thread has finished, since Cancel closes the readers that thread was using.
// The queue is taken out of the context, so Complete does not cancel it a second time.
void CPlayer::CancelFrontQueue()
{
    if (m_Contexts.empty() || !m_Contexts.front().queue)
        return;
    ComPtr<IPlayQueue> queue = std::move(m_Contexts.front().queue);
    queue->Cancel();
}

void CPlayer::SetUpStream()
{
    try {
        KELVO_ASSERT(!m_Contexts.empty());
        Platform::IUnknown* call = m_Contexts.front().call.Get();
        auto control = Query<T::ITStreamControl>(call);
        ComPtr<T::IEnumStream> streams;
        CheckComResult(control->EnumerateStreams(streams.Put()));
        for (;;) {
            T::ITStream* raw = nullptr;
            if (streams->Next(1, &raw, nullptr) != Platform::S_OK)
                break;
            auto stream = ComPtr<T::ITStream>::Attach(raw);
            T::TERMINAL_DIRECTION direction{};
            CheckComResult(stream->get_Direction(&direction));
            if (direction != T::TD_CAPTURE)
                continue;
            auto info = Query<T::ITCallInfo>(call);
            ComPtr<T::ITAddress> address;
            CheckComResult(info->get_Address(address.Put()));
            auto support = Query<T::ITTerminalSupport>(address.Get());
            ComPtr<T::ITTerminal> terminal;
            CheckComResult(support->CreateTerminal(Platform::Bstr(kMediaStreamTerminalClass), T::TAPIMEDIATYPE_AUDIO,
                                                   T::TD_CAPTURE, terminal.Put()));
            Platform::WAVEFORMATEX format{1, 1, 8000, 16000, 2, 16, 0};
            Platform::AM_MEDIA_TYPE type{};
            type.majortype = Platform::MEDIATYPE_Audio;
            type.subtype = Platform::MEDIASUBTYPE_PCM;
            type.bFixedSizeSamples = 1;
            type.bTemporalCompression = 0;
            type.lSampleSize = kBufferBytes;
            type.formattype = Platform::FORMAT_WaveFormatEx;
            type.cbFormat = sizeof format;
            type.pbFormat = reinterpret_cast<std::uint8_t*>(&format);
            CheckComResult(Query<T::ITAMMediaFormat>(terminal.Get())->put_MediaFormat(&type));
            auto allocator = Query<T::ITAllocatorProperties>(terminal.Get());
            T::ALLOCATOR_PROPERTIES properties{kBuffers, std::int32_t(kBufferBytes), 2, 0};
            CheckComResult(allocator->SetAllocatorProperties(&properties));
            CheckComResult(allocator->SetAllocateBuffers(true));
            m_terminal = terminal;
            CheckComResult(stream->SelectTerminal(terminal.Get()));
            // Set only after the terminal was selected, so ReleaseStream does not unselect one
            // that was not. Events from other threads wait for m_lock and therefore find m_stream
            // filled in.
            m_stream = stream;
            break;
        }
        // Without a capture stream no stream event would ever come: the request would wait
        // for the call's end.
        if (!m_stream)
            ThrowComErrorDescription(Platform::E_FAIL, "The call has no stream to play into");
    } catch (const ComError& e) {
        // The error has to be stored first, because SE_FAILED completes the request within this
        // call: the stream goes from 1 to 0, ReleaseStream sends PE_STREAM_IDLE, the player goes
        // from 1 to 0, and CompleteFront copies the failure to the outcome that Start reads.
        FailFront(e.Error());
        StreamEvent(SE_FAILED);
    }
}

// The idle event comes last: in player state 3 it sets up the next request at once, and resetting
// the pointers afterwards would drop the new terminal and stream.
void CPlayer::ReleaseStream()
{
    if (m_stream && m_terminal)
        m_stream->UnselectTerminal(m_terminal.Get());
    m_terminal.Reset();
    m_stream.Reset();
    PlayerEvent(PE_STREAM_IDLE);
}

void CPlayer::StartPlayThread()
{
    // The clause keeps the owner (the telephony context) alive while it runs.
    struct CPlayClause final : CClause {
        CPlayer* player;
        ComPtr<Platform::IUnknown> keeper;
        void Run() override
        {
            int unused = 0;
            player->PlayThread(&unused);
        }
        // Runs before the keeper member is released. If that release destroys the player, its
        // destructor waits for the thread count to reach zero, which it would never do in the
        // other order.
        ~CPlayClause() override { player->ThreadEnds(); }
    };
    auto clause = std::make_unique<CPlayClause>();
    clause->player = this;
    clause->keeper = m_owner;
    ThreadBegins();
    QueueClause(clause.release());
}

void CPlayer::StopStream()
{
    if (m_stream)
        m_stream->StopStream();
}

void CPlayer::SendEndOfStream()
{
    if (!m_terminal)
        return;
    ComPtr<Platform::IMediaStream> media;
    if (Platform::SUCCEEDED(m_terminal->QueryInterface(Platform::IMediaStream::iid, media.PutVoid())))
        media->SendEndOfStream(0);
}

// If a stop or the stream's end came while the clause was queued, the state is 6 or 7 here,
// SE_THREAD_STARTED changes nothing and the loop is skipped. SE_THREAD_FINISHED is sent even so,
// as those states wait for it.
void CPlayer::PlayThread(int*)
{
    ComPtr<Platform::IMediaStream> media;
    ComPtr<IPlayQueue> queue;
    {
        std::lock_guard g(m_lock);
        StreamEvent(SE_THREAD_STARTED);
        if (m_streamState == 5 && m_terminal && !m_Contexts.empty()) {
            m_terminal->QueryInterface(Platform::IMediaStream::iid, media.PutVoid());
            queue = m_Contexts.front().queue;
        }
    }
    if (media && queue) {
        try {
            StreamLoop(queue.Get(), media.Get());
        } catch (const ComError&) {
        }
    }
    std::lock_guard g(m_lock);
    StreamEvent(SE_THREAD_FINISHED);
}

void CPlayer::StreamLoop(IPlayQueue* queue, Platform::IMediaStream* media)
{
    auto playing = [&] { return m_streamState == 5; };
    auto allocator = Query<T::ITAllocatorProperties>(media);
    CheckComResult(allocator->SetBufferSize(kBufferBytes));
    T::ALLOCATOR_PROPERTIES properties{};
    CheckComResult(allocator->GetAllocatorProperties(&properties));
    // The allocator may have settled on other values than were asked for. At least one buffer is
    // assumed, since the loop below takes its index modulo count.
    const std::size_t count = std::size_t(std::max(properties.cBuffers, 1));
    const std::uint32_t size = std::uint32_t(std::max(properties.cbBuffer, 2));
    std::vector<ComPtr<Platform::IStreamSample>> samples(count);
    std::vector<ComPtr<Platform::IMemoryData>> memory(count);
    for (std::size_t i = 0; i < count; ++i) {
        CheckComResult(media->AllocateSample(0, samples[i].Put()));
        memory[i] = Query<Platform::IMemoryData>(samples[i].Get());
    }
    ComPtr<IAudioReader> reader;
    // With no playable item the function leaves without SE_ALL_SENT, and state 5 stops the stream.
    // The priority goes up only afterwards, not during this wait for the first reader.
    if (queue->Next(reader.Put()) != Platform::S_OK)
        return;
    CThreadPriorityGuard priority(THREAD_PRIORITY_TIME_CRITICAL);
    struct Pending {
        ComPtr<IAudioReader> reader;
        std::size_t index;
    };
    std::deque<Pending> pending;
    auto actual = [&](std::size_t i) {
        std::uint32_t length = 0, valid = 0;
        std::uint8_t* data = nullptr;
        memory[i]->GetInfo(&length, &data, &valid);
        return valid;
    };
    for (std::size_t i = 0; playing(); i = (i + 1) % count) {
        std::uint32_t length = 0, valid = 0;
        std::uint8_t* data = nullptr;
        CheckComResult(memory[i]->GetInfo(&length, &data, &valid));
        // The buffer still carries data from the previous lap, so its sample must complete before
        // it is refilled. The wait goes in steps of kStepMs to notice a stop.
        if (valid != 0) {
            HRESULT hr;
            while ((hr = samples[i]->CompletionStatus(Platform::COMPSTAT_WAIT, kStepMs)) == Platform::MS_S_PENDING &&
                   playing()) {
            }
            if (hr != Platform::S_OK)
                break;
            memory[i]->SetActual(0);
        }
        std::uint32_t read = 0;
        HRESULT hr = reader->Read(std::min(size, length ? length : size), data, &read);
        bool ended = false;
        // An ended or failing reader is replaced and the same buffer is offered to the next one.
        // With 8192-byte buffers a 20000-byte item goes out as 8192, 8192 and 3616 bytes, and the
        // read after that moves on to the next item.
        while (hr != Platform::S_OK) {
            reader.Reset();
            if (queue->Next(reader.Put()) != Platform::S_OK) {
                ended = true;
                break;
            }
            hr = reader->Read(std::min(size, length ? length : size), data, &read);
        }
        if (ended)
            break;
        pending.push_back({reader, i});
        // A reader has to report its end with a code other than S_OK: S_OK with zero bytes ends
        // the whole request, not just this item.
        if (read == 0)
            break;
        memory[i]->SetActual(read);
        hr = samples[i]->Update(Platform::SSUPDATE_ASYNC, nullptr, nullptr, 0);
        if (hr != Platform::S_OK && hr != Platform::MS_S_PENDING)
            break;
        while (!pending.empty() && pending.front().index == i) {
            pending.front().reader->OnBlockQueued();
            pending.pop_front();
        }
    }
    for (std::size_t i = 0; i < count && playing(); ++i)
        if (actual(i) != 0 && samples[i]->CompletionStatus(Platform::COMPSTAT_WAIT, kStepMs) == Platform::S_OK)
            memory[i]->SetActual(0);
    {
        std::lock_guard g(m_lock);
        StreamEvent(SE_ALL_SENT);
    }
    for (std::size_t i = 0; i < count; ++i) {
        if (actual(i) == 0)
            continue;
        for (;;) {
            // In state 8 the samples are left to play out. In any other state COMPSTAT_NOUPDATEOK
            // lets a pending update be given up. The flags are worked out again for each step, so
            // a stop during the last buffers takes effect too.
            std::uint32_t flags = Platform::COMPSTAT_WAIT | (m_streamState == 8 ? 0 : Platform::COMPSTAT_NOUPDATEOK);
            if (samples[i]->CompletionStatus(flags, kStepMs) != Platform::MS_S_PENDING)
                break;
        }
    }
    priority.Restore();
}

HRESULT CPlayer::OnTapiEvent(T::TAPI_EVENT type, Platform::IDispatch* event)
{
    try {
        std::lock_guard g(m_lock);
        if (type == T::TE_CALLSTATE) {
            auto state = Query<T::ITCallStateEvent>(event);
            T::CALL_STATE value{};
            CheckComResult(state->get_State(&value));
            if (value == T::CS_DISCONNECTED) {
                // The player has to hear of it first. In state 3 the stream event alone could send
                // PE_STREAM_IDLE and begin the waiting request on a call that is gone; in state 4
                // the same idle event completes everything instead.
                PlayerEvent(PE_DISCONNECTED);
                StreamEvent(SE_DISCONNECTED);
            }
        } else if (type == T::TE_CALLMEDIA) {
            if (m_streamState == 0)
                return Platform::S_OK;
            auto media = Query<T::ITCallMediaEvent>(event);
            T::CALL_MEDIA_EVENT value{};
            CheckComResult(media->get_Event(&value));
            int mapped = value == T::CME_STREAM_FAIL       ? SE_FAILED
                         : value == T::CME_STREAM_ACTIVE   ? SE_ACTIVE
                         : value == T::CME_STREAM_INACTIVE ? SE_INACTIVE
                                                           : -1;
            if (mapped < 0)
                return Platform::S_OK;
            ComPtr<Platform::IUnknown> stream;
            CheckComResult(media->get_Stream(stream.Put()));
            // Only the stream this player set up counts; the call's other streams raise the same
            // events.
            if (!Platform::IsSameObject(stream.Get(), m_stream.Get()))
                return Platform::S_OK;
            if (mapped == SE_FAILED) {
                HRESULT error = Platform::E_FAIL;
                (void)media->get_Error(&error);
                FailFront(error);
            }
            StreamEvent(mapped);
        }
        return Platform::S_OK;
    } catch (const ComError& e) {
        return e.Error();
    }
}

// Treats the call as gone without a telephony event, in the same order as OnTapiEvent. It does not
// wait for a running play thread, whose end completes the request. A player idle in both machines
// is left as it is and can still be started.
void CPlayer::Abandon()
{
    std::lock_guard g(m_lock);
    if (m_playerState == 0 && m_streamState == 0)
        return;
    PlayerEvent(PE_DISCONNECTED);
    StreamEvent(SE_DISCONNECTED);
}

void CPlayer::ThreadBegins()
{
    std::lock_guard g(m_threadsLock);
    ++m_threads;
}

void CPlayer::ThreadEnds()
{
    // Notifies with the lock held: the destructor has to take the lock again before it returns
    // from its wait, so it cannot destroy the condition variable while notify_all is running.
    std::lock_guard g(m_threadsLock);
    if (--m_threads == 0)
        m_threadsDone.notify_all();
}

} // namespace KELvo
