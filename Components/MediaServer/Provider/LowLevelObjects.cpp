#include "Components/MediaServer/Provider/LowLevelObjects.h"

#include "Components/MediaServer/Provider/StreamFormat.h"

namespace VoxcoreBridge {

namespace {

// The format is the one of index 0; the declaration's reserved argument stands for the index.
HRESULT FormatOf(const void* reserved, Platform::AM_MEDIA_TYPE* type)
{
    if (!type) return Platform::E_POINTER;
    return GetStreamFormat(reserved ? 1 : 0, type);
}

// Binds the object to a resource of this provider: anything else is refused, as its buffers
// could not be handed on.
template <class Resource, class Interface>
HRESULT Bind(std::mutex& lock, ComPtr<Interface>& bound, Platform::IUnknown* resource)
{
    if (!resource) return Platform::E_POINTER;
    ComPtr<Interface> asked;
    if (HRESULT hr = resource->QueryInterface(Interface::iid, reinterpret_cast<void**>(asked.Put())); Platform::FAILED(hr))
        return hr;
    if (!dynamic_cast<Resource*>(asked.Get())) return Platform::E_INVALIDARG;
    std::lock_guard<std::mutex> g(lock);
    bound = asked;
    return Platform::S_OK;
}

} // namespace

PlayerResource* LowLevelPlayer::Bound()
{
    std::lock_guard<std::mutex> g(lock_);
    return static_cast<PlayerResource*>(player_.Get());
}

HRESULT LowLevelPlayer::Init(Platform::IUnknown* resource)
{
    if (HRESULT hr = Bind<PlayerResource>(lock_, player_, resource); Platform::FAILED(hr)) return hr;
    return Bound()->StartPlayback();
}

HRESULT LowLevelPlayer::SetSink(Platform::IUnknown* sink)
{
    PlayerResource* player = Bound();
    if (!player) return Platform::E_UNEXPECTED; // Init comes first
    player->SetSink(sink);
    return Platform::S_OK;
}

HRESULT LowLevelPlayer::GetFormat(const void* reserved, Platform::AM_MEDIA_TYPE* type)
{
    return FormatOf(reserved, type);
}

HRESULT LowLevelPlayer::SetFormat(const Platform::AM_MEDIA_TYPE* type)
{
    return CheckStreamFormat(type);
}

HRESULT LowLevelPlayer::Push(std::uint32_t size, std::uint8_t* buffer, std::uint32_t cookie)
{
    PlayerResource* player = Bound();
    if (!player) return Platform::E_UNEXPECTED;
    return player->Submit(size, buffer, cookie);
}

HRESULT LowLevelPlayer::Stop()
{
    PlayerResource* player = Bound();
    if (!player) return Platform::E_UNEXPECTED;
    return player->StopPlayback();
}

RecorderResource* LowLevelRecorder::Bound()
{
    std::lock_guard<std::mutex> g(lock_);
    return static_cast<RecorderResource*>(recorder_.Get());
}

HRESULT LowLevelRecorder::Init(Platform::IUnknown* resource)
{
    if (HRESULT hr = Bind<RecorderResource>(lock_, recorder_, resource); Platform::FAILED(hr)) return hr;
    return Bound()->StartRecording();
}

HRESULT LowLevelRecorder::SetSink(Platform::IUnknown* sink)
{
    RecorderResource* recorder = Bound();
    if (!recorder) return Platform::E_UNEXPECTED;
    recorder->SetSink(sink);
    return Platform::S_OK;
}

HRESULT LowLevelRecorder::GetFormat(const void* reserved, Platform::AM_MEDIA_TYPE* type)
{
    return FormatOf(reserved, type);
}

HRESULT LowLevelRecorder::SetFormat(const Platform::AM_MEDIA_TYPE* type)
{
    return CheckStreamFormat(type);
}

HRESULT LowLevelRecorder::Push(std::uint32_t size, std::uint8_t* buffer, std::uint32_t cookie)
{
    RecorderResource* recorder = Bound();
    if (!recorder) return Platform::E_UNEXPECTED;
    return recorder->Submit(size, buffer, cookie);
}

HRESULT LowLevelRecorder::Stop()
{
    RecorderResource* recorder = Bound();
    if (!recorder) return Platform::E_UNEXPECTED;
    return recorder->StopRecording();
}

} // namespace VoxcoreBridge
