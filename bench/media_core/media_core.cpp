// media_core [--rounds N] [--seconds S] [--only alloc|fifo|lateness]
//
// What the media processor's core costs, beside what the same work costs elsewhere:
//  - alloc_xthread: four threads allocate blocks of 16 to 2,048 bytes and hand each to the
//    next thread, which frees it; operations (an allocation and its free) per second of
//    Heapling over the C library's malloc. alloc_tail: the 99.99th-percentile time of one
//    call (allocation or free) of Heapling over the C library's. jemalloc, mimalloc and
//    tcmalloc run the same work (each in a process of its own with the library preloaded in
//    place of malloc) and are printed beside, with the floor of the design (see floor_design).
//  - alloc_single: one thread replacing random blocks of a working set of 1,024, Heapling's
//    rate over the C library's.
//  - fifo: four producers hand items to one consumer through CLockFreeQueue, over the rate of
//    boost::lockfree::queue doing the same; each of the five threads is pinned to a processor
//    of its own (the lowest five the process may use: run it with at least five), the two
//    queues taking turns, the median of the turns' ratios (see main).
//  - lateness_extra_ms: the processor runs on the real clock for S seconds (60 by default)
//    beside a bare loop that sleeps to absolute 15-ms slice starts; the 99th percentile of
//    how late the processor's passes start, less that of the bare loop. Both are measured
//    alike: how long after the start of its slice (the time base's own start of the slice
//    that ran, a whole millisecond; the bare loop's target) a pass or the loop runs. The
//    bare loop runs where and as the processor's worker does (on the lowest processor the
//    process may use, at nice -5 when allowed), so that the difference is the processor's
//    own and not that of a busier or quieter processor; its slices start 7 ms after the
//    worker's, on whole milliseconds as the worker's do, so that neither waits for the
//    other. leaps: the time base's giant leaps meanwhile.
// Each allocator measurement runs N times (5 by default), the allocators alternated within
// each round, and the medians count. The last line is the result line; with --only, the parts
// left out read 0 in it.
#include "Components/MediaServer/Heapling/Heapling.h"
#include "Components/MediaServer/MediaProcessor/LockFreeQueue.h"
#include "Components/MediaServer/MediaProcessor/MediaProcessor.h"

#include <boost/lockfree/queue.hpp>

#include <sched.h>
#include <sys/mman.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#include <x86intrin.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <random>
#include <span>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

using Steady = std::chrono::steady_clock;

double Seconds(Steady::time_point since) { return std::chrono::duration<double>(Steady::now() - since).count(); }

double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// Cycles per nanosecond, measured once.
double CyclesPerNs()
{
    const auto t0 = Steady::now();
    const std::uint64_t c0 = __rdtsc();
    while (Seconds(t0) < 0.2) {
    }
    return double(__rdtsc() - c0) / (Seconds(t0) * 1e9);
}

struct Allocator {
    void* (*alloc)(std::size_t);
    void (*release)(void*);
};
void* LfAlloc(std::size_t n) { return lf_malloc(n); }
void LfFree(void* p) { lf_free(p); }
void* SysAlloc(std::size_t n) { return std::malloc(n); }
void SysFree(void* p) { std::free(p); }

