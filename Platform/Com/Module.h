// The platform side of a module (a shared library that serves classes): its object
// map, its class objects, its lock count and its self-registration. A module
// defines one ComModule and exports the four entry points with KELVO_COM_MODULE:
//
//     const Platform::ObjectMapEntry kObjects[] = {
//         {&ClassInfo_Greeter, Platform::CreatorOf<CGreeter>},
//         {&ClassInfo_Counter, Platform::CreatorOf<CCounter>, Platform::FactoryKind::Singleton},
//     };
//     constinit Platform::ComModule g_module(kObjects);
//     KELVO_COM_MODULE(g_module)
//
// Objects of the module hold a ServerLock while they live, so DllCanUnloadNow knows.
//
// The module object is built at compile time and never destroyed: the library's
// destructor runs Term when the library goes, and that is after the library's own C++
// static destructors. So nothing of the module object may need a destructor: its class
// objects are made on the first request and dropped by Term.
#pragma once
#include "Platform/Com/ClassFactory.h"
#include "Platform/Com/CoClassInfo.h"
#include "Platform/Com/ErrorInfo.h"

#include <atomic>
#include <utility>
#include <span>
#include <string>

namespace Platform {

class ComModule;

// Writes (true) or removes (false) one class's keys.
using UpdateRegistryFn = HRESULT (*)(ComModule& module, bool doRegister);

// One class of a module: its id, ProgIDs and category map (the class information), its
// creator, how its class object hands out instances and, for a class that writes its
// keys its own way, the function that does it.
struct ObjectMapEntry {
    constexpr ObjectMapEntry(const CoClassInfo* info, CreatorFn create, FactoryKind kind = FactoryKind::Normal)
        : info(info), create(create), kind(kind)
    {
    }
    constexpr ObjectMapEntry(const CoClassInfo* info, CreatorFn create, UpdateRegistryFn updateRegistry,
                             FactoryKind kind = FactoryKind::Normal)
        : info(info), create(create), updateRegistry(updateRegistry), kind(kind)
    {
    }

    const CoClassInfo* info;
    CreatorFn create;
    UpdateRegistryFn updateRegistry = nullptr;
    FactoryKind kind = FactoryKind::Normal;
};

class ComModule : public ServerLockSink {
public:
    constexpr explicit ComModule(std::span<const ObjectMapEntry> objects) : objects_(objects) {}
    ComModule(const ComModule&) = delete;
    ComModule& operator=(const ComModule&) = delete;

    // A server lock: adds a process-wide server reference, then counts it here.
    // Returns the module's new count.
    long Lock() override;
    // Drops the module's count, then the process-wide server reference.
    long Unlock() override;
    long LockCount() const { return locks_.load(); }
    // A lock on the library alone: it keeps the module loaded (CanUnloadNow says no) without
    // a server reference, for objects that live only inside objects of another library
    // (aggregated), whose holders keep the process. Returns the new count of such locks.
    long LockLibrary() { return ++libraryLocks_; }
    long UnlockLibrary() { return --libraryLocks_; }

    // The entry points.
    // The class object of the class: made on the first request and kept, except that a
    // single-use class gets a fresh one per request.
    HRESULT GetClassObject(REFCLSID clsid, REFIID riid, void** ppv);
    // S_OK when no lock is left and no client holds a class object. Instances that a class object keeps (singletons,
    // shared instances) hold a lock each; when they are the only locks left and no
    // client holds them, they are released and the module can go.
    HRESULT CanUnloadNow();
    // For every class in map order: its keys (UpdateRegistry), then its categories;
    // stops at the first failure and returns it.
    virtual HRESULT RegisterServer();
    // For every class: its categories, then its keys.
    virtual HRESULT UnregisterServer();
    // Writes (reg) or removes one class's keys: through the entry's own function when it
    // has one, else the usual keys of RegisterClassKeys.
    virtual HRESULT UpdateRegistry(const ObjectMapEntry& entry, bool reg);
    // Drops the class objects. Runs when the library goes (KELVO_COM_MODULE), when no
    // call into the module can still be running; a later request makes them anew.
    virtual void Term();

