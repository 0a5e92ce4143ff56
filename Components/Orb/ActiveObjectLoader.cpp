// The loader: turns a configuration object into a running active object and keeps one
// running instance per configuration object identifier in the table it is given.
//
// The table lock is never held across a call into an active object, the host or the store,
// so a Load may read referenced objects through its reader, which calls back in here on the
// same thread. A cycle of references ends at the entry a running Load inserted: the second
// request gets its proxy and its unsignalled load event, and the reader does not wait.
#include "Components/Orb/ActiveObjectManager.h"

#include "Components/Common/Module/ComErrors.h"
#include "Components/Orb/ConfigObjectReader.h"
#include "Components/Orb/OrbMessages.h"
#include "Platform/Com/ClassRegistry.h"
#include "Platform/EventLog/EventLog.h"

#include <cstdio>

namespace KELvo::Orb {

using Platform::ComPtr;
using Platform::HRESULT;
using Platform::ISynchronize;
namespace Log = Platform::EventLog;

namespace {

// Signals the load event on every way out of a load, the failing ones included.
class CSignalOnExit {
public:
    explicit CSignalOnExit(ISynchronize* event) : event_(event) {}
    ~CSignalOnExit()
    {
        if (event_) event_->Signal();
    }
    CSignalOnExit(const CSignalOnExit&) = delete;
    CSignalOnExit& operator=(const CSignalOnExit&) = delete;

private:
    ISynchronize* event_;
};

// The class a configuration object names in __ProgID; GUID_NULL when it names none.
Platform::CLSID ClassOf(IConfigObject* object, const Bstr& path)
{
    Platform::Variant progId;
    HRESULT hr = object->get_Property(Bstr(u"__ProgID"), &progId);
    if (Platform::FAILED(hr) || progId.Type() != Platform::VT_BSTR) {
        ReportOrbEvent(Log::CategoryConfiguration, ORB_E_PROGID_NOT_SPECIFIED, {path.Utf8()});
        ThrowComErrorMessage(ORB_E_PROGID_NOT_SPECIFIED, path);
    }
    const Bstr& name = progId.Str();
    if (name.Empty()) return Platform::GUID_NULL; // a configuration object without a class is not active
    Platform::CLSID clsid;
    if (name.View().front() == u'{') {
        if (HRESULT p = Platform::GuidFromString(name.View(), &clsid); Platform::FAILED(p)) ThrowComError(p);
        return clsid;
    }
    if (Platform::FAILED(Platform::CLSIDFromProgID(name.View(), &clsid))) {
        ReportOrbEvent(Log::CategoryConfiguration, ORB_E_INVALID_PROGID, {name.Utf8(), path.Utf8()});
        ThrowComErrorMessage(ORB_E_INVALID_PROGID, name, path);
    }
    return clsid;
}

} // namespace

void CActiveObjectManager::LoadActiveObject(bool enableLoad, IConfigConnection* connection, CObjectTable& table,
                                            const Bstr& path, IConfigObject* object, const GUID& id,
                                            const GUID* referrer, ComPtr<ISynchronize>* loadEvent,
                                            ComPtr<IActiveProxy>* proxy)
{
    *loadEvent = nullptr;
    *proxy = nullptr;
    const GUID key = id;
    std::unique_lock lock(tableMutex_);
    CObjectEntry* use = nullptr;
    if (auto own = table.find(key); own != table.end()) {
        use = &own->second;
    } else if (&table == &restart_) {
        auto running = objects_.find(key);
        if (running == objects_.end()) {
            // Met for the first time: loaded into the restart table below.
        } else if (!changed_.contains(key)) {
            use = &running->second; // unchanged: the new configuration shares it
        } else if (running->second.registerFlags & kRegisterReloadInPlace) {
            CObjectEntry copy = running->second;
            copy.registerFlags |= kRegisterRestartCopy;
            ComPtr<IActiveObject> instance;
            restart_.emplace(key, std::move(copy));
            running->second.object.As(&instance);
            lock.unlock();
            ComPtr<CConfigObjectReader> reader = CConfigObjectReader::Make(this, connection, restart_, path, object);
            HRESULT hr = instance ? instance->BeforeReload(reader.Get()) : Platform::E_NOINTERFACE;
            if (Platform::FAILED(hr)) ThrowComErrorFromObject(hr, instance.Get(), IID_IActiveObject);
            lock.lock();
            running = objects_.find(key);
            if (running != objects_.end()) use = &running->second;
        }
        // Otherwise a changed object that is replaced: a new instance for the new configuration.
    }
    if (use) {
        if (referrer) use->referrers.insert(*referrer);
        *loadEvent = use->loadEvent;
        *proxy = use->proxy;
        return;
    }
    lock.unlock();
    if (!enableLoad) return;
    LoadNew(connection, table, path, object, key, referrer, loadEvent, proxy);
}

void CActiveObjectManager::LoadNew(IConfigConnection* connection, CObjectTable& table, const Bstr& path,
                                   IConfigObject* object, const GUID& id, const GUID* referrer,
                                   ComPtr<ISynchronize>* loadEvent, ComPtr<IActiveProxy>* proxy)
{
    const Platform::CLSID clsid = ClassOf(object, path);
    if (clsid == Platform::GUID_NULL) return;

    ComPtr<ISynchronize> event;
    if (HRESULT hr = Platform::CoCreateInstance(Platform::CLSID_ManualResetEvent, nullptr, Platform::CLSCTX_ALL,
                                                Platform::IID_ISynchronize, event.PutVoid());
        Platform::FAILED(hr))
        ThrowComError(hr);
    CSignalOnExit signal(event.Get());

    ComPtr<IActiveProxy> newProxy;
    ComPtr<IActiveObject> instance;
    ComPtr<_IORBHost> host = Host();
    if (!host)
        ThrowComError(ORB_E_HAS_SHUT_DOWN);
    if (HRESULT hr = host->CreateLocalInstance(clsid, event.Get(), newProxy.Put(), instance.Put());
        Platform::FAILED(hr))
        ThrowComErrorInfo(hr);

    {
        std::lock_guard lock(tableMutex_);
        auto [it, inserted] = table.try_emplace(id);
        if (!inserted) {
            // Another thread inserted the object since this one looked: its load wins, and
            // this instance goes without Load.
            *loadEvent = it->second.loadEvent;
            *proxy = it->second.proxy;
            return;
        }
        it->second.object = ComPtr<IUnknown>(instance.Get());
        it->second.proxy = newProxy;
        it->second.loadEvent = event;
    }

    std::int32_t flags = 0;
    HRESULT hr = Platform::S_OK;
    ComPtr<Platform::IErrorInfo> error;
    try {
        ComPtr<CConfigObjectReader> reader = CConfigObjectReader::Make(this, connection, table, path, object);
        hr = instance->Load(reader.Get(), &flags);
        if (Platform::FAILED(hr)) {
            ComPtr<Platform::ISupportErrorInfo> vouch;
            ComPtr<Platform::IErrorInfo> info;
            if (Platform::SUCCEEDED(instance.As(&vouch)) && vouch->InterfaceSupportsErrorInfo(IID_IActiveObject) == Platform::S_OK &&
                Platform::GetErrorInfo(0, info.Put()) == Platform::S_OK && info) {
                error = info;
            }
            Bstr description;
            if (error) {
                GUID source = Platform::GUID_NULL;
                error->GetGUID(&source);
                if (source == Platform::GUID_NULL || source == IID_IActiveObject) error->GetDescription(&description);
            }
            char code[9];
            std::snprintf(code, sizeof code, "%08x", static_cast<unsigned>(hr));
            ReportOrbEvent(Log::CategoryGeneral, ORB_E_LOAD_FAILED, {path.Utf8(), code, description.Utf8()});
        }
    } catch (const ComError& e) {
        // The reader could not be made: a failed Load without its event.
        hr = e.Error();
        error = e.Info();
    }

    {
        std::lock_guard lock(tableMutex_);
        if (auto it = table.find(id); it != table.end()) {
            CObjectEntry& entry = it->second;
            entry.registerFlags = static_cast<std::uint32_t>(flags);
            if (entry.registerFlags & kRegisterRestartOrder) entry.restartOrder = ++loadOrder_;
            if (referrer && (entry.registerFlags & kRegisterReferrers)) entry.referrers.insert(*referrer);
            entry.loadEvent = nullptr;
            if (Platform::FAILED(hr) || entry.registerFlags == 0) table.erase(it);
        }
    }
    if (Platform::FAILED(hr)) RaiseComError(hr, error);
    *loadEvent = event;
    *proxy = newProxy;
}

} // namespace KELvo::Orb
