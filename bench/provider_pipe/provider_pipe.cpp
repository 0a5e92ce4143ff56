// provider_pipe [--quick]
//
// Eight fibers make "Make Connection" transactions (a 32-byte header and a 32-byte route body;
// a 32-byte reply header and a 16-byte body) through the provider's command-pipe client to
// the media service's stand-in, each timing its own round trips. They share one connection,
// and the stand-in answers one request at a time, so a round trip holds about eight
// transactions.
//
// The anchor, in the same run, is a raw SOCK_SEQPACKET echo of the same sizes and the same
// shape: eight threads share one socket pair and one echo thread answers each request in
// turn; every requester sends its request and takes the next reply from the shared socket
// (all replies are alike, so the kernel's queue of readers hands them out). A round trip
// there holds about eight exchanges as well, so the ratio compares the cost of one
// transaction through the client and the runtime with one raw exchange.
//
// For comparison the older anchor is kept: eight threads, each with a socket pair and an
// echo thread of its own, so no request ever waits behind another. Its round trip is one
// exchange, not eight; ratio_private is our median over that one.
//
// On a machine shared with other work the medians move with the share of the processors
// each side gets (the echo runs nine threads, the provider two busy ones), so the processor
// time per round trip of both is printed too: cpu_ratio is ours over the shared echo's.
//
// Ends with
//   provider_pipe result: ratio=<our median / the shared echo's> rate=<transactions/s>
//     ratio_private=<our median / the private echoes'> cpu_ratio=<our cpu time per round
//     trip / the shared echo's>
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
#include <sys/resource.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kCallers = 8;
constexpr std::size_t kRequest = 64;
constexpr std::size_t kReply = 48;

// Processor time of the whole process so far, user and system, in microseconds.
double CpuUs()
{
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    const auto us = [](const timeval& t) { return t.tv_sec * 1e6 + t.tv_usec; };
    return us(usage.ru_utime) + us(usage.ru_stime);
}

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

// Eight requesters with a socket pair and an echo thread each.
void PrivateEcho(int perCaller, Sample& sample)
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

// Eight requesters on one socket pair, one echo thread answering in turn.
void SharedEcho(int perCaller, Sample& sample)
{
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
    std::vector<std::thread> threads;
    for (int c = 0; c < kCallers; ++c) {
        threads.emplace_back([&, fd = pair[0]] {
            char request[kRequest] = {};
            char reply[kReply];
            std::vector<double> mine;
            mine.reserve(static_cast<std::size_t>(perCaller));
            for (int i = 0; i < perCaller; ++i) {
                const Clock::time_point t0 = Clock::now();
                ::send(fd, request, sizeof request, MSG_NOSIGNAL);
                ::recv(fd, reply, sizeof reply, 0);
                mine.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
            }
            sample.Add(mine);
        });
    }
    for (auto& t : threads)
        t.join();
    ::shutdown(pair[0], SHUT_RDWR);
    echo.join();
    ::close(pair[0]);
    ::close(pair[1]);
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
    Sample ours;
    const double cpu0 = CpuUs();
    const double rate = Provider(perCaller, ours);
    const double oursCpu = (CpuUs() - cpu0) / (kCallers * perCaller);
    Platform::Fiber::Stop();
    if (ours.roundTripsUs.size() != static_cast<std::size_t>(kCallers * perCaller)) {
        std::fprintf(stderr, "provider_pipe: the transactions did not all complete\n");
        return 1;
    }
    Sample shared, privateEcho;
    const double cpu1 = CpuUs();
    SharedEcho(perCaller, shared);
    const double sharedCpu = (CpuUs() - cpu1) / (kCallers * perCaller);
    PrivateEcho(perCaller, privateEcho);
    const double oursMedian = Median(ours.roundTripsUs);
    const double sharedMedian = Median(shared.roundTripsUs);
    const double privateMedian = Median(privateEcho.roundTripsUs);
    std::printf("provider: median %.1f us over %zu transactions from %d fibers\n", oursMedian,
                ours.roundTripsUs.size(), kCallers);
    std::printf("shared echo: median %.1f us over %zu exchanges from %d threads on one connection\n", sharedMedian,
                shared.roundTripsUs.size(), kCallers);
    std::printf("private echo: median %.1f us over %zu exchanges from %d threads with a pair each\n",
                privateMedian, privateEcho.roundTripsUs.size(), kCallers);
    std::printf("cpu per round trip: provider %.2f us, shared echo %.2f us\n", oursCpu, sharedCpu);
    std::printf("provider_pipe result: ratio=%.2f rate=%.0f ratio_private=%.2f cpu_ratio=%.2f\n",
                sharedMedian > 0 ? oursMedian / sharedMedian : 0.0, rate,
                privateMedian > 0 ? oursMedian / privateMedian : 0.0, sharedCpu > 0 ? oursCpu / sharedCpu : 0.0);
    return 0;
}
