// Cross-process calls against the physical limit: a raw Unix-socket echo round trip, a call
// with a small argument, and a call that passes an object reference, each timed call by
// call in the same run, taking turns in runs of calls. Prints calls per second, median and 99th percentile latency, and
// each call's median as a multiple of the raw round trip (the goal is at most 2), then one
// result line with the medians' and the 99th percentiles' ratios (the goals 2 and 3).
//
//     ipc_calls [rounds]        (default 20000 per measurement)
#include "Platform/Ipc/Client.h"
#include "Platform/Ipc/Server.h"
#include "Platform/Ipc/tests/TestObjects.h"

#include "Platform/Com/ClassRegistry.h"
#include "Testing/BenchStateRoot.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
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

// Times each kind of round trip call by call. The kinds take turns in runs of kRun calls:
// each run is back to back, as a busy client calls, and what the machine does over the
// measure falls on all the kinds alike.
constexpr int kRun = 500;

std::vector<Figures> Measure(int rounds, const std::vector<std::function<bool()>>& kinds)
{
    for (int i = 0; i < rounds / 10; ++i) // warm up
        for (const auto& once : kinds)
            once();
    std::vector<std::vector<double>> us(kinds.size());
    std::vector<double> total(kinds.size());
    for (auto& u : us)
        u.reserve(static_cast<std::size_t>(rounds));
    for (int done = 0; done < rounds; done += kRun) {
        for (std::size_t k = 0; k < kinds.size(); ++k) {
            for (int i = done; i < std::min(rounds, done + kRun); ++i) {
                auto t0 = Clock::now();
                if (!kinds[k]()) {
                    std::fprintf(stderr, "ipc_calls: a call failed\n");
                    std::exit(1);
                }
                const double took = std::chrono::duration<double, std::micro>(Clock::now() - t0).count();
                us[k].push_back(took);
                total[k] += took;
            }
        }
    }
    std::vector<Figures> figures;
    for (std::size_t k = 0; k < kinds.size(); ++k) {
        std::sort(us[k].begin(), us[k].end());
        figures.push_back({rounds / (total[k] / 1e6), us[k][us[k].size() / 2], us[k][us[k].size() * 99 / 100]});
    }
    return figures;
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
    // The benchmark's own state root, so it never touches the machine's; the server's
    // socket folder is made inside it.
    const Testing::BenchStateRoot stateRoot("kelvo-ipc-bench");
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
    // Only the server writes the pipe: a server that dies before it is ready ends the wait.
    ::close(ready[1]);
    char c;
    if (::read(ready[0], &c, 1) != 1) {
        std::fprintf(stderr, "ipc_calls: the server did not start\n");
        ::kill(echoer, SIGKILL);
        ::waitpid(server, nullptr, 0);
        ::waitpid(echoer, nullptr, 0);
        return 1;
    }

    ComPtr<IpcTest::IProbe> probe;
    if (FAILED(Ipc::CreateRemoteInstance(name, IpcTest::CLSID_Probe, IpcTest::IID_IProbe, probe.PutVoid()))) {
        std::fprintf(stderr, "ipc_calls: no server\n");
        return 1;
    }
    auto sink = IpcTest::CSink::Make();

    const std::vector<Figures> figures = Measure(
        rounds, {[&] {
                     char b[8] = {1, 2, 3, 4, 5, 6, 7, 8};
                     return ::send(echo[0], b, 8, 0) == 8 && ::recv(echo[0], b, 8, MSG_WAITALL) == 8;
                 },
                 [&] {
                     std::int64_t total = 0;
                     return SUCCEEDED(probe->Sum(1, 2, 3, 4, &total)) && total == 10;
                 },
                 [&] { return SUCCEEDED(probe->Touch(static_cast<IpcTest::ISink*>(sink.Get()))); }});
    const Figures& raw = figures[0];
    const Figures& small = figures[1];
    const Figures& object = figures[2];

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
    return 0;
}
