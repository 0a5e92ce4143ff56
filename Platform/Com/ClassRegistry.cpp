#include "Platform/Com/ClassRegistry.h"
#include "Platform/Com/ServerProcessEnding.h"
#include "Platform/Com/EventObject.h"
#include "Platform/Com/RegisteredClassObject.h"

#include "Platform/Com/RegistrationStore.h"

#include <dlfcn.h>

#include <atomic>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace Platform {

namespace {

using GetClassObjectFn = HRESULT (*)(const CLSID&, const IID&, void**);
using SimpleFn = HRESULT (*)();

// A loaded module. `busy` counts calls into it that are running, so it is never
// unloaded under them.
struct LoadedModule {
    void* handle = nullptr;
    GetClassObjectFn getClassObject = nullptr;
    SimpleFn canUnloadNow = nullptr;
    int busy = 0;
    unsigned long acquired = 0; // calls ever started; tells CoFreeUnusedLibraries one came and went
};

struct RegisteredObject {
    CLSID clsid;
    ComPtr<IUnknown> object;
    DWORD flags;
};

std::mutex g_mutex; // guards g_modules, g_objects and g_nextCookie; never held during calls into modules
std::map<std::string, std::shared_ptr<LoadedModule>> g_modules; // by real path
std::map<DWORD, RegisteredObject> g_objects;
DWORD g_nextCookie = 1;
// The server reference count, and in its top bit whether the process is ending.
constexpr std::uint64_t kEndingBit = std::uint64_t{1} << 63;
constexpr std::uint64_t kRefCountMask = kEndingBit - 1;
std::atomic<std::uint64_t> g_serverRefs{0};
std::atomic<bool> g_endsWithLastReference{false};
std::atomic<bool> g_orderedStop{false};
std::atomic<bool> g_surrogateHost{false};

std::string RealPath(const std::string& path)
{
    char buf[PATH_MAX];
    return realpath(path.c_str(), buf) ? std::string(buf) : path;
}

// Loads (or finds) the module and marks it busy; the caller calls Release.
HRESULT AcquireModule(const std::string& path, std::shared_ptr<LoadedModule>* out)
{
    std::string key = RealPath(path);
    {
        std::lock_guard lock(g_mutex);
        auto it = g_modules.find(key);
        if (it != g_modules.end()) {
            ++it->second->busy;
            ++it->second->acquired;
            *out = it->second;
            return S_OK;
        }
    }
    // dlopen runs the module's static constructors, which may call back into here.
    void* handle = dlopen(key.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) return CO_E_DLLNOTFOUND;
    auto m = std::make_shared<LoadedModule>();
    m->handle = handle;
    m->getClassObject = reinterpret_cast<GetClassObjectFn>(dlsym(handle, "DllGetClassObject"));
    m->canUnloadNow = reinterpret_cast<SimpleFn>(dlsym(handle, "DllCanUnloadNow"));
    if (!m->getClassObject) {
        dlclose(handle);
        return CO_E_ERRORINDLL;
    }
    std::lock_guard lock(g_mutex);
    auto [it, inserted] = g_modules.emplace(key, m);
    if (!inserted) dlclose(handle); // another thread loaded it meanwhile; dlopen counts, so this only drops ours
    ++it->second->busy;
    ++it->second->acquired;
    *out = it->second;
    return S_OK;
}

void ReleaseModule(const std::shared_ptr<LoadedModule>& m)
{
    std::lock_guard lock(g_mutex);
    --m->busy;
}

std::string GuidKey(REFGUID g) { return "CLSID\\" + GuidToString(g); }

// The surrogate a class runs in: the "DllSurrogate" value of its application id, when
// there is one ("" for the default surrogate).
std::optional<std::string> SurrogateOf(REFCLSID clsid)
{
    auto store = GetRegistrationStore();
    auto appId = store->GetValue(GuidKey(clsid), "AppID");
    GUID id;
    // Only a well-formed id: the value is spliced into a key path.
    if (!appId || FAILED(GuidFromString(std::string_view(*appId), &id))) return std::nullopt;
    return store->GetValue("AppID\\" + GuidToString(id), "DllSurrogate");
}

// A class object registered by this process, taking a single-use one out of the table.
bool FindRegisteredObject(REFCLSID clsid, ComPtr<IUnknown>* out)
{
    std::lock_guard lock(g_mutex);
    for (auto it = g_objects.begin(); it != g_objects.end(); ++it) {
        if (it->second.clsid != clsid) continue;
        *out = it->second.object;
        if (it->second.flags == REGCLS_SINGLEUSE) g_objects.erase(it);
        return true;
    }
    return false;
}

// Classes the object model provides itself: found without any registration.
bool FindBuiltInObject(REFCLSID clsid, ComPtr<IUnknown>* out)
{
    CreatorFn create = clsid == CLSID_ManualResetEvent       ? &CreateManualResetEvent
                     : clsid == CLSID_SynchronizeContainer ? &CreateSynchronizeContainer
                                                           : nullptr;
    if (!create) return false;
    *out = MakeClassFactory(create, FactoryKind::Normal);
    return *out != nullptr;
}

HRESULT CallModuleExport(const std::string& path, const char* name)
{
    void* handle = dlopen(RealPath(path).c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) return CO_E_DLLNOTFOUND;
    auto fn = reinterpret_cast<SimpleFn>(dlsym(handle, name));
    HRESULT hr = fn ? fn() : CO_E_ERRORINDLL;
    dlclose(handle);
    return hr;
}

} // namespace

