#include "Components/MediaServer/Provider/BuiltinPools.h"

#include "Components/MediaServer/Provider/VoxcoreBridgeModule.h"
#include "Platform/Com/MediaFilter.h"

namespace VoxcoreBridge {

namespace {

// DTMF digits and their ends; no custom tones.
constexpr long kDetectorDigitModes = KELvo::SDT_DTMF | KELvo::SDT_DTMFEND;
// Every standard tone but the billing tone (32), which the media service refuses: a pool
// announcing it would promise a tone that always fails.
constexpr long kGeneratorStandardTones = KELvo::SGN_STDTONE_DIAL | KELvo::SGN_STDTONE_RINGBACK |
                                         KELvo::SGN_STDTONE_BUSY | KELvo::SGN_STDTONE_FASTBUSY |
                                         KELvo::SGN_STDTONE_BEEP | KELvo::SGN_STDTONE_STUTTERDIAL;

constexpr GUID kPlayerInterfaces[] = {KELvo::IID_IResourceInfo, KELvo::IID_IStreamPlayer,
                                      Platform::IID_IStreamFilterInfo};
constexpr GUID kRecorderInterfaces[] = {KELvo::IID_IStreamRecorder, KELvo::IID_IResourceInfo,
                                        Platform::IID_IStreamFilterInfo};
constexpr GUID kDetectorInterfaces[] = {KELvo::IID_ISignalDetector, KELvo::IID_IResourceInfo};
constexpr GUID kGeneratorInterfaces[] = {KELvo::IID_ISignalGenerator, KELvo::IID_IResourceInfo};

} // namespace

std::span<const GUID> ResourceInterfacesOf(BuiltinPoolKind kind)
{
    switch (kind) {
    case BuiltinPoolKind::Detector: return kDetectorInterfaces;
    case BuiltinPoolKind::Generator: return kGeneratorInterfaces;
    case BuiltinPoolKind::Player: return kPlayerInterfaces;
    case BuiltinPoolKind::Recorder: return kRecorderInterfaces;
    }
    return {};
}

BuiltinPool::BuiltinPool(BuiltinPoolKind kind, KELvo::IResourceProvider* provider)
    : serverLock_(Module()), kind_(kind), provider_(provider)
{
}

HRESULT BuiltinPool::QueryInterface(Platform::REFIID riid, void** ppv)
{
    if ((riid == KELvo::IID_ISignalDetectorPoolCapabilities && kind_ != BuiltinPoolKind::Detector) ||
        (riid == KELvo::IID_ISignalGeneratorPoolCapabilities && kind_ != BuiltinPoolKind::Generator)) {
        if (ppv) *ppv = nullptr;
        return Platform::E_NOINTERFACE;
    }
    return ComObject::QueryInterface(riid, ppv);
}

HRESULT BuiltinPool::get_Name(Platform::Bstr* ret)
{
    if (!ret) return Platform::E_POINTER;
    *ret = Platform::Bstr(); // these pools have no name
    return Platform::S_OK;
}

HRESULT BuiltinPool::get_Provider(KELvo::IResourceProvider** ret)
{
    if (!ret) return Platform::E_POINTER;
    *ret = ComPtr<KELvo::IResourceProvider>(provider_).Detach();
    return Platform::S_OK;
}

HRESULT BuiltinPool::get_ResourceClass(GUID* ret)
{
    if (!ret) return Platform::E_POINTER;
    switch (kind_) {
    case BuiltinPoolKind::Detector: *ret = KELvo::CLSID_SignalDetector; break;
    case BuiltinPoolKind::Generator: *ret = KELvo::CLSID_SignalGenerator; break;
    case BuiltinPoolKind::Player: *ret = KELvo::CLSID_StreamPlayer; break;
    case BuiltinPoolKind::Recorder: *ret = KELvo::CLSID_StreamRecorder; break;
    }
    return Platform::S_OK;
}

HRESULT BuiltinPool::ResourcesAreStatic(Platform::VARIANT_BOOL* ret)
{
    if (!ret) return Platform::E_POINTER;
    *ret = Platform::VARIANT_FALSE;
    return Platform::S_OK;
}

HRESULT BuiltinPool::ResourcesHaveInterface(const GUID* iid, Platform::VARIANT_BOOL* ret)
{
    if (!ret || !iid) return Platform::E_POINTER;
    *ret = Platform::VARIANT_FALSE;
    for (const GUID& known : ResourceInterfacesOf(kind_))
        if (known == *iid) *ret = Platform::VARIANT_TRUE;
    return Platform::S_OK;
}

HRESULT BuiltinPool::get_Capacity(ULONG* ret)
{
    if (!ret) return Platform::E_POINTER;
    *ret = 0xFFFFFFFFu;
    return Platform::S_OK;
}

HRESULT BuiltinPool::AllocateSResource(KELvo::IResourceEventNotification*, ULONG, KELvo::IResourceInfo** ret)
{
    if (ret) *ret = nullptr;
    return Platform::E_NOTIMPL; // resources of these pools come only through groups
}

HRESULT BuiltinPool::get_Capabilities(KELvo::SDT_CAPABILITIES* ret)
{
    if (!ret) return Platform::E_POINTER;
    *ret = KELvo::SDT_CAPABILITIES{kDetectorDigitModes, 0, 0};
    return Platform::S_OK;
}

HRESULT BuiltinPool::get_Capabilities(KELvo::SGN_CAPABILITIES* ret)
{
    if (!ret) return Platform::E_POINTER;
    *ret = KELvo::SGN_CAPABILITIES{KELvo::SGN_DTMF, 0, 0, 0, 0, kGeneratorStandardTones, 0};
    return Platform::S_OK;
}

} // namespace VoxcoreBridge
