// Cross-process calls against the physical limit: a raw Unix-socket echo round trip, a call
// with a small argument, and a call that passes an object reference, each timed call by
// call in the same run. The kinds take turns in short runs of calls, the first of a turn
// changing, so that what the machine does falls on all of them alike; the turns are grouped
// in nine rounds, and each call's median and 99th percentile are taken as a multiple of the
// echo's in each round. Prints calls per second, median and 99th percentile latency over
// the whole run, then one result line with the rounds' median ratios and their lowest and
// highest (the goals: medians within 2, 99th percentiles within 3).
//
//     ipc_calls [calls]        (default 45000 of each kind)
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

Figures Of(std::vector<double> us, double totalUs)
{
    std::sort(us.begin(), us.end());
    return {static_cast<double>(us.size()) / (totalUs / 1e6), us[us.size() / 2], us[us.size() * 99 / 100]};
}

// A ratio over the rounds: the median round's, the lowest and the highest.
struct Spread {
    double median, low, high;
};

Spread SpreadOf(std::vector<double> ratios)
{
    std::sort(ratios.begin(), ratios.end());
    return {ratios[ratios.size() / 2], ratios.front(), ratios.back()};
}

// Each run of a turn is back to back, as a busy client calls.
constexpr int kRun = 50;
constexpr int kRounds = 9;

struct Measured {
    std::vector<Figures> whole;      // per kind, over the whole run
    std::vector<Spread> median, p99; // per kind after the first, as ratios to the first's
};

Measured Measure(int calls, const std::vector<std::function<bool()>>& kinds)
{
    const auto once = [&](std::size_t k) {
        if (!kinds[k]()) {
            std::fprintf(stderr, "ipc_calls: a call failed\n");
            std::exit(1);
        }
    };
    for (int i = 0; i < calls / 10; ++i) // warm up
        for (std::size_t k = 0; k < kinds.size(); ++k)
            once(k);
    const int perRound = std::max(kRun, calls / kRounds / kRun * kRun);
    std::vector<std::vector<double>> all(kinds.size());
    std::vector<double> total(kinds.size());
    std::vector<std::vector<double>> medianRatios(kinds.size()), p99Ratios(kinds.size());
    int turn = 0;
    for (int round = 0; round < kRounds; ++round) {
        std::vector<std::vector<double>> us(kinds.size());
        for (int done = 0; done < perRound; done += kRun, ++turn) {
            for (std::size_t j = 0; j < kinds.size(); ++j) {
                const std::size_t k = (j + static_cast<std::size_t>(turn)) % kinds.size();
                for (int i = 0; i < kRun; ++i) {
                    const auto t0 = Clock::now();
                    once(k);
                    us[k].push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
                }
            }
        }
        std::vector<Figures> f;
        for (std::size_t k = 0; k < kinds.size(); ++k) {
            double sum = 0;
            for (double t : us[k])
                sum += t;
            total[k] += sum;
            all[k].insert(all[k].end(), us[k].begin(), us[k].end());
            f.push_back(Of(us[k], sum));
        }
        for (std::size_t k = 1; k < kinds.size(); ++k) {
            medianRatios[k].push_back(f[k].medianUs / f[0].medianUs);
            p99Ratios[k].push_back(f[k].p99Us / f[0].p99Us);
        }
    }
    Measured m;
    for (std::size_t k = 0; k < kinds.size(); ++k) {
        m.whole.push_back(Of(all[k], total[k]));
        if (k > 0) {
            m.median.push_back(SpreadOf(medianRatios[k]));
            m.p99.push_back(SpreadOf(p99Ratios[k]));
        }
    }
    return m;
}

void Print(const char* what, const Figures& f, double raw)
{
    std::printf("%-28s %12.0f calls/s   median %7.2f us   p99 %7.2f us   %5.2fx raw\n", what, f.perSecond,
                f.medianUs, f.p99Us, f.medianUs / raw);
}

} // namespace

int main(int argc, char** argv)
{
    const int calls = argc > 1 ? std::max(std::atoi(argv[1]), kRun * kRounds) : 45000;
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

    const Measured m = Measure(
        calls, {[&] {
                    char b[8] = {1, 2, 3, 4, 5, 6, 7, 8};
                    return ::send(echo[0], b, 8, 0) == 8 && ::recv(echo[0], b, 8, MSG_WAITALL) == 8;
                },
                [&] {
                    std::int64_t total = 0;
                    return SUCCEEDED(probe->Sum(1, 2, 3, 4, &total)) && total == 10;
                },
                [&] { return SUCCEEDED(probe->Touch(static_cast<IpcTest::ISink*>(sink.Get()))); }});
    const Figures& raw = m.whole[0];

    std::printf("calls of each kind: %d in %d rounds\n", calls, kRounds);
    Print("raw Unix-socket echo", raw, raw.medianUs);
    Print("call, small argument", m.whole[1], raw.medianUs);
    Print("call, object reference", m.whole[2], raw.medianUs);
    // The goals: each call's median within 2x the echo's, its 99th percentile within 3x; the
    // ratios are the rounds' medians, with the lowest and the highest round.
    std::string line = "ipc_calls result: calls=" + std::to_string(calls);
    char field[160];
    std::snprintf(field, sizeof field, " raw_median_us=%.2f raw_p99_us=%.2f", raw.medianUs, raw.p99Us);
    line += field;
    const char* names[] = {"small", "object"};
    for (std::size_t k = 0; k < 2; ++k) {
        std::snprintf(field, sizeof field, " %s_median_ratio=%.2f %s_median_ratio_low=%.2f %s_median_ratio_high=%.2f",
                      names[k], m.median[k].median, names[k], m.median[k].low, names[k], m.median[k].high);
        line += field;
        std::snprintf(field, sizeof field, " %s_p99_ratio=%.2f %s_p99_ratio_low=%.2f %s_p99_ratio_high=%.2f", names[k],
                      m.p99[k].median, names[k], m.p99[k].low, names[k], m.p99[k].high);
        line += field;
    }
    std::printf("%s\n", line.c_str());

    probe = nullptr;
    ::kill(server, SIGKILL);
    ::close(echo[0]);
    ::waitpid(server, nullptr, 0);
    ::waitpid(echoer, nullptr, 0);
    return 0;
}
