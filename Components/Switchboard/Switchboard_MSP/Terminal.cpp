/*
 * Moves a terminal through three conditions kept in two pointers: free, selected on a stream
 * (selected_) and started (started_). Connect must come before Start; Start gives format_ to the
 * selected stream, then fetches the sink and attaches the samples found through holders_. Stop
 * detaches them but keeps the selection, and Disconnect stops first and then drops the stream. The
 * format can change only while the terminal is not started, whereas the allocator settings can
 * change at any time and count for samples allocated later. mutex_ guards the state that changes,
 * and code that raises errors runs inside ComBoundary, so that callers get an HRESULT.
 */
#include "Components/Switchboard/Switchboard_MSP/Terminal.h"

#include "Components/Common/Module/ComErrors.h"
#include "Components/Common/Module/ModuleStrings.h"
#include "Components/Switchboard/Switchboard_MSP/SwitchboardMSPStrings.h"
#include "Components/Switchboard/Switchboard_MSP/AudioData.h"
#include "Components/Switchboard/Switchboard_MSP/Sample.h"
#include "Platform/Com/Guid.h"
#include "Platform/Com/TaskMemory.h"

#include <cstring>

namespace KELvo::Msp {

using Platform::ComPtr;
using namespace Platform::Telephony;

namespace {

// Reports a call that does not fit the present condition: Connect on a terminal already selected,
// or Start on one that is not selected or is already started.
constexpr HRESULT kBadState = static_cast<HRESULT>(0x8004003B);

} // namespace

// These three values are const after construction, so their getters read them without taking the
// lock.
CSwitchboardTerminal::CSwitchboardTerminal(const Platform::GUID& terminalClass, std::int32_t mediaType,
                                           TERMINAL_DIRECTION direction)
    : terminalClass_(terminalClass), mediaType_(mediaType), direction_(direction)
{
}

// ---- ITTerminal

HRESULT CSwitchboardTerminal::get_Name(Platform::Bstr* name)
{
    if (!name) return Platform::E_INVALIDARG;
    *name = LoadModuleString(IDS_TERMINAL_NAME);
    return Platform::S_OK;
}

// In use means selected, from Connect until Disconnect, whether or not the data path is started.
HRESULT CSwitchboardTerminal::get_State(TERMINAL_STATE* state)
{
    if (!state) return Platform::E_INVALIDARG;
    std::lock_guard g(mutex_);
    *state = selected_ ? TS_INUSE : TS_NOTINUSE;
    return Platform::S_OK;
}

HRESULT CSwitchboardTerminal::get_TerminalType(TERMINAL_TYPE* type)
{
    if (!type) return Platform::E_INVALIDARG;
    *type = TT_DYNAMIC;
    return Platform::S_OK;
}

HRESULT CSwitchboardTerminal::get_TerminalClass(Platform::Bstr* terminalClass)
{
    if (!terminalClass) return Platform::E_INVALIDARG;
    *terminalClass = Platform::Bstr(Platform::GuidToString16(terminalClass_));
    return Platform::S_OK;
}

HRESULT CSwitchboardTerminal::get_MediaType(std::int32_t* mediaType)
{
    if (!mediaType) return Platform::E_INVALIDARG;
    *mediaType = mediaType_;
    return Platform::S_OK;
}

HRESULT CSwitchboardTerminal::get_Direction(TERMINAL_DIRECTION* direction)
{
    if (!direction) return Platform::E_INVALIDARG;
    *direction = direction_;
    return Platform::S_OK;
}

// ---- ITAMMediaFormat

HRESULT CSwitchboardTerminal::get_MediaFormat(Platform::AM_MEDIA_TYPE** type)
{
    if (!type) return Platform::E_INVALIDARG;
    // The record and its format block are separate task allocations that pass to the caller, who
    // has to free pbFormat as well as the record.
    auto* record = static_cast<Platform::AM_MEDIA_TYPE*>(Platform::CoTaskMemAlloc(sizeof(Platform::AM_MEDIA_TYPE)));
    auto* block = static_cast<std::uint8_t*>(Platform::CoTaskMemAlloc(sizeof(Platform::WAVEFORMATEX)));
    // One of the two may have succeeded; freeing null does nothing, so both are freed without a
    // test. The caller's pointer is left untouched.
    if (!record || !block) {
        Platform::CoTaskMemFree(record);
        Platform::CoTaskMemFree(block);
        return Platform::E_OUTOFMEMORY;
    }
    // Taken only after the allocations, and held so that the subtype, the sample size and the
    // copied block all describe the same format.
    std::lock_guard g(mutex_);
    *record = {};
    record->majortype = Platform::MEDIATYPE_Audio;
    record->subtype = Platform::WaveFormatSubtype(format_.wFormatTag);
    record->bFixedSizeSamples = 1;
    record->bTemporalCompression = 0;
    // One sample is one block across the channels: 1 channel of 16 bits, the initial format, gives
    // 2 bytes.
    record->lSampleSize = format_.nBlockAlign;
    record->formattype = Platform::FORMAT_WaveFormatEx;
    record->pUnk = nullptr;
    record->cbFormat = sizeof(Platform::WAVEFORMATEX);
    std::memcpy(block, &format_, sizeof format_);
    record->pbFormat = block;
    *type = record;
    return Platform::S_OK;
}

HRESULT CSwitchboardTerminal::put_MediaFormat(const Platform::AM_MEDIA_TYPE* type)
{
    return Platform::ComBoundary([&] {
        std::lock_guard g(mutex_);
        // Checked before the argument, so a started terminal answers E_FAIL even to null. Start
        // has already given format_ to the stream, and the two must agree until Stop.
        if (started_) ThrowComErrorDescription(Platform::E_FAIL, "Assertion failed - !m_pStream");
        if (!type) return Platform::E_INVALIDARG;
        if (type->majortype != Platform::MEDIATYPE_Audio || type->formattype != Platform::FORMAT_WaveFormatEx)
            return Platform::E_INVALIDARG;
        if (!type->pbFormat) return Platform::E_POINTER;
        // A longer block is accepted, but only its leading WAVEFORMATEX is read.
        if (type->cbFormat < sizeof(Platform::WAVEFORMATEX)) return Platform::E_INVALIDARG;
        // Copied bytewise into a local, because pbFormat is a plain byte pointer that promises no
        // alignment, and format_ must stay as it was if the check below fails.
        Platform::WAVEFORMATEX format;
        std::memcpy(&format, type->pbFormat, sizeof format);
        // SetWaveFormat applies the same test and the initial format meets it, so Start hands the
        // stream nothing but PCM without extra bytes.
        if (format.wFormatTag != Platform::WAVE_FORMAT_PCM || format.cbSize != 0) return Platform::E_INVALIDARG;
        format_ = format;
        return Platform::S_OK;
    });
}

// ---- IMediaStream

HRESULT CSwitchboardTerminal::GetMultiMediaStream(Platform::IUnknown** multiMediaStream)
{
    if (multiMediaStream) *multiMediaStream = nullptr;
    return Platform::E_NOTIMPL;
}

HRESULT CSwitchboardTerminal::GetInformation(Platform::MSPID* purpose, Platform::STREAM_TYPE* type)
{
    // Either pointer may be null when the caller wants only the other value.
    if (purpose) *purpose = MSPID_PrimaryAudio;
    // Seen from the client: it writes to a capture terminal and reads from one of any other
    // direction.
    if (type) *type = direction_ == TD_CAPTURE ? Platform::STREAMTYPE_WRITE : Platform::STREAMTYPE_READ;
    return Platform::S_OK;
}

HRESULT CSwitchboardTerminal::AllocateSample(std::uint32_t, Platform::IStreamSample** sample)
{
    if (!sample) return Platform::E_INVALIDARG;
    return Platform::ComBoundary([&] {
        // Held to the end, so that Start or Stop cannot run between the look at started_ and the
        // entry in holders_; a sample slipping in between would miss its sink or keep an old one.
        std::lock_guard g(mutex_);
        std::uint8_t* buffer = nullptr;
        std::uint32_t length = 0;
        if (allocateBuffers_) {
            // The initial 8192 bytes hold 4096 samples of 2 bytes, which is 512 ms at 8000 samples
            // a second. With allocateBuffers_ off, the sample is made with a null buffer and
            // length 0 instead.
            length = static_cast<std::uint32_t>(allocator_.cbBuffer);
            buffer = static_cast<std::uint8_t*>(Platform::CoTaskMemAlloc(length));
            if (!buffer) ThrowComErrorDescription(Platform::E_OUTOFMEMORY, "Assertion failed - pbBuffer");
        }
        auto data = CAudioData::Make(buffer, length, format_);
        auto holder = CSampleHolder::Create(data.Get(), static_cast<Platform::IMediaStream*>(this));
        ComPtr<_ISample> made;
        CheckComResult(holder->GetSample(made.Put()));
        ComPtr<Platform::IStreamSample> out;
        CheckComResult(made->QueryInterface(Platform::IStreamSample::iid, out.PutVoid()));
        // Start attaches only the samples already listed, so one made while the path is open has
        // to get its sink here. A failure raises before the list or the caller's pointer is
        // changed.
        if (started_) {
            ComPtr<_ISamplesSink> sink;
            CheckComResult(started_->GetSamplesSink(sink.Put()));
            CheckComResult(made->SetSink(sink.Get()));
        }
        // The list keeps the holder and not the sample; AttachSamples asks it for the sample each
        // time and drops it once there is none.
        holders_.push_back(ComPtr<_ISampleHolder>(holder.Get()));
        *sample = out.Detach();
        return Platform::S_OK;
    });
}

HRESULT CSwitchboardTerminal::SendEndOfStream(std::uint32_t)
{
    return Platform::ComBoundary([&] {
        std::lock_guard g(mutex_);
        // There is a stream to end only between Start and Stop. The flags are ignored.
        if (!started_) ThrowComErrorDescription(Platform::E_FAIL, "Assertion failed - m_pStream");
        return started_->EndOfStream();
    });
}

// ---- ITAllocatorProperties

HRESULT CSwitchboardTerminal::SetAllocatorProperties(const ALLOCATOR_PROPERTIES* properties)
{
    if (!properties) return Platform::E_INVALIDARG;
    std::lock_guard g(mutex_);
    // Replaces the whole structure, including the cbBuffer that SetBufferSize sets, so the later
    // of the two calls wins.
    allocator_ = *properties;
    return Platform::S_OK;
}

HRESULT CSwitchboardTerminal::GetAllocatorProperties(ALLOCATOR_PROPERTIES* properties)
{
    if (!properties) return Platform::E_INVALIDARG;
    std::lock_guard g(mutex_);
    *properties = allocator_;
    return Platform::S_OK;
}

HRESULT CSwitchboardTerminal::SetAllocateBuffers(bool allocate)
{
    std::lock_guard g(mutex_);
    // Read only by AllocateSample; samples that exist already keep the buffers they have.
    allocateBuffers_ = allocate;
    return Platform::S_OK;
}

HRESULT CSwitchboardTerminal::GetAllocateBuffers(bool* allocate)
{
    if (!allocate) return Platform::E_INVALIDARG;
    std::lock_guard g(mutex_);
    *allocate = allocateBuffers_;
    return Platform::S_OK;
}

HRESULT CSwitchboardTerminal::SetBufferSize(std::uint32_t size)
{
    std::lock_guard g(mutex_);
    allocator_.cbBuffer = static_cast<std::int32_t>(size);
    return Platform::S_OK;
}

HRESULT CSwitchboardTerminal::GetBufferSize(std::uint32_t* size)
{
    if (!size) return Platform::E_INVALIDARG;
    std::lock_guard g(mutex_);
    *size = static_cast<std::uint32_t>(allocator_.cbBuffer);
    return Platform::S_OK;
}

HRESULT CSwitchboardTerminal::InterfaceSupportsErrorInfo(Platform::REFIID riid)
{
    // Any other interface, IMediaStream included, gets S_FALSE.
    return riid == ITTerminal::iid || riid == ITAMMediaFormat::iid || riid == ITAllocatorProperties::iid
               ? Platform::S_OK
               : Platform::S_FALSE;
}

// ---- _IStreamConnector

HRESULT CSwitchboardTerminal::Connect(_IStreamConnectionInit* stream)
{
    if (!stream) return Platform::E_INVALIDARG;
    return Platform::ComBoundary([&] {
        std::lock_guard g(mutex_);
        // A selected terminal is not moved silently to another stream: Disconnect has to come
        // first.
        if (selected_) ThrowComErrorDescription(kBadState, "Assertion failed - !m_pSelectedStream");
        selected_ = stream;
        return Platform::S_OK;
    });
}

HRESULT CSwitchboardTerminal::Disconnect()
{
    return Platform::ComBoundary([&] {
        std::lock_guard g(mutex_);
        // Stops before the stream is dropped, so that no sample stays attached to the sink of a
        // stream the terminal has left. With nothing started or selected this does nothing and
        // still succeeds.
        StopLocked();
        selected_ = nullptr;
        return Platform::S_OK;
    });
}

HRESULT CSwitchboardTerminal::Start(_IStreamControl* control)
{
    if (!control) return Platform::E_INVALIDARG;
    return Platform::ComBoundary([&] {
        std::lock_guard g(mutex_);
        if (started_ || !selected_)
            ThrowComErrorDescription(kBadState, "Assertion failed - !m_pStream && m_pSelectedStream");
        // The stream learns the format before any sample is attached to its sink. The call is made
        // with mutex_ held, so the stream must not call back into a locking method of this
        // terminal from it.
        const HRESULT formatResult = selected_->SetFormat(&format_);
        if (Platform::FAILED(formatResult)) ThrowComErrorFromObject(formatResult, selected_.Get(), _IStreamConnectionInit::iid);
        ComPtr<_ISamplesSink> sink;
        CheckComResult(control->GetSamplesSink(sink.Put()));
        AttachSamples(sink.Get());
        started_ = control;
        return Platform::S_OK;
    });
}

// Succeeds on a terminal that is not started. The selection stays, so Start may follow without
// another Connect.
HRESULT CSwitchboardTerminal::Stop()
{
    std::lock_guard g(mutex_);
    StopLocked();
    return Platform::S_OK;
}

// The caller holds mutex_. That mutex is not recursive, which is why Disconnect calls this and not
// Stop.
void CSwitchboardTerminal::StopLocked()
{
    if (!started_) return;
    AttachSamples(nullptr);
    started_ = nullptr;
}

void CSwitchboardTerminal::AttachSamples(_ISamplesSink* sink)
{
    // The header does not advance the iterator, because erase already returns the next element.
    for (auto it = holders_.begin(); it != holders_.end();) {
        ComPtr<_ISample> sample;
        if (Platform::FAILED((*it)->GetSample(sample.Put())) || !sample) {
            it = holders_.erase(it);
            continue;
        }
        const HRESULT hr = sample->SetSink(sink);
        // A failed attach ends the walk and fails Start or the caller's request. A failed detach
        // is passed over, so that the remaining samples are still detached; Stop also relies on
        // this, as it runs outside ComBoundary.
        if (sink && Platform::FAILED(hr)) ThrowComErrorInfo(hr);
        ++it;
    }
}

HRESULT CSwitchboardTerminal::GetWaveFormat(Platform::WAVEFORMATEX* format)
{
    if (!format) return Platform::E_INVALIDARG;
    std::lock_guard g(mutex_);
    *format = format_;
    return Platform::S_OK;
}

HRESULT CSwitchboardTerminal::SetWaveFormat(const Platform::WAVEFORMATEX* format)
{
    return Platform::ComBoundary([&] {
        std::lock_guard g(mutex_);
        // The same rule as in put_MediaFormat, but an unsuitable format is raised here as E_FAIL
        // with a description, where put_MediaFormat returns E_INVALIDARG.
        if (started_) ThrowComErrorDescription(Platform::E_FAIL, "Assertion failed - !m_pStream");
        if (!format) return Platform::E_INVALIDARG;
        if (format->wFormatTag != Platform::WAVE_FORMAT_PCM || format->cbSize != 0)
            ThrowComErrorDescription(Platform::E_FAIL,
                                     "Assertion failed - lpWaveFormat->wFormatTag == WAVE_FORMAT_PCM && "
                                     "lpWaveFormat->cbSize == 0");
        format_ = *format;
        return Platform::S_OK;
    });
}

} // namespace KELvo::Msp
