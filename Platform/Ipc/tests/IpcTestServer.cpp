// A local server of the test classes, as a client's first use starts it: it listens under
// its program name, serves Probe, and ends when a client calls Pause(-1), or when it has
// had no client for two minutes (so a failed test leaves nothing running for long).
// Built a second time as ipc-test-ending-server, it ends as the suite's servers do: with
// its last server reference, each probe holding one. It then leaves a file "ending-<pid>"
// beside its socket and stops once its clients have hung up (or after ten seconds), so a
// client's activation is sure to reach it while it ends.
#include "Platform/Ipc/Server.h"
#include "Platform/Ipc/tests/TestObjects.h"

#include "Platform/Com/ClassRegistry.h"
#include "Platform/Com/ServerProcessEnding.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <string>
#include <unistd.h>

int main()
{
    using namespace Platform;
    std::mutex mutex;
    std::condition_variable cv;
    bool quit = false;
    std::mutex countMutex; // guards live; taken before mutex
    int live = 0;          // the probes this process holds a server reference for
    IpcTest::SetPauseHandler([&](std::int32_t token) {
        if (token != -1)
            return;
        std::lock_guard lock(mutex);
        quit = true;
        cv.notify_all();
    });
    if (Ipc::Server::ProgramName() == "ipc-test-ending-server") {
        EndWithLastServerReference();
        // The watcher is called through copies: what it counted lives here.
        IpcTest::SetProbeWatcher([&](int now) {
            std::lock_guard counting(countMutex);
            for (; live < now; ++live)
                CoAddRefServerProcess();
            for (; live > now; --live)
                if (CoReleaseServerProcess() == 0) {
                    std::lock_guard lock(mutex);
                    quit = true;
                    cv.notify_all();
                }
        });
    }
    DWORD cookie = 0;
    CoRegisterClassObject(IpcTest::CLSID_Probe, IpcTest::ProbeClassFactory().Get(), CLSCTX_LOCAL_SERVER,
                          REGCLS_MULTIPLEUSE, &cookie);
    try {
        Ipc::Server server(Ipc::Server::ProgramName());
        std::unique_lock lock(mutex);
        while (!cv.wait_for(lock, std::chrono::minutes(2), [&] { return quit; }))
            if (server.ConnectionCount() == 0)
                break;
        if (ServerProcessEnding()) {
            std::ofstream(Ipc::SocketPath(server.Name()).parent_path() / ("ending-" + std::to_string(::getpid())));
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            while (server.ConnectionCount() > 0 && std::chrono::steady_clock::now() < until)
                cv.wait_for(lock, std::chrono::milliseconds(20));
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "ipc-test-server: %s\n", e.what());
        return 1;
    }
    return 0;
}
