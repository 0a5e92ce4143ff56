// The proxy and stub of the object model's IDispatchEx, which no .idl file declares: property
// bags living in one process (the service locator's contexts in the manager's process) are
// read and written from others through these, in the channel every such process loads.
// Plain IDispatch travels the same way, with only its own members: an object that crosses
// as a VT_DISPATCH value (an enumerator's items) is reached late-bound before anybody asks
// it for a typed interface.
//
// Arguments travel by value: a by-reference argument cannot cross (DISP_E_BADVARTYPE), and
// the caller's service provider stays behind. The text of an exception a member raises
// travels as the failure's error description and comes back in the caller's EXCEPINFO.
#include "Platform/Com/Dispatch.h"
#include "Platform/Com/ErrorInfo.h"
#include "Platform/Ipc/Proxy.h"
#include "Platform/Ipc/RemoteObject.h"

#include <string>
#include <vector>

namespace Platform::Ipc {
namespace {

using namespace Platform;
namespace Ipc = Platform::Ipc;

// Carries late-bound calls between processes. The proxy writes a method number and its arguments;
// the stub reads them in the same order, calls the real object and, on success, writes the results
// back. Both invoke forms share one path on each side, and exception text returns through the
// thread's error object. These values are what both processes put on the wire: inserting or
// reordering one changes the meaning of those after it, so both ends would have to change
// together.
enum Method : std::uint32_t {
    kGetIDsOfNames,
    kInvoke,
    // From here on the numbers belong to IDispatchEx alone; DispatchStub answers only the two
    // above.
    kGetDispID,
    kInvokeEx,
    kDeleteMemberByName,
    kDeleteMemberByDispID,
    kGetMemberProperties,
    kGetMemberName,
    kGetNextDispID,
    kGetNameSpaceParent,
};

// More names or arguments than any late-bound caller passes make the frame malformed
// rather than a huge allocation.
constexpr std::uint32_t kMaxCount = 1024;

// Writes each count ahead of its items, in the order Params reads them. A null block becomes two
// zero counts, which the stub sees as a call without arguments. The array order is kept, so named
// ids still pair with the first arguments.
void PutParams(Ipc::Writer& w, const DISPPARAMS* params)
{
    const UINT args = params ? params->cArgs : 0;
    const UINT named = params ? params->cNamedArgs : 0;
    Ipc::Put(w, args);
    for (UINT i = 0; i < args; ++i) Ipc::Put(w, params->rgvarg[i]);
    Ipc::Put(w, named);
    for (UINT i = 0; i < named; ++i) Ipc::Put(w, params->rgdispidNamedArgs[i]);
}

// Checks a count before anything is sized by it: 1024 passes, 1025 ends the read with
// MalformedFrame.
UINT GetCount(Ipc::Reader& r)
{
    const UINT n = r.Scalar<UINT>();
    if (n > kMaxCount) throw Ipc::MalformedFrame("too many late-bound names or arguments");
    return n;
}

// The arguments of a call as the stub passes them on.
struct Params {
    std::vector<Variant> args;
    std::vector<DISPID> named;
    // Points into the two vectors above and owns nothing. It is valid only while this object
    // lives, and a copy's block would still point at the first object's arrays.
    DISPPARAMS block;

    explicit Params(Ipc::Reader& r)
    {
        // Sized once before filling, so the addresses taken below stay good.
        args.resize(GetCount(r));
        for (Variant& v : args) Ipc::Get(r, v);
        named.resize(GetCount(r));
        for (DISPID& id : named) Ipc::Get(r, id);
        // Named id i belongs to argument i, so there can't be more ids than arguments. A property
        // put typically has one of each; two ids with one argument would send the callee past the
        // end of the array.
        if (named.size() > args.size()) throw Ipc::MalformedFrame("more named arguments than arguments");
        block.rgvarg = args.data();
        block.rgdispidNamedArgs = named.data();
        block.cArgs = static_cast<UINT>(args.size());
        block.cNamedArgs = static_cast<UINT>(named.size());
    }
};

// The caller's EXCEPINFO from the description that came back with DISP_E_EXCEPTION.
void FillException(HRESULT hr, EXCEPINFO* excep)
{
    // Only DISP_E_EXCEPTION promises a filled block; for other results the caller's block is left
    // as it was.
    if (hr != DISP_E_EXCEPTION || !excep) return;
    *excep = EXCEPINFO{};
    // A general failure code stands in, because only the text of the exception crosses. Without an
    // error object the description stays empty.
    excep->scode = E_FAIL;
    ComPtr<IErrorInfo> info;
    // GetErrorInfo takes the object off the thread, which is why it is put back after the text is
    // read.
    if (GetErrorInfo(0, info.Put()) == S_OK && info) {
        info->GetDescription(&excep->bstrDescription);
        SetErrorInfo(0, info.Get()); // still the thread's for whoever asks next
    }
}

// The stub's side: the member's exception text becomes the failure's description.
HRESULT RaisedException(HRESULT hr, const EXCEPINFO& excep)
{
    // Other failures keep the error object the member may have set itself. For an exception the
    // text sits in the EXCEPINFO, which does not travel, so it is moved to where a failure's
    // description is taken from.
    if (hr == DISP_E_EXCEPTION) SetErrorInfo(0, MakeErrorInfo(excep.bstrDescription).Get());
    return hr;
}

// Serves IDispatchEx, or IDispatch alone when iid is IID_IDispatch (its stub then answers
// only the members of IDispatch).
class CDispatchExProxy final : public IDispatchEx, public Ipc::ProxyBase {
public:
    // The id tells the base which interface calls are addressed to, and so which stub answers:
    // DispatchExStub or DispatchStub.
    CDispatchExProxy(Ipc::RemoteObject& owner, const IID& iid) : ProxyBase(owner, iid) {}
    IUnknown* Interface() override { return static_cast<IDispatchEx*>(this); }
    // Identity and lifetime belong to the remote object, not to this proxy, so these three pass
    // straight to the owner.
    HRESULT QueryInterface(REFIID riid, void** ppv) override { return OwnerQueryInterface(riid, ppv); }
    ULONG AddRef() override { return OwnerAddRef(); }
    ULONG Release() override { return OwnerRelease(); }

