#include "Components/Switchboard/LineBridge/PhoneObject.h"
#include "Components/Common/Module/ConnectionPoints.h"
#include "Components/Switchboard/LineBridge/DeviceObject.h"
#include "Components/Switchboard/LineBridge/MappingHelpers.h"
#include "Components/Switchboard/LineBridge/RequestTimeout.h"
#include "Platform/Com/ErrorInfo.h"
#include "Platform/Com/SafeArray.h"

#include <string>

namespace KELvo {

namespace T = Platform::Telephony;
using Platform::Bstr;
using Platform::ComPtr;
using Platform::DWORD;
using Platform::HRESULT;
using Platform::LONG;
using Platform::Variant;

namespace {

T::RuntimeClass<CKelvoTSPPhone> g_phoneClass("CKelvoTSPPhone");

void Check(HRESULT hr)
{
    if (Platform::FAILED(hr))
        throw Platform::ComError(hr);
}

// Element i of a one-dimensional array property, converted to vt; a COM error when the
// property is no array or the array has no such element.
Variant Element(const Variant& array, LONG i, Platform::VARTYPE vt)
{
    const Platform::SafeArray* a = array.IsArray() ? array.Array() : nullptr;
    if (!a || a->Dims() != 1)
        throw Platform::ComError(Platform::DISP_E_TYPEMISMATCH);
    Variant item, converted;
    Check(a->Get({a->Bounds()[0].lLbound + i}, &item));
    Check(Platform::ChangeType(converted, item, vt));
    return converted;
}

} // namespace

CKelvoTSPPhone::~CKelvoTSPPhone()
{
    Unsubscribe();
}

HRESULT CKelvoTSPPhone::QueryInterface(Platform::REFIID riid, void** ppv)
{
    if (!ppv)
        return Platform::E_POINTER;
    if (riid == IID_ISwitchboardPhoneEventNotification || riid == Platform::IID_IUnknown) {
        *ppv = static_cast<ISwitchboardPhoneEventNotification*>(this);
        AddRef();
        return Platform::S_OK;
    }
    *ppv = nullptr;
    return Platform::E_NOINTERFACE;
}

void CKelvoTSPPhone::Init(T::CTSPIDevice* device, DWORD deviceId, DWORD position, void* item)
{
    CTSPIPhoneConnection::Init(device, deviceId, position, item);
    ComPtr<IVirtualPBX> switchboard;
    if (auto* kelvo = dynamic_cast<CKelvoTSPDevice*>(device))
        switchboard = kelvo->Switchboard();
    {
        std::lock_guard g(Lock());
        switchboard_ = std::move(switchboard);
        phone_ = static_cast<ISwitchboardPhone*>(item);
    }
    std::u16string name = u"Phone";
    for (char c : std::to_string(position))
        name.push_back(static_cast<char16_t>(c));
    SetName(std::move(name));
    LoadCapabilities();
}

void CKelvoTSPPhone::LoadCapabilities()
{
    std::lock_guard g(Lock());
    if (!phone_)
        return;
    try {
        SwitchboardPhoneCapabilities caps{};
        Variant kinds, functions, texts, lamps;
        Check(phone_->get_Capabilities(&caps));
        Check(phone_->get_ButtonKinds(&kinds));
        Check(phone_->get_ButtonFunctions(&functions));
        Check(phone_->get_ButtonTexts(&texts));
        Check(phone_->get_SupportedLampStates(&lamps));
        const auto& hook = caps.HookSwitchCapabilities;
        T::PhoneCaps phoneCaps;
        phoneCaps.dwHookSwitchDevs = MapHookSwitchDevices(hook.lHookSwitches);
        phoneCaps.dwVolumeFlags = MapHookSwitchDevices(hook.lCanSetVolume);
        phoneCaps.dwGainFlags = MapHookSwitchDevices(hook.lCanSetGain);
        phoneCaps.dwDisplayNumRows = static_cast<DWORD>(caps.DisplayCapabilities.lRows);
        phoneCaps.dwDisplayNumColumns = static_cast<DWORD>(caps.DisplayCapabilities.lColumns);
        phoneCaps.dwNumRingModes = static_cast<DWORD>(caps.lRingPatterns);
        SetCaps(phoneCaps);
        for (LONG i = 0; i < caps.lNumButtonLamps; ++i) {
            T::PhoneButton button;
            button.function = MapButtonFunction(Element(functions, i, Platform::VT_I4).I4());
            button.mode = MapButtonKind(Element(kinds, i, Platform::VT_I4).I4());
            button.lampModes = MapLampModes(Element(lamps, i, Platform::VT_I4).I4());
            button.lampState = T::PHONELAMPMODE_UNKNOWN;
            button.text = Element(texts, i, Platform::VT_BSTR).Str().View();
            AddButton(std::move(button));
        }
    } catch (const Platform::ComError&) {
        // The phone keeps what was loaded before the error.
    }
}

ComPtr<ISwitchboardPhone> CKelvoTSPPhone::SwitchboardPhone()
{
    std::lock_guard g(Lock());
    return phone_;
}

bool CKelvoTSPPhone::Subscribe()
{
    std::lock_guard g(Lock());
    if (!phone_ || subscribed_)
        return true;
    try {
        ComPtr<Platform::IConnectionPointContainer> container;
        Check(phone_->QueryInterface(Platform::IID_IConnectionPointContainer, container.PutVoid()));
        cookie_ = AdviseConnectionPoint(container.Get(), IID_ISwitchboardPhoneEventNotification,
                                        static_cast<ISwitchboardPhoneEventNotification*>(this));
        subscribed_ = true;
        return true;
    } catch (const Platform::ComError&) {
        return false;
    }
}

bool CKelvoTSPPhone::Unsubscribe()
{
    std::lock_guard g(Lock());
    // A phone without an engine phone has nothing to cancel.
    if (!phone_)
        return true;
    if (!switchboard_ || !subscribed_)
        return false;
    try {
        ComPtr<Platform::IConnectionPointContainer> container;
        Check(phone_->QueryInterface(Platform::IID_IConnectionPointContainer, container.PutVoid()));
        UnadviseConnectionPoint(container.Get(), IID_ISwitchboardPhoneEventNotification, cookie_);
    } catch (const Platform::ComError&) {
        return false;
    }
    cookie_ = 0;
    subscribed_ = false;
    return true;
}

LONG CKelvoTSPPhone::Open()
{
    if (LONG r = CTSPIPhoneConnection::Open())
        return r;
    if (!Subscribe()) {
        CTSPIPhoneConnection::Close();
        return static_cast<LONG>(T::PHONEERR_OPERATIONFAILED);
    }
    return 0;
}

LONG CKelvoTSPPhone::Close()
{
    bool cancelled = Unsubscribe();
    LONG r = CTSPIPhoneConnection::Close();
    return r != 0 ? r : (cancelled ? 0 : static_cast<LONG>(T::PHONEERR_OPERATIONFAILED));
}

void CKelvoTSPPhone::OnTimer()
{
    // As on lines: a request whose end never comes is completed at the tick too.
    CheckRequestTimeout(*this);
}

std::span<const T::RequestMapEntry> CKelvoTSPPhone::GetRequestMap() const
{
    static const T::RequestMapEntry map[] = {
        T::MapRequest(T::REQUEST_SETDISPLAY, &CKelvoTSPPhone::OnSetDisplay),
        T::MapRequest(T::REQUEST_SETHOOKSWITCHGAIN, &CKelvoTSPPhone::OnSetGain),
        T::MapRequest(T::REQUEST_SETHOOKSWITCH, &CKelvoTSPPhone::OnSetHookSwitch),
        T::MapRequest(T::REQUEST_SETLAMP, &CKelvoTSPPhone::OnSetLamp),
        T::MapRequest(T::REQUEST_SETRING, &CKelvoTSPPhone::OnSetRing),
        T::MapRequest(T::REQUEST_SETHOOKSWITCHVOL, &CKelvoTSPPhone::OnSetVolume),
    };
    return map;
}

template <class Write>
bool CKelvoTSPPhone::WritePhone(T::CTSPIRequest* request, Write write)
{
    if (request->Start()) {
        // A phone that presents no engine phone has nothing to write to.
        if (auto phone = SwitchboardPhone(); !phone) {
            CompleteRequest(request, static_cast<LONG>(T::PHONEERR_OPERATIONFAILED));
        } else {
            HRESULT hr = write(phone.Get(), request->Data());
            CompleteRequest(request, Platform::FAILED(hr) ? static_cast<LONG>(MapSwitchboardError(hr)) : 0);
        }
    }
    CheckRequestTimeout(*this);
    return true;
}

bool CKelvoTSPPhone::OnSetDisplay(T::CTSPIRequest* request, const void*)
{
    // The request's row and column are not used: the text replaces the display.
    return WritePhone(request, [](ISwitchboardPhone* p, const T::RequestData& d) { return p->put_Display(Bstr(d.display)); });
}

bool CKelvoTSPPhone::OnSetGain(T::CTSPIRequest* request, const void*)
{
    return WritePhone(request, [](ISwitchboardPhone* p, const T::RequestData& d) {
        return p->put_Gain(MapHookSwitchDevice(d.param1), static_cast<std::int32_t>(d.param2));
    });
}

bool CKelvoTSPPhone::OnSetHookSwitch(T::CTSPIRequest* request, const void*)
{
    return WritePhone(request, [](ISwitchboardPhone* p, const T::RequestData& d) {
        return p->put_HookSwitchState(MapHookSwitchDevice(d.param1), MapHookSwitchMode(d.param2));
    });
}

bool CKelvoTSPPhone::OnSetLamp(T::CTSPIRequest* request, const void*)
{
    return WritePhone(request, [](ISwitchboardPhone* p, const T::RequestData& d) {
        return p->put_LampState(static_cast<std::int32_t>(d.param1), MapLampMode(d.param2));
    });
}

bool CKelvoTSPPhone::OnSetRing(T::CTSPIRequest* request, const void*)
{
    return WritePhone(request, [](ISwitchboardPhone* p, const T::RequestData& d) {
        return p->Ring(static_cast<std::int32_t>(d.param1), static_cast<std::int32_t>(d.param2));
    });
}

bool CKelvoTSPPhone::OnSetVolume(T::CTSPIRequest* request, const void*)
{
    return WritePhone(request, [](ISwitchboardPhone* p, const T::RequestData& d) {
        return p->put_Volume(MapHookSwitchDevice(d.param1), static_cast<std::int32_t>(d.param2));
    });
}

} // namespace KELvo