HRESULT GetRegisteredClassObject(REFCLSID clsid, REFIID riid, void** ppv)
{
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    ComPtr<IUnknown> registered;
    if (!FindRegisteredObject(clsid, &registered)) return REGDB_E_CLASSNOTREG;
    return registered->QueryInterface(riid, ppv);
}

HRESULT CoInitialize(void*) { return S_OK; }
HRESULT CoInitializeEx(void*, DWORD) { return S_OK; }
void CoUninitialize() {}

HRESULT CLSIDFromProgID(std::u16string_view progId, CLSID* clsid)
{
    if (!clsid) return E_POINTER;
    if (progId.empty()) return CO_E_CLASSSTRING;
    std::string name = Utf16ToUtf8(progId);
    // A ProgID is a single key name; anything else could walk elsewhere in the store.
    if (name.find('\\') != std::string::npos) return CO_E_CLASSSTRING;
    auto store = GetRegistrationStore();
    auto text = store->GetValue(name + "\\CLSID", "");
    if (!text) {
        // A version-independent ProgID without its own CLSID names its current version.
        auto cur = store->GetValue(name + "\\CurVer", "");
        if (cur && cur->find('\\') == std::string::npos) text = store->GetValue(*cur + "\\CLSID", "");
    }
    if (!text) return CO_E_CLASSSTRING;
    GUID g;
    if (FAILED(GuidFromString(std::string_view(*text), &g))) return CO_E_CLASSSTRING;
    *clsid = g;
    return S_OK;
}

HRESULT ProgIDFromCLSID(REFCLSID clsid, Bstr* progId)
{
    if (!progId) return E_POINTER;
    auto text = GetRegistrationStore()->GetValue(GuidKey(clsid) + "\\ProgID", "");
    if (!text) return REGDB_E_CLASSNOTREG;
    *progId = Bstr::FromUtf8(*text);
    return S_OK;
}

// The class object, with its module (if any) kept busy until the caller releases it.
static std::atomic<LocalServerClassHook> g_localServerHook{nullptr};

void SetLocalServerClassHook(LocalServerClassHook hook) noexcept { g_localServerHook.store(hook); }

