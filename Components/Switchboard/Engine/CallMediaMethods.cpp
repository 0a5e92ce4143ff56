// The call's media methods for clients: each checks the call state and posts its request
// to the line's queue under the call lock, or does the selection bookkeeping.
#include "Components/Common/Module/ComErrors.h"
#include "Components/Switchboard/Engine/CallMedia.h"
#include "Components/Switchboard/Engine/CallStates.h"
#include "Components/Switchboard/Engine/SwitchboardCall.h"
#include "Platform/Com/Guid.h"

namespace KELvo {

namespace {

using Platform::Bstr;

// Generation is refused on hold as well; monitoring only once the call is over.
constexpr std::int32_t kNoMonitoring = kGroupDisconnected | kGroupIdle;
constexpr std::int32_t kNoGeneration = kGroupOnHold | kGroupDisconnected | kGroupIdle;

} // namespace

HRESULT CSwitchboardCall::get_IsMediaEnabled(Platform::VARIANT_BOOL* pVal)
{
    if (!pVal) return Platform::E_POINTER;
    *pVal = media_->IsEnabled() ? Platform::VARIANT_TRUE : Platform::VARIANT_FALSE;
    return Platform::S_OK;
}

ComPtr<IResourceGroup> CSwitchboardCall::GetResourceGroup() { return media_->Group(); }

HRESULT CSwitchboardCall::EnumerateDResourceClasses(IUnknown** ret)
{
    if (!ret) return Platform::E_POINTER;
    *ret = nullptr;
    return Platform::ComBoundary([&] {
        ComPtr<IResourceGroup> group = media_->Group();
        if (!group) ThrowComError(Platform::E_FAIL);
        ComPtr<IResourceProvider> provider;
        if (HRESULT hr = group->get_Provider(provider.Put()); Platform::FAILED(hr)) ThrowComErrorInfo(hr);
        ComPtr<IEnumRSRCID> classes;
        if (HRESULT hr = provider->EnumerateDResourceClasses(classes.Put()); Platform::FAILED(hr))
            ThrowComErrorInfo(hr);
        *ret = classes.Detach();
    });
}

HRESULT CSwitchboardCall::SelectResource(const Bstr& strResourceClass, std::int32_t lTimeout, std::int32_t* lCookie)
{
    if (!lCookie) return Platform::E_POINTER;
    *lCookie = -1;
    std::lock_guard<std::recursive_mutex> c(callLock_);
    if (InStateGroup(State(), kGroupIdle)) return Platform::E_FAIL;
    return Platform::ComBoundary([&] {
        Platform::GUID resourceClass{};
        if (HRESULT hr = Platform::GuidFromString(strResourceClass.View(), &resourceClass); Platform::FAILED(hr))
            ThrowComError(hr);
        const std::uint32_t cookie = media_->NextClientCookie();
        ComPtr<IResourceGroup> group = media_->Group();
        if (!group) ThrowComError(Platform::E_FAIL);
        if (HRESULT hr = group->SelectDResource(&resourceClass, static_cast<std::uint32_t>(lTimeout), cookie);
            Platform::FAILED(hr))
            ThrowComErrorInfo(hr);
        *lCookie = static_cast<std::int32_t>(cookie);
    });
}

HRESULT CSwitchboardCall::UnselectResource(IUnknown* pResource) { return media_->Unselect(pResource); }

HRESULT CSwitchboardCall::MonitorMedia(std::int32_t)
{
    return Platform::ComBoundary([&] {
        std::lock_guard<std::recursive_mutex> c(callLock_);
        if (InStateGroup(State(), kNoMonitoring)) RefuseForState();
        // Accepted and queued like the others; nothing ever answers it.
        Post([](CSwitchboardCall&) {});
    });
}

HRESULT CSwitchboardCall::MonitorDigits(std::int32_t lModes)
{
    return Platform::ComBoundary([&] {
        std::lock_guard<std::recursive_mutex> c(callLock_);
        if (InStateGroup(State(), kNoMonitoring)) RefuseForState();
        media_->SetDigitModes(lModes);
        if (lModes) Post([](CSwitchboardCall& call) { call.media_->StartDigitDetection(); });
        else Post([](CSwitchboardCall& call) { call.media_->StopDigitDetection(); });
    });
}

HRESULT CSwitchboardCall::MonitorCustomTones(std::int32_t lNumTones, const SDT_TONE* pTones)
{
    if (lNumTones < 0) return Platform::E_INVALIDARG;
    if (lNumTones && !pTones) return Platform::E_POINTER;
    return Platform::ComBoundary([&] {
        std::lock_guard<std::recursive_mutex> c(callLock_);
        if (InStateGroup(State(), kNoMonitoring)) RefuseForState();
        if (!lNumTones) return Post([](CSwitchboardCall& call) { call.media_->StopToneDetection(); });
        auto tones = std::make_shared<std::vector<DetectorTone>>(CopyDetectorTones(lNumTones, pTones));
        Post([tones](CSwitchboardCall& call) { call.media_->StartToneDetection(std::move(*tones)); });
    });
}

HRESULT CSwitchboardCall::GenerateDigits(std::int32_t lCookie, const Bstr& strDigits, std::int32_t lToneDuration,
                                         std::int32_t lSpaceDuration, SGN_MODE Mode)
{
    return Platform::ComBoundary([&] {
        std::lock_guard<std::recursive_mutex> c(callLock_);
        const bool refused = InStateGroup(State(), kNoGeneration);
        if (strDigits.View().empty()) {
            // A stop: nothing to stop once the call cannot generate.
            if (!refused) Post([](CSwitchboardCall& call) { call.media_->StopGeneration(); });
            return;
        }
        if (refused) RefuseForState();
        std::u16string cleaned;
        if (!CleanDigitsToGenerate(strDigits.View(), &cleaned)) ThrowComError(Platform::E_INVALIDARG);
        DigitsRequest request{static_cast<std::uint32_t>(lCookie), Bstr(cleaned),
                              static_cast<std::uint32_t>(lToneDuration), static_cast<std::uint32_t>(lSpaceDuration),
                              Mode};
        Post([request](CSwitchboardCall& call) { call.media_->Generate(request); });
    });
}

HRESULT CSwitchboardCall::GenerateStandardTone(std::int32_t lCookie, SGN_STDTONE Tone, std::int32_t lDuration)
{
    return Platform::ComBoundary([&] {
        std::lock_guard<std::recursive_mutex> c(callLock_);
        if (InStateGroup(State(), kNoGeneration)) RefuseForState();
        // 0 plays until stopped, like -1.
        StandardToneRequest request{static_cast<std::uint32_t>(lCookie), Tone, lDuration == 0 ? -1 : lDuration};
        Post([request](CSwitchboardCall& call) { call.media_->Generate(request); });
    });
}

HRESULT CSwitchboardCall::GenerateCustomTones(std::int32_t lCookie, std::int32_t lNumTones, const SGN_TONE* pTones,
                                              std::int32_t lDuration)
{
    if (lNumTones < 0) return Platform::E_INVALIDARG;
    if (lNumTones && !pTones) return Platform::E_POINTER;
    return Platform::ComBoundary([&] {
        std::lock_guard<std::recursive_mutex> c(callLock_);
        const bool refused = InStateGroup(State(), kNoGeneration);
        if (!lNumTones) {
            if (!refused) Post([](CSwitchboardCall& call) { call.media_->StopGeneration(); });
            return;
        }
        if (refused) RefuseForState();
        CustomTonesRequest request{static_cast<std::uint32_t>(lCookie), lDuration,
                                   std::vector<SGN_TONE>(pTones, pTones + lNumTones)};
        Post([request](CSwitchboardCall& call) { call.media_->Generate(request); });
    });
}

HRESULT CSwitchboardCall::EnumConnectionPoints(Platform::IEnumConnectionPoints**) { return Platform::E_NOTIMPL; }

HRESULT CSwitchboardCall::FindConnectionPoint(Platform::REFIID riid, Platform::IConnectionPoint** ppCP)
{
    return resourceEvents_.Find(riid, ppCP);
}

} // namespace KELvo
