// The process the dump writer's tests take apart. Its argument names a file of two 64-bit
// words that it maps shared: the first counts up while two threads spin in
// KelvoDumpTargetSpin, the second is the number of spinning threads. A third thread waits
// for ever on a mutex the main thread holds.
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <fcntl.h>
#include <mutex>
#include <sys/mman.h>
#include <thread>
#include <unistd.h>

namespace {

std::mutex g_lock;

} // namespace

extern "C" __attribute__((noinline)) void KelvoDumpTargetSpin(std::atomic<std::uint64_t>* words)
{
    words[1].fetch_add(1);
    for (;;) {
        words[0].fetch_add(1, std::memory_order_relaxed);
        asm volatile("" ::: "memory");
    }
}

extern "C" __attribute__((noinline)) void KelvoDumpTargetWaitForLock()
{
    std::lock_guard<std::mutex> hold(g_lock);
    std::puts("the lock is never given up");
}

int main(int argc, char** argv)
{
    if (argc != 2) return 2;
    const int fd = ::open(argv[1], O_RDWR);
    if (fd < 0 || ::ftruncate(fd, 2 * sizeof(std::uint64_t)) != 0) return 1;
    void* map = ::mmap(nullptr, 2 * sizeof(std::uint64_t), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (map == MAP_FAILED) return 1;
    auto* words = static_cast<std::atomic<std::uint64_t>*>(map);
    g_lock.lock();
    std::thread waiter(KelvoDumpTargetWaitForLock);
    std::thread spinner(KelvoDumpTargetSpin, words);
    KelvoDumpTargetSpin(words);
}
