// The proxy line: the extension of a user whose telephone is outside the system. It is a
// phone line whose handset is its stub line's leg to the terminal: ringing calls the
// terminal, the leg's answer is the off-hook, the leg's end the on-hook. Calls ring for two
// minutes, whatever the owner set, since the terminal's own voice mail may answer first.
#pragma once
#include "Components/Switchboard/Engine/PhoneLine.h"

namespace KELvo {

class CStubLine;

inline constexpr Platform::GUID CLSID_SwitchboardProxyLine = Platform::MakeGuid("{831752B7-306B-45a6-8D2E-23C7C103345F}");
extern const Platform::CoClassInfo ClassInfo_SwitchboardProxyLine;

inline constexpr std::uint32_t kProxyNoAnswerMs = 120000;

class CProxyLine final : public CPhoneLine {
public:
    CProxyLine();

    HRESULT get_Kind(SwitchboardLineKind* pVal) override;
    HRESULT Load(IConfigObjectReader* pReader, std::int32_t* plRegisterFlags) override;
    HRESULT Unload() override;
    HRESULT AttachEngine(CVirtualPBX* engine) override;

    // The stub line's signals; the handset is set at once under the line lock.
    void SignalOffHook();
    void SignalOnHook();
    void SignalFlash() { PostFlash(); }
    void SetHandset(ComPtr<IUnknown> resource) { SetStationIdentity(std::move(resource)); }
    // Forgets the stub line (it unloads).
    void Unpair();

protected:
    void FillCapabilities(SwitchboardLineCapabilities& caps) override;
    std::int32_t RingPatternCount() override { return 1; }
    std::uint32_t NoAnswerTimeoutMs() override { return kProxyNoAnswerMs; }
    void StartRinging(std::int32_t pattern, const Platform::Bstr& id, const Platform::Bstr& name,
                      ISwitchboardCallInternal* call) override;
    void StopRinging(bool answered) override;
    void NoLiveCallLeft() override;
    void CurrentCallEndedByPeer(ISwitchboardCallInternal* call) override;

private:
    ComPtr<CStubLine> Stub();
    void DisconnectEveryCall(CCR_DISCONNECT reason);
    void TakeDown(ComPtr<ISwitchboardCallInternal> call, ComPtr<ISwitchboardCallInternal> stubCall);

    ComPtr<IUnknown> stubRef_;
    CStubLine* stub_ = nullptr; // held through stubRef_
};

HRESULT CreateProxyLine(IUnknown* outer, Platform::REFIID riid, void** ppv);

// The pair's references: the other line's active object as the configuration reader gives
// it (a required property; a null value leaves the line unpaired), and the line object
// behind it (null for a null reference).
ComPtr<IUnknown> ReadPairReference(IConfigObjectReader* reader, const char16_t* property);
CLineBase* PairedLine(IUnknown* reference);

} // namespace KELvo
