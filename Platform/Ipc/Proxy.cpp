/*
 * Carries a proxy's method call to the remote object and back, and keeps the process-wide table of
 * interface marshallers. CallRaw builds the call frame, sends it over the owner's connection, then
 * reads the result, the error description and, on success, the [out] values. Registrations add and
 * remove table entries under an exclusive lock, while FindMarshaller searches under a shared one.
 */
#include "Platform/Ipc/Proxy.h"
#include "Platform/Ipc/Connection.h"
#include "Platform/Ipc/RemoteObject.h"

#include "Platform/Com/ErrorInfo.h"

#include <algorithm>
#include <shared_mutex>

namespace Platform::Ipc {

namespace {

struct Table {
    std::shared_mutex mutex;
    std::vector<const InterfaceMarshaller*> entries; // the latest registration last
};

// Never destroyed: modules unregister from their static destructors, in any order.
Table& TheTable()
{
    // Created on first use, so static registrations can run in any order across source files.
    static Table* table = new Table;
    return *table;
}

} // namespace

InterfaceRegistration::InterfaceRegistration(const InterfaceMarshaller& marshaller) : marshaller_(marshaller)
{
    Table& t = TheTable();
    std::unique_lock lock(t.mutex);
    t.entries.push_back(&marshaller_);
}

InterfaceRegistration::~InterfaceRegistration()
{
    Table& t = TheTable();
    std::unique_lock lock(t.mutex);
    // Matched by address, not by IID, so another module's entry for the same interface stays.
    auto it = std::find(t.entries.begin(), t.entries.end(), &marshaller_);
    if (it != t.entries.end())
        t.entries.erase(it);
}

const InterfaceMarshaller* FindMarshaller(const IID& iid)
{
    Table& t = TheTable();
    std::shared_lock lock(t.mutex);
    // Searched from the back so that the latest registration wins. The lock ends with the search,
    // so the registration must outlive the use of the returned pointer.
    for (auto it = t.entries.rbegin(); it != t.entries.rend(); ++it)
        if ((*it)->iid == iid)
            return *it;
    return nullptr;
}

// Interface proxies keep no reference count of their own; identity and lifetime belong to the
// remote object.
HRESULT ProxyBase::OwnerQueryInterface(REFIID riid, void** ppv) { return owner_.QueryInterface(riid, ppv); }
ULONG ProxyBase::OwnerAddRef() { return owner_.AddRef(); }
ULONG ProxyBase::OwnerRelease() { return owner_.Release(); }

HRESULT ProxyBase::CallRaw(std::uint32_t method, void (*in)(void*, Writer&), void* inContext,
                           void (*out)(void*, Reader&), void* outContext)
{
    const std::shared_ptr<Connection>& c = owner_.Channel();
    if (!c->IsOpen())
        return RPC_E_DISCONNECTED;
    std::vector<std::uint8_t> reply;
    HRESULT hr;
    try {
        Writer w(c.get());
        // Leaves the first 12 bytes for the frame header, so the object id starts at offset 12 and
        // the [in] values at 12 + 8 + 16 + 4 = 40.
        w.Buffer().resize(kHeaderSize);
        Put(w, owner_.Id());
        Put(w, iid_);
        Put(w, method);
        in(inContext, w);
        hr = c->Call(w.Buffer(), &reply);
    } catch (const ComError& e) {
        // A value that cannot travel.
        SetErrorInfo(0, e.Info().Get());
        return e.Error();
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    // This is the outcome of the exchange itself; the method's own result is read from the reply
    // below into the same variable.
    if (FAILED(hr))
        return hr;
    try {
        Reader r(reply, c.get());
        Get(r, hr);
        Bstr description;
        Get(r, description);
        if (SUCCEEDED(hr)) {
            out(outContext, r);
            r.End();
        } else {
            r.End();
            // A null description clears the thread's error information, so an older error is not
            // taken for this one.
            SetErrorInfo(0, description.IsNull() ? nullptr : MakeErrorInfo(description, iid_).Get());
        }
        return hr;
    } catch (const MalformedFrame& e) {
        // The peer's reply does not parse: the connection cannot be trusted any longer.
        c->Malformed(e.what());
        return RPC_E_DISCONNECTED;
    }
}

} // namespace Platform::Ipc