    HRESULT GetTypeInfoCount(UINT* count) override
    {
        // Answered here without a call: a remote object reports no type information, and
        // GetTypeInfo below agrees with that.
        if (!count) return E_POINTER;
        *count = 0;
        return S_OK;
    }
    HRESULT GetTypeInfo(UINT, LCID, ITypeInfo** info) override
    {
        if (info) *info = nullptr;
        return E_NOTIMPL;
    }
    HRESULT GetIDsOfNames(REFIID, const char16_t* const* names, UINT count, LCID lcid, DISPID* ids) override
    {
        // Null arrays are accepted when no names are asked for.
        if (count && (!names || !ids)) return E_POINTER;
        return Call(
            kGetIDsOfNames,
            [&](Ipc::Writer& w) {
                Ipc::Put(w, count);
                // A null name is sent as an empty one, so the number of strings still equals the
                // count written before them.
                for (UINT i = 0; i < count; ++i) Ipc::Put(w, Bstr(names[i] ? names[i] : u""));
                Ipc::Put(w, lcid);
            },
            [&](Ipc::Reader& r) {
                // The reply has no count of its own: the stub returns one id per name, in the
                // order of the names.
                for (UINT i = 0; i < count; ++i) Ipc::Get(r, ids[i]);
            });
    }
    HRESULT Invoke(DISPID id, REFIID, LCID lcid, WORD flags, DISPPARAMS* params, Variant* result, EXCEPINFO* excep,
                   UINT* argErr) override
    {
        // The index of a bad argument is not part of the reply, so the caller gets 0.
        if (argErr) *argErr = 0;
        return CallInvoke(kInvoke, id, lcid, flags, params, result, excep);
    }

