// cti_pipe [--quick]
//
// One provider makes "Make Connection" requests (a 32-byte header and a 32-byte body naming
// two objects that are not there; a 32-byte reply) through the running media service's
// command pipe, one after the other, timing each round trip. Beside it, in the same run and in
// turns with it, the same exchange of sizes over a raw SOCK_SEQPACKET pair with an echo
// process. Measured twice: with the service and the echo at the normal priority, then with the
// service at its default class (real time) and the echo at the same nice value. Ends with
//   cti_pipe result: ratio=<our median round trip / the echo's> median_us=<ours> echo_us=<echo's>
//                    ratio_realtime=... realtime_median_us=... realtime_echo_us=...
#include "Components/MediaServer/Voxcore/cti_msg.h"
#include "Platform/Registry/Key.h"
#include "Testing/BenchStateRoot.h"
#include "Testing/CtiPipeClient.h"
#include "Testing/VoxcoreProcess.h"

#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
// The two are measured in turns of this many round trips, so that both see the same machine:
// a busy machine's load comes and goes faster than a whole run of either.
constexpr int kTurn = 250;

double Median(std::vector<double>& v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

double Micros(Clock::time_point start) { return std::chrono::duration<double, std::micro>(Clock::now() - start).count(); }

// The raw echo: a SOCK_SEQPACKET pair and a process of its own that answers each request with
// a header, as the service answers from its own process (a switch between processes costs
// more than one between threads of one process, and the service pays it too).
class Echo {
public:
    bool Start(int nice)
    {
        if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair_) != 0)
            return false;
        child_ = ::fork();
        if (child_ < 0)
            return false;
        if (child_ == 0) {
            (void)::setpriority(PRIO_PROCESS, 0, nice); // an unprivileged echo stays where it is
            ::close(pair_[0]);
            std::uint8_t buffer[65536];
            for (;;) {
                const ssize_t n = ::recv(pair_[1], buffer, sizeof buffer, 0);
                if (n <= 0)
                    ::_exit(0);
                // The reply of the same size as the service's: a header alone.
                if (::send(pair_[1], buffer, sizeof(cmd_if::cti_msg), MSG_NOSIGNAL) < 0)
                    ::_exit(0);
            }
        }
        ::close(pair_[1]);
        pair_[1] = -1;
        return true;
    }
    ~Echo()
    {
        if (pair_[0] >= 0) {
            ::shutdown(pair_[0], SHUT_RDWR);
            ::close(pair_[0]);
        }
        if (child_ > 0) {
            int status = 0;
            ::waitpid(child_, &status, 0);
        }
    }
    bool Trip(std::vector<double>* trips)
    {
        std::uint8_t request[64] = {};
        std::uint8_t reply[65536];
        const Clock::time_point start = Clock::now();
        if (::send(pair_[0], request, sizeof request, MSG_NOSIGNAL) < 0 || ::recv(pair_[0], reply, sizeof reply, 0) <= 0)
            return false;
        if (trips)
            trips->push_back(Micros(start));
        return true;
    }

private:
    int pair_[2] = {-1, -1};
    pid_t child_ = -1;
};

struct Figures {
    double median = 0, echo = 0;
    std::size_t trips = 0;
};

// One run: the service with the priority class given, the echo at the nice value that class
// gives it, measured in turns.
bool Measure(int count, Platform::DWORD priorityClass, int echoNice, Figures& figures)
{
    Platform::Registry::Key key;
    if (Platform::Registry::Key::Root(Platform::Registry::RootKey::LocalMachine)
                .Create("software\\VORQUEN\\Dored Everer", key) != 0 ||
        key.SetDword("Priority", priorityClass) != 0)
        return false;
    Testing::VoxcoreProcess voxcore(VOXCORE_PROGRAM);
    if (!voxcore.Start()) {
        std::fprintf(stderr, "cti_pipe: the media service did not start: %s\n", voxcore.Errors().c_str());
        return false;
    }
    Testing::CtiPipeClient client;
    Echo echo;
    if (!client.Connect() || !echo.Start(echoNice)) {
        std::fprintf(stderr, "cti_pipe: no connection to the media service or no echo\n");
        return false;
    }
    const CTI_TAG nowhere{1, 1, 99, 1};
    const Testing::CtiPipeClient::Bytes body = Testing::CtiPipeClient::TagBody({nowhere, nowhere});
    auto ours_trip = [&](std::vector<double>* trips) {
        const Clock::time_point start = Clock::now();
        if (!client.Request(cmd_if::router_tag, cmd_if::op_make_connection, body))
            return false;
        if (trips)
            trips->push_back(Micros(start));
        return true;
    };
    bool ok = true;
    for (int i = 0; ok && i < count / 10; ++i) // warm up
        ok = ours_trip(nullptr) && echo.Trip(nullptr);
    std::vector<double> ours, echoed;
    ours.reserve(count);
    echoed.reserve(count);
    while (ok && static_cast<int>(ours.size()) < count) {
        for (int i = 0; ok && i < kTurn; ++i)
            ok = ours_trip(&ours);
        for (int i = 0; ok && i < kTurn; ++i)
            ok = echo.Trip(&echoed);
    }
    client.Close();
    voxcore.Stop();
    if (!ok || ours.size() < static_cast<std::size_t>(count))
        return false;
    figures.median = Median(ours);
    figures.echo = Median(echoed);
    figures.trips = ours.size();
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    const bool quick = argc > 1 && std::string(argv[1]) == "--quick";
    const int count = quick ? 2000 : 20000;
    Testing::BenchStateRoot root("cti_pipe");
    // The pipe's own cost: the service and the echo at the normal priority. Then the service
    // at its default class, real time (the highest nice value), with the echo at that value
    // as well (when this process may give it).
    Figures normal, realtime;
    if (!Measure(count, 0x20, 0, normal) || !Measure(count, 0x100, -20, realtime)) {
        std::printf("cti_pipe result: failed=1\n");
        return 1;
    }
    std::printf("round trips: %zu through the service and as many through the echo per run, in turns of %d\n",
                normal.trips, kTurn);
    std::printf("cti_pipe result: ratio=%.2f median_us=%.1f echo_us=%.1f ratio_realtime=%.2f realtime_median_us=%.1f "
                "realtime_echo_us=%.1f\n",
                normal.median / normal.echo, normal.median, normal.echo, realtime.median / realtime.echo,
                realtime.median, realtime.echo);
    return 0;
}
