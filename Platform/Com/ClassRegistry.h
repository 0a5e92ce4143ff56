// Finding and creating classes: CLSIDs and ProgIDs in the registration store,
// class objects registered by the running process, and modules (shared libraries)
// loaded on first use.
//
// A class is found first among the class objects this process registered
// (CoRegisterClassObject), then under "CLSID\{clsid}\InprocServer32" in the
// registration store, whose default value names the module to load. A module is
// loaded once per process and kept until CoFreeUnusedLibraries finds that it can go.
#pragma once
#include "Platform/Com/Bstr.h"
#include "Platform/Com/ClassFactory.h"

#include <optional>
#include <string>
#include <string_view>

namespace Platform {

enum : DWORD {
    CLSCTX_INPROC_SERVER = 0x1,
    CLSCTX_INPROC_HANDLER = 0x2,
    CLSCTX_LOCAL_SERVER = 0x4,
    CLSCTX_REMOTE_SERVER = 0x10,
    CLSCTX_INPROC = CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER,
    CLSCTX_SERVER = CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER | CLSCTX_REMOTE_SERVER,
    CLSCTX_ALL = CLSCTX_SERVER | CLSCTX_INPROC_HANDLER,
};
enum : DWORD {
    REGCLS_SINGLEUSE = 0,
    REGCLS_MULTIPLEUSE = 1,
    REGCLS_MULTI_SEPARATE = 2,
};
enum : DWORD {
    COINIT_MULTITHREADED = 0x0,
    COINIT_APARTMENTTHREADED = 0x2,
};

// Every object is free-threaded: these accept any flags and do nothing.
HRESULT CoInitialize(void* reserved);
HRESULT CoInitializeEx(void* reserved, DWORD flags);
void CoUninitialize();

// ProgID (versioned or version-independent) to CLSID; CO_E_CLASSSTRING when unknown.
HRESULT CLSIDFromProgID(std::u16string_view progId, CLSID* clsid);
// The class's ProgID; REGDB_E_CLASSNOTREG when it has none.
HRESULT ProgIDFromCLSID(REFCLSID clsid, Bstr* progId);

// The class object; REGDB_E_CLASSNOTREG when the class is not registered,
// CO_E_DLLNOTFOUND when its module cannot be loaded, CO_E_ERRORINDLL when the module
// lacks the entry points.
HRESULT CoGetClassObject(REFCLSID clsid, DWORD context, void* reserved, REFIID riid, void** ppv);
// A new instance through the class object (aggregated when outer is given).
HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, DWORD context, REFIID riid, void** ppv);
// The same by ProgID or by the CLSID in registry form ("{...}").
HRESULT CreateInstanceByName(std::u16string_view progIdOrClsid, IUnknown* outer, REFIID riid, void** ppv);

// Where the creation path looks last for a class that has neither a class object in this
// process nor an in-process module, when the caller allows a local server: the
// cross-process channel installs it (starting the class's server program on first use).
// It answers like CoGetClassObject. Null removes it.
using LocalServerClassHook = HRESULT (*)(REFCLSID clsid, REFIID riid, void** ppv);
void SetLocalServerClassHook(LocalServerClassHook hook) noexcept;

// The program that serves a class out of process: the class's "LocalServer32"; else, for
// a class whose application id ("AppID" value, a key under "AppID") has a "DllSurrogate"
// value, that surrogate: the program the value names (an absolute path), or the default
// surrogate when the value is empty. Nothing when the class has neither.
std::optional<std::string> LocalServerProgram(REFCLSID clsid);
// The generic surrogate host, kelvo-surrogate, installed beside the object model's library.
std::string DefaultSurrogateProgram();
// Makes this process a surrogate host: from then on a creation with a local-server
// context of a class that runs in a surrogate loads the class's in-process module here,
// so the channel's activation (which asks for local servers only) serves it.
void HostSurrogateClasses() noexcept;

// Class objects of the running process. REGCLS_SINGLEUSE revokes the class object
// after one instance was made through CoGetClassObject/CoCreateInstance.
HRESULT CoRegisterClassObject(REFCLSID clsid, IUnknown* classObject, DWORD context, DWORD flags, DWORD* cookie);
HRESULT CoRevokeClassObject(DWORD cookie);

// Unloads the loaded modules whose DllCanUnloadNow answers S_OK.
void CoFreeUnusedLibraries();

// The process-wide server reference count; each returns the new count.
ULONG CoAddRefServerProcess();
ULONG CoReleaseServerProcess();

// Writes or removes a module's registration by calling its DllRegisterServer or
// DllUnregisterServer (the module is loaded for the call).
HRESULT RegisterModule(const std::string& path);
HRESULT UnregisterModule(const std::string& path);

} // namespace Platform
