/*
 * Answers interface requests for an object that lives in another process. A request is first
 * matched against the proxies already made. Otherwise the marshaller for the interface is looked
 * up, the peer is asked unless the interface is known, and a new proxy joins the list. The proxies
 * share this object's reference count, so handing one out counts as a reference here, and the last
 * Release tells the connection and deletes the object with its proxies.
 */
#include "Platform/Ipc/RemoteObject.h"
#include "Platform/Ipc/Connection.h"

#include "Platform/Com/Dispatch.h"

namespace Platform::Ipc {

RemoteObject::RemoteObject(std::shared_ptr<Connection> connection, std::uint64_t id)
    : connection_(std::move(connection)), id_(id)
{
}

ULONG RemoteObject::AddRef() { return refs_.fetch_add(1, std::memory_order_relaxed) + 1; }

bool RemoteObject::TryAddRef()
{
    // A plain increment could revive an object whose Release has already reached zero. The loop
    // adds one only to a count still seen as nonzero, and a failed exchange reloads n.
    ULONG n = refs_.load(std::memory_order_relaxed);
    while (n != 0)
        if (refs_.compare_exchange_weak(n, n + 1, std::memory_order_relaxed))
            return true;
    return false;
}

ULONG RemoteObject::Release()
{
    ULONG n = refs_.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (n == 0) {
        connection_->DropImport(this, id_);
        delete this;
    }
    return n;
}

HRESULT RemoteObject::QueryInterface(REFIID riid, void** ppv)
{
    if (!ppv)
        return E_POINTER;
    *ppv = nullptr;
    if (riid == IID_IUnknown || riid == iid) {
        AddRef();
        *ppv = static_cast<IUnknown*>(this);
        return S_OK;
    }
    return Interface(riid, false, ppv);
}

HRESULT RemoteObject::Interface(const IID& riid, bool known, void** ppv)
{
    *ppv = nullptr;
    if (riid == IID_IUnknown || riid == iid)
        return QueryInterface(riid, ppv);
    auto found = [&]() -> bool {
        // The lock ends with this lambda, so it is not held while the peer is asked.
        std::lock_guard lock(mutex_);
        for (auto& [i, proxy] : proxies_) {
            // IDispatch is answered by a proxy of an interface derived from it: its dispatch
            // table makes the late-bound calls typed ones.
            bool match = i == riid;
            if (!match && riid == IID_IDispatch) {
                const InterfaceMarshaller* m = FindMarshaller(i);
                match = m && m->dispatch;
            }
            if (match) {
                *ppv = proxy->Interface();
                AddRef();
                return true;
            }
        }
        return false;
    };
    if (found())
        return S_OK;
    const InterfaceMarshaller* m = FindMarshaller(riid);
    if (!m)
        return E_NOINTERFACE;
    if (!known) {
        // Ask the peer's object.
        std::vector<std::uint8_t> frame(kHeaderSize), reply;
        Writer w(connection_.get());
        // The buffer starts with kHeaderSize bytes kept for the header, so the id, interface and
        // method follow it.
        w.Buffer().swap(frame);
        Put(w, id_);
        Put(w, riid);
        Put(w, kMethodQueryInterface);
        HRESULT hr = connection_->Call(w.Buffer(), &reply);
        if (FAILED(hr))
            return hr;
        try {
            Reader r(reply);
            r.Scalar<HRESULT>();
            Bstr ignored;
            Get(r, ignored);
            r.End();
            std::memcpy(&hr, reply.data(), sizeof hr);
        } catch (const MalformedFrame& e) {
            connection_->Malformed(e.what());
            return RPC_E_DISCONNECTED;
        }
        if (FAILED(hr))
            return hr;
    }
    // Made outside the lock. If another thread has added one meanwhile, this one is destroyed on
    // return.
    std::unique_ptr<ProxyBase> made(m->makeProxy(*this));
    std::lock_guard lock(mutex_);
    for (auto& [i, proxy] : proxies_) {
        if (i == riid) { // another thread made it meanwhile
            *ppv = proxy->Interface();
            AddRef();
            return S_OK;
        }
    }
    *ppv = made->Interface();
    proxies_.emplace_back(riid, std::move(made));
    AddRef();
    return S_OK;
}

} // namespace Platform::Ipc
