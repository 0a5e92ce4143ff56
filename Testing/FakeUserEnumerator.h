// A stand-in for the call-center users enumerator (class UserEnumerator) until the real one
// lands: registered in the process while it lives, it answers its "Users" property with one
// late-bound user object per entry of users, each with "UserID", "DisplayName" and
// "LoginName", as the enumerator's users carry them.
#pragma once
#include "Platform/Com/ClassFactory.h"
#include "Platform/Com/ClassRegistry.h"
#include "Platform/Com/Expando.h"
#include "Platform/Com/Guid.h"
#include "Platform/Com/SafeArray.h"
#include "Platform/Com/Variant.h"

#include <string>
#include <utility>
#include <vector>

namespace Testing {

// Serves a late-bound enumerator object through COM class registration, under this class id.
// Constructing FakeUserEnumerator empties the shared user list and registers a factory around
// Create; destroying it revokes that registration. Each activation runs Create, which builds a
// fresh object from the list as it stands then. Users must therefore be added after construction
// and before the code under test creates its enumerator.
inline constexpr Platform::CLSID CLSID_UserEnumeratorStandIn = Platform::MakeGuid("{98C68D0E-ED67-4121-8F6A-FF1BF49E4751}");

class FakeUserEnumerator {
public:
    struct User {
        std::u16string login;
        std::u16string display;
    };

    FakeUserEnumerator()
    {
        // The list is static and outlives an instance, so entries left by an earlier one are
        // dropped here.
        Users().clear();
        // The factory pointer is a temporary that goes away after this statement, so the
        // registration keeps the factory alive by its own reference. Multiple use lets one
        // registration serve repeated activations.
        Platform::CoRegisterClassObject(
            CLSID_UserEnumeratorStandIn, Platform::MakeClassFactory(&Create, Platform::FactoryKind::Normal).Get(),
            Platform::CLSCTX_INPROC_SERVER, Platform::REGCLS_MULTIPLEUSE, &cookie_);
    }
    ~FakeUserEnumerator() { Platform::CoRevokeClassObject(cookie_); }
    // A copy would hold the same cookie and revoke the registration a second time.
    FakeUserEnumerator(const FakeUserEnumerator&) = delete;
    FakeUserEnumerator& operator=(const FakeUserEnumerator&) = delete;

    // The users the enumerator lists, in its order.
    static std::vector<User>& Users()
    {
        static std::vector<User> users;
        return users;
    }

private:
    static void Put(Platform::IDispatchEx* bag, const char16_t* name, const Platform::Variant& value)
    {
        Platform::DISPID id = 0;
        // The ensure flag adds the property when the object lacks it, so the id is valid for a new
        // name.
        bag->GetDispID(Platform::Bstr(name), Platform::fdexNameEnsure, &id);
        Platform::Variant argument = value;
        // Automation requires the value of a property put to be passed as a named argument with
        // this id, hence one argument that is also the one named argument.
        Platform::DISPID named = Platform::DISPID_PROPERTYPUT;
        Platform::DISPPARAMS params;
        params.rgvarg = &argument;
        params.rgdispidNamedArgs = &named;
        params.cArgs = params.cNamedArgs = 1;
        bag->InvokeEx(id, 1024, Platform::DISPATCH_PROPERTYPUT, &params, nullptr, nullptr, nullptr);
    }
    static Platform::HRESULT Create(Platform::IUnknown*, Platform::REFIID riid, void** ppv)
    {
        const std::vector<User>& users = Users();
        Platform::SafeArray list(Platform::VT_UNKNOWN, static_cast<Platform::ULONG>(users.size()));
        for (std::size_t i = 0; i < users.size(); ++i) {
            Platform::ComPtr<Platform::IDispatchEx> user = Platform::MakeExpando();
            // The id is derived from the login: "anna" gives "id-anna", so equal logins give equal
            // ids.
            Put(user.Get(), u"UserID", Platform::Variant(Platform::Bstr(u"id-" + users[i].login)));
            Put(user.Get(), u"DisplayName", Platform::Variant(Platform::Bstr(users[i].display)));
            Put(user.Get(), u"LoginName", Platform::Variant(Platform::Bstr(users[i].login)));
            // The array's element type is VT_UNKNOWN, so the pointer is cast to IUnknown to pick
            // the matching Variant.
            list.Put({static_cast<Platform::LONG>(i)}, Platform::Variant(static_cast<Platform::IUnknown*>(user.Get())));
        }
        Platform::ComPtr<Platform::IDispatchEx> enumerator = Platform::MakeExpando();
        Put(enumerator.Get(), u"Users", Platform::Variant::FromArray(std::move(list)));
        // QueryInterface gives the caller its own reference, so the object outlives the local
        // pointer released on return.
        return enumerator->QueryInterface(riid, ppv);
    }

    Platform::DWORD cookie_ = 0;
};

} // namespace Testing
