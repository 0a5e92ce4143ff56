#include "Components/ClientServer/RemoteLink/Client/RemoteDispatch.h"

#include "Components/ClientServer/RemoteLink/ValueCodec.h"
#include "Platform/Com/ErrorInfo.h"

#include <cstring>
#include <functional>
#include <stdexcept>

namespace KELvo::RemoteLink {

using namespace Platform;

namespace {

// Objects in bodies as this session's proxies: what the server sends becomes a proxy, and
// only proxies of the same session can be sent back (a client publishes nothing).
class CSessionTable final : public IValueTable {
public:
    explicit CSessionTable(CRemoteSession* session, std::function<ComPtr<IDispatch>(std::uint32_t)> proxy)
        : session_(session), proxy_(std::move(proxy))
    {
    }
    std::uint32_t Register(IUnknown* object) override
    {
        if (!object) return 0;
        CRemoteDispatch* p = CRemoteDispatch::From(object);
        if (!p || !p->SameSession(session_)) throw ComError(E_NOINTERFACE, "only the server's own objects can be passed");
        return p->Id();
    }
    ComPtr<IUnknown> Resolve(std::uint32_t id) override
    {
        ComPtr<IDispatch> d = proxy_(id);
        return ComPtr<IUnknown>(static_cast<IUnknown*>(d.Get()));
    }

private:
    CRemoteSession* session_;
    std::function<ComPtr<IDispatch>(std::uint32_t)> proxy_;
};

HRESULT Fail(HRESULT hr, const std::string& text)
{
    SetErrorInfo(0, MakeErrorInfo(Bstr::FromUtf8(text)).Get());
    return hr;
}

} // namespace

HRESULT CRemoteSession::GetDispatch(std::u16string_view name, IDispatch** out)
{
    if (!out) return E_POINTER;
    *out = nullptr;
    std::lock_guard g(lock_);
    try {
        Message reply = client_->Request(MK_GetDispatch, 0, CRemoteClient::NameBody(name));
        if (reply.header.kind != MK_DispatchObject) return FAILED(reply.header.result) ? reply.header.result : E_FAIL;
        // The object's type identity (library, type, version) comes first; the proxy does
        // not need it, since it calls by DISPID.
        if (reply.body.size() < 36) return Fail(E_FAIL, "the server's answer is too short");
        CSessionTable table(this, [this](std::uint32_t id) { return ProxyOf(id); });
        BodyReader in(std::span<const std::uint8_t>(reply.body).subspan(36));
        Variant value;
        ReadValue(in, table, &value);
        // The object travels as VT_UNKNOWN; its proxy is the dispatch object.
        IUnknown* object = value.Type() == VT_UNKNOWN ? value.Unknown() : value.Type() == VT_DISPATCH ? value.Dispatch() : nullptr;
        if (!object) return Fail(E_FAIL, "the server sent no object");
        return object->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(out));
    } catch (const ComError& e) {
        return e.Error();
    } catch (const std::exception& e) {
        return Fail(E_FAIL, e.what());
    }
}

ComPtr<IDispatch> CRemoteSession::ProxyOf(std::uint32_t id)
{
    std::lock_guard g(lock_);
    auto it = proxies_.find(id);
    if (it != proxies_.end() && it->second->TryAddRef()) {
        // The server keeps one entry per object, so the live proxy stands for this answer too.
        return ComPtr<IDispatch>::Attach(static_cast<IDispatch*>(it->second));
    }
    auto made = CRemoteDispatch::Make(shared_from_this(), id);
    proxies_[id] = made.Get();
    return ComPtr<IDispatch>(static_cast<IDispatch*>(made.Get()));
}

void CRemoteSession::Forget(std::uint32_t id, CRemoteDispatch* proxy)
{
    std::lock_guard g(lock_);
    auto it = proxies_.find(id);
    // A proxy that was replaced while it was being destroyed no longer stands for the object.
    if (it == proxies_.end() || it->second != proxy) return;
    proxies_.erase(it);
    if (client_->Closed()) return;
    try {
        client_->Request(MK_Release, id);
    } catch (const std::exception&) {
        // The connection is gone: the server drops the connection's objects with it.
    }
}

CRemoteDispatch::~CRemoteDispatch() { session_->Forget(id_, this); }

bool CRemoteDispatch::SameSession(const CRemoteSession* session) const { return session_.get() == session; }

CRemoteDispatch* CRemoteDispatch::From(IUnknown* object)
{
    if (!object) return nullptr;
    void* p = nullptr;
    if (FAILED(object->QueryInterface(iid, &p)) || !p) return nullptr;
    auto* proxy = static_cast<CRemoteDispatch*>(static_cast<IDispatch*>(p));
    // The caller's reference keeps the object alive.
    proxy->Release();
    return proxy;
}

