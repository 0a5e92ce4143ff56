// Server objects for tests of the client-access channel: a remote object called by method
// name and a dispatch object called by member id, both with events, both telling who called
// them.
//
// CTestRemoteObject::InvokeMethod:
//   "Echo"    the out value is the in value
//   "Fail"    returns the HRESULT the in value holds (VT_I4)
//   "Fire"    raises the event "Fired" with the in value to every sink, then succeeds
//   "WhoAmI"  the out value is the caller's user SID as text (empty outside a call)
//   "InRole"  the out value tells whether the caller holds the role or named ACL the in
//             value names (the Roles key), as server objects check their callers
//   "Self"    the out value is the object itself (VT_UNKNOWN)
//   "Other"   the out value is a dispatch object (of the other family)
//   any other name: DISP_E_UNKNOWNNAME
//
// CTestDispatchObject members (DISPIDs):
//   1 Echo(value) -> value                    2 Fill([out] value): stores "filled"
//   3 Fail(): DISP_E_EXCEPTION, source "Test", description "failed", scode E_FAIL
//   4 WhoAmI() -> the caller's user SID       5 Fire(n): fires DISPID 7 with n VT_I4 arguments
//   6 Names(a, b) -> "a=<a> b=<b>", named arguments placed by their ids (0 for a, 1 for b)
// Events go to sinks of kTestEventsIid; Fire reports the first sink's failure to the caller.
#pragma once
#include "Components/ClientServer/RemoteLink/RemoteLink.h"
#include "Components/Common/Module/ThreadToken.h"
#include "Components/Common/Security/Roles.h"
#include "Platform/Com/ConnectionPoint.h"
#include "Platform/Com/Object.h"

#include <atomic>
#include <string>

namespace Testing {

inline constexpr Platform::GUID kTestEventsIid = Platform::MakeGuid("{0C4E3E52-8D5B-4C3E-9B8E-6F1A2D3C4B5A}");

inline std::u16string CallerSid()
{
    const auto* token = KELvo::Security::CurrentPeerToken();
    return token ? Platform::Utf8ToUtf16(token->User().ToString()) : std::u16string();
}

class CTestDispatchObject;

class CTestRemoteObject final
    : public Platform::ComObject<CTestRemoteObject, Platform::DispatchImpl<KELvo::IKelvoRemoteObject>,
                                 Platform::Via<Platform::IDispatch, KELvo::IKelvoRemoteObject>,
                                 Platform::ConnectionPointContainerImpl> {
public:
    CTestRemoteObject() { events_ = &AddConnectionPoint(KELvo::IKelvoRemoteObjectEventNotification::iid); }

    Platform::HRESULT InvokeMethod(const Platform::Bstr& name, const Platform::Variant* in, Platform::Variant* out) override;

    // Raises an event as a server object would.
    Platform::HRESULT Fire(const Platform::Bstr& name, const Platform::Variant& data)
    {
        return events_->Fire<KELvo::IKelvoRemoteObjectEventNotification>(
            [&](KELvo::IKelvoRemoteObjectEventNotification* sink) { return sink->InvokeEvent(this, name, &data); });
    }
    bool HasSinks() const { return events_->HasSinks(); }

    static std::atomic<int>& Constructed()
    {
        static std::atomic<int> n{0};
        return n;
    }

private:
    Platform::ConnectionPoint* events_;
};

class CTestDispatchObject final
    : public Platform::ComObject<CTestDispatchObject, Platform::IDispatch, Platform::ConnectionPointContainerImpl> {
public:
    CTestDispatchObject() { events_ = &AddConnectionPoint(kTestEventsIid); }

    Platform::HRESULT GetTypeInfoCount(Platform::UINT* n) override
    {
        if (n) *n = 0;
        return Platform::S_OK;
    }
    Platform::HRESULT GetTypeInfo(Platform::UINT, Platform::LCID, Platform::ITypeInfo** out) override
    {
        if (out) *out = nullptr;
        return Platform::E_NOTIMPL;
    }
    Platform::HRESULT GetIDsOfNames(const Platform::IID&, const char16_t* const*, Platform::UINT, Platform::LCID,
                                    Platform::DISPID*) override
    {
        return Platform::E_NOTIMPL;
    }
    Platform::HRESULT Invoke(Platform::DISPID id, const Platform::IID&, Platform::LCID, Platform::WORD,
                             Platform::DISPPARAMS* p, Platform::Variant* result, Platform::EXCEPINFO* excep,
                             Platform::UINT*) override
    {
        using namespace Platform;
        auto arg = [&](UINT i) -> Variant& { return p->rgvarg[p->cArgs - 1 - i]; };
        switch (id) {
        case 1:
            if (p->cArgs != 1) return DISP_E_BADPARAMCOUNT;
            if (result) *result = arg(0);
            return S_OK;
        case 2: {
            if (p->cArgs != 1 || arg(0).Type() != (VT_VARIANT | VT_BYREF)) return DISP_E_TYPEMISMATCH;
            *static_cast<Variant*>(arg(0).ByRefPointer()) = Variant(u"filled");
            return S_OK;
        }
        case 3:
            if (excep) {
                excep->scode = E_FAIL;
                excep->bstrSource = Bstr(u"Test");
                excep->bstrDescription = Bstr(u"failed");
            }
            return DISP_E_EXCEPTION;
        case 4:
            if (result) *result = Variant(Bstr(CallerSid()));
            return S_OK;
        case 5: {
            if (p->cArgs != 1) return DISP_E_BADPARAMCOUNT;
            std::vector<Variant> args(static_cast<std::size_t>(arg(0).I4()));
            for (std::size_t i = 0; i < args.size(); ++i) args[i] = Variant(static_cast<std::int32_t>(i));
            return events_->FireDispatch(7, args.data(), args.size());
        }
        case 6: {
            if (p->cArgs != 2) return DISP_E_BADPARAMCOUNT;
            Variant a, b;
            for (UINT i = 0; i < p->cNamedArgs; ++i) (p->rgdispidNamedArgs[i] == 0 ? a : b) = p->rgvarg[i];
            if (p->cNamedArgs == 0) {
                a = arg(0);
                b = arg(1);
            }
            if (result) *result = Variant(Bstr(u"a=" + std::u16string(a.Str().View()) + u" b=" + std::u16string(b.Str().View())));
            return S_OK;
        }
        default:
            return DISP_E_MEMBERNOTFOUND;
        }
    }

private:
    Platform::ConnectionPoint* events_;
};

inline Platform::HRESULT CTestRemoteObject::InvokeMethod(const Platform::Bstr& name, const Platform::Variant* in,
                                                         Platform::Variant* out)
{
    using namespace Platform;
    const std::u16string n(name.View());
    if (n == u"Echo") {
        *out = *in;
        return S_OK;
    }
    if (n == u"Fail") return in->I4();
    if (n == u"Fire") return Fire(Bstr(u"Fired"), *in);
    if (n == u"WhoAmI") {
        *out = Variant(Bstr(CallerSid()));
        return S_OK;
    }
    if (n == u"InRole") {
        const auto* token = KELvo::Security::CurrentPeerToken();
        *out = Variant(token != nullptr && KELvo::Security::IsCallerInRole(in->Str().View(), token));
        return S_OK;
    }
    if (n == u"Self") {
        *out = Variant(static_cast<IUnknown*>(static_cast<IDispatch*>(this)));
        return S_OK;
    }
    if (n == u"Other") {
        auto d = CTestDispatchObject::Make();
        *out = Variant(static_cast<IDispatch*>(d.Get()));
        return S_OK;
    }
    return DISP_E_UNKNOWNNAME;
}

} // namespace Testing
