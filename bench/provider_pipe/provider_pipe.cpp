// provider_pipe [--quick]
//
// Eight fibers make "Make Connection" transactions (a 32-byte header and a 32-byte route body;
// a 32-byte reply header and a 16-byte body) through the provider's command-pipe client to
// the media service's stand-in, each timing its own round trips. Beside it, in the same run,
// eight threads each make the same exchange of sizes over a raw SOCK_SEQPACKET pair with an
// echo thread of its own. Ends with
//   provider_pipe result: ratio=<our median round trip / the echo's> rate=<transactions/s>
#include "Components/MediaServer/Provider/CommandPipe.h"
#include "Components/MediaServer/Provider/Requests.h"
#include "Platform/Fiber/Runtime.h"
#include "Testing/BenchStateRoot.h"
#include "Testing/MediaServiceStandIn.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kCallers = 8;
constexpr std::size_t kRequest = 64;
constexpr std::size_t kReply = 48;

double Median(std::vector<double>& v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

struct Sample {
    std::mutex lock;
    std::vector<double> roundTripsUs;
    void Add(const std::vector<double>& mine)
    {
        std::lock_guard<std::mutex> g(lock);
        roundTripsUs.insert(roundTripsUs.end(), mine.begin(), mine.end());
    }
};

// Returns the transactions per second; the round trips go to `sample`.
double Provider(int perCaller, Sample& sample)
{
    using namespace VoxcoreBridge;
    Testing::MediaServiceStandIn service;
    if (!service.Ready())
        return 0;
    service.Answer(kMakeConnection, 0, std::vector<std::uint8_t>(16, 1));
    CommandPipeClient& client = CommandPipeClient::Instance();
    if (Platform::FAILED(client.Connect(nullptr)))
        return 0;
    Testing::Counter done;
    const Clock::time_point start = Clock::now();
    for (int c = 0; c < kCallers; ++c) {
        Platform::Fiber::CreateFiber([&, c] {
            const Tag route[2] = {{1, 1, 27, static_cast<std::uint32_t>(c)}, {0xFFFFFFFF, 0xFFFFFFFF, 17, 1}};
            CommandPipeHeader request;
            request.tag = kSystemRouter;
            request.opcode = kMakeConnection;
            request.size = sizeof route;
            std::vector<double> mine;
            mine.reserve(static_cast<std::size_t>(perCaller));
            std::uint8_t buffer[16];
            for (int i = 0; i < perCaller; ++i) {
                CommandPipeHeader reply;
                reply.size = sizeof buffer;
                const Clock::time_point t0 = Clock::now();
                client.Transact(request, route, reply, buffer);
                mine.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
            }
            sample.Add(mine);
            done.Add();
        });
    }
    done.WaitFor(kCallers, std::chrono::minutes(2));
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    client.Close();
    client.WaitReaderEnded(10000);
    return kCallers * perCaller / seconds;
}

void Echo(int perCaller, Sample& sample)
{
    std::vector<std::thread> threads;
    for (int c = 0; c < kCallers; ++c) {
        threads.emplace_back([&] {
            int pair[2];
            if (::socketpair(AF_UNIX, SOCK_SEQPACKET, 0, pair) != 0)
                return;
            std::thread echo([fd = pair[1]] {
                char in[65536];
                char out[kReply] = {};
                while (::recv(fd, in, sizeof in, 0) > 0)
                    if (::send(fd, out, sizeof out, MSG_NOSIGNAL) < 0)
                        break;
            });
            char request[kRequest] = {};
            char reply[kReply];
            std::vector<double> mine;
            for (int i = 0; i < perCaller; ++i) {
                const Clock::time_point t0 = Clock::now();
                ::send(pair[0], request, sizeof request, MSG_NOSIGNAL);
                ::recv(pair[0], reply, sizeof reply, 0);
                mine.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
            }
            ::shutdown(pair[0], SHUT_RDWR);
            echo.join();
            ::close(pair[0]);
            ::close(pair[1]);
            sample.Add(mine);
        });
    }
    for (auto& t : threads)
        t.join();
}

} // namespace

int main(int argc, char** argv)
{
    const bool quick = argc > 1 && std::strcmp(argv[1], "--quick") == 0;
    const int perCaller = quick ? 2000 : 25000;
    Testing::BenchStateRoot root("provider_pipe");
    if (Platform::FAILED(Platform::Fiber::Start())) {
        std::fprintf(stderr, "provider_pipe: the fiber runtime did not start\n");
        return 1;
    }
    Sample ours, echo;
    const double rate = Provider(perCaller, ours);
    Platform::Fiber::Stop();
    if (ours.roundTripsUs.size() != static_cast<std::size_t>(kCallers * perCaller)) {
        std::fprintf(stderr, "provider_pipe: the transactions did not all complete\n");
        return 1;
    }
    Echo(perCaller, echo);
    const double oursMedian = Median(ours.roundTripsUs);
    const double echoMedian = Median(echo.roundTripsUs);
    std::printf("provider: median %.1f us over %zu transactions from %d fibers\n", oursMedian,
                ours.roundTripsUs.size(), kCallers);
    std::printf("echo: median %.1f us over %zu exchanges from %d threads\n", echoMedian, echo.roundTripsUs.size(),
                kCallers);
    std::printf("provider_pipe result: ratio=%.2f rate=%.0f\n", echoMedian > 0 ? oursMedian / echoMedian : 0.0, rate);
    return 0;
}