// The least any allocator of Heapling's design does per block, and nothing else: the
// exchanges on words every thread shares (an allocation changes its class's Active word
// and an anchor, a free the anchor), the 0xDE fill of the freed block and the header
// write. The blocks themselves come from a list of the thread's own, as a thread cache's
// would, so no search, no superblock and no descriptor is paid for. Run beside the others,
// it shows how near glibc's rate a zero-cost allocator of that design could come.
namespace floor_design {
constexpr std::size_t kHeader = 16;
struct alignas(64) SharedLine {
    std::uint64_t word;
    char pad[64 - sizeof(std::uint64_t)];
};
struct Class {
    SharedLine active;
    SharedLine anchor;
};
Class classes[lf_class_count];
thread_local char* freeList[lf_class_count];
thread_local char* arena;
thread_local char* arenaEnd;

void Exchange(std::uint64_t* word)
{
    Heapling::PrepareWrite(word);
    std::uint64_t seen = __atomic_load_n(word, __ATOMIC_ACQUIRE);
    while (!__atomic_compare_exchange_n(word, &seen, seen + 1, false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE)) {
    }
}

std::uint32_t BlockSize(std::size_t cls) { return std::uint32_t(32 + 16 * cls); }

void* Alloc(std::size_t n)
{
    const std::size_t cls = (n - 1) / 16;
    Exchange(&classes[cls].active.word);
    Exchange(&classes[cls].anchor.word);
    char* block = freeList[cls];
    if (block != nullptr) {
        freeList[cls] = *reinterpret_cast<char**>(block);
    } else {
        if (arena == nullptr || arenaEnd - arena < 2048 + 32) {
            constexpr std::size_t kArena = std::size_t(1) << 30;
            void* region = ::mmap(nullptr, kArena, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
            if (region == MAP_FAILED)
                std::abort();
            arena = static_cast<char*>(region);
            arenaEnd = arena + kArena;
        }
        block = arena;
        arena += BlockSize(cls);
    }
    *reinterpret_cast<std::uint64_t*>(block) = cls;
    return block + kHeader;
}

void Free(void* p)
{
    if (p == nullptr)
        return;
    char* block = static_cast<char*>(p) - kHeader;
    const std::size_t cls = *reinterpret_cast<std::uint64_t*>(block);
    std::memset(block, 0xDE, BlockSize(cls));
    Exchange(&classes[cls].anchor.word);
    *reinterpret_cast<char**>(block) = freeList[cls];
    freeList[cls] = block;
}
} // namespace floor_design

// A single-producer single-consumer ring between two neighbouring threads.
struct Ring {
    static constexpr std::size_t kSize = 1024;
    alignas(64) std::atomic<std::size_t> head{0};
    alignas(64) std::atomic<std::size_t> tail{0};
    void* slots[kSize];
    bool push(void* p)
    {
        const std::size_t t = tail.load(std::memory_order_relaxed);
        if (t - head.load(std::memory_order_acquire) == kSize)
            return false;
        slots[t % kSize] = p;
        tail.store(t + 1, std::memory_order_release);
        return true;
    }
    void* pop()
    {
        const std::size_t h = head.load(std::memory_order_relaxed);
        if (h == tail.load(std::memory_order_acquire))
            return nullptr;
        void* p = slots[h % kSize];
        head.store(h + 1, std::memory_order_release);
        return p;
    }
};

struct AllocFigures {
    double rate;   // allocations (each freed) per second
    double tailNs; // 99.99th percentile of one call
};

AllocFigures CrossThread(const Allocator& a, int threads, std::size_t perThread)
{
    std::vector<Ring> rings(threads);
    std::vector<std::vector<std::uint32_t>> times(threads);
    std::atomic<int> ready{0};
    std::atomic<bool> go{false};
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t) {
        pool.emplace_back([&, t] {
            std::mt19937 random(t + 7);
            std::vector<std::uint32_t>& mine = times[t];
            mine.reserve(perThread * 2 + 2 * Ring::kSize);
            Ring& out = rings[(t + 1) % threads];
            Ring& in = rings[t];
            auto timedFree = [&](void* p) {
                const std::uint64_t c0 = __rdtsc();
                a.release(p);
                mine.push_back(std::uint32_t(std::min<std::uint64_t>(__rdtsc() - c0, 0xFFFFFFFF)));
            };
            ++ready;
            while (!go.load()) {
            }
            for (std::size_t i = 0; i < perThread; ++i) {
                const std::size_t size = 16 + random() % (2048 - 16 + 1);
                const std::uint64_t c0 = __rdtsc();
                auto* p = static_cast<char*>(a.alloc(size));
                mine.push_back(std::uint32_t(std::min<std::uint64_t>(__rdtsc() - c0, 0xFFFFFFFF)));
                p[0] = char(i);
                p[size - 1] = char(i);
                if (!out.push(p))
                    timedFree(p);
                while (void* q = in.pop())
                    timedFree(q);
            }
            ++ready;
            // Free what the neighbour still sends until everyone is done.
            while (ready.load() < 2 * threads)
                while (void* q = in.pop())
                    timedFree(q);
            while (void* q = in.pop())
                timedFree(q);
        });
    }
    while (ready.load() < threads) {
    }
    const auto start = Steady::now();
    go = true;
    for (auto& th : pool)
        th.join();
    const double seconds = Seconds(start);
    std::vector<std::uint32_t> all;
    for (auto& v : times)
        all.insert(all.end(), v.begin(), v.end());
    const std::size_t k = std::min(all.size() - 1, all.size() * 9999 / 10000);
    std::nth_element(all.begin(), all.begin() + k, all.end());
    static const double cyclesPerNs = CyclesPerNs();
    return {double(perThread) * threads / seconds, all[k] / cyclesPerNs};
}

