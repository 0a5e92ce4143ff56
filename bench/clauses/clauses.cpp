// clauses [Google Benchmark options]
//
// Clause posting and running: each thread posts a batch of clauses to one clause queue and
// waits until the last of them has run, so a figure covers the post, the hand-over to the
// scheduler thread, the run and the release. With several threads the posts contend for
// the one queue the way the timer thread, the control handler and the media threads do.
//
// Fiber switch: two fibers wake each other in turn with MakeReady and Park; a figure is
// the cost of one switch from one fiber to the other through the scheduler.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdint>
#include <future>

#include "Components/MediaServer/utils/clause_queue.h"
#include "Platform/Fiber/Runtime.h"

namespace {

constexpr int kBatch = 1000;

// The queue every benchmark posts to; started before the benchmarks run.
ClauseQueue* queue = nullptr;

std::atomic<std::uint64_t> work{0};

void bump() { work.fetch_add(1, std::memory_order_relaxed); }

void PostAndRun(benchmark::State& state)
{
    for (auto _ : state) {
        for (int i = 0; i < kBatch - 1; ++i)
            queue->call(&bump);
        std::promise<void> ran;
        queue->call([&ran] { ran.set_value(); });
        ran.get_future().wait();
    }
    state.SetItemsProcessed(state.iterations() * kBatch);
}
BENCHMARK(PostAndRun)->UseRealTime();
BENCHMARK(PostAndRun)->Threads(2)->UseRealTime();
BENCHMARK(PostAndRun)->Threads(4)->UseRealTime();
BENCHMARK(PostAndRun)->Threads(8)->UseRealTime();

void FiberSwitch(benchmark::State& state)
{
    constexpr int kRounds = 10000; // two switches each
    for (auto _ : state) {
        std::atomic<Platform::Fiber::Fiber*> ping{nullptr};
        Platform::Fiber::Fiber* pong = nullptr;
        std::promise<void> done;
        Platform::Fiber::CreateFiber(
            [&ping] {
                for (int i = 0; i < kRounds; ++i) {
                    Platform::Fiber::Park();
                    Platform::Fiber::MakeReady(ping.load(std::memory_order_acquire));
                }
            },
            &pong);
        Platform::Fiber::CreateFiber([&] {
            ping.store(Platform::Fiber::CurrentFiber(), std::memory_order_release);
            for (int i = 0; i < kRounds; ++i) {
                Platform::Fiber::MakeReady(pong);
                Platform::Fiber::Park();
            }
            done.set_value();
        });
        done.get_future().wait();
    }
    state.SetItemsProcessed(state.iterations() * kRounds * 2);
}
BENCHMARK(FiberSwitch)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    if (Platform::FAILED(Platform::Fiber::Start()))
        return 1;
    utils::ref<ClauseQueue> held = utils::make_counted<ClauseQueue>();
    if (!held || Platform::FAILED(held->start()))
        return 1;
    queue = held.get();
    benchmark::RunSpecifiedBenchmarks();
    held->stop(true);
    Platform::Fiber::Stop();
    benchmark::Shutdown();
    return 0;
}
