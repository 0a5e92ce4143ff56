// Objects whose events call script functions: the sink built from the object's class
// description (its default source interface and the names of that interface's methods),
// advised on the object's connection point, and calling prefix + method name in the scripts.
#include "Components/ServiceBlocks/ScriptHost/ScriptLibrary.h"

#include "Platform/Com/ConnectionPoint.h"
#include "Platform/Com/ErrorInfo.h"
#include "Platform/Com/Object.h"
#include "Platform/Com/TypeInfo.h"

#include <map>

namespace KELvo::ScriptHost {

using namespace Platform;

namespace {

void Check(HRESULT hr)
{
    if (FAILED(hr)) throw ComError(hr);
}

// Called by the event source on its own thread; it reaches the scripts through the library's
// FindGlobalName and the engines' own locks.
class CEventSink final : public ComObject<CEventSink, IDispatch> {
public:
    CEventSink(CScriptLibrary& library, Bstr prefix, const GUID& source, std::map<DISPID, Bstr> methods)
        : library_(library), prefix_(std::move(prefix)), source_(source), methods_(std::move(methods))
    {
    }

    HRESULT GetTypeInfoCount(UINT* count) override
    {
        if (count) *count = 0;
        return S_OK;
    }
    HRESULT GetTypeInfo(UINT, LCID, ITypeInfo** info) override
    {
        if (info) *info = nullptr;
        return S_OK;
    }
    HRESULT GetIDsOfNames(REFIID, const char16_t* const* names, UINT count, LCID lcid, DISPID* ids) override
    {
        return ComBoundary([&]() -> HRESULT {
            for (UINT i = 0; i < count; ++i)
                if (!library_.FindGlobalName(std::u16string(prefix_.View()) + names[i], lcid, &ids[i])) return DISP_E_UNKNOWNNAME;
            return S_OK;
        });
    }
    HRESULT Invoke(DISPID id, REFIID riid, LCID lcid, WORD flags, DISPPARAMS* params, Variant* result, EXCEPINFO* excep,
                   UINT* argErr) override
    {
        const auto method = methods_.find(id);
        if (method == methods_.end()) return DISP_E_MEMBERNOTFOUND; // not an event of the source interface
        DISPID target = 0;
        ComPtr<IDispatch> handler;
        const HRESULT found = ComBoundary([&] {
            handler = library_.FindGlobalName(std::u16string(prefix_.View()) + std::u16string(method->second.View()), lcid, &target);
        });
        if (FAILED(found)) return found;
        if (!handler) return DISP_E_MEMBERNOTFOUND; // no function handles this event
        return handler->Invoke(target, riid, lcid, flags, params, result, excep, argErr);
    }

protected:
    // The source interface is answered with the dispatch interface.
    HRESULT QueryMore(REFIID riid, void** ppv) override
    {
        if (riid != source_) {
            *ppv = nullptr;
            return E_NOINTERFACE;
        }
        *ppv = static_cast<IDispatch*>(this);
        AddRef();
        return S_OK;
    }

private:
    CScriptLibrary& library_;
    const Bstr prefix_;
    const GUID source_;
    const std::map<DISPID, Bstr> methods_;
};

IUnknown* Identity(const ComPtr<IUnknown>& object)
{
    ComPtr<IUnknown> id;
    if (!object || FAILED(object->QueryInterface(IID_IUnknown, id.PutVoid()))) return nullptr;
    return id.Get(); // compared only; the caller holds the object
}

} // namespace

void CScriptLibrary::ConnectObject(const ComPtr<IUnknown>& object, const Bstr& prefix)
{
    if (!object) throw ComError(E_POINTER);
    connections_.push_back({object, nullptr, prefix, GUID_NULL, 0});
    // While a run goes on the connection is made now, else at the start of the next run.
    if (!stopped_) {
        try {
            Connect(connections_.back());
        } catch (...) {
            connections_.pop_back();
            throw;
        }
    }
}

void CScriptLibrary::DisconnectObject(const ComPtr<IUnknown>& object)
{
    IUnknown* const identity = Identity(object);
    std::vector<EventConnection> kept;
    for (EventConnection& connection : connections_) {
        if (Identity(connection.object) == identity) Disconnect(connection);
        else kept.push_back(std::move(connection));
    }
    connections_.swap(kept);
}

void CScriptLibrary::Disconnect(EventConnection& connection)
{
    if (!connection.sink) return;
    ComPtr<IConnectionPointContainer> container;
    ComPtr<IConnectionPoint> point;
    if (SUCCEEDED(connection.object->QueryInterface(IID_IConnectionPointContainer, container.PutVoid())) && container &&
        SUCCEEDED(container->FindConnectionPoint(connection.source, point.Put())) && point)
        point->Unadvise(connection.cookie);
    connection.sink = nullptr;
    connection.cookie = 0;
}

void CScriptLibrary::Connect(EventConnection& connection)
{
    Disconnect(connection);
    ComPtr<IProvideClassInfo> provider;
    if (FAILED(connection.object->QueryInterface(IID_IProvideClassInfo, provider.PutVoid())) || !provider)
        throw ComError(E_NOINTERFACE, "The object does not describe its class");
    ComPtr<ITypeInfo> type;
    Check(provider->GetClassInfo(type.Put()));
    TYPEATTR attr;
    Check(type->GetTypeAttr(&attr));
    GUID source = GUID_NULL;
    std::map<DISPID, Bstr> methods;
    for (UINT i = 0; i < attr.cImplTypes; ++i) {
        INT flags = 0;
        Check(type->GetImplTypeFlags(i, &flags));
        // The default source interface, as it is dispatched (not its vtable form).
        if ((flags & 3) != 3 || (flags & IMPLTYPEFLAG_FDEFAULTVTABLE)) continue;
        HREFTYPE ref = 0;
        Check(type->GetRefTypeOfImplType(i, &ref));
        ComPtr<ITypeInfo> events;
        Check(type->GetRefTypeInfo(ref, events.Put()));
        TYPEATTR eventsAttr;
        Check(events->GetTypeAttr(&eventsAttr));
        source = eventsAttr.guid;
        for (UINT f = 0; f < eventsAttr.cFuncs; ++f) {
            FUNCDESC desc;
            Check(events->GetFuncDesc(f, &desc));
            Bstr name;
            UINT count = 0;
            Check(events->GetNames(desc.memid, &name, 1, &count));
            methods[desc.memid] = name;
        }
    }
    ComPtr<IConnectionPointContainer> container;
    Check(connection.object->QueryInterface(IID_IConnectionPointContainer, container.PutVoid()));
    ComPtr<IConnectionPoint> point;
    Check(container->FindConnectionPoint(source, point.Put()));
    const ComPtr<CEventSink> sink = CEventSink::Make(*this, connection.prefix, source, std::move(methods));
    DWORD cookie = 0;
    Check(point->Advise(static_cast<IDispatch*>(sink.Get()), &cookie));
    connection.sink = ComPtr<IUnknown>(static_cast<IDispatch*>(sink.Get()));
    connection.source = source;
    connection.cookie = cookie;
}

} // namespace KELvo::ScriptHost