double SingleThread(const Allocator& a, std::size_t operations)
{
    std::mt19937 random(3);
    std::vector<void*> slots(1024, nullptr);
    const auto start = Steady::now();
    for (std::size_t i = 0; i < operations; ++i) {
        void*& slot = slots[random() % slots.size()];
        a.release(slot);
        slot = a.alloc(16 + random() % (2048 - 16 + 1));
        static_cast<char*>(slot)[0] = 1;
    }
    const double seconds = Seconds(start);
    for (void* p : slots)
        a.release(p);
    return double(operations) / seconds;
}

// One allocator's run in a process of its own: "xthread" or "single", with Heapling or the
// process's malloc (which a preloaded library may replace).
int AllocChild(const std::string& work, const std::string& which)
{
    const Allocator a = which == "heapling" ? Allocator{LfAlloc, LfFree}
                        : which == "floor"  ? Allocator{floor_design::Alloc, floor_design::Free}
                                            : Allocator{SysAlloc, SysFree};
    if (work == "xthread") {
        const AllocFigures f = CrossThread(a, 4, 1000000);
        std::printf("%.0f %.1f\n", f.rate, f.tailNs);
    } else {
        std::printf("%.0f 0\n", SingleThread(a, 4000000));
    }
    return 0;
}

bool RunChild(const std::string& work, const std::string& which, const char* preload, AllocFigures& out)
{
    int pipefd[2];
    if (::pipe(pipefd) != 0)
        return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipefd[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, pipefd[0]);
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e)
        if (std::strncmp(*e, "LD_PRELOAD=", 11) != 0)
            env.emplace_back(*e);
    if (preload != nullptr)
        env.push_back(std::string("LD_PRELOAD=") + preload);
    std::vector<char*> envp;
    for (auto& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string self = "/proc/self/exe", flag = "--alloc-child";
    std::string w = work, h = which;
    char* argv[] = {self.data(), flag.data(), w.data(), h.data(), nullptr};
    pid_t pid;
    const int rc = posix_spawn(&pid, "/proc/self/exe", &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipefd[1]);
    if (rc != 0) {
        ::close(pipefd[0]);
        return false;
    }
    char buffer[128] = {};
    std::size_t got = 0;
    for (ssize_t n; (n = ::read(pipefd[0], buffer + got, sizeof buffer - 1 - got)) > 0;)
        got += std::size_t(n);
    ::close(pipefd[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 &&
           std::sscanf(buffer, "%lf %lf", &out.rate, &out.tailNs) == 2;
}

// The processors this process may run on, lowest first.
std::vector<int> AllowedProcessors()
{
    std::vector<int> cpus;
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (sched_getaffinity(0, sizeof allowed, &allowed) == 0)
        for (int c = 0; c < CPU_SETSIZE; ++c)
            if (CPU_ISSET(c, &allowed))
                cpus.push_back(c);
    return cpus;
}

void PinTo(int cpu)
{
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(cpu, &one);
    pthread_setaffinity_np(pthread_self(), sizeof one, &one);
}

// Context switches of the calling thread so far, taken or forced.
long ContextSwitches()
{
    rusage usage{};
    getrusage(RUSAGE_THREAD, &usage);
    return usage.ru_nvcsw + usage.ru_nivcsw;
}

struct FifoRun {
    double rate;    // items per second
    bool disturbed; // a thread lost its processor meanwhile
};

// Four producers and one consumer, every one of them spinning: each thread is pinned to a
// processor of its own when the process may use five, since two spinning threads sharing a
// processor measure the scheduler's time slices rather than the queue. On a loaded machine a
// pinned thread may still be switched out by another process; such a run is marked, as it
// too measures the scheduler. Before the timed hand-off one thread passes every item of the
// run through the queue once, so that the timed run's nodes come from the queue's own list
// of spent nodes and neither queue calls the heap while timed.
FifoRun FifoRate(bool ours, std::size_t perProducer, const std::vector<int>& cpus)
{
    constexpr int kProducers = 4;
    const bool pinned = cpus.size() >= kProducers + 1;
    CLockFreeQueue<std::uint64_t> mine;
    boost::lockfree::queue<std::uint64_t> theirs(1024);
    {
        std::uint64_t item = 0;
        for (std::uint64_t i = 0; i < perProducer * kProducers; ++i)
            ours ? mine.enqueue(i) : theirs.push(i);
        while (ours ? mine.dequeue(item) : theirs.pop(item)) {
        }
    }
    std::atomic<int> ready{0};
    std::atomic<bool> go{false};
    std::atomic<bool> disturbed{false};
    std::vector<std::thread> producers;
    for (int p = 0; p < kProducers; ++p)
        producers.emplace_back([&, p] {
            if (pinned)
                PinTo(cpus[p + 1]);
            const long switches = ContextSwitches();
            ++ready;
            while (!go.load()) {
            }
            for (std::uint64_t i = 0; i < perProducer; ++i) {
                const std::uint64_t item = (std::uint64_t(p) << 32) | i;
                if (ours)
                    mine.enqueue(item);
                else
                    theirs.push(item);
            }
            if (ContextSwitches() != switches)
                disturbed = true;
        });
    double rate = 0;
    std::thread consumer([&] {
        if (pinned)
            PinTo(cpus[0]);
        while (ready.load() < kProducers) {
        }
        const long switches = ContextSwitches();
        const auto start = Steady::now();
        go = true;
        std::size_t taken = 0;
        std::uint64_t item;
        while (taken < perProducer * kProducers)
            if (ours ? mine.dequeue(item) : theirs.pop(item))
                ++taken;
        rate = double(taken) / Seconds(start);
        if (ContextSwitches() != switches)
            disturbed = true;
    });
    consumer.join();
    for (auto& t : producers)
        t.join();
    return {rate, disturbed.load()};
}

// Passes of the 30-ms pass record how long after the start of their slice they run. They
// run on the worker, which alone moves the time base: after a slice's wait its next slice
// start is one slice past the start of the slice running.
class LatenessProbe : public CNode {
public:
    explicit LatenessProbe(const CTickSource& tick) : m_tick(tick) {}
    const char* name() const override { return "prb"; }
    std::uint32_t type() const override { return 99; }
    void onSchedule() override
    {
        const double now = std::chrono::duration<double, std::milli>(Steady::now().time_since_epoch()).count();
        const std::int64_t sliceStart = m_tick.nextSliceStart() - CTickSource::kSliceMs;
        if (late.empty())
            firstSlice = sliceStart;
        late.push_back(now - double(sliceStart));
        if (!stop.load())
            CMediaProcessor::schedule(this);
    }
    std::vector<double> late; // milliseconds
    std::atomic<bool> stop{false};
    std::atomic<std::int64_t> firstSlice{-1}; // steady-clock milliseconds

private:
    const CTickSource& m_tick;
};

double Percentile(std::vector<double> v, unsigned percent)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, v.size() * percent / 100)];
}

