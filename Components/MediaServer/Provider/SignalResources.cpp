#include "Components/MediaServer/Provider/SignalResources.h"

#include "Components/MediaServer/Provider/Requests.h"
#include "Components/MediaServer/Provider/Trace.h"
#include "Components/Switchboard/Resources/ResourceRecords.h"

namespace VoxcoreBridge {

namespace {

bool IsDigitModes(ULONG modes)
{
    return modes == KELvo::SDT_DTMF || modes == KELvo::SDT_DTMFEND || modes == (KELvo::SDT_DTMF | KELvo::SDT_DTMFEND);
}

} // namespace

// ---- detector ---------------------------------------------------------------------------

HRESULT DetectorResource::MonitorDigits(ULONG ulModes)
{
    ComPtr<DetectorResource> self(this);
    return Post([self, ulModes] { self->ChangeMode(ulModes); });
}

void DetectorResource::ChangeMode(ULONG modes)
{
    if (modes == mode_) return;
    if (modes == 0) {
        UnregisterTag();
        ReleaseMedia();
        mode_ = 0;
        HoldingItself(false);
        selfHold_ = nullptr; // may be the object's last client reference: its release is posted
        return;
    }
    if (!IsDigitModes(modes)) return; // pulse and odd combinations are not detected
    if (mode_ == 0) {
        if (Platform::FAILED(AcquireMedia())) return;
        RegisterTag();
        selfHold_ = ComPtr<KELvo::IResourceInfo>(this);
        HoldingItself(true);
    }
    mode_ = modes;
}

void DetectorResource::LetGoOfItself()
{
    const ComPtr<KELvo::IResourceInfo> hold = std::move(selfHold_);
}

void DetectorResource::OnCommandEvent(const CommandPipeHeader& header, const std::uint8_t*)
{
    if (header.opcode != kDetectorDigit) return;
    try {
        RaiseEvent(KELvo::MakeResourceRecord(
            KELvo::SignalDetectorToneDetectedEvent{static_cast<std::uint8_t>(header.param & 0xFF), KELvo::SDT_DTMF}));
    } catch (...) {
        // Without its record information the event cannot be told.
    }
}

// ---- generator --------------------------------------------------------------------------

HRESULT GeneratorResource::Stop(KELvo::CE_REASON)
{
    ComPtr<GeneratorResource> self(this);
    return Post([self] {
        if (!(self->MediaTag() == kInvalidTag)) SendRequest(self->MediaTag(), kGeneratorStop, 0, 0, nullptr);
    });
}

HRESULT GeneratorResource::GenerateDigits(const Platform::Bstr& bstrDigits, ULONG, ULONG, KELvo::SGN_MODE, ULONG ulCookie)
{
    Request request;
    try {
        request.digits = bstrDigits.Utf8(); // a null string is empty
    } catch (const std::bad_alloc&) {
        return Platform::E_OUTOFMEMORY;
    }
    request.cookie = ulCookie;
    ComPtr<GeneratorResource> self(this);
    return Post([self, request = std::move(request)]() mutable { self->Enqueue(std::move(request)); });
}

HRESULT GeneratorResource::GenerateStandardTone(KELvo::SGN_STDTONE Tone, ULONG ulCookie)
{
    Request request;
    request.tone = true;
    request.toneValue = static_cast<ULONG>(Tone);
    request.cookie = ulCookie;
    ComPtr<GeneratorResource> self(this);
    return Post([self, request = std::move(request)]() mutable { self->Enqueue(std::move(request)); });
}

void GeneratorResource::Enqueue(Request request)
{
    if (MediaTag() == kInvalidTag) {
        if (Platform::FAILED(AcquireMedia())) return; // dropped without an event
        RegisterTag();
    }
    request.hold = ComPtr<KELvo::IResourceInfo>(this);
    const bool wasEmpty = queue_.empty();
    queue_.push_back(std::move(request));
    if (wasEmpty) {
        HoldingItself(true);
        PlayOn();
    }
}

bool GeneratorResource::PlayFront()
{
    const Request& front = queue_.front();
    if (const utils::log* trace = RpTrace()) {
        // The generator is told apart by its address.
        const auto identity = static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(this));
        utils::log_line line;
        if (front.tone)
            line.printf("siggen_%08x Play() tone %d", identity, static_cast<int>(front.toneValue));
        else
            line.printf("siggen_%08x Play() digits", identity);
        trace->write(line);
    }
    const HRESULT hr =
        front.tone ? SendRequest(MediaTag(), kGeneratorPlayTone, front.toneValue, 0, nullptr)
                   : SendRequest(MediaTag(), kGeneratorPlayDigits, 0, static_cast<std::uint32_t>(front.digits.size()),
                                 front.digits.data());
    if (Platform::SUCCEEDED(hr)) return true;
    const ULONG cookie = front.cookie;
    Request failed = std::move(queue_.front());
    queue_.pop_front();
    Complete(KELvo::CE_REASON_FAILED, cookie);
    return false; // `failed` lets go of the generator after the event
}

void GeneratorResource::PlayOn()
{
    // Holds the object across the release of the last request's reference.
    ComPtr<KELvo::IResourceInfo> self(this);
    while (!queue_.empty() && !PlayFront()) {
    }
    if (queue_.empty()) {
        UnregisterTag();
        ReleaseMedia();
        HoldingItself(false);
    }
}

void GeneratorResource::LetGoOfItself()
{
    std::deque<Request> dropped;
    dropped.swap(queue_); // the last request may take the object with it
}

void GeneratorResource::Done(KELvo::CE_REASON reason)
{
    if (queue_.empty()) return;
    ComPtr<KELvo::IResourceInfo> self(this);
    Request finished = std::move(queue_.front());
    queue_.pop_front();
    Complete(reason, finished.cookie);
    PlayOn();
}

void GeneratorResource::Complete(KELvo::CE_REASON reason, ULONG cookie)
{
    try {
        RaiseEvent(KELvo::MakeResourceRecord(KELvo::SignalGeneratorCompleteEvent{reason, cookie}));
    } catch (...) {
        // Without its record information the event cannot be told.
    }
}

void GeneratorResource::OnCommandEvent(const CommandPipeHeader& header, const std::uint8_t*)
{
    if (header.opcode == kGeneratorFinished)
        Done(KELvo::CE_REASON_COMPLETED);
    else if (header.opcode == kGeneratorCutShort)
        Done(KELvo::CE_REASON_INTERRUPTED);
}

} // namespace VoxcoreBridge