static HRESULT GetClassObjectHeld(REFCLSID clsid, DWORD context, REFIID riid, void** ppv,
                           std::shared_ptr<LoadedModule>* module)
{
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    ComPtr<IUnknown> registered;
    if (FindRegisteredObject(clsid, &registered) || FindBuiltInObject(clsid, &registered))
        return registered->QueryInterface(riid, ppv);
    std::optional<std::string> path;
    // A surrogate host is the local server of the classes that run in a surrogate.
    bool hosted = (context & CLSCTX_LOCAL_SERVER) && g_surrogateHost.load() && SurrogateOf(clsid);
    if ((context & (CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER)) || hosted)
        path = GetRegistrationStore()->GetValue(GuidKey(clsid) + "\\InprocServer32", "");
    if (!path || path->empty()) {
        LocalServerClassHook hook = g_localServerHook.load();
        return (context & CLSCTX_LOCAL_SERVER) && hook ? hook(clsid, riid, ppv) : REGDB_E_CLASSNOTREG;
    }
    HRESULT hr = AcquireModule(*path, module);
    if (FAILED(hr)) return hr;
    hr = (*module)->getClassObject(clsid, riid, ppv);
    if (FAILED(hr)) *ppv = nullptr;
    return hr;
}

HRESULT CoGetClassObject(REFCLSID clsid, DWORD context, void*, REFIID riid, void** ppv)
{
    std::shared_ptr<LoadedModule> module;
    HRESULT hr = GetClassObjectHeld(clsid, context, riid, ppv, &module);
    // From here the caller keeps the module with IClassFactory::LockServer or an instance.
    if (module) ReleaseModule(module);
    return hr;
}

HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, DWORD context, REFIID riid, void** ppv)
{
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (outer && riid != IID_IUnknown) return CLASS_E_NOAGGREGATION;
    std::shared_ptr<LoadedModule> module;
    HRESULT hr;
    {
        // The module stays loaded until the instance (which locks it) exists and the
        // class object is released.
        ComPtr<IClassFactory> factory;
        hr = GetClassObjectHeld(clsid, context, IID_IClassFactory, factory.PutVoid(), &module);
        if (SUCCEEDED(hr)) hr = factory->CreateInstance(outer, riid, ppv);
    }
    if (module) ReleaseModule(module);
    return hr;
}

HRESULT CreateInstanceByName(std::u16string_view name, IUnknown* outer, REFIID riid, void** ppv)
{
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    CLSID clsid;
    HRESULT hr = !name.empty() && name.front() == u'{' ? GuidFromString(name, &clsid) : CLSIDFromProgID(name, &clsid);
    if (FAILED(hr)) return hr;
    return CoCreateInstance(clsid, outer, CLSCTX_ALL, riid, ppv);
}

std::optional<std::string> LocalServerProgram(REFCLSID clsid)
{
    auto program = GetRegistrationStore()->GetValue(GuidKey(clsid) + "\\LocalServer32", "");
    if (program && !program->empty()) return program;
    auto surrogate = SurrogateOf(clsid);
    if (!surrogate) return std::nullopt;
    if (surrogate->empty()) return DefaultSurrogateProgram();
    // A relative path would mean a different program in every caller's folder.
    if (surrogate->front() != '/') return std::nullopt;
    return surrogate;
}

std::string DefaultSurrogateProgram()
{
    Dl_info info{};
    std::string library = dladdr(reinterpret_cast<void*>(&DefaultSurrogateProgram), &info) && info.dli_fname
                              ? RealPath(info.dli_fname)
                              : std::string();
    auto slash = library.rfind('/');
    return (slash == std::string::npos ? std::string(".") : library.substr(0, slash)) + "/kelvo-surrogate";
}

void HostSurrogateClasses() noexcept { g_surrogateHost.store(true); }

HRESULT CoRegisterClassObject(REFCLSID clsid, IUnknown* classObject, DWORD, DWORD flags, DWORD* cookie)
{
    if (!classObject || !cookie) return E_POINTER;
    std::lock_guard lock(g_mutex);
    DWORD c = g_nextCookie++;
    g_objects.emplace(c, RegisteredObject{clsid, ComPtr<IUnknown>(classObject), flags});
    *cookie = c;
    return S_OK;
}

