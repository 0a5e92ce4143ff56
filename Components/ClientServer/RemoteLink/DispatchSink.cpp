/*
 * Relays events to a remote client: every Invoke on the sink goes to its connection's
 * FireDispEvent with the object identifier given at construction, and the connection's result is
 * returned to the event source.
 */
#include "Components/ClientServer/RemoteLink/DispatchSink.h"

#include "Components/ClientServer/RemoteLink/RemoteConnection.h"

namespace KELvo::RemoteLink {

using namespace Platform;

CDispatchSink::CDispatchSink(CRemoteConnection* connection, std::uint32_t objectId, const IID& iid, IUnknown* object)
    : connection_(connection), objectId_(objectId), iid_(iid), object_(object)
{
}

HRESULT CDispatchSink::QueryMore(const IID& riid, void** ppv)
{
    *ppv = nullptr;
    // The followed event interface is answered with the plain IDispatch pointer, as its events
    // arrive through Invoke.
    if (riid != iid_) return E_NOINTERFACE;
    *ppv = static_cast<IDispatch*>(this);
    AddRef();
    return S_OK;
}

HRESULT CDispatchSink::GetTypeInfoCount(UINT*) { return E_NOTIMPL; }

HRESULT CDispatchSink::GetTypeInfo(UINT, LCID, ITypeInfo** ppTInfo)
{
    if (ppTInfo) *ppTInfo = nullptr;
    return E_NOTIMPL;
}

HRESULT CDispatchSink::GetIDsOfNames(const IID&, const char16_t* const*, UINT, LCID, DISPID*) { return E_NOTIMPL; }

HRESULT CDispatchSink::Invoke(DISPID id, const IID&, LCID, WORD, DISPPARAMS* params, Variant*, EXCEPINFO*, UINT*)
{
    return connection_->FireDispEvent(objectId_, id, params);
}

} // namespace KELvo::RemoteLink
