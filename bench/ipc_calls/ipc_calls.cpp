// Cross-process calls against the physical limit: a raw Unix-socket echo round trip, a call
// with a small argument, and a call that passes an object reference, each timed call by
// call in the same run. Prints calls per second, median and 99th percentile latency, and
// each call's median as a multiple of the raw round trip (the goal is at most 2), then one
// result line with the medians' and the 99th percentiles' ratios (the goals 2 and 3).
//
//     ipc_calls [rounds]        (default 20000 per measurement)
#include "Platform/Ipc/Client.h"
#include "Platform/Ipc/Server.h"
#include "Platform/Ipc/tests/TestObjects.h"

#include "Platform/Com/ClassRegistry.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <csignal>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

using namespace Platform;
using Clock = std::chrono::steady_clock;

struct Figures {
    double perSecond, medianUs, p99Us;
};

Figures Measure(int rounds, const std::function<bool()>& once)
{
    for (int i = 0; i < rounds / 10; ++i) // warm up
        once();
    std::vector<double> us;
    us.reserve(static_cast<std::size_t>(rounds));
    auto start = Clock::now();
    for (int i = 0; i < rounds; ++i) {
        auto t0 = Clock::now();
        if (!once()) {
            std::fprintf(stderr, "ipc_calls: a call failed\n");
            std::exit(1);
        }
        us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
    }
    double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    std::sort(us.begin(), us.end());
    return {rounds / seconds, us[us.size() / 2], us[us.size() * 99 / 100]};
}

void Print(const char* what, const Figures& f, double raw)
{
    std::printf("%-28s %12.0f calls/s   median %7.2f us   p99 %7.2f us   %5.2fx raw\n", what, f.perSecond,
                f.medianUs, f.p99Us, f.medianUs / raw);
}

} // namespace

int main(int argc, char** argv)
{
    int rounds = argc > 1 ? std::atoi(argv[1]) : 20000;
    // The benchmark's own state root, so it never touches the machine's.
    std::string root = (std::filesystem::temp_directory_path() / ("ipc-bench-" + std::to_string(::getpid()))).string();
    ::setenv("KELVO_ROOT", root.c_str(), 1);
    ::setenv("KELVO_SYSLOG", "0", 1);
    std::string name = "bench-" + std::to_string(::getpid());

    // Both peers are forked before this process starts any thread.
    int echo[2], ready[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, echo) != 0 || ::pipe(ready) != 0)
        return 1;
    pid_t echoer = ::fork();
    if (echoer == 0) {
        ::close(echo[0]);
        char b[16];
        while (::recv(echo[1], b, 8, MSG_WAITALL) == 8 && ::send(echo[1], b, 8, 0) == 8) {
        }
        ::_exit(0);
    }
    ::close(echo[1]);
    pid_t server = ::fork();
    if (server == 0) {
        DWORD cookie = 0;
        CoRegisterClassObject(IpcTest::CLSID_Probe, IpcTest::ProbeClassFactory().Get(), CLSCTX_LOCAL_SERVER,
                              REGCLS_MULTIPLEUSE, &cookie);
        Ipc::Server s(name);
        char c = 1;
        [[maybe_unused]] ssize_t n = ::write(ready[1], &c, 1);
        ::pause(); // until the benchmark kills it
        ::_exit(0);
    }
    char c;
    if (::read(ready[0], &c, 1) != 1)
        return 1;

    ComPtr<IpcTest::IProbe> probe;
    if (FAILED(Ipc::CreateRemoteInstance(name, IpcTest::CLSID_Probe, IpcTest::IID_IProbe, probe.PutVoid()))) {
        std::fprintf(stderr, "ipc_calls: no server\n");
        return 1;
    }
    auto sink = IpcTest::CSink::Make();

    Figures raw = Measure(rounds, [&] {
        char b[8] = {1, 2, 3, 4, 5, 6, 7, 8};
        return ::send(echo[0], b, 8, 0) == 8 && ::recv(echo[0], b, 8, MSG_WAITALL) == 8;
    });
    Figures small = Measure(rounds, [&] {
        std::int64_t total = 0;
        return SUCCEEDED(probe->Sum(1, 2, 3, 4, &total)) && total == 10;
    });
    Figures object = Measure(rounds, [&] { return SUCCEEDED(probe->Touch(static_cast<IpcTest::ISink*>(sink.Get()))); });

    std::printf("rounds per measurement: %d\n", rounds);
    Print("raw Unix-socket echo", raw, raw.medianUs);
    Print("call, small argument", small, raw.medianUs);
    Print("call, object reference", object, raw.medianUs);
    // The goals: each call's median within 2x the echo's, its 99th percentile within 3x.
    std::printf("ipc_calls result: rounds=%d raw_median_us=%.2f raw_p99_us=%.2f small_median_ratio=%.2f "
                "small_p99_ratio=%.2f object_median_ratio=%.2f object_p99_ratio=%.2f\n",
                rounds, raw.medianUs, raw.p99Us, small.medianUs / raw.medianUs, small.p99Us / raw.p99Us,
                object.medianUs / raw.medianUs, object.p99Us / raw.p99Us);

    probe = nullptr;
    ::kill(server, SIGKILL);
    ::close(echo[0]);
    ::waitpid(server, nullptr, 0);
    ::waitpid(echoer, nullptr, 0);
    std::filesystem::remove_all(root);
    return 0;
}
