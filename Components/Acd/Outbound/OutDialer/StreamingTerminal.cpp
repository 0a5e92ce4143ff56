/*
 * Attaches a media streaming terminal to a call's audio stream, detaches it again and allocates
 * the samples that carry its audio. SelectStreamingTerminal finds the stream, then creates,
 * configures and selects the terminal; AllocateSamples afterwards reads the buffer count back from
 * that terminal. COM failures are raised as errors, apart from those noted at their calls.
 */
#include "Components/Acd/Outbound/OutDialer/StreamingTerminal.h"

#include "Components/Acd/Outbound/OutDialer/WaveFileWriter.h"
#include "Components/Common/Module/ComErrors.h"
#include "Platform/Com/Bstr.h"
#include "Platform/Telephony/MediaTerminal.h"

namespace KELvo::Outbound {

namespace {

namespace T = Platform::Telephony;
using Platform::ComPtr;

constexpr char16_t kMediaStreamTerminalClass[] = u"{E2F7AEF7-4971-11D1-A671-006097C9A2E8}";

// The result is never null: a null object raises E_POINTER, and a query that succeeds without a
// pointer raises E_NOINTERFACE.
template <class I>
ComPtr<I> Query(Platform::IUnknown* object)
{
    if (!object) ThrowComError(Platform::E_POINTER);
    ComPtr<I> out;
    CheckComResult(object->QueryInterface(I::iid, out.PutVoid()));
    if (!out) ThrowComError(Platform::E_NOINTERFACE);
    return out;
}

// Each stream of the call's streams, in order, until visit answers false.
template <class Visit>
void ForEachStream(T::ITCallInfo* call, Visit&& visit)
{
    auto control = Query<T::ITStreamControl>(call);
    ComPtr<T::IEnumStream> streams;
    CheckComResult(control->EnumerateStreams(streams.Put()));
    if (!streams) ThrowComError(Platform::E_POINTER);
    for (;;) {
        T::ITStream* raw = nullptr;
        // Any answer but S_OK, a failure included, counts as the end of the list.
        if (streams->Next(1, &raw, nullptr) != Platform::S_OK || !raw) return;
        // Attach takes over the reference that Next handed out; adding another would leak the
        // stream.
        auto stream = ComPtr<T::ITStream>::Attach(raw);
        T::TERMINAL_DIRECTION direction{};
        CheckComResult(stream->get_Direction(&direction));
        if (!visit(stream, direction)) return;
    }
}

} // namespace

bool SelectStreamingTerminal(T::ITCallInfo* call, T::TERMINAL_DIRECTION direction, ComPtr<T::ITTerminal>& terminal,
                             ComPtr<T::ITStream>& stream, std::uint32_t bufferSize, std::uint32_t bufferCount)
{
    ComPtr<T::ITStream> chosen;
    ForEachStream(call, [&](const ComPtr<T::ITStream>& s, T::TERMINAL_DIRECTION d) {
        if (d != direction) return true;
        chosen = s;
        return false;
    });
    // No stream in this direction is an ordinary false, decided before any terminal is created.
    if (!chosen) return false;

    ComPtr<T::ITAddress> address;
    CheckComResult(call->get_Address(address.Put()));
    auto support = Query<T::ITTerminalSupport>(address.Get());
    ComPtr<T::ITTerminal> made;
    CheckComResult(support->CreateTerminal(Platform::Bstr(kMediaStreamTerminalClass), T::TAPIMEDIATYPE_AUDIO, direction,
                                           made.Put()));
    Platform::WAVEFORMATEX format = kCallAudioFormat;
    Platform::AM_MEDIA_TYPE type{};
    type.majortype = Platform::MEDIATYPE_Audio;
    type.subtype = Platform::MEDIASUBTYPE_PCM;
    type.bFixedSizeSamples = 1;
    type.lSampleSize = format.nBlockAlign;
    type.formattype = Platform::FORMAT_WaveFormatEx;
    type.cbFormat = sizeof format;
    // The media type only points at the local format, which must therefore live until
    // put_MediaFormat has returned.
    type.pbFormat = reinterpret_cast<std::uint8_t*>(&format);
    CheckComResult(Query<T::ITAMMediaFormat>(made.Get())->put_MediaFormat(&type));
    auto allocator = Query<T::ITAllocatorProperties>(made.Get());
    // The buffer count comes first, then the size, the reverse of this function's parameters; then
    // an alignment of 2 and no prefix.
    T::ALLOCATOR_PROPERTIES properties{static_cast<std::int32_t>(bufferCount), static_cast<std::int32_t>(bufferSize), 2, 0};
    CheckComResult(allocator->SetAllocatorProperties(&properties));
    CheckComResult(allocator->SetAllocateBuffers(true));
    // Selected last, once format and buffers are set.
    CheckComResult(chosen->SelectTerminal(made.Get()));
    // The caller's pointers are written only after every step has succeeded; on false or an error
    // they keep their old values.
    terminal = made;
    stream = chosen;
    return true;
}

void UnselectStreamingTerminal(T::ITCallInfo* call, T::TERMINAL_DIRECTION direction, T::ITTerminal* terminal)
{
    ForEachStream(call, [&](const ComPtr<T::ITStream>& s, T::TERMINAL_DIRECTION d) {
        // The result is ignored, since the terminal need not be selected on every stream of this
        // direction; the walk goes on through them all.
        if (d == direction) s->UnselectTerminal(terminal);
        return true;
    });
}

void AllocateSamples(Platform::IUnknown* terminal, std::vector<ComPtr<Platform::IStreamSample>>& samples)
{
    T::ALLOCATOR_PROPERTIES properties{};
    CheckComResult(Query<T::ITAllocatorProperties>(terminal)->GetAllocatorProperties(&properties));
    auto stream = Query<Platform::IMediaStream>(terminal);
    // Uses the count the terminal reports, which may differ from the one requested. Samples are
    // appended, so a failure at the third of four leaves two new ones in the vector.
    for (std::int32_t i = 0; i < properties.cBuffers; ++i) {
        ComPtr<Platform::IStreamSample> sample;
        CheckComResult(stream->AllocateSample(0, sample.Put()));
        samples.push_back(std::move(sample));
    }
}

} // namespace KELvo::Outbound
