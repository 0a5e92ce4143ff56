// An object of another process, as this process holds it: the identity (IUnknown) of one
// object reached over one connection, with the interface proxies made for it so far.
// Interfaces are asked of the peer the first time, unless a reference arrived as that
// interface. When the last reference here goes, the references it stands for are given
// back to the peer.
#pragma once
#include "Platform/Ipc/Proxy.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace Platform::Ipc {

class Connection;

class RemoteObject final : public IUnknown {
public:
    // Answered only by remote objects, with the object itself: how the channel knows a
    // pointer it is asked to send is one of its own.
    static constexpr GUID iid = MakeGuid("{5A0F3C1E-8B7D-4E62-9F14-2C6B8D0E7A31}");

    RemoteObject(std::shared_ptr<Connection> connection, std::uint64_t id);

    HRESULT QueryInterface(REFIID riid, void** ppv) override;
    ULONG AddRef() override;
    ULONG Release() override;
    // AddRef unless the object is already going (its count has reached zero).
    bool TryAddRef();

    // The proxy of the interface; the peer is asked first unless `known` (the reference
    // came as that interface). E_NOINTERFACE when the peer's object or this process lacks it.
    HRESULT Interface(const IID& riid, bool known, void** ppv);

    const std::shared_ptr<Connection>& Channel() const { return connection_; }
    std::uint64_t Id() const { return id_; }
    // References received for this object; kept under the connection's lock.
    std::uint32_t received = 0;

private:
    ~RemoteObject() = default;

    const std::shared_ptr<Connection> connection_;
    const std::uint64_t id_;
    std::atomic<ULONG> refs_{0};
    std::mutex mutex_; // guards proxies_; never held during a call to the peer
    std::vector<std::pair<IID, std::unique_ptr<ProxyBase>>> proxies_;
};

} // namespace Platform::Ipc
