// The sink a connection advises on a dispatch object's connection point for a client that
// follows its events: every event it receives goes to the client as MK_DispEvent.
#pragma once
#include "Platform/Com/Dispatch.h"
#include "Platform/Com/Object.h"

namespace KELvo::RemoteLink {

class CRemoteConnection;

class CDispatchSink final : public Platform::ComObject<CDispatchSink, Platform::IDispatch> {
public:
    CDispatchSink(CRemoteConnection* connection, std::uint32_t objectId, const Platform::IID& iid,
                  Platform::IUnknown* object);

    const Platform::IID& Iid() const { return iid_; }
    // The identity of the object whose events this sink takes (not held: the table holds it).
    Platform::IUnknown* Object() const { return object_; }

    Platform::HRESULT GetTypeInfoCount(Platform::UINT* pctinfo) override;
    Platform::HRESULT GetTypeInfo(Platform::UINT, Platform::LCID, Platform::ITypeInfo** ppTInfo) override;
    Platform::HRESULT GetIDsOfNames(const Platform::IID&, const char16_t* const*, Platform::UINT, Platform::LCID,
                                    Platform::DISPID*) override;
    Platform::HRESULT Invoke(Platform::DISPID id, const Platform::IID&, Platform::LCID, Platform::WORD,
                             Platform::DISPPARAMS* params, Platform::Variant*, Platform::EXCEPINFO*,
                             Platform::UINT*) override;

protected:
    Platform::HRESULT QueryMore(const Platform::IID& riid, void** ppv) override;

private:
    Platform::ComPtr<CRemoteConnection> connection_;
    std::uint32_t objectId_;
    Platform::IID iid_;
    Platform::IUnknown* object_;
};

} // namespace KELvo::RemoteLink
