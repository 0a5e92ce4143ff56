#pragma once
// The objects through which a client exchanges audio with a stream player or recorder: made
// by the class the resource names, bound to the resource by Init, given the client's sink
// and then its buffers. They keep the bound resource alive.
#include "Components/MediaServer/Provider/StreamResources.h"
#include "Platform/Com/CoClassInfo.h"

namespace VoxcoreBridge {

inline constexpr Platform::CoClassInfo ClassInfo_LowLevelPlayer{
    CLSID_LowLevelPlayer, u"VoxcoreBridge.LowLevelPlayer.1", u"VoxcoreBridge.LowLevelPlayer", u"LowLevelPlayer Class",
    nullptr, 0};
inline constexpr Platform::CoClassInfo ClassInfo_LowLevelRecorder{
    CLSID_LowLevelRecorder, u"VoxcoreBridge.LowLevelRecorder.1", u"VoxcoreBridge.LowLevelRecorder",
    u"LowLevelRecorder Class", nullptr, 0};

class LowLevelPlayer final : public Platform::ComObject<LowLevelPlayer, Platform::ILowLevelPlayer> {
public:
    HRESULT Init(Platform::IUnknown* resource) override;
    HRESULT SetSink(Platform::IUnknown* sink) override;
    HRESULT GetFormat(const void* reserved, Platform::AM_MEDIA_TYPE* type) override;
    HRESULT SetFormat(const Platform::AM_MEDIA_TYPE* type) override;
    HRESULT Push(std::uint32_t size, std::uint8_t* buffer, std::uint32_t cookie) override;
    HRESULT Stop() override;

private:
    PlayerResource* Bound();

    std::mutex lock_;
    ComPtr<KELvo::IStreamPlayer> player_;
};

class LowLevelRecorder final : public Platform::ComObject<LowLevelRecorder, Platform::ILowLevelRecorder> {
public:
    HRESULT Init(Platform::IUnknown* resource) override;
    HRESULT SetSink(Platform::IUnknown* sink) override;
    HRESULT GetFormat(const void* reserved, Platform::AM_MEDIA_TYPE* type) override;
    HRESULT SetFormat(const Platform::AM_MEDIA_TYPE* type) override;
    HRESULT Push(std::uint32_t size, std::uint8_t* buffer, std::uint32_t cookie) override;
    HRESULT Stop() override;

private:
    RecorderResource* Bound();

    std::mutex lock_;
    ComPtr<KELvo::IStreamRecorder> recorder_;
};

} // namespace VoxcoreBridge
