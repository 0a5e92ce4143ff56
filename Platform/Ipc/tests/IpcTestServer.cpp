// A local server of the test classes, as a client's first use starts it: it listens under
// its program name, serves Probe, and ends when a client calls Pause(-1), or when it has
// had no client for two minutes (so a failed test leaves nothing running for long).
#include "Platform/Ipc/Server.h"
#include "Platform/Ipc/tests/TestObjects.h"

#include "Platform/Com/ClassRegistry.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>

int main()
{
    using namespace Platform;
    std::mutex mutex;
    std::condition_variable cv;
    bool quit = false;
    IpcTest::SetPauseHandler([&](std::int32_t token) {
        if (token != -1)
            return;
        std::lock_guard lock(mutex);
        quit = true;
        cv.notify_all();
    });
    DWORD cookie = 0;
    CoRegisterClassObject(IpcTest::CLSID_Probe, IpcTest::ProbeClassFactory().Get(), CLSCTX_LOCAL_SERVER,
                          REGCLS_MULTIPLEUSE, &cookie);
    try {
        Ipc::Server server(Ipc::Server::ProgramName());
        std::unique_lock lock(mutex);
        while (!cv.wait_for(lock, std::chrono::minutes(2), [&] { return quit; }))
            if (server.ConnectionCount() == 0)
                break;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "ipc-test-server: %s\n", e.what());
        return 1;
    }
    return 0;
}
