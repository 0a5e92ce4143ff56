// Objects of a channel server seen through IDispatch: a signed-on CRemoteClient is shared by
// every proxy made over it, and each proxy calls its object by DISPID with MK_Invoke (or
// MK_InvokeNamed). Names are not looked up: callers know the DISPIDs from the object's type.
// A server exception comes back as the call's HRESULT with the exception's code and text in
// the EXCEPINFO (and as the thread's error information); objects in results become proxies
// of their own, one per server identifier, released on the server with the last reference.
// An argument passed as a reference to a VARIANT is an out argument: it gets the value the
// server sends back (the channel carries no in-out arguments).
// Calls are serialised on the connection; a proxy is meant for one thread at a time.
#pragma once
#include "Components/ClientServer/RemoteLink/Client/RemoteClient.h"
#include "Platform/Com/Dispatch.h"
#include "Platform/Com/Object.h"

#include <map>
#include <memory>
#include <mutex>

namespace KELvo::RemoteLink {

class CRemoteDispatch;

class CRemoteSession : public std::enable_shared_from_this<CRemoteSession> {
public:
    explicit CRemoteSession(std::unique_ptr<CRemoteClient> client) : client_(std::move(client)) {}
    CRemoteClient& Client() { return *client_; }

    // MK_GetDispatch of a published name; the proxy of the object, or the server's code.
    Platform::HRESULT GetDispatch(std::u16string_view name, Platform::IDispatch** out);

private:
    friend class CRemoteDispatch;
    // The proxy of a server identifier, made when none is alive.
    Platform::ComPtr<Platform::IDispatch> ProxyOf(std::uint32_t id);
    void Forget(std::uint32_t id, CRemoteDispatch* proxy);

    std::recursive_mutex lock_;
    std::unique_ptr<CRemoteClient> client_;
    std::map<std::uint32_t, CRemoteDispatch*> proxies_;
};

class CRemoteDispatch final : public Platform::ComObject<CRemoteDispatch, Platform::IDispatch> {
public:
    static constexpr Platform::GUID iid = Platform::MakeGuid("{C2E5B4A0-6D1F-4F7B-9E2A-51D8A3C70E94}");
    CRemoteDispatch(std::shared_ptr<CRemoteSession> session, std::uint32_t id) : session_(std::move(session)), id_(id) {}
    ~CRemoteDispatch() override;

    std::uint32_t Id() const { return id_; }
    bool SameSession(const CRemoteSession* session) const;
    // The proxy behind an object, or null when it is not one of this session's.
    static CRemoteDispatch* From(Platform::IUnknown* object);

    Platform::HRESULT QueryMore(const Platform::IID& riid, void** ppv) override;
    Platform::HRESULT GetTypeInfoCount(Platform::UINT* count) override;
    Platform::HRESULT GetTypeInfo(Platform::UINT, Platform::LCID, Platform::ITypeInfo** info) override;
    Platform::HRESULT GetIDsOfNames(const Platform::IID&, const char16_t* const*, Platform::UINT, Platform::LCID,
                                    Platform::DISPID*) override;
    Platform::HRESULT Invoke(Platform::DISPID member, const Platform::IID& riid, Platform::LCID lcid,
                             Platform::WORD flags, Platform::DISPPARAMS* params, Platform::Variant* result,
                             Platform::EXCEPINFO* excep, Platform::UINT* argErr) override;

private:
    std::shared_ptr<CRemoteSession> session_;
    const std::uint32_t id_;
};

} // namespace KELvo::RemoteLink
