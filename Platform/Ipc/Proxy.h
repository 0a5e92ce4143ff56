// What the generated proxies and stubs (X_ipc.cpp of every .idl file built with
// kelvo_idl_ipc()) rest on: the base of an interface proxy, and the process-wide table
// that finds an interface's proxy class and stub by its IID.
//
// An interface proxy is one interface of a remote object. The remote object (the identity)
// owns its interface proxies and answers IUnknown for all of them; a proxy marshals each
// call of its interface into a call frame and the reply's values back (Frame.h). A stub
// takes a call frame's values, calls the real object and writes the [out] values.
#pragma once
#include "Platform/Ipc/Marshal.h"

#include "Platform/Com/DispatchTable.h"

#include <cstdint>
#include <type_traits>

namespace Platform::Ipc {

class RemoteObject;

// A method number that the interface does not have.
inline constexpr HRESULT RPC_S_PROCNUM_OUT_OF_RANGE = KELVO_HR(0x800706D1);

class ProxyBase {
public:
    virtual ~ProxyBase() = default;
    ProxyBase(const ProxyBase&) = delete;
    ProxyBase& operator=(const ProxyBase&) = delete;
    // The interface pointer a query for the proxy's interface hands out.
    virtual IUnknown* Interface() = 0;

protected:
    ProxyBase(RemoteObject& owner, const IID& iid) : owner_(owner), iid_(iid) {}

    // One call of method number `method`: in(Writer&) appends the [in] values; out(Reader&)
    // takes the [out] values of a successful reply. A failure carries its error description
    // into the thread's error information.
    template <class In, class Out>
    HRESULT Call(std::uint32_t method, In&& in, Out&& out)
    {
        return CallRaw(
            method, [](void* c, Writer& w) { (*static_cast<std::remove_reference_t<In>*>(c))(w); }, &in,
            [](void* c, Reader& r) { (*static_cast<std::remove_reference_t<Out>*>(c))(r); }, &out);
    }
    HRESULT CallRaw(std::uint32_t method, void (*in)(void*, Writer&), void* inContext, void (*out)(void*, Reader&),
                    void* outContext);

    HRESULT OwnerQueryInterface(REFIID riid, void** ppv);
    ULONG OwnerAddRef();
    ULONG OwnerRelease();

private:
    RemoteObject& owner_;
    const IID& iid_;
};

// The base of the generated proxy of Itf. An interface derived from IDispatch gets its
// late-bound members from its dispatch table, which calls the typed members, so late-bound
// calls cross as typed calls.
template <class Itf>
class InterfaceProxy : public std::conditional_t<std::is_base_of_v<IDispatch, Itf>, DispatchImpl<Itf>, Itf>,
                       public ProxyBase {
public:
    explicit InterfaceProxy(RemoteObject& owner) : ProxyBase(owner, IidOf<Itf>()) {}
    IUnknown* Interface() override { return static_cast<Itf*>(this); }
    HRESULT QueryInterface(REFIID riid, void** ppv) override { return OwnerQueryInterface(riid, ppv); }
    ULONG AddRef() override { return OwnerAddRef(); }
    ULONG Release() override { return OwnerRelease(); }
};

// Runs method number `method` of `object` (a pointer to the stub's interface) with the
// [in] values read from r; when it succeeds, writes the [out] values to w. Raises
// MalformedFrame when the values do not parse.
using StubFn = HRESULT (*)(IUnknown* object, std::uint32_t method, Reader& r, Writer& w);
using MakeProxyFn = ProxyBase* (*)(RemoteObject& owner);

struct InterfaceMarshaller {
    IID iid;
    MakeProxyFn makeProxy;
    StubFn stub;
    // Whether the interface derives from IDispatch (its proxy then answers IDispatch too).
    bool dispatch;
};

// Entered into the table while it lives (a static object of the generated code); a later
// entry for the same interface hides an earlier one until it goes.
class InterfaceRegistration {
public:
    explicit InterfaceRegistration(const InterfaceMarshaller& marshaller);
    ~InterfaceRegistration();
    InterfaceRegistration(const InterfaceRegistration&) = delete;
    InterfaceRegistration& operator=(const InterfaceRegistration&) = delete;

private:
    const InterfaceMarshaller& marshaller_;
};

// The interface's proxy and stub; null when no module of the process has them.
const InterfaceMarshaller* FindMarshaller(const IID& iid);

} // namespace Platform::Ipc
