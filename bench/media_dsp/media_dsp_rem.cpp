// media_dsp_rem PARTIES SECONDS
//
// librem's conference mixer, run apart from media_dsp: librem and spandsp export functions of
// the same name with different arguments, so the two cannot share a process. Every party puts
// a 30-ms frame each 30 ms of real time and the mixer's own thread gives each party the mix
// of the others; the process's CPU time over the run gives parties per core. Prints one line:
// "aumix parties_per_core=<r>".
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include <time.h>
// libre's types header defines macros that clash with the standard library's: it comes last.
extern "C" {
#include <re/re_types.h>
#include <re/re_mem.h>
#include <rem/rem_aumix.h>
}

namespace {

std::atomic<std::uint64_t> sink{0};

void Frame(const int16_t* samples, size_t count, void*)
{
    if (count > 0)
        sink += std::uint64_t(samples[count / 2]);
}

double CpuSeconds()
{
    timespec t;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: media_dsp_rem PARTIES SECONDS\n");
        return 2;
    }
    const int parties = std::atoi(argv[1]);
    const double seconds = std::atof(argv[2]);
    if (parties < 2 || seconds <= 0) {
        std::fprintf(stderr, "media_dsp_rem: PARTIES must be 2 or more and SECONDS above 0\n");
        return 2;
    }
    aumix* mix = nullptr;
    if (aumix_alloc(&mix, 8000, 1, 30) != 0) {
        std::fprintf(stderr, "media_dsp_rem: aumix_alloc failed\n");
        return 1;
    }
    std::vector<aumix_source*> sources(parties, nullptr);
    for (auto& s : sources) {
        if (aumix_source_alloc(&s, mix, Frame, nullptr) != 0) {
            std::fprintf(stderr, "media_dsp_rem: aumix_source_alloc failed\n");
            return 1;
        }
        aumix_source_enable(s, true);
    }
    std::vector<std::int16_t> frame(240);
    const auto period = std::chrono::milliseconds(30);
    const auto begin = std::chrono::steady_clock::now();
    const double cpuBegin = CpuSeconds();
    auto next = begin;
    int round = 0;
    while (std::chrono::steady_clock::now() - begin < std::chrono::duration<double>(seconds)) {
        for (int p = 0; p < parties; ++p) {
            for (int i = 0; i < 240; ++i)
                frame[i] = std::int16_t(3000 * std::sin(0.05 * (i + 240 * round) + p));
            aumix_source_put(sources[p], frame.data(), frame.size());
        }
        ++round;
        next += period;
        std::this_thread::sleep_until(next);
    }
    const double cpu = CpuSeconds() - cpuBegin;
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    for (auto* s : sources)
        mem_deref(s);
    mem_deref(mix);
    std::printf("aumix parties_per_core=%.1f\n", double(parties) * wall / cpu);
    return 0;
}