    HRESULT GetDispID(const Bstr& name, DWORD grfdex, DISPID* pid) override
    {
        if (!pid) return E_POINTER;
        return Call(
            kGetDispID,
            [&](Ipc::Writer& w) {
                Ipc::Put(w, name);
                Ipc::Put(w, grfdex);
            },
            [&](Ipc::Reader& r) { Ipc::Get(r, *pid); });
    }
    HRESULT InvokeEx(DISPID id, LCID lcid, WORD flags, DISPPARAMS* params, Variant* result, EXCEPINFO* excep,
                     IServiceProvider*) override
    {
        // The service provider is dropped here; the stub passes null in its place.
        return CallInvoke(kInvokeEx, id, lcid, flags, params, result, excep);
    }
    HRESULT DeleteMemberByName(const Bstr& name, DWORD grfdex) override
    {
        return Call(
            kDeleteMemberByName,
            [&](Ipc::Writer& w) {
                Ipc::Put(w, name);
                Ipc::Put(w, grfdex);
            },
            [](Ipc::Reader&) {});
    }
    HRESULT DeleteMemberByDispID(DISPID id) override
    {
        return Call(kDeleteMemberByDispID, [&](Ipc::Writer& w) { Ipc::Put(w, id); }, [](Ipc::Reader&) {});
    }
    HRESULT GetMemberProperties(DISPID id, DWORD fetch, DWORD* props) override
    {
        if (!props) return E_POINTER;
        return Call(
            kGetMemberProperties,
            [&](Ipc::Writer& w) {
                Ipc::Put(w, id);
                Ipc::Put(w, fetch);
            },
            [&](Ipc::Reader& r) { Ipc::Get(r, *props); });
    }
    HRESULT GetMemberName(DISPID id, Bstr* name) override
    {
        if (!name) return E_POINTER;
        return Call(
            kGetMemberName, [&](Ipc::Writer& w) { Ipc::Put(w, id); }, [&](Ipc::Reader& r) { Ipc::Get(r, *name); });
    }
    HRESULT GetNextDispID(DWORD grfdex, DISPID id, DISPID* next) override
    {
        // The enumeration keeps no state in the proxy: each step sends the previous id and gets
        // the next one, with the member's own result code saying when to stop.
        if (!next) return E_POINTER;
        return Call(
            kGetNextDispID,
            [&](Ipc::Writer& w) {
                Ipc::Put(w, grfdex);
                Ipc::Put(w, id);
            },
            [&](Ipc::Reader& r) { Ipc::Get(r, *next); });
    }
    HRESULT GetNameSpaceParent(IUnknown** parent) override
    {
        if (!parent) return E_POINTER;
        *parent = nullptr;
        return Call(kGetNameSpaceParent, [](Ipc::Writer&) {}, [&](Ipc::Reader& r) { Ipc::Get(r, *parent); });
    }

private:
    HRESULT CallInvoke(Method method, DISPID id, LCID lcid, WORD flags, DISPPARAMS* params, Variant* result,
                       EXCEPINFO* excep)
    {
        // Cleared before the call, so a failed one doesn't leave an old value that looks like a
        // result.
        if (result) result->Clear();
        const HRESULT hr = Call(
            method,
            [&](Ipc::Writer& w) {
                Ipc::Put(w, id);
                Ipc::Put(w, lcid);
                Ipc::Put(w, flags);
                PutParams(w, params);
                // Tells the stub whether a value is wanted. The reply reader below tests the same
                // pointer, so both sides agree on whether the reply holds one.
                Ipc::Put(w, result != nullptr);
            },
            [&](Ipc::Reader& r) {
                if (result) Ipc::Get(r, *result);
            });
        // Must directly follow the call: the error object is kept per thread, and other work in
        // between could replace it.
        FillException(hr, excep);
        return hr;
    }
};

// A call of Invoke or InvokeEx: run(id, lcid, flags, params, result or null, excep).
template <class Run>
HRESULT StubInvoke(Ipc::Reader& r, Ipc::Writer& w, Run run)
{
    // Each value is read in its own statement because the order is that of the wire, and C++ does
    // not fix the order in which function arguments are evaluated.
    const DISPID id = r.Scalar<DISPID>();
    const LCID lcid = r.Scalar<LCID>();
    const WORD flags = r.Scalar<WORD>();
    Params params(r);
    bool wantResult = false;
    Ipc::Get(r, wantResult);
    r.End();
    // Result and exception block live here, in the stub's process; only the value and the
    // exception's text go back.
    Variant result;
    EXCEPINFO excep;
    const HRESULT hr = run(id, lcid, flags, &params.block, wantResult ? &result : nullptr, &excep);
    // Writes nothing when the caller passed no result pointer, since its proxy then reads nothing.
    if (SUCCEEDED(hr) && wantResult) Ipc::Put(w, result);
    return RaisedException(hr, excep);
}

// Serves both plain IDispatch objects and, called from DispatchExStub, the IDispatch part of
// IDispatchEx.
HRESULT DispatchStub(IUnknown* object, std::uint32_t method, Ipc::Reader& r, Ipc::Writer& w)
{
    auto* self = static_cast<IDispatch*>(object);
    switch (method) {
    case kGetIDsOfNames: {
        // GetCount limits the number before the vector is allocated.
        std::vector<std::u16string> names(GetCount(r));
        for (std::u16string& name : names) {
            Bstr text;
            Ipc::Get(r, text);
            // Copied into a string that outlives the loop, as the Bstr is gone after each turn.
            name = text.View();
        }
        const LCID lcid = r.Scalar<LCID>();
        r.End();
        // The pointers are collected only once all the names are in place; a vector still growing
        // could move its strings and leave earlier pointers dangling.
        std::vector<const char16_t*> texts;
        for (const std::u16string& name : names) texts.push_back(name.c_str());
        // Preset so that an id the object leaves alone reads as unknown rather than as a real
        // member, for instance 0, the default one.
        std::vector<DISPID> ids(names.size(), DISPID_UNKNOWN);
        // The caller's interface id is not sent; it is reserved and has to be GUID_NULL, as in
        // Invoke below.
        const HRESULT hr =
            self->GetIDsOfNames(GUID_NULL, texts.data(), static_cast<UINT>(texts.size()), lcid, ids.data());
        if (SUCCEEDED(hr))
            for (DISPID id : ids) Ipc::Put(w, id);
        return hr;
    }
    case kInvoke:
        return StubInvoke(r, w, [&](DISPID id, LCID lcid, WORD flags, DISPPARAMS* params, Variant* result,
                                    EXCEPINFO* excep) {
            UINT argErr = 0;
            return self->Invoke(id, GUID_NULL, lcid, flags, params, result, excep, &argErr);
        });
    }
    // A plain IDispatch asked for kGetDispID or a later method ends here.
    return Ipc::RPC_S_PROCNUM_OUT_OF_RANGE;
}

HRESULT DispatchExStub(IUnknown* object, std::uint32_t method, Ipc::Reader& r, Ipc::Writer& w)
{
    auto* self = static_cast<IDispatchEx*>(object);
    switch (method) {
    case kGetIDsOfNames:
    case kInvoke:
        // The request has not been touched yet, so DispatchStub reads it from the start. The cast
        // makes the pointer it receives come from the IDispatch part, which is what it casts back
        // to.
        return DispatchStub(static_cast<IDispatch*>(self), method, r, w);
    case kInvokeEx:
        return StubInvoke(r, w, [&](DISPID id, LCID lcid, WORD flags, DISPPARAMS* params, Variant* result,
                                    EXCEPINFO* excep) {
            return self->InvokeEx(id, lcid, flags, params, result, excep, nullptr);
        });
    case kGetDispID: {
        Bstr name;
        Ipc::Get(r, name);
        const DWORD grfdex = r.Scalar<DWORD>();
        r.End();
        // Starts as unknown; the proxy sees it only if the call succeeds.
        DISPID id = DISPID_UNKNOWN;
        const HRESULT hr = self->GetDispID(name, grfdex, &id);
        if (SUCCEEDED(hr)) Ipc::Put(w, id);
        return hr;
    }
    case kDeleteMemberByName: {
        Bstr name;
        Ipc::Get(r, name);
        const DWORD grfdex = r.Scalar<DWORD>();
        r.End();
        return self->DeleteMemberByName(name, grfdex);
    }
    case kDeleteMemberByDispID: {
        const DISPID id = r.Scalar<DISPID>();
        r.End();
        return self->DeleteMemberByDispID(id);
    }
    case kGetMemberProperties: {
        const DISPID id = r.Scalar<DISPID>();
        const DWORD fetch = r.Scalar<DWORD>();
        r.End();
        DWORD props = 0;
        const HRESULT hr = self->GetMemberProperties(id, fetch, &props);
        if (SUCCEEDED(hr)) Ipc::Put(w, props);
        return hr;
    }
    case kGetMemberName: {
        const DISPID id = r.Scalar<DISPID>();
        r.End();
        Bstr name;
        const HRESULT hr = self->GetMemberName(id, &name);
        if (SUCCEEDED(hr)) Ipc::Put(w, name);
        return hr;
    }
    case kGetNextDispID: {
        // The flags come before the id here, unlike in kGetMemberProperties; the proxy writes them
        // in this order.
        const DWORD grfdex = r.Scalar<DWORD>();
        const DISPID id = r.Scalar<DISPID>();
        r.End();
        DISPID next = DISPID_UNKNOWN;
        const HRESULT hr = self->GetNextDispID(grfdex, id, &next);
        if (SUCCEEDED(hr)) Ipc::Put(w, next);
        return hr;
    }
    case kGetNameSpaceParent: {
        r.End();
        // Holds the parent until it has been written to the reply, then gives up the stub's
        // reference.
        ComPtr<IUnknown> parent;
        const HRESULT hr = self->GetNameSpaceParent(parent.Put());
        if (SUCCEEDED(hr)) Ipc::Put(w, parent);
        return hr;
    }
    }
    return Ipc::RPC_S_PROCNUM_OUT_OF_RANGE;
}

// The proxy serves IDispatch too: a query for IDispatch on a remote context answers with it.
const Ipc::InterfaceMarshaller kDispatchExIpc{
    IID_IDispatchEx,
    [](Ipc::RemoteObject& owner) -> Ipc::ProxyBase* { return new CDispatchExProxy(owner, IID_IDispatchEx); },
    &DispatchExStub, true};
// Defined after the marshaller it registers, since initialisation within a file follows the order
// of definition.
const Ipc::InterfaceRegistration kDispatchExIpcRegistration{kDispatchExIpc};
// The same proxy class under the other id. Its calls go to DispatchStub, so an object that has
// only IDispatch is never cast to IDispatchEx.
const Ipc::InterfaceMarshaller kDispatchIpc{
    IID_IDispatch, [](Ipc::RemoteObject& owner) -> Ipc::ProxyBase* { return new CDispatchExProxy(owner, IID_IDispatch); },
    &DispatchStub, true};
const Ipc::InterfaceRegistration kDispatchIpcRegistration{kDispatchIpc};

} // namespace
} // namespace Platform::Ipc
