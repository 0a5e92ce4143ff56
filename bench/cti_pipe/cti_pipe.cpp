// cti_pipe [--quick]
//
// One provider makes "Make Connection" requests (a 32-byte header and a 32-byte body naming
// two objects that are not there; a 32-byte reply) through the running media service's
// command pipe, one after the other, timing each round trip. Beside it, in the same run, the
// same exchange of sizes over a raw SOCK_SEQPACKET pair with an echo thread. Ends with
//   cti_pipe result: ratio=<our median round trip / the echo's> median_us=<ours> echo_us=<echo's>
#include "Components/MediaServer/Voxcore/cti_msg.h"
#include "Testing/BenchStateRoot.h"
#include "Testing/CtiPipeClient.h"
#include "Testing/VoxcoreProcess.h"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double Median(std::vector<double>& v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

std::vector<double> Service(int count)
{
    std::vector<double> trips;
    Testing::VoxcoreProcess voxcore(VOXCORE_PROGRAM);
    if (!voxcore.Start()) {
        std::fprintf(stderr, "cti_pipe: the media service did not start: %s\n", voxcore.Errors().c_str());
        return trips;
    }
    Testing::CtiPipeClient client;
    if (!client.Connect()) {
        std::fprintf(stderr, "cti_pipe: no connection to the media service\n");
        return trips;
    }
    const CTI_TAG nowhere{1, 1, 99, 1};
    const Testing::CtiPipeClient::Bytes body = Testing::CtiPipeClient::TagBody({nowhere, nowhere});
    for (int i = 0; i < count / 10; ++i) // warm up
        (void)client.Request(cmd_if::router_tag, cmd_if::op_make_connection, body);
    trips.reserve(count);
    for (int i = 0; i < count; ++i) {
        const Clock::time_point start = Clock::now();
        const auto reply = client.Request(cmd_if::router_tag, cmd_if::op_make_connection, body);
        if (!reply)
            break;
        trips.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    }
    client.Close();
    voxcore.Stop();
    return trips;
}

std::vector<double> Echo(int count)
{
    std::vector<double> trips;
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET, 0, pair) != 0)
        return trips;
    std::thread echo([fd = pair[1]] {
        std::uint8_t buffer[65536];
        for (;;) {
            const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            if (n <= 0)
                return;
            // The reply of the same size as the service's: a header alone.
            if (::send(fd, buffer, sizeof(cmd_if::cti_msg), MSG_NOSIGNAL) < 0)
                return;
        }
    });
    std::uint8_t request[64] = {};
    std::uint8_t reply[65536];
    trips.reserve(count);
    for (int i = 0; i < count + count / 10; ++i) {
        const Clock::time_point start = Clock::now();
        if (::send(pair[0], request, sizeof request, MSG_NOSIGNAL) < 0 || ::recv(pair[0], reply, sizeof reply, 0) <= 0)
            break;
        if (i >= count / 10)
            trips.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    }
    ::shutdown(pair[0], SHUT_RDWR);
    echo.join();
    ::close(pair[0]);
    ::close(pair[1]);
    return trips;
}

} // namespace

int main(int argc, char** argv)
{
    const bool quick = argc > 1 && std::string(argv[1]) == "--quick";
    const int count = quick ? 2000 : 20000;
    Testing::BenchStateRoot root("cti_pipe");
    std::vector<double> ours = Service(count);
    std::vector<double> echo = Echo(count);
    if (ours.size() < static_cast<std::size_t>(count) || echo.empty()) {
        std::printf("cti_pipe result: failed=1\n");
        return 1;
    }
    const double median = Median(ours), echoMedian = Median(echo);
    std::printf("round trips: %zu through the service, %zu through the echo\n", ours.size(), echo.size());
    std::printf("cti_pipe result: ratio=%.2f median_us=%.1f echo_us=%.1f\n", median / echoMedian, median, echoMedian);
    return 0;
}