struct LatenessFigures {
    double extraMs = 0;
    std::uint64_t leaps = 0;
    double processorP50 = 0, processorP99 = 0, bareP50 = 0, bareP99 = 0;
};

LatenessFigures Lateness(double seconds)
{
    CMediaProcessor processor;
    Platform::Sync::IoPort* port = nullptr;
    if (processor.start(port, nullptr) != 0) {
        std::fprintf(stderr, "the processor does not start\n");
        std::exit(1);
    }
    CRefPtr<LatenessProbe> probe(new LatenessProbe(processor.tickSource()));
    probe->late.reserve(std::size_t(seconds * 40) + 16);
    CMediaProcessor::schedule(probe.get());

    std::vector<double> bare;
    bare.reserve(std::size_t(seconds * 70) + 16);
    std::thread bareLoop([&bare, &probe, seconds] {
        cpu_set_t allowed;
        CPU_ZERO(&allowed);
        if (sched_getaffinity(0, sizeof allowed, &allowed) == 0) {
            int lowest = 0;
            while (!CPU_ISSET(lowest, &allowed))
                ++lowest;
            cpu_set_t one;
            CPU_ZERO(&one);
            CPU_SET(lowest, &one);
            pthread_setaffinity_np(pthread_self(), sizeof one, &one);
        }
        // Like the worker, it stays at normal priority when the process may not raise it.
        setpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)), -5);
        // The worker's slices start on whole milliseconds of the steady clock, 15 apart.
        while (probe->firstSlice.load() < 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        const std::int64_t beside = (probe->firstSlice.load() + 7) * 1000000;
        timespec next;
        clock_gettime(CLOCK_MONOTONIC, &next);
        const std::int64_t nowNs = std::int64_t(next.tv_sec) * 1000000000 + next.tv_nsec;
        const std::int64_t firstNs = beside + ((nowNs - beside) / 15000000 + 1) * 15000000;
        next.tv_sec = firstNs / 1000000000;
        next.tv_nsec = firstNs % 1000000000;
        // One slice before the first target, so the loop below starts at it.
        next.tv_nsec -= 15000000;
        if (next.tv_nsec < 0) {
            next.tv_nsec += 1000000000;
            --next.tv_sec;
        }
        const auto end = Steady::now() + std::chrono::duration<double>(seconds);
        while (Steady::now() < end) {
            next.tv_nsec += 15000000;
            if (next.tv_nsec >= 1000000000) {
                next.tv_nsec -= 1000000000;
                ++next.tv_sec;
            }
            clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr);
            timespec now;
            clock_gettime(CLOCK_MONOTONIC, &now);
            bare.push_back(double(now.tv_sec - next.tv_sec) * 1e3 + double(now.tv_nsec - next.tv_nsec) / 1e6);
        }
    });
    bareLoop.join();
    probe->stop = true;
    processor.stop();
    LatenessFigures f;
    f.leaps = processor.tickSource().leaps();
    f.processorP50 = Percentile(probe->late, 50);
    f.processorP99 = Percentile(probe->late, 99);
    f.bareP50 = Percentile(bare, 50);
    f.bareP99 = Percentile(bare, 99);
    f.extraMs = f.processorP99 - f.bareP99;
    return f;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc == 4 && std::strcmp(argv[1], "--alloc-child") == 0)
        return AllocChild(argv[2], argv[3]);
    int rounds = 5;
    double seconds = 60;
    std::string only;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--rounds") == 0)
            rounds = std::atoi(argv[i + 1]);
        else if (std::strcmp(argv[i], "--seconds") == 0)
            seconds = std::atof(argv[i + 1]);
        else if (std::strcmp(argv[i], "--only") == 0)
            only = argv[i + 1];
    }
    auto runs = [&only](const char* part) { return only.empty() || only == part; };

    struct Contender {
        const char* name;
        const char* which;
        const char* preload;
    };
    const Contender contenders[] = {
        {"heapling", "heapling", nullptr},
        {"glibc", "malloc", nullptr},
        {"jemalloc", "malloc", "/usr/lib/x86_64-linux-gnu/libjemalloc.so.2"},
        {"mimalloc", "malloc", "/usr/lib/x86_64-linux-gnu/libmimalloc.so.2"},
        {"tcmalloc", "malloc", "/usr/lib/x86_64-linux-gnu/libtcmalloc_minimal.so.4"},
        {"floor", "floor", nullptr},
    };
    std::map<std::string, std::vector<double>> xrate, xtail, single;
    for (int r = 0; r < (runs("alloc") ? rounds : 0); ++r) {
        for (const Contender& c : contenders) {
            AllocFigures f{};
            if (RunChild("xthread", c.which, c.preload, f)) {
                xrate[c.name].push_back(f.rate);
                xtail[c.name].push_back(f.tailNs);
            }
            if (RunChild("single", c.which, c.preload, f))
                single[c.name].push_back(f.rate);
        }
    }
    if (runs("alloc"))
        std::printf("%-10s %16s %14s %16s\n", "allocator", "xthread ops/s", "p99.99 ns", "single ops/s");
    for (const Contender& c : runs("alloc") ? contenders : std::span<const Contender>())
        std::printf("%-10s %16.0f %14.1f %16.0f\n", c.name, Median(xrate[c.name]), Median(xtail[c.name]),
                    Median(single[c.name]));
    if (runs("alloc") && Median(xrate["glibc"]) > 0)
        std::printf("floor: the design's shared exchanges, fill and header alone (blocks from a thread's own "
                    "list), not an allocator: xthread %.2f of glibc's rate, Heapling %.2f of the floor's\n",
                    Median(xrate["floor"]) / Median(xrate["glibc"]),
                    Median(xrate["floor"]) > 0 ? Median(xrate["heapling"]) / Median(xrate["floor"]) : 0.0);

    // The queues take turns, 6N of them, which goes first changing every turn; each turn's
    // two runs follow one another, so their ratio is taken while the machine's load is the
    // same, and fifo is the median of those ratios: of the turns in which no thread was
    // switched out when there are at least N of them, else of every turn (said to be: on a
    // machine that busy, each queue's runs measure the scheduler too).
    const std::vector<int> cpus = AllowedProcessors();
    std::vector<double> ours, theirs, calmRatios, allRatios;
    for (int r = 0; r < (runs("fifo") ? 6 * rounds : 0); ++r) {
        FifoRun mine{}, other{};
        if (r % 2 == 0) {
            mine = FifoRate(true, 250000, cpus);
            other = FifoRate(false, 250000, cpus);
        } else {
            other = FifoRate(false, 250000, cpus);
            mine = FifoRate(true, 250000, cpus);
        }
        ours.push_back(mine.rate);
        theirs.push_back(other.rate);
        const double ratio = other.rate > 0 ? mine.rate / other.rate : 0;
        allRatios.push_back(ratio);
        if (!mine.disturbed && !other.disturbed)
            calmRatios.push_back(ratio);
    }
    const bool calm = calmRatios.size() >= std::size_t(rounds);
    const double fifoRatio = Median(calm ? calmRatios : allRatios);
    if (runs("fifo"))
        std::printf("fifo: CLockFreeQueue %.0f items/s, boost::lockfree::queue %.0f items/s, paired ratio %.2f "
                    "(%.2f-%.2f); %s; %zu of %zu turns undisturbed%s\n",
                    Median(ours), Median(theirs), fifoRatio,
                    *std::min_element(allRatios.begin(), allRatios.end()),
                    *std::max_element(allRatios.begin(), allRatios.end()),
                    cpus.size() >= 5 ? "each thread on a processor of its own"
                                     : "fewer than five processors: threads share them, unreliable",
                    calmRatios.size(), allRatios.size(),
                    calm ? "" : ": too few, the ratio is of every turn, threads were switched out");

    const LatenessFigures late = runs("lateness") ? Lateness(seconds) : LatenessFigures{};
    if (runs("lateness"))
        std::printf("slice lateness p50/p99: processor %.3f/%.3f ms, bare loop %.3f/%.3f ms\n", late.processorP50,
                late.processorP99, late.bareP50, late.bareP99);

    auto ratio = [](double a, double b) { return b > 0 ? a / b : 0.0; };
    std::printf("media_core result: alloc_xthread=%.2f alloc_tail=%.2f alloc_single=%.2f fifo=%.2f "
                "lateness_extra_ms=%.3f leaps=%llu\n",
                ratio(Median(xrate["heapling"]), Median(xrate["glibc"])),
                ratio(Median(xtail["heapling"]), Median(xtail["glibc"])),
                ratio(Median(single["heapling"]), Median(single["glibc"])), fifoRatio,
                late.extraMs, static_cast<unsigned long long>(late.leaps));
    return 0;
}
