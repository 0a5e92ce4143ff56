// The play-file-with-pause-on-hold block: one file into the session's call through a media
// streaming terminal on its capture stream, converted on the fly to the terminal's 8 kHz
// 16-bit mono. A suspended session (its call on hold) takes back the samples in flight and
// waits for the resume, going on with the audio not yet read; the stop event ends the play,
// a pause included. Once the whole file went to the terminal the stream is told the audio has
// ended and the run waits for it to play out. Every wait ends on the stop event; the last one
// runs on the module's clock.
#include "Components/Acd/VoiceMail/VoicemailRelay/RequestFiles.h"
#include "Components/Acd/VoiceMail/VoicemailRelay/VoicemailBlocks.h"

#include "Components/Common/Module/ModuleClock.h"
#include "Platform/Com/MediaStream.h"
#include "Platform/EventLog/EventLog.h"
#include "Platform/Telephony/MediaTerminal.h"

#include <utility>
#include <vector>

namespace KELvo::Acd::VoiceMail {

namespace {

constexpr std::uint32_t kForever = 0xFFFFFFFFu;
constexpr std::uint32_t kLastMediaWaitMs = 1000;
constexpr char16_t kMediaStreamTerminalClass[] = u"{E2F7AEF7-4971-11D1-A671-006097C9A2E8}";

template <class Itf>
ComPtr<Itf> Query(Platform::IUnknown* object)
{
    ComPtr<Itf> out;
    if (!object) ThrowComError(Platform::E_POINTER);
    Check(object->QueryInterface(Itf::iid, out.PutVoid()));
    return out;
}

// Every capture stream of the call (none for a call without streams).
std::vector<ComPtr<Tel::ITStream>> CaptureStreams(Tel::ITCallInfo* call)
{
    ComPtr<Tel::ITStreamControl> control;
    if (!call || Platform::FAILED(call->QueryInterface(Tel::ITStreamControl::iid, control.PutVoid())) || !control)
        return {};
    ComPtr<Tel::IEnumStream> streams;
    Check(control->EnumerateStreams(streams.Put()));
    std::vector<ComPtr<Tel::ITStream>> found;
    for (;;) {
        Tel::ITStream* raw = nullptr;
        if (streams->Next(1, &raw, nullptr) != Platform::S_OK || !raw) break;
        auto stream = ComPtr<Tel::ITStream>::Attach(raw);
        Tel::TERMINAL_DIRECTION direction{};
        Check(stream->get_Direction(&direction));
        if (direction == Tel::TD_CAPTURE) found.push_back(std::move(stream));
    }
    return found;
}

// A media streaming terminal in the block's format on the call's first capture stream.
ComPtr<Tel::ITTerminal> SelectCaptureTerminal(Tel::ITCallInfo* call)
{
    std::vector<ComPtr<Tel::ITStream>> streams = CaptureStreams(call);
    if (streams.empty())
        ThrowComErrorDescription(Platform::E_FAIL,
                                 "Assertion failed - SelectTerminal( callInfo, TD_CAPTURE, &terminal, &stream )");
    ComPtr<Tel::ITAddress> address;
    Check(call->get_Address(address.Put()));
    auto support = Query<Tel::ITTerminalSupport>(address.Get());
    ComPtr<Tel::ITTerminal> terminal;
    Check(support->CreateTerminal(Bstr(kMediaStreamTerminalClass), Tel::TAPIMEDIATYPE_AUDIO, Tel::TD_CAPTURE,
                                  terminal.Put()));
    Platform::WAVEFORMATEX format{1, 1, 8000, 16000, 2, 16, 0};
    Platform::AM_MEDIA_TYPE type{};
    type.majortype = Platform::MEDIATYPE_Audio;
    type.subtype = Platform::MEDIASUBTYPE_PCM;
    type.bFixedSizeSamples = 1;
    type.bTemporalCompression = 0;
    type.lSampleSize = 8192;
    type.formattype = Platform::FORMAT_WaveFormatEx;
    type.cbFormat = sizeof format;
    type.pbFormat = reinterpret_cast<std::uint8_t*>(&format);
    Check(Query<Tel::ITAMMediaFormat>(terminal.Get())->put_MediaFormat(&type));
    auto allocator = Query<Tel::ITAllocatorProperties>(terminal.Get());
    const Tel::ALLOCATOR_PROPERTIES properties{kTerminalBuffers, kTerminalBufferBytes, 2, 0};
    Check(allocator->SetAllocatorProperties(&properties));
    Check(allocator->SetAllocateBuffers(true));
    Check(streams.front()->SelectTerminal(terminal.Get()));
    return terminal;
}

// Takes the terminal off every capture stream of the call when the run ends.
class CTerminalSelection {
public:
    CTerminalSelection(Tel::ITCallInfo* call, ComPtr<Tel::ITTerminal> terminal)
        : call_(call), terminal_(std::move(terminal))
    {
    }
    ~CTerminalSelection()
    {
        try {
            for (auto& stream : CaptureStreams(call_)) stream->UnselectTerminal(terminal_.Get());
        } catch (const ComError&) {
        }
    }

private:
    Tel::ITCallInfo* call_;
    ComPtr<Tel::ITTerminal> terminal_;
};

// A sample filled from the reader; false when the reader gave nothing.
bool Fill(CMediaFileReader& reader, Platform::IMemoryData* memory)
{
    std::uint32_t length = 0;
    std::uint8_t* buffer = nullptr;
    if (Platform::FAILED(memory->GetInfo(&length, &buffer, nullptr)) || !buffer) return false;
    std::size_t got = 0;
    if (!reader.Read(buffer, length, &got) || got == 0) return false;
    return Platform::SUCCEEDED(memory->SetActual(static_cast<std::uint32_t>(got)));
}

bool Submitted(Platform::IStreamSample* sample)
{
    const HRESULT hr = sample->Update(Platform::SSUPDATE_ASYNC, nullptr, nullptr, 0);
    return hr == Platform::S_OK || hr == Platform::MS_S_PENDING;
}

// The event a reader's refusal is reported with.
HRESULT OpenFailureEvent(int code)
{
    switch (code) {
    case CMediaFileReader::Unusable: return kUnknownFormatEvent;
    case CMediaFileReader::Malformed: return kCorruptedFileEvent;
    default: return kCannotOpenEvent;
    }
}

} // namespace

CPlayFileRun::CPlayFileRun(CPlayFileWithPauseOnHold* block) : CWorkingObject(block) {}

CPlayFileRun::~CPlayFileRun() = default;

HRESULT CPlayFileRun::OnEvent(Platform::VARIANT_BOOL)
{
    {
        std::lock_guard g(lock_);
        player_ = Player::Stopped;
        stop_ = true;
    }
    changed_.notify_all();
    return Platform::S_OK;
}

HRESULT CPlayFileRun::OnSuspend(Platform::VARIANT_BOOL)
{
    std::lock_guard g(lock_);
    if (player_ == Player::Running) player_ = Player::Paused;
    return Platform::S_OK;
}

HRESULT CPlayFileRun::OnResume()
{
    {
        std::lock_guard g(lock_);
        if (player_ == Player::Paused) player_ = Player::Running;
    }
    changed_.notify_all();
    return Platform::S_OK;
}

HRESULT CPlayFileRun::Event(Tel::TAPI_EVENT type, Platform::IDispatch* event)
{
    if (type != Tel::TE_CALLMEDIA || !event) return Platform::S_OK;
    return Platform::ComBoundary([&] {
        auto media = Query<Tel::ITCallMediaEvent>(event);
        Tel::CALL_MEDIA_EVENT what{};
        Check(media->get_Event(&what));
        if (what != Tel::CME_STREAM_ACTIVE && what != Tel::CME_STREAM_INACTIVE) return Platform::S_OK;
        ComPtr<Platform::IUnknown> stream;
        Check(media->get_Stream(stream.Put()));
        if (!stream) return Platform::S_OK;
        Tel::TERMINAL_DIRECTION direction{};
        Check(Query<Tel::ITStream>(stream.Get())->get_Direction(&direction));
        if (direction != Tel::TD_CAPTURE) return Platform::S_OK;
        {
            std::lock_guard g(lock_);
            mediaActive_ = true;
        }
        changed_.notify_all();
        return Platform::S_OK;
    });
}

bool CPlayFileRun::WaitForMedia(std::uint32_t ms)
{
    Platform::Sync::Clock& clock = ModuleClock();
    const auto deadline = ms == kForever ? Platform::Sync::Clock::TimePoint::max() : clock.deadlineAfter(ms);
    clock.attach(lock_, changed_);
    bool active = false;
    {
        std::unique_lock g(lock_);
        while (!mediaActive_ && !stop_ && clock.now() < deadline)
            clock.waitUntil(g, changed_, deadline);
        active = std::exchange(mediaActive_, false);
    }
    clock.detach(lock_, changed_);
    return active;
}

CPlayFileRun::Player CPlayFileRun::WaitWhilePaused()
{
    std::unique_lock g(lock_);
    changed_.wait(g, [&] { return player_ != Player::Paused; });
    return player_;
}

CPlayFileRun::Player CPlayFileRun::State()
{
    std::lock_guard g(lock_);
    return player_;
}

std::int32_t CPlayFileRun::Execute(IDispatchEx*, IDispatchEx* session, IDispatchEx* params, IEventObject* stop)
{
    {
        std::lock_guard g(lock_);
        player_ = Player::Running;
        mediaActive_ = stop_ = false;
    }
    ComPtr<ITAPIContext> tapi = GetTAPIContext(session);
    Subscription stopped, suspension, events;
    stopped.Advise(stop, IEventObjectNotification::iid, static_cast<IEventObjectNotification*>(this));
    suspension.Advise(tapi.Get(), ITAPISessionStateNotification::iid, static_cast<ITAPISessionStateNotification*>(this));
    events.Advise(tapi.Get(), Tel::ITTAPIEventNotification::iid, static_cast<Tel::ITTAPIEventNotification*>(this));
    std::string fileName;
    ReadStringParam(params, u"FileName", fileName, true);
    ComPtr<Tel::ITCallInfo> call = CurrentCall(tapi.Get());
    ComPtr<Tel::ITTerminal> terminal = SelectCaptureTerminal(call.Get());
    CTerminalSelection selection(call.Get(), terminal);
    auto media = Query<Platform::IMediaStream>(terminal.Get());

    // A desktop may have named the file: only what a request may name is opened.
    CMediaFileReader reader;
    const int code = IsPlayableFile(Platform::Utf8ToUtf16(fileName))
                         ? reader.Open(std::filesystem::path(fileName), static_cast<std::size_t>(kTerminalBufferBytes))
                         : int(CMediaFileReader::CannotOpen);
    if (code != CMediaFileReader::Opened) {
        ReportWarning(OpenFailureEvent(code), {fileName});
        return 0;
    }
    if (WaitForMedia(kForever)) {
        // A completed sample has only been taken by the call's player, which may still hold
        // the end of the file (the media service's player answers its requests with whole
        // blocks until it hears the end). Told that the audio has ended, it plays everything
        // out, and the stream goes inactive when it has: the terminal is let go then, or when
        // the last wait gives up.
        if (Play(reader, media.Get())) media->SendEndOfStream(0);
        WaitForMedia(kLastMediaWaitMs);
    }
    return 0;
}

bool CPlayFileRun::Play(CMediaFileReader& reader, Platform::IMediaStream* media)
{
    Tel::ALLOCATOR_PROPERTIES properties{};
    Check(Query<Tel::ITAllocatorProperties>(media)->GetAllocatorProperties(&properties));
    const std::size_t count = static_cast<std::size_t>(std::max(properties.cBuffers, 1));
    std::vector<ComPtr<Platform::IStreamSample>> samples(count);
    std::vector<ComPtr<Platform::IMemoryData>> memory(count);
    for (std::size_t i = 0; i < count; ++i) {
        Check(media->AllocateSample(0, samples[i].Put()));
        memory[i] = Query<Platform::IMemoryData>(samples[i].Get());
    }
    std::size_t inFlight = 0;
    while (inFlight < count && Fill(reader, memory[inFlight].Get())) ++inFlight;
    for (std::size_t i = 0; i < inFlight; ++i)
        if (!Submitted(samples[i].Get())) return false;

    std::size_t position = 0;
    while (inFlight > 0) {
        const Player state = State();
        if (state != Player::Running) {
            // What the samples in flight hold is skipped: after a resume the play goes on with
            // the audio not yet read.
            for (std::size_t i = 0; i < inFlight; ++i)
                samples[(position + i) % count]->CompletionStatus(Platform::COMPSTAT_WAIT | Platform::COMPSTAT_ABORT,
                                                                  kForever);
            if (state == Player::Stopped || WaitWhilePaused() == Player::Stopped) return false;
            // Refill and resubmit the aborted samples from where the reader stands.
            std::size_t refilled = 0;
            while (refilled < inFlight && Fill(reader, memory[(position + refilled) % count].Get())) ++refilled;
            inFlight = refilled;
            for (std::size_t i = 0; i < inFlight; ++i)
                if (!Submitted(samples[(position + i) % count].Get())) return false;
            continue;
        }
        if (Platform::FAILED(samples[position]->CompletionStatus(Platform::COMPSTAT_WAIT, kForever))) return false;
        if (State() == Player::Running && Fill(reader, memory[position].Get())) {
            if (!Submitted(samples[position].Get())) return false;
        } else if (State() != Player::Running) {
            continue; // the sample that just completed is re-read after the pause
        } else {
            --inFlight;
        }
        position = (position + 1) % count;
    }
    return true;
}

void ReportWarning(HRESULT id, std::initializer_list<std::string> inserts)
{
    Platform::EventLog::ReportEvent(kEventSource, Platform::EventLog::EventType::Warning, 0,
                                    static_cast<std::uint32_t>(id), std::vector<std::string>(inserts));
}

} // namespace KELvo::Acd::VoiceMail