HRESULT CoRevokeClassObject(DWORD cookie)
{
    ComPtr<IUnknown> gone; // released after the lock
    std::lock_guard lock(g_mutex);
    auto it = g_objects.find(cookie);
    if (it == g_objects.end()) return E_INVALIDARG;
    gone = std::move(it->second.object);
    g_objects.erase(it);
    return S_OK;
}

void CoFreeUnusedLibraries()
{
    struct Idle {
        std::string path;
        std::shared_ptr<LoadedModule> module;
        unsigned long acquired;
    };
    std::vector<Idle> idle;
    {
        std::lock_guard lock(g_mutex);
        for (const auto& [path, m] : g_modules)
            if (m->busy == 0) idle.push_back({path, m, m->acquired});
    }
    for (auto& [path, m, acquired] : idle) {
        if (!m->canUnloadNow || m->canUnloadNow() != S_OK) continue;
        bool unload = false;
        {
            std::lock_guard lock(g_mutex);
            auto it = g_modules.find(path);
            // A call that started meanwhile (running or already done) may have handed
            // out something of the module, so the answer is stale and it stays; a call
            // that starts after the erase loads the library again.
            if (it != g_modules.end() && it->second == m && m->busy == 0 && m->acquired == acquired) {
                g_modules.erase(it);
                unload = true;
            }
        }
        if (unload) dlclose(m->handle);
    }
}

ULONG CoAddRefServerProcess() { return static_cast<ULONG>((g_serverRefs.fetch_add(1) & kRefCountMask) + 1); }

ULONG CoReleaseServerProcess()
{
    std::uint64_t now = g_serverRefs.load();
    std::uint64_t next;
    do {
        // Never below zero: an unbalanced release is a fault of the caller, not a wrap-around.
        if ((now & kRefCountMask) == 0) return 0;
        next = now - 1;
        // The release that reaches zero is where such a process begins to end.
        if ((next & kRefCountMask) == 0 && g_endsWithLastReference.load()) next |= kEndingBit;
    } while (!g_serverRefs.compare_exchange_weak(now, next));
    return static_cast<ULONG>(next & kRefCountMask);
}

void EndWithLastServerReference() noexcept { g_endsWithLastReference.store(true); }

bool ServerProcessEnding() noexcept { return (g_serverRefs.load() & kEndingBit) != 0; }

namespace {

struct OrderedStopHooks {
    std::mutex lock;
    std::uint64_t last = 0;
    std::map<std::uint64_t, std::pair<void (*)(void*), void*>> hooks;
};

// Never destroyed: a lingerer may remove its hook while the process exits.
OrderedStopHooks& TheOrderedStopHooks()
{
    static OrderedStopHooks* const hooks = new OrderedStopHooks;
    return *hooks;
}

} // namespace

std::uint64_t AddOrderedStopHook(void (*hook)(void*), void* argument)
{
    OrderedStopHooks& h = TheOrderedStopHooks();
    std::lock_guard lock(h.lock);
    h.hooks[++h.last] = {hook, argument};
    return h.last;
}

void RemoveOrderedStopHook(std::uint64_t id) noexcept
{
    OrderedStopHooks& h = TheOrderedStopHooks();
    std::lock_guard lock(h.lock);
    h.hooks.erase(id);
}

void EndLingeringAtOrderedStop() noexcept
{
    OrderedStopHooks& h = TheOrderedStopHooks();
    std::lock_guard lock(h.lock);
    g_orderedStop.store(true);
    for (const auto& [id, hook] : h.hooks) hook.first(hook.second);
}

bool OrderedStopUnderWay() noexcept { return g_orderedStop.load(); }

HRESULT RegisterModule(const std::string& path) { return CallModuleExport(path, "DllRegisterServer"); }
HRESULT UnregisterModule(const std::string& path) { return CallModuleExport(path, "DllUnregisterServer"); }

} // namespace Platform