    // The full path of the shared library (or program) the module object lives in.
    std::string Path() const;
    std::span<const ObjectMapEntry> Objects() const { return objects_; }

protected:
    // Called by Unlock when the process-wide server count has dropped to zero (no
    // server reference is left in the process); a module that ends its process then
    // says so here. Never fails; runs on the thread of the last Unlock.
    virtual void OnServerProcessReleased() {}

private:
    struct ClassObjects;
    ClassObjects* Classes();

    std::span<const ObjectMapEntry> objects_;
    std::atomic<long> locks_{0};
    std::atomic<long> libraryLocks_{0};
    std::atomic<ClassObjects*> classes_{nullptr}; // made on the first request, deleted by Term
};

// Writes the usual keys of one class for a module at path:
//   CLSID\{clsid}                          (default) description
//   CLSID\{clsid}\InprocServer32           (default) path, ThreadingModel "Both"
//   CLSID\{clsid}\ProgID                   (default) ProgID
//   CLSID\{clsid}\VersionIndependentProgID (default) version-independent ProgID
//   <ProgID>\CLSID, <VI ProgID>\CLSID, <VI ProgID>\CurVer
HRESULT RegisterClassKeys(const CoClassInfo& info, const std::string& path);
// Removes them (a ProgID key only while it still names this class).
HRESULT UnregisterClassKeys(const CoClassInfo& info);
// The class's "Implemented Categories", with the categories' descriptions.
HRESULT RegisterClassCategories(const CoClassInfo& info);
HRESULT UnregisterClassCategories(const CoClassInfo& info);
// Both of the above.
HRESULT RegisterClass(const CoClassInfo& info, const std::string& path);
HRESULT UnregisterClass(const CoClassInfo& info);

// Holds a server lock on a module for as long as it lives; a member of each object.
class ServerLock {
public:
    explicit ServerLock(ServerLockSink& module) : module_(module) { module_.Lock(); }
    ~ServerLock() { module_.Unlock(); }
    ServerLock(const ServerLock&) = delete;
    ServerLock& operator=(const ServerLock&) = delete;

private:
    ServerLockSink& module_;
};

// The boundary of a module's entry points: nothing thrown inside a module leaves it. A
// ComError gives its HRESULT and the thread's error information, running out of memory
// E_OUTOFMEMORY, anything else E_UNEXPECTED.
template <class F>
HRESULT EntryPointBoundary(F&& body) noexcept
{
    return ComBoundary(std::forward<F>(body), E_UNEXPECTED);
}

} // namespace Platform

// The entry points a module exports, looked up by the class registry with dlsym, and
// the library destructor that drops the module's class objects when it goes.
#define KELVO_COM_MODULE(module)                                                                         \
    extern "C" __attribute__((visibility("default"))) ::Platform::HRESULT DllGetClassObject(             \
        const ::Platform::CLSID& clsid, const ::Platform::IID& riid, void** ppv)                         \
    {                                                                                                    \
        return ::Platform::EntryPointBoundary(                                                           \
            [&] { return (module).GetClassObject(clsid, riid, ppv); });                                  \
    }                                                                                                    \
    extern "C" __attribute__((visibility("default"))) ::Platform::HRESULT DllCanUnloadNow()              \
    {                                                                                                    \
        return ::Platform::EntryPointBoundary([&] { return (module).CanUnloadNow(); });                  \
    }                                                                                                    \
    extern "C" __attribute__((visibility("default"))) ::Platform::HRESULT DllRegisterServer()            \
    {                                                                                                    \
        return ::Platform::EntryPointBoundary([&] { return (module).RegisterServer(); });                \
    }                                                                                                    \
    extern "C" __attribute__((visibility("default"))) ::Platform::HRESULT DllUnregisterServer()          \
    {                                                                                                    \
        return ::Platform::EntryPointBoundary([&] { return (module).UnregisterServer(); });              \
    }                                                                                                    \
    __attribute__((destructor)) static void KelvoComModuleDetach() { (module).Term(); }
