#include "Components/Switchboard/Engine/PhoneObject.h"

#include "Platform/Com/ConnectionPoint.h"
#include "Platform/Com/DispatchTable.h"
#include "Platform/Com/ErrorInfo.h"
#include "Platform/Com/Object.h"
#include "Platform/Com/TypeInfo.h"

namespace KELvo {

namespace {

using Platform::Bstr;
using Platform::E_NOTIMPL;
using Platform::HRESULT;
using Platform::Variant;

class CSwitchboardPhone final
    : public Platform::ComObject<CSwitchboardPhone, Platform::DispatchImpl<ISwitchboardPhone>,
                                 Platform::Via<Platform::IDispatch, ISwitchboardPhone>,
                                 Platform::ConnectionPointContainerImpl, Platform::IProvideClassInfo2,
                                 Platform::Via<Platform::IProvideClassInfo, Platform::IProvideClassInfo2>,
                                 Platform::ISupportErrorInfo> {
public:
    static constexpr bool aggregatable = false;

    CSwitchboardPhone() : point_(AddConnectionPoint(IID_ISwitchboardPhoneEventNotification)) {}

    HRESULT FindConnectionPoint(Platform::REFIID riid, Platform::IConnectionPoint** ppCP) override
    {
        if (!ppCP) return Platform::E_POINTER;
        *ppCP = nullptr;
        if (riid != IID_ISwitchboardPhoneEventNotification) return Platform::CONNECT_E_NOCONNECTION;
        point_.AddRef();
        *ppCP = &point_;
        return Platform::S_OK;
    }

    HRESULT get_Info(Bstr* pVal) override { return Cleared(pVal, Bstr()); }
    HRESULT get_Capabilities(SwitchboardPhoneCapabilities* pVal) override
    {
        return Cleared(pVal, SwitchboardPhoneCapabilities{});
    }
    HRESULT get_Display(Bstr* pVal) override { return Cleared(pVal, Bstr()); }
    HRESULT put_Display(const Bstr&) override { return E_NOTIMPL; }
    HRESULT Ring(std::int32_t, std::int32_t) override { return E_NOTIMPL; }
    HRESULT get_RingPattern(std::int32_t* pVal) override { return Cleared(pVal, 0); }
    HRESULT get_RingVolume(std::int32_t* pVal) override { return Cleared(pVal, 0); }
    HRESULT get_ButtonKinds(Variant* pVal) override { return Cleared(pVal, Variant()); }
    HRESULT get_ButtonFunctions(Variant* pVal) override { return Cleared(pVal, Variant()); }
    HRESULT get_ButtonTexts(Variant* pVal) override { return Cleared(pVal, Variant()); }
    HRESULT get_ButtonState(std::int32_t, Platform::VARIANT_BOOL* pVal) override
    {
        return Cleared(pVal, Platform::VARIANT_FALSE);
    }
    HRESULT get_SupportedLampStates(Variant* pVal) override { return Cleared(pVal, Variant()); }
    HRESULT get_LampState(std::int32_t, SwitchboardPhoneLampState* pVal) override
    {
        return Cleared(pVal, static_cast<SwitchboardPhoneLampState>(0));
    }
    HRESULT put_LampState(std::int32_t, SwitchboardPhoneLampState) override { return E_NOTIMPL; }
    HRESULT get_Volume(SwitchboardPhoneHookSwitch, std::int32_t* pVal) override { return Cleared(pVal, 0); }
    HRESULT put_Volume(SwitchboardPhoneHookSwitch, std::int32_t) override { return E_NOTIMPL; }
    HRESULT get_Gain(SwitchboardPhoneHookSwitch, std::int32_t* pVal) override { return Cleared(pVal, 0); }
    HRESULT put_Gain(SwitchboardPhoneHookSwitch, std::int32_t) override { return E_NOTIMPL; }
    HRESULT get_HookSwitchState(SwitchboardPhoneHookSwitch, SwitchboardPhoneHookSwitchState* pVal) override
    {
        return Cleared(pVal, SwitchboardPhoneHookSwitchState_OnHook);
    }
    HRESULT put_HookSwitchState(SwitchboardPhoneHookSwitch, SwitchboardPhoneHookSwitchState) override
    {
        return E_NOTIMPL;
    }

    HRESULT GetClassInfo(Platform::ITypeInfo** ppTI) override
    {
        return Platform::MakeTypeInfo(Platform::TKIND_COCLASS, CLSID_SwitchboardPhoneObject, u"SwitchboardPhone", 0,
                                      {}, ppTI);
    }
    HRESULT GetGUID(Platform::DWORD dwGuidKind, Platform::GUID* pGUID) override
    {
        if (!pGUID) return Platform::E_POINTER;
        if (dwGuidKind != Platform::GUIDKIND_DEFAULT_SOURCE_DISP_IID) {
            *pGUID = Platform::GUID_NULL;
            return Platform::E_FAIL;
        }
        *pGUID = IID_ISwitchboardPhoneEventNotification;
        return Platform::S_OK;
    }
    HRESULT InterfaceSupportsErrorInfo(Platform::REFIID riid) override
    {
        return riid == IID_ISwitchboardPhone || riid == Platform::IID_IDispatch ? Platform::S_OK : Platform::S_FALSE;
    }

private:
    // The phone's point: the platform's, with a missing cookie pointer refused as a bad
    // argument, which is what clients of the phone test for.
    class CPhonePoint final : public Platform::IConnectionPoint {
    public:
        explicit CPhonePoint(Platform::ConnectionPoint& inner) : inner_(inner) {}
        HRESULT QueryInterface(Platform::REFIID riid, void** ppv) override { return inner_.QueryInterface(riid, ppv); }
        Platform::ULONG AddRef() override { return inner_.AddRef(); }
        Platform::ULONG Release() override { return inner_.Release(); }
        HRESULT GetConnectionInterface(Platform::IID* piid) override { return inner_.GetConnectionInterface(piid); }
        HRESULT GetConnectionPointContainer(Platform::IConnectionPointContainer** ppCPC) override
        {
            return inner_.GetConnectionPointContainer(ppCPC);
        }
        HRESULT Advise(Platform::IUnknown* sink, Platform::DWORD* cookie) override
        {
            if (!cookie) return Platform::E_INVALIDARG;
            return inner_.Advise(sink, cookie);
        }
        HRESULT Unadvise(Platform::DWORD cookie) override { return inner_.Unadvise(cookie); }
        HRESULT EnumConnections(Platform::IEnumConnections** ppEnum) override { return inner_.EnumConnections(ppEnum); }

    private:
        Platform::ConnectionPoint& inner_;
    };

    CPhonePoint point_;

    // The out value is set, then the operation is refused: the caller's pointer is trusted.
    template <class T, class V>
    static HRESULT Cleared(T* out, V value)
    {
        *out = std::move(value);
        return E_NOTIMPL;
    }
};

} // namespace

Platform::ComPtr<ISwitchboardPhone> CreateSwitchboardPhone()
{
    Platform::ComPtr<CSwitchboardPhone> phone = CSwitchboardPhone::Make();
    Platform::ComPtr<ISwitchboardPhone> result;
    phone->QueryInterface(IID_ISwitchboardPhone, result.PutVoid());
    return result;
}

} // namespace KELvo
