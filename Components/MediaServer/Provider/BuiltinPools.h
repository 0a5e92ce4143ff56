#pragma once
// The four pools of media resources that the media service makes on demand: players,
// recorders, signal detectors and signal generators. They hold no resources; they tell the
// resource model the class, the capabilities and the interfaces of what groups select.
#include "Components/Switchboard/Resources/KELvoSwitchboardResources.h"
#include "Platform/Com/Module.h"
#include "Platform/Com/Object.h"

#include <span>

namespace VoxcoreBridge {

using Platform::ComPtr;
using Platform::GUID;
using Platform::HRESULT;
using Platform::ULONG;

enum class BuiltinPoolKind { Detector, Generator, Player, Recorder };

class BuiltinPool final
    : public Platform::ComObject<BuiltinPool, KELvo::IResourcePool, KELvo::ISignalDetectorPoolCapabilities,
                                 KELvo::ISignalGeneratorPoolCapabilities> {
public:
    static constexpr bool aggregatable = false;
    BuiltinPool(BuiltinPoolKind kind, KELvo::IResourceProvider* provider);

    BuiltinPoolKind Kind() const { return kind_; }

    // IResourcePool
    HRESULT get_Name(Platform::Bstr* ret) override;
    HRESULT get_Provider(KELvo::IResourceProvider** ret) override;
    HRESULT get_ResourceClass(GUID* ret) override;
    HRESULT ResourcesAreStatic(Platform::VARIANT_BOOL* ret) override;
    HRESULT ResourcesHaveInterface(const GUID* iid, Platform::VARIANT_BOOL* ret) override;
    HRESULT get_Capacity(ULONG* ret) override;
    HRESULT AllocateSResource(KELvo::IResourceEventNotification* pSink, ULONG ulContext,
                              KELvo::IResourceInfo** ret) override;
    HRESULT get_Capabilities(KELvo::SDT_CAPABILITIES* ret) override;
    HRESULT get_Capabilities(KELvo::SGN_CAPABILITIES* ret) override;

protected:
    // Only the detector and generator pools answer their capability interfaces.
    HRESULT QueryInterface(Platform::REFIID riid, void** ppv) override;

private:
    // A pool may outlive the provider's Unload in a client's hands: the module's code stays
    // until the last pool is gone.
    Platform::ServerLock serverLock_;
    const BuiltinPoolKind kind_;
    ComPtr<KELvo::IResourceProvider> provider_;
};

// The interfaces that resources of a built-in pool answer, in the order they are compared.
std::span<const GUID> ResourceInterfacesOf(BuiltinPoolKind kind);

} // namespace VoxcoreBridge
