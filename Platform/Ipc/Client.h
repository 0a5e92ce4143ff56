// The calling end of the cross-process channel: connections to servers, instances of the
// classes they serve, and local servers started on first use.
//
// A class served by a local server is registered with the program that serves it:
//   CLSID\{clsid}\LocalServer32   (default) the program's path
// The program listens as its own file name without the extension (Server::ProgramName),
// so the class's socket follows from its registration. When nobody listens yet, the
// program is started (in a session of its own, not as a child of the caller) and the
// caller waits until it listens, it ends, or the start-up time-out passes. A program that
// serves each client in a process of its own (a single-use class) listens under a name of
// its own instead, which it tells the client that started it.
#pragma once
#include "Platform/Com/ClassFactory.h"

#include <chrono>
#include <memory>
#include <string_view>

namespace Platform::Ipc {

class Connection;

// The connection of this process to the server `name`, made on first use and shared by
// every caller until it ends. RPC_S_SERVER_UNAVAILABLE when nobody listens as `name`;
// E_ACCESSDENIED when the server does not admit this process.
HRESULT Connect(std::string_view name, std::shared_ptr<Connection>* out);

// A new instance of a class registered in the server `name`, as interface riid.
// RPC_S_SERVER_UNAVAILABLE when the server cannot be reached, and when it is ending (once
// it has gone, so that a new one can be started); the class's own failure
// (REGDB_E_CLASSNOTREG when the server does not serve it) otherwise.
HRESULT CreateRemoteInstance(std::string_view name, REFCLSID clsid, REFIID riid, void** ppv);

// The class object of a class served by a local server: its CreateInstance reaches the
// server, starting the program first when nobody listens. REGDB_E_CLASSNOTREG when the
// class has no local server.
HRESULT GetLocalServerClassObject(REFCLSID clsid, REFIID riid, void** ppv);
// A new instance from the class object this process registered, else from the class's local
// server only when that server runs already: nothing is loaded or started. RPC_S_SERVER_UNAVAILABLE when it does not run, REGDB_E_CLASSNOTREG when the
// class has no local server.
HRESULT CreateRunningInstance(REFCLSID clsid, REFIID riid, void** ppv);
// Registers that class object in this process (CoRegisterClassObject). Not needed for the
// class registry's creation (CoCreateInstance with CLSCTX_LOCAL_SERVER in its context),
// which reaches a class's local server on its own once this library is loaded.
HRESULT RegisterLocalServerClass(REFCLSID clsid, DWORD* cookie);

// While one lives on a thread, the class registry's creation there reaches only the class
// objects of this process: how the channel serves a peer's activation.
class ActivationScope {
public:
    ActivationScope();
    ~ActivationScope();
    ActivationScope(const ActivationScope&) = delete;
    ActivationScope& operator=(const ActivationScope&) = delete;

private:
    bool previous_;
};

// How long a start waits for the program to listen; 30 seconds unless set.
void SetServerStartTimeout(std::chrono::milliseconds timeout);

} // namespace Platform::Ipc
