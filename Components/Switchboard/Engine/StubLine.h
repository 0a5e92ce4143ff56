// The stub line: the leg of a proxy line to the terminal outside the system where its user
// is logged on. When the proxy line rings, the stub line calls the terminal over an
// external line; when the leg connects, the resource that carries the terminal's audio
// becomes the proxy line's handset and the proxy line goes off hook; when the leg ends, the
// proxy line goes on hook; the flash sequence typed on the terminal is a hook flash. A call
// the terminal places to the stub line is answered at once, so that dialling in is lifting
// the handset.
//
// Locks: the stub line's own fields under its line lock; the proxy line's handset under
// the proxy line's lock. Hook signals go to the proxy line as work items of its queue.
#pragma once
#include "Components/Switchboard/Engine/LineBase.h"

#include <cstdint>
#include <string>

namespace KELvo {

class CProxyLine;

inline constexpr Platform::GUID CLSID_SwitchboardStubLine = Platform::MakeGuid("{831752B8-306B-45a6-8D2E-23C7C103345F}");
extern const Platform::CoClassInfo ClassInfo_SwitchboardStubLine;

// Flash by digits: the digits typed on the leg since the last pause. Typed whole after a
// pause longer than the timeout, the sequence is a flash; an empty sequence never is.
class CFlashDigits {
public:
    void Configure(Platform::Bstr sequence, std::uint32_t timeoutMs);
    void Clear() { buffer_.clear(); }
    // The digit at the tick count (milliseconds); true when it completes the sequence,
    // which then starts again.
    bool Digit(char16_t digit, std::uint32_t tick);

private:
    Platform::Bstr sequence_;
    std::uint32_t timeoutMs_ = 0;
    std::u16string buffer_;
    std::uint32_t lastTick_ = 0;
};

class CStubLine final : public CLineBase {
public:
    CStubLine();

    HRESULT get_Kind(SwitchboardLineKind* pVal) override;
    HRESULT OfferCall(IUnknown* lock, IUnknown* callHub, const SwitchboardCallInfo* info, const Platform::Bstr& address,
                      ISwitchboardCall** call) override;
    bool CountsAsInternal() override { return true; }
    CallerIdentity CallerId() override;

    HRESULT Load(IConfigObjectReader* pReader, std::int32_t* plRegisterFlags) override;
    HRESULT Unload() override;
    HRESULT AttachEngine(CVirtualPBX* engine) override;
    HRESULT Start() override;
    HRESULT OnLmEvent(LM_EVENT event, ILmUserInfo* pUser, ILmLineInfo* pLine,
                      const Platform::Bstr& strTerminalNumber) override;

    // ---- What the calls ask of the line ----
    bool CanHold(ISwitchboardCallInternal*) override { return false; }
    void CallAnswer(ISwitchboardCallInternal* call) override { LegConnected(call); }
    void CallConnected(ISwitchboardCallInternal* call) override { LegConnected(call); }
    void CallRemoteUnhold(ISwitchboardCallInternal* call) override { LegConnected(call); }
    void ConnectedIdChanging(ISwitchboardCallInternal* call) override;
    void CallRemoteHold(ISwitchboardCallInternal* call) override;
    void CallEnding(ISwitchboardCallInternal* call) override;
    void CallPeerDisconnected(ISwitchboardCallInternal* call, std::int32_t reason) override;

    // ---- For the proxy line ----
    // Calls the terminal where the user is logged on, for the proxy line's ringing call;
    // nothing without a terminal number. Raises overload and the lack of an external line.
    void CallTerminal(const Platform::Bstr& callerId, const Platform::Bstr& callerName, ISwitchboardCallInternal* call);
    // The leg now (null when none).
    ComPtr<ISwitchboardCallInternal> StubCall();
    void DisconnectLeg(CCR_DISCONNECT reason);
    // Forgets the proxy line (it unloads).
    void Unpair();

    // A digit the leg reported, with its tick count.
    void DigitReported(ISwitchboardCall* call, std::uint8_t digit, std::int32_t tick);
    Platform::Bstr TerminalNumber();

protected:
    void FillCapabilities(SwitchboardLineCapabilities& caps) override;
    void Shutdown() override;

private:
    class CDigitSink;
    // A connected leg: the far end's resource becomes the proxy line's handset.
    void LegConnected(ISwitchboardCallInternal* call);
    ComPtr<CProxyLine> Proxy();

    ComPtr<IUnknown> proxyRef_;
    CProxyLine* proxy_ = nullptr; // held through proxyRef_
    ComPtr<ISwitchboardCallInternal> stubCall_;
    ComPtr<ISwitchboardCallInternal> proxyCall_;
    Platform::Bstr terminal_;
    CFlashDigits flash_;
    bool legCounted_ = false;
    ComPtr<CDigitSink> digitSink_;
    ComPtr<Platform::IConnectionPoint> digitPoint_;
    DWORD digitCookie_ = 0;
};

HRESULT CreateStubLine(IUnknown* outer, Platform::REFIID riid, void** ppv);

} // namespace KELvo
