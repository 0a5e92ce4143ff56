// The provider host: loads the providers of the provider list, gives their lines the
// process's device identifiers, routes request completions back to whoever submitted the
// request, and tells its watchers (the client object model) of lines made and removed.
//
// The first Acquire loads and enumerates every provider on the calling thread, so a
// provider's first connection attempts happen there; the last Release shuts them down.
// While the host runs, a provider added to the list is loaded at once (on the adding
// thread) and one removed from it is shut down, its lines announced made or removed.
// A provider that cannot be loaded is skipped with an event-log entry. A module, once
// loaded, stays mapped until the process ends.
#pragma once
#include "Platform/Telephony/ProviderList.h"
#include "Platform/Telephony/ServiceProvider.h"

#include <functional>
#include <map>
#include <mutex>
#include <vector>

namespace Platform::Telephony {

class ProviderHost {
public:
    static ProviderHost& Instance();
    // The host when this process has made it, else null: telling the host of a change to the
    // provider list must not make one (a setup program registering a provider runs no host).
    static ProviderHost* IfMade();

    void Acquire();
    void Release();
    bool Running();
    // The provider list changed (lineAddProvider, lineRemoveProvider): nothing unless running.
    void ProviderAdded(const ProviderEntry& entry);
    void ProviderRemoved(DWORD providerId);

    // The device identifiers of the lines present now, in order.
    std::vector<DWORD> Lines();
    CServiceProvider* ProviderOf(DWORD deviceId);
    // The provider's file name as the provider list holds it ("LineBridge.tsp").
    std::string ProviderFileOf(DWORD deviceId);
    DWORD ProviderIdOf(DWORD deviceId);

    // msg is LINE_CREATE (the line has its identifier) or LINE_REMOVE, on the provider's
    // thread: a watcher queues what it must do and returns.
    using LineWatcher = std::function<void(DWORD msg, DWORD deviceId)>;
    int AddLineWatcher(LineWatcher watcher);
    void RemoveLineWatcher(int cookie);

    LONG OpenLine(DWORD deviceId, LineEventProc events);
    LONG CloseLine(DWORD deviceId);
    // An asynchronous request; done runs with its result, possibly before Submit returns.
    // The result of Submit is the request's identifier (positive) or an error.
    LONG Submit(DWORD deviceId, DWORD type, RequestData data, std::function<void(LONG)> done);

    // A request identifier whose completion runs done, for functions that answer at once
    // and complete later (a drop); Forget when the function failed.
    DWORD NewRequestId(std::function<void(LONG)> done);
    void ForgetRequest(DWORD requestId);

private:
    ProviderHost() = default;
    struct Loaded {
        DWORD id = 0;
        std::string fileName;
        void* module = nullptr;
        CServiceProvider* provider = nullptr;
    };
    void Start();
    void Stop();
    // Loads, enumerates and initialises one provider; false when it was skipped. The
    // device identifiers of its lines are added to lines.
    bool Load(const ProviderEntry& entry, std::vector<DWORD>& lines);
    void Announce(DWORD msg, const std::vector<DWORD>& deviceIds);
    void OnProviderLine(Loaded* loaded, DWORD msg, std::uintptr_t p1);
    void OnCompletion(DWORD requestId, LONG result);

    std::mutex startLock_;   // Acquire and Release, held across start and stop
    int users_ = 0;
    std::mutex lock_;        // the tables below; never held while calling a provider
    std::vector<std::unique_ptr<Loaded>> loaded_;
    std::map<DWORD, Loaded*> lines_;
    DWORD nextDeviceId_ = 0;
    std::map<int, LineWatcher> watchers_;
    int nextWatcher_ = 1;
    std::map<DWORD, std::function<void(LONG)>> pending_;
    DWORD nextRequest_ = 1;
};

} // namespace Platform::Telephony
