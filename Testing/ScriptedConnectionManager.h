// A client connection manager whose answers the caller sets: the settings of connection 0,
// whether it is configured, the answer of its server choice, and the connection that makes
// the facade (a stand-in of Testing/FakeCallCenterPortal.h, or a failure with a description).
#pragma once
#include "Components/ClientServer/ConnectionManager/ClientConnectionManager.h"
#include "Platform/Com/Dispatch.h"
#include "Platform/Com/ErrorInfo.h"
#include "Platform/Com/Object.h"
#include "Testing/FakeCallCenterPortal.h"

#include <string>

namespace Testing {

// A caller sets the public fields and the methods read them at call time, so answers can change
// between calls. The manager is the entry point: whatever connection number is asked for, it hands
// out its one settings object and its one connection, which in turn hands out its one portal. The
// counters show how often a choice or a creation was asked for.
class ScriptedSettings final
    : public Platform::ComObject<ScriptedSettings, Platform::DispatchImpl<KELvo::Connections::IClientConnectionSettings>> {
public:
    std::u16string computer, domain, user;
    std::int32_t port = 12330;
    // GetUser fills in the name before returning this, so a failure code still comes with the
    // text.
    HRESULT userResult = Platform::S_OK;

    HRESULT GetComputer(Bstr* out) override { return *out = Bstr(computer), Platform::S_OK; }
    HRESULT GetDomain(Bstr* out) override { return *out = Bstr(domain), Platform::S_OK; }
    HRESULT GetUser(Bstr* out) override
    {
        *out = Bstr(user);
        return userResult;
    }
    HRESULT GetPort(std::int32_t* out) override { return *out = port, Platform::S_OK; }
};

// An answer that fails with the description as the thread's error information.
inline HRESULT Fail(HRESULT hr, const std::u16string& description)
{
    // An empty description leaves the thread's error information as it was, so an earlier text can
    // remain.
    if (!description.empty()) Platform::SetErrorInfo(0, Platform::MakeErrorInfo(Bstr(description)).Get());
    return hr;
}

class ScriptedConnection final
    : public Platform::ComObject<ScriptedConnection, Platform::DispatchImpl<KELvo::Connections::IClientConnection>> {
public:
    Platform::ComPtr<FakePortal> portal{new FakePortal};
    HRESULT createResult = Platform::S_OK;
    std::u16string createError;
    int creations = 0;

    HRESULT CreateObject(const Bstr&, std::int32_t, Platform::IUnknown** out) override
    {
        // Counted before the result is chosen, so failed attempts count too.
        ++creations;
        *out = nullptr;
        // Only failure codes end here; with any success code the caller gets QueryInterface's
        // result instead.
        if (Platform::FAILED(createResult)) return Fail(createResult, createError);
        return portal->QueryInterface(Platform::IID_IUnknown, reinterpret_cast<void**>(out));
    }
};

class ScriptedManager final
    : public Platform::ComObject<ScriptedManager, Platform::DispatchImpl<KELvo::Connections::IClientConnectionManager>> {
public:
    Platform::ComPtr<ScriptedSettings> settings{new ScriptedSettings};
    Platform::ComPtr<ScriptedConnection> connection{new ScriptedConnection};
    bool configured = true;
    bool confirmChoice = true;
    int choices = 0;

    HRESULT SetServer(std::int32_t, const Bstr&, std::int32_t, const Bstr&) override { return Platform::E_NOTIMPL; }
    HRESULT GetConnection(std::int32_t, KELvo::Connections::IClientConnection** out) override
    {
        *out = connection.Get();
        // The caller receives a raw pointer it will release, so it needs its own reference;
        // otherwise that release would use up the one the member holds.
        connection->AddRef();
        return Platform::S_OK;
    }
    HRESULT SelectServer(std::int32_t, std::int32_t, Platform::VARIANT_BOOL* confirmed) override
    {
        ++choices;
        *confirmed = confirmChoice ? Platform::VARIANT_TRUE : Platform::VARIANT_FALSE;
        // A declined choice is no failure: it shows only in the flag.
        return Platform::S_OK;
    }
    // Independent of the settings: GetConnectionSettings succeeds even when this answers false.
    HRESULT IsConfigured(std::int32_t, Platform::VARIANT_BOOL* out) override
    {
        *out = configured ? Platform::VARIANT_TRUE : Platform::VARIANT_FALSE;
        return Platform::S_OK;
    }
    HRESULT GetConnectionSettings(std::int32_t, KELvo::Connections::IClientConnectionSettings** out) override
    {
        *out = settings.Get();
        settings->AddRef();
        return Platform::S_OK;
    }
};

} // namespace Testing
