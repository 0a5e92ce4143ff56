// The internal line: the line of one desk phone. It takes a phone station from a pool of
// its resource provider, hears the station's hook events through a resource event sink and
// rings the station; everything else is the phone-line layer.
#pragma once
#include "Components/Switchboard/Engine/PhoneLine.h"
#include "Components/Switchboard/Engine/ResourceEventSink.h"

namespace KELvo {

inline constexpr Platform::GUID CLSID_SwitchboardInternalLine =
    Platform::MakeGuid("{7614E4F1-1FE1-4887-9E1D-16CBF5DEF325}");
extern const Platform::CoClassInfo ClassInfo_SwitchboardInternalLine;

class CInternalLine final : public CPhoneLine, private IResourceEventHandler {
public:
    CInternalLine();

    HRESULT get_Kind(SwitchboardLineKind* pVal) override;
    // A new phone object on every call.
    HRESULT get_Phone(ISwitchboardPhone** pVal) override;
    HRESULT Load(IConfigObjectReader* pReader, std::int32_t* plRegisterFlags) override;
    HRESULT BeforeReload(IConfigObjectReader* pReader) override;
    HRESULT Reload(IConfigObjectReader* pReader) override;
    // Binds the phone station, then the common start.
    HRESULT Start() override;

protected:
    void FillCapabilities(SwitchboardLineCapabilities& caps) override;
    void RingHandset(std::int32_t pattern, const Platform::Bstr& id, const Platform::Bstr& name) override;
    void SilenceHandset() override;
    std::int32_t RingPatternCount() override;
    void DetachHandset() override;
    void WentOutOfOrder() override { DetachHandset(); }

private:
    // On the provider's thread: the record is copied into a work item of the line's queue.
    void TakeEventRecord(const ResourceEventRecord& record) override;
    void BindStation();
    ComPtr<IRingGenerator> RingGenerator();

    Platform::Bstr pool_;
    ComPtr<CResourceEventSink> sink_;
    ComPtr<IPhoneStation> station_;
};

// The class table's creator: no aggregation.
HRESULT CreateInternalLine(IUnknown* outer, Platform::REFIID riid, void** ppv);

} // namespace KELvo
