// The platform side of a module (a shared library that serves classes): its object
// map, its class objects, its lock count and its self-registration. A module
// defines one ComModule and exports the four entry points with KELVO_COM_MODULE:
//
//     const Platform::ObjectMapEntry kObjects[] = {
//         {&ClassInfo_Greeter, Platform::CreatorOf<CGreeter>},
//         {&ClassInfo_Counter, Platform::CreatorOf<CCounter>, Platform::FactoryKind::Singleton},
//     };
//     Platform::ComModule g_module(kObjects);
//     KELVO_COM_MODULE(g_module)
//
// Objects of the module hold a ServerLock while they live, so DllCanUnloadNow knows.
#pragma once
#include "Platform/Com/ClassFactory.h"
#include "Platform/Com/CoClassInfo.h"

#include <atomic>
#include <mutex>
#include <span>
#include <string>
#include <vector>

namespace Platform {

struct ObjectMapEntry {
    const CoClassInfo* info;
    CreatorFn create;
    FactoryKind kind = FactoryKind::Normal;
};

class ComModule : public ServerLockSink {
public:
    explicit ComModule(std::span<const ObjectMapEntry> objects);
    virtual ~ComModule();
    ComModule(const ComModule&) = delete;
    ComModule& operator=(const ComModule&) = delete;

    // A server lock: adds a process-wide server reference, then counts it here.
    // Returns the module's new count. Derived modules add what the process needs.
    long Lock() override;
    // Drops the module's count, then the process-wide server reference.
    long Unlock() override;
    long LockCount() const { return locks_.load(); }

    // The entry points.
    HRESULT GetClassObject(REFCLSID clsid, REFIID riid, void** ppv);
    // S_OK when no lock is left. Instances that a class object keeps (singletons,
    // shared instances) hold a lock each; when they are the only locks left and no
    // client holds them, they are released and the module can go.
    HRESULT CanUnloadNow();
    // For every class in map order: its keys (UpdateRegistry), then its categories;
    // stops at the first failure and returns it.
    virtual HRESULT RegisterServer();
    // For every class: its categories, then its keys.
    virtual HRESULT UnregisterServer();
    // Writes (reg) or removes one class's keys; the usual keys of RegisterClassKeys
    // unless a module writes its own.
    virtual HRESULT UpdateRegistry(const ObjectMapEntry& entry, bool reg);
    // Drops the cached class objects (at unload).
    void Term();

    // The full path of the shared library (or program) the module object lives in.
    std::string Path() const;
    std::span<const ObjectMapEntry> Objects() const { return objects_; }

protected:
    // Called by Unlock when the process-wide server count has dropped to zero (no
    // server reference is left in the process); a module that ends its process then
    // says so here. Never fails; runs on the thread of the last Unlock.
    virtual void OnServerProcessReleased() {}

private:
    std::span<const ObjectMapEntry> objects_;
    std::atomic<long> locks_{0};
    std::mutex mutex_; // guards factories_
    std::vector<ComPtr<IClassFactory>> factories_; // one per map entry, made on first request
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

} // namespace Platform

// The entry points a module exports, looked up by the class registry with dlsym.
#define KELVO_COM_MODULE(module)                                                                         \
    extern "C" __attribute__((visibility("default"))) ::Platform::HRESULT DllGetClassObject(             \
        const ::Platform::CLSID& clsid, const ::Platform::IID& riid, void** ppv)                         \
    {                                                                                                    \
        return (module).GetClassObject(clsid, riid, ppv);                                                \
    }                                                                                                    \
    extern "C" __attribute__((visibility("default"))) ::Platform::HRESULT DllCanUnloadNow()              \
    {                                                                                                    \
        return (module).CanUnloadNow();                                                                  \
    }                                                                                                    \
    extern "C" __attribute__((visibility("default"))) ::Platform::HRESULT DllRegisterServer()            \
    {                                                                                                    \
        return (module).RegisterServer();                                                                \
    }                                                                                                    \
    extern "C" __attribute__((visibility("default"))) ::Platform::HRESULT DllUnregisterServer()          \
    {                                                                                                    \
        return (module).UnregisterServer();                                                              \
    }