HRESULT CRemoteDispatch::QueryMore(const IID& riid, void** ppv)
{
    *ppv = nullptr;
    if (riid != iid) return E_NOINTERFACE;
    *ppv = static_cast<IDispatch*>(this);
    AddRef();
    return S_OK;
}

HRESULT CRemoteDispatch::GetTypeInfoCount(UINT* count)
{
    if (!count) return E_POINTER;
    *count = 0;
    return S_OK;
}

HRESULT CRemoteDispatch::GetTypeInfo(UINT, LCID, ITypeInfo** info)
{
    if (info) *info = nullptr;
    return E_NOTIMPL;
}

HRESULT CRemoteDispatch::GetIDsOfNames(const IID&, const char16_t* const*, UINT, LCID, DISPID*) { return E_NOTIMPL; }

HRESULT CRemoteDispatch::Invoke(DISPID member, const IID&, LCID, WORD flags, DISPPARAMS* params, Variant* result,
                                EXCEPINFO* excep, UINT* argErr)
{
    const UINT count = params ? params->cArgs : 0;
    const UINT namedCount = params ? params->cNamedArgs : 0;
    if (count && !params->rgvarg) return E_INVALIDARG;
    if (namedCount && (!params->rgdispidNamedArgs || namedCount > count)) return E_INVALIDARG;
    CRemoteSession& session = *session_;
    std::lock_guard g(session.lock_);
    try {
        // An argument passed by reference is an out argument: the server gives its value
        // back. Every other one goes in by value.
        std::vector<std::uint16_t> argFlags(count);
        std::vector<Variant> values;
        for (UINT i = 0; i < count; ++i) {
            const Variant& arg = params->rgvarg[i];
            if (arg.Type() & VT_BYREF) {
                // The value comes back as a VARIANT of whatever type the server chose.
                if (arg.Type() != (VT_VARIANT | VT_BYREF) || !arg.ByRefPointer()) {
                    if (argErr) *argErr = i;
                    return DISP_E_TYPEMISMATCH;
                }
                argFlags[i] = 2;
                continue;
            }
            argFlags[i] = 1;
            values.push_back(arg);
        }
        std::vector<std::int32_t> named(params && namedCount ? params->rgdispidNamedArgs : nullptr,
                                        params && namedCount ? params->rgdispidNamedArgs + namedCount : nullptr);
        // An object argument must be one of the server's; the table refuses any other.
        CSessionTable table(&session, [&session](std::uint32_t id) { return session.ProxyOf(id); });
        auto body = CRemoteClient::InvokeBody(member, flags, result != nullptr, argFlags, values,
                                              namedCount ? &named : nullptr, &table);
        Message reply = session.client_->Request(namedCount ? MK_InvokeNamed : MK_Invoke, id_, body);
        if (reply.header.kind == MK_InvokeException) {
            BodyReader in(reply.body);
            const auto scode = static_cast<HRESULT>(in.U32());
            const DWORD helpContext = in.U32();
            const UINT badArg = in.U32();
            const WORD code = in.U16();
            const std::u16string source = in.CountedString();
            const std::u16string description = in.CountedString();
            const std::u16string helpFile = in.CountedString();
            if (excep) {
                ClearExcepInfo(excep);
                excep->wCode = code;
                excep->scode = scode;
                excep->dwHelpContext = helpContext;
                excep->bstrSource = Bstr(source);
                excep->bstrDescription = Bstr(description);
                excep->bstrHelpFile = Bstr(helpFile);
            }
            if (argErr) *argErr = badArg;
            SetErrorInfo(0, MakeErrorInfo(Bstr(description)).Get());
            return reply.header.result;
        }
        if (reply.header.kind != MK_InvokeResult)
            return FAILED(reply.header.result) ? reply.header.result : Fail(E_FAIL, "the server's answer is not a result");
        BodyReader in(reply.body);
        std::uint32_t outs = in.U32();
        for (UINT i = 0; i < count; ++i) {
            if (argFlags[i] != 2) continue;
            if (outs == 0) return Fail(E_FAIL, "the server sent fewer arguments back than it was given");
            --outs;
            Variant back;
            ReadValue(in, table, &back);
            *static_cast<Variant*>(params->rgvarg[i].ByRefPointer()) = std::move(back);
        }
        Variant value;
        ReadValue(in, table, &value);
        if (result) *result = std::move(value);
        return S_OK;
    } catch (const ComError& e) {
        if (e.Info()) SetErrorInfo(0, e.Info().Get());
        return e.Error();
    } catch (const std::exception& e) {
        // The connection failed (no answer in time, or the server closed it).
        return Fail(RPC_E_DISCONNECTED, std::string("the server did not answer: ") + e.what());
    }
}

} // namespace KELvo::RemoteLink
