/*
 * Serves a module's classes from its object map: it hands out class objects, decides whether the
 * library may go, and writes or removes registration. Class objects sit in a table built lazily
 * and published through one atomic pointer, which Term takes back. Objects report their lifetime
 * through Lock and Unlock, and CanUnloadNow weighs that count against instances the class objects
 * merely keep idle. The free functions at the end do the registration work for one class and need
 * no module object.
 */
#include "Platform/Com/Module.h"

#include "Platform/Com/Categories.h"
#include "Platform/Com/ClassRegistry.h"
#include "Platform/Com/RegistrationStore.h"

#include <dlfcn.h>
#include <link.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <mutex>
#include <type_traits>
#include <vector>

namespace Platform {

// Nothing of a module object may need destroying: it outlives the library's own static
// objects, and Term does the cleaning up.
static_assert(std::is_trivially_destructible_v<ComModule>);

// Slot i belongs to entry i of the object map, so the vector never changes size while in use. A
// slot stays null until its class is requested, and for good when the class is single-use.
struct ComModule::ClassObjects {
    explicit ClassObjects(std::size_t count) : factories(count) {}
    std::mutex mutex; // guards factories
    std::vector<ComPtr<IClassFactory>> factories; // one per map entry, made on first request
};

ComModule::ClassObjects* ComModule::Classes()
{
    ClassObjects* c = classes_.load();
    if (c) return c;
    auto* made = new ClassObjects(objects_.size());
    // When another thread has published its table first, the failed exchange loads that table into
    // c, so both threads return the same one.
    if (classes_.compare_exchange_strong(c, made)) return made;
    delete made; // another thread was first
    return c;
}

long ComModule::Lock()
{
    // The process reference is taken before the module's count rises and, in Unlock, given back
    // after it falls, so a counted lock is backed by a server reference throughout.
    CoAddRefServerProcess();
    return ++locks_;
}

long ComModule::Unlock()
{
    long n = --locks_;
    if (CoReleaseServerProcess() == 0) OnServerProcessReleased();
    return n;
}

HRESULT ComModule::GetClassObject(REFCLSID clsid, REFIID riid, void** ppv)
{
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    for (std::size_t i = 0; i < objects_.size(); ++i) {
        const ObjectMapEntry& e = objects_[i];
        // An entry without class information can't be requested, only registered by its own
        // function. If two entries share a CLSID, the first one answers.
        if (!e.info || e.info->clsid != clsid) continue;
        if (e.kind == FactoryKind::SingleUse) // a fresh class object per request
            return MakeClassFactory(e.create, e.kind, this)->QueryInterface(riid, ppv);
        ClassObjects* c = Classes();
        ComPtr<IClassFactory> factory;
        {
            // Creation happens under the mutex, so two simultaneous first requests get one class
            // object. QueryInterface then runs on a local reference after the mutex is free.
            std::lock_guard lock(c->mutex);
            if (!c->factories[i]) c->factories[i] = MakeClassFactory(e.create, e.kind, this);
            factory = c->factories[i];
        }
        return factory->QueryInterface(riid, ppv);
    }
    return CLASS_E_CLASSNOTAVAILABLE;
}

HRESULT ComModule::CanUnloadNow()
{
    // Library locks are tested apart from the other count because no idle instance can account for
    // them.
    if (libraryLocks_.load() != 0) return S_FALSE;
    ClassObjects* c = classes_.load();
    if (c) {
        // A class object a client still holds (beyond the module's own reference) keeps
        // the module, as a lock would.
        std::lock_guard lock(c->mutex);
        for (const auto& f : c->factories) {
            if (!f) continue;
            // Release returns the remaining count, which makes this pair a way to read it. With
            // one client reference the count goes 2, 3, 2, and 2 > 1 keeps the module. This must
            // precede the copy of the table below, whose extra references would look like clients.
            f->AddRef();
            if (f->Release() > 1) return S_FALSE;
        }
    }
    long locks = locks_.load();
    if (locks == 0) return S_OK;
    if (!c) return S_FALSE; // no class object, so every lock is a client's
    // Working on a copy keeps the class objects alive without holding the mutex while instances
    // are examined and destroyed, since their destructors can call back into the module.
    std::vector<ComPtr<IClassFactory>> factories;
    {
        std::lock_guard lock(c->mutex);
        factories = c->factories;
    }
    long idle = 0;
    for (const auto& f : factories)
        if (f && HasIdleInstance(f.Get())) ++idle;
    // Each idle instance explains one lock. With 2 locks and 1 idle instance, a client holds the
    // other lock, so nothing is dropped; with 2 and 2, all are dropped and the count is read
    // again.
    if (idle != locks) return S_FALSE;
    for (const auto& f : factories)
        if (f) DropIdleInstance(f.Get());
    // A client that took an instance meanwhile keeps its lock, and the module.
    return locks_.load() == 0 ? S_OK : S_FALSE;
}

HRESULT ComModule::RegisterServer()
{
    // Classes registered before a failure stay registered; nothing is rolled back.
    for (const ObjectMapEntry& e : objects_) {
        HRESULT hr = UpdateRegistry(e, true);
        if (SUCCEEDED(hr) && e.info) hr = RegisterClassCategories(*e.info);
        if (FAILED(hr)) return hr;
    }
    return S_OK;
}

HRESULT ComModule::UnregisterServer()
{
    // Categories go first because removing the usual keys deletes the whole CLSID tree of the
    // class.
    for (const ObjectMapEntry& e : objects_) {
        HRESULT hr = e.info ? UnregisterClassCategories(*e.info) : S_OK;
        if (SUCCEEDED(hr)) hr = UpdateRegistry(e, false);
        if (FAILED(hr)) return hr;
    }
    return S_OK;
}

HRESULT ComModule::UpdateRegistry(const ObjectMapEntry& entry, bool reg)
{
    // The entry's own function takes precedence, even when the entry has no class information.
    if (entry.updateRegistry) return entry.updateRegistry(*this, reg);
    if (!entry.info) return S_OK;
    return reg ? RegisterClassKeys(*entry.info, Path()) : UnregisterClassKeys(*entry.info);
}

void ComModule::Term()
{
    // Class objects are released outside the lock: their instances may call back.
    if (ClassObjects* c = classes_.exchange(nullptr)) {
        std::vector<ComPtr<IClassFactory>> gone;
        {
            std::lock_guard lock(c->mutex);
            gone.swap(c->factories);
        }
        // The swap left the table empty, so the last references fall here with the mutex free,
        // before the table itself is deleted.
        gone.clear();
        delete c;
    }
}

std::string ComModule::Path() const
{
    // The module object is a global of its library, so its address names the library.
    // The program itself has an empty name in the loader's list.
    Dl_info info{};
    link_map* map = nullptr;
    if (dladdr1(static_cast<const void*>(this), &info, reinterpret_cast<void**>(&map), RTLD_DL_LINKMAP) &&
        map && map->l_name && *map->l_name) {
        char real[PATH_MAX];
        // If the path can't be resolved, the loader's own name for the library is used as it
        // stands.
        return realpath(map->l_name, real) ? std::string(real) : std::string(map->l_name);
    }
    char exe[PATH_MAX];
    // readlink writes no terminating zero, so the string is built from the returned length. A
    // failure gives an empty path.
    ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    return n > 0 ? std::string(exe, static_cast<std::size_t>(n)) : std::string();
}

namespace {

// Null entries are skipped, so the result can be shorter than categoryCount.
std::vector<CATID> CategoriesOf(const CoClassInfo& info)
{
    std::vector<CATID> r;
    for (std::size_t i = 0; i < info.categoryCount; ++i)
        if (info.categories[i]) r.push_back(info.categories[i]->catid);
    return r;
}

// A ProgID is one key name directly below the root.
bool ValidProgId(const std::string& p) { return !p.empty() && p.find('\\') == std::string::npos; }

} // namespace

HRESULT RegisterClassKeys(const CoClassInfo& info, const std::string& path)
{
    auto store = GetRegistrationStore();
    const std::string clsid = GuidToString(info.clsid);
    const std::string key = "CLSID\\" + clsid;
    const std::string description = Utf16ToUtf8(info.description ? info.description : u"");
    const std::string progId = Utf16ToUtf8(info.progId ? info.progId : u"");
    const std::string viProgId = Utf16ToUtf8(info.viProgId ? info.viProgId : u"");
    // Both names are checked before the first write, so a malformed one leaves the store
    // untouched. An empty name is allowed and just omits its keys.
    if ((!progId.empty() && !ValidProgId(progId)) || (!viProgId.empty() && !ValidProgId(viProgId)))
        return E_INVALIDARG;
    HRESULT hr = S_OK;
    // After the first failure each later call does nothing, so hr keeps that first error; values
    // already written remain.
    auto set = [&](const std::string& k, const char* name, const std::string& v) {
        if (SUCCEEDED(hr)) hr = store->SetValue(k, name, v);
    };
    set(key, "", description);
    set(key + "\\InprocServer32", "", path);
    set(key + "\\InprocServer32", "ThreadingModel", "Both");
    if (!progId.empty()) {
        set(key + "\\ProgID", "", progId);
        set(progId, "", description);
        set(progId + "\\CLSID", "", clsid);
    }
    // Equal names are written once; otherwise CurVer would point a key at itself.
    if (!viProgId.empty() && viProgId != progId) {
        set(key + "\\VersionIndependentProgID", "", viProgId);
        set(viProgId, "", description);
        set(viProgId + "\\CLSID", "", clsid);
        if (!progId.empty()) set(viProgId + "\\CurVer", "", progId);
    }
    return hr;
}

HRESULT RegisterClassCategories(const CoClassInfo& info)
{
    for (std::size_t i = 0; i < info.categoryCount; ++i)
        if (const CategoryInfo* c = info.categories[i]) {
            HRESULT hr = RegisterCategory(c->catid, c->description ? c->description : u"");
            if (FAILED(hr)) return hr;
        }
    auto cats = CategoriesOf(info);
    return RegisterClassImplCategories(info.clsid, cats);
}

HRESULT UnregisterClassCategories(const CoClassInfo& info)
{
    auto cats = CategoriesOf(info);
    return UnregisterClassImplCategories(info.clsid, cats);
}

HRESULT RegisterClass(const CoClassInfo& info, const std::string& path)
{
    HRESULT hr = RegisterClassKeys(info, path);
    return SUCCEEDED(hr) ? RegisterClassCategories(info) : hr;
}

HRESULT UnregisterClass(const CoClassInfo& info)
{
    HRESULT hr = UnregisterClassCategories(info);
    return SUCCEEDED(hr) ? UnregisterClassKeys(info) : hr;
}

HRESULT UnregisterClassKeys(const CoClassInfo& info)
{
    auto store = GetRegistrationStore();
    const std::string clsid = GuidToString(info.clsid);
    // A ProgID key goes only while it still names this class.
    for (const char16_t* p : {info.progId, info.viProgId}) {
        const std::string name = Utf16ToUtf8(p ? p : u"");
        // An empty name must not reach DeleteTree as a key.
        if (!ValidProgId(name)) continue;
        auto owner = store->GetValue(name + "\\CLSID", "");
        GUID g;
        // If another class has since registered the same name, its CLSID is found here and the key
        // stays.
        if (owner && SUCCEEDED(GuidFromString(std::string_view(*owner), &g)) && g == info.clsid)
            store->DeleteTree(name);
    }
    store->DeleteTree("CLSID\\" + clsid);
    return S_OK;
}

} // namespace Platform
