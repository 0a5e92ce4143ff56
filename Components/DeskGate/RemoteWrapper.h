// What every object the gateway publishes to desktops shares: one generic method,
// InvokeMethod, that selects an operation by its exact name and takes its arguments in one
// VARIANT (a scalar or a one-dimensional array of positional arguments), with failures
// reported as HRESULTs and error information:
//  - a name that matches none answers E_NOTIMPL without error information;
//  - a broken precondition is E_FAIL "Assertion failed - <condition>", the condition as the
//    method states it;
//  - a failed call of the wrapped server object keeps its HRESULT and carries the gateway's
//    text for that code, else the system's, else no description: the server object's own
//    description is not passed on.
// Wrappers run as the desktop user: the channel calls them while impersonating the client,
// so the server objects behind them check that user, not the gateway's account.
#pragma once
#include "Components/DeskGate/RemoteObject.h"
#include "Components/Common/Module/ComErrors.h"
#include "Components/Common/Module/ModuleLock.h"
#include "Components/Common/Module/ThreadToken.h"
#include "Platform/Com/ClassRegistry.h"
#include "Platform/Com/ConnectionPoint.h"
#include "Platform/Com/Dispatch.h"
#include "Platform/Com/Object.h"
#include "Platform/Com/SafeArray.h"

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace KELvo::DeskGate {

using Platform::Bstr;
using Platform::ComPtr;
using Platform::HRESULT;
using Platform::SafeArray;
using Platform::Variant;

// Every server object is created for any kind of server: in process, handler, local or remote.
inline constexpr Platform::DWORD kServerContext = Platform::CLSCTX_INPROC_SERVER | Platform::CLSCTX_INPROC_HANDLER |
                                                  Platform::CLSCTX_LOCAL_SERVER | Platform::CLSCTX_REMOTE_SERVER;

// Whether a gateway object that goes lets go of the modules that serve nothing more: a
// module that keeps a process-wide instance (the journal manager) holds a server reference
// of its own until it is let go, and would keep a gateway that a client started, and that
// nobody uses any more, running. The program turns it on when it runs as a local server.
void FreeIdleModulesOnRelease(bool on) noexcept;
void FreeIdleModules() noexcept;

// A lock on the gateway module for as long as an object lives; when it goes (after the
// object's server objects) idle modules are let go first, as above.
class CGatewayLock {
public:
    CGatewayLock() noexcept { ModuleLockSink().Lock(); }
    ~CGatewayLock()
    {
        FreeIdleModules();
        ModuleLockSink().Unlock();
    }
    CGatewayLock(const CGatewayLock&) = delete;
    CGatewayLock& operator=(const CGatewayLock&) = delete;
};

// The COM frame of a wrapper: IDispatch and IKelvoRemoteObject on one vtable, and a lock on
// the gateway module for as long as the object lives, so the process serves while any
// desktop holds any wrapper.
template <class Impl>
class CWrapper : public Platform::ComObject<Impl, Platform::DispatchImpl<IKelvoRemoteObject>,
                                            Platform::Via<Platform::IDispatch, IKelvoRemoteObject>> {
public:
    static constexpr bool aggregatable = false;

private:
    CGatewayLock moduleLock_;
};

// The frame of a wrapper that raises events: one connection point, for the channel's
// IKelvoRemoteObjectEventNotification, added to the frame above.
template <class Impl>
class CEventWrapper : public Platform::ComObject<Impl, Platform::DispatchImpl<IKelvoRemoteObject>,
                                                 Platform::Via<Platform::IDispatch, IKelvoRemoteObject>,
                                                 Platform::ConnectionPointContainerImpl> {
public:
    static constexpr bool aggregatable = false;

protected:
    CEventWrapper() : events_(&this->AddConnectionPoint(Platform::IidOf<IKelvoRemoteObjectEventNotification>())) {}

    // Calls InvokeEvent of every advised sink with this object as the source, the name and
    // the data; no lock is held while a sink runs, so one may call back or unsubscribe. The
    // answer of the last sink called; S_OK when none is advised.
    HRESULT Raise(std::u16string_view name, const Variant& data)
    {
        const Bstr eventName{std::u16string(name)};
        Variant eventData = data;
        HRESULT last = Platform::S_OK;
        for (const auto& sink : events_->Sinks())
            last = static_cast<IKelvoRemoteObjectEventNotification*>(sink.Get())
                       ->InvokeEvent(static_cast<IKelvoRemoteObject*>(static_cast<Impl*>(this)), eventName, &eventData);
        return last;
    }

private:
    Platform::ConnectionPoint* events_;
    CGatewayLock moduleLock_;
};

// The position of the name in the wrapper's ordered list, compared whole and exactly (UTF-16
// units, up to the name's first NUL); -1 when none is equal, also for a null name.
int SelectMethod(const Bstr& name, std::initializer_list<std::u16string_view> names);

// The answer to a name that selects nothing: E_NOTIMPL, and no error information left over
// from an earlier call.
HRESULT NoSuchMethod() noexcept;

// E_FAIL with "Assertion failed - " and the condition's text.
[[noreturn]] void ThrowAssertion(std::string_view condition);
// A failed call of a server object or a COM function: its HRESULT with the gateway's text.
[[noreturn]] void ThrowServerError(HRESULT hr);
inline void CheckServerResult(HRESULT hr)
{
    if (Platform::FAILED(hr)) ThrowServerError(hr);
}

// The assertion texts of one wrapper family's array checks.
struct ArrayCheckTexts {
    std::string_view isArray;  // the VT_ARRAY flag is set
    std::string_view notEmpty; // the first dimension has an element
    std::string_view count;    // the element count is the method's
};

// Checks an argument array as every method that takes one does: the flag, at least one
// element, exactly `count` elements (upper bound minus lower bound plus one); each failure
// raises its assertion. The array copy is returned.
SafeArray CheckArgumentArray(const Variant* in, std::size_t count, const ArrayCheckTexts& texts);

// The elements at the absolute indices 0 to count-1, read with the element type the method
// takes. An array of another element type is refused with E_INVALIDARG before any element is
// read: its elements are not what the caller says they are. A failed read raises its HRESULT.
std::vector<Bstr> StringElements(const SafeArray& array, std::size_t count);
std::vector<std::int32_t> IntegerElements(const SafeArray& array, std::size_t count);
// VARIANT elements, each converted in place to its type (types.size() elements); a failed
// conversion raises its HRESULT.
std::vector<Variant> ConvertedElements(const SafeArray& array, std::initializer_list<Platform::VARTYPE> types);

// The desktop a channel call acts for, kept by an object that the call hands out, so work
// the object does later for the same desktop outside a call (the channel subscribes to
// events without acting as the client) meets that desktop, not the gateway's account.
class CDesktopCaller {
public:
    // The caller of the call in progress; none outside a channel call.
    static CDesktopCaller Current();
    // Runs body as that caller; as the thread's own caller when none was kept. An exception
    // of body comes out after the caller has been restored.
    void Run(const std::function<void()>& body) const;
    const std::string& Account() const { return account_; }

private:
    std::optional<Platform::Security::Token> token_;
    std::string account_;
};

// The registry form of a class identifier, as wrappers are published under it.
Bstr RegistryForm(const Platform::GUID& clsid);

} // namespace KELvo::DeskGate
