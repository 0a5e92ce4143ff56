// media_dsp_rem mix PARTIES SECONDS
// media_dsp_rem dtmf FILE
// media_dsp_rem g711 FILE
//
// librem's code, run apart from media_dsp: librem and spandsp export functions of the same
// name with different arguments, so the two cannot share a process.
// mix: every party puts a 30-ms frame each 30 ms of real time and the mixer's own thread
// gives each party the mix of the others; the process's CPU time over the run gives parties
// per core. Prints "aumix parties_per_core=<r>".
// dtmf: dtmf_dec over the 16-bit native-endian samples of FILE in 240-sample chunks, repeated
// for at least 0.3 s. Prints "dtmf_dec samples_per_second=<r> digits=<keys>".
// g711: librem's table conversions over the samples of FILE, linear to A-law and back, then
// to mu-law and back, as media_dsp times its own and spandsp's: the median of five runs of
// at least 0.3 s. Prints "g711 samples_per_second=<r>".
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include <time.h>
// libre's types header defines macros that clash with the standard library's: it comes last.
extern "C" {
#include <re/re_types.h>
#include <re/re_mem.h>
#include <rem/rem_aumix.h>
#include <rem/rem_dtmf.h>
#include <rem/rem_g711.h>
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

// The 16-bit native-endian samples of a file; empty (after saying why) when there are none.
std::vector<std::int16_t> ReadSamples(const char* path)
{
    std::ifstream in(path, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (!in.good() && !in.eof()) {
        std::fprintf(stderr, "media_dsp_rem: cannot read %s\n", path);
        return {};
    }
    std::vector<std::int16_t> samples(bytes.size() / 2);
    std::memcpy(samples.data(), bytes.data(), samples.size() * 2);
    if (samples.empty())
        std::fprintf(stderr, "media_dsp_rem: %s holds no samples\n", path);
    return samples;
}

int G711(const char* path)
{
    const std::vector<std::int16_t> block = ReadSamples(path);
    if (block.empty())
        return 1;
    std::vector<std::uint8_t> bytes(block.size());
    std::vector<std::int16_t> back(block.size());
    std::vector<double> rates;
    for (int r = 0; r < 5; ++r) {
        std::size_t calls = 0;
        const auto begin = std::chrono::steady_clock::now();
        double elapsed = 0;
        do {
            for (std::size_t i = 0; i < block.size(); ++i)
                bytes[i] = g711_pcm2alaw(block[i]);
            for (std::size_t i = 0; i < block.size(); ++i)
                back[i] = g711_alaw2pcm(bytes[i]);
            for (std::size_t i = 0; i < block.size(); ++i)
                bytes[i] = g711_pcm2ulaw(block[i]);
            for (std::size_t i = 0; i < block.size(); ++i)
                back[i] = g711_ulaw2pcm(bytes[i]);
            sink += std::uint64_t(back[7]);
            ++calls;
            elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
        } while (elapsed < 0.3);
        rates.push_back(double(calls * block.size() * 4) / elapsed);
    }
    std::sort(rates.begin(), rates.end());
    std::printf("g711 samples_per_second=%.0f\n", rates[rates.size() / 2]);
    return 0;
}

void Digit(char digit, void* arg) { *static_cast<std::string*>(arg) += digit; }

int Dtmf(const char* path)
{
    const std::vector<std::int16_t> samples = ReadSamples(path);
    if (samples.empty())
        return 1;
    std::string digits;
    std::size_t calls = 0;
    const auto begin = std::chrono::steady_clock::now();
    double elapsed = 0;
    do {
        std::string keys;
        dtmf_dec* dec = nullptr;
        if (dtmf_dec_alloc(&dec, 8000, 1, Digit, &keys) != 0) {
            std::fprintf(stderr, "media_dsp_rem: dtmf_dec_alloc failed\n");
            return 1;
        }
        for (std::size_t at = 0; at < samples.size(); at += 240)
            dtmf_dec_probe(dec, samples.data() + at, std::min<std::size_t>(240, samples.size() - at));
        mem_deref(dec);
        digits = keys;
        ++calls;
        elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    } while (elapsed < 0.3);
    std::printf("dtmf_dec samples_per_second=%.0f digits=%s\n", double(calls * samples.size()) / elapsed,
                digits.c_str());
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc == 3 && std::string(argv[1]) == "dtmf")
        return Dtmf(argv[2]);
    if (argc == 3 && std::string(argv[1]) == "g711")
        return G711(argv[2]);
    if (argc != 4 || std::string(argv[1]) != "mix") {
        std::fprintf(stderr, "usage: media_dsp_rem mix PARTIES SECONDS | media_dsp_rem dtmf FILE | media_dsp_rem g711 FILE\n");
        return 2;
    }
    const int parties = std::atoi(argv[2]);
    const double seconds = std::atof(argv[3]);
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
    // The frames are made before the clock starts: only putting them is the parties' cost.
    std::vector<std::vector<std::int16_t>> frames(parties, std::vector<std::int16_t>(240 * 8));
    for (int p = 0; p < parties; ++p)
        for (std::size_t i = 0; i < frames[p].size(); ++i)
            frames[p][i] = std::int16_t(3000 * std::sin(0.05 * double(i) + p));
    const auto period = std::chrono::milliseconds(30);
    const auto begin = std::chrono::steady_clock::now();
    const double cpuBegin = CpuSeconds();
    auto next = begin;
    int round = 0;
    while (std::chrono::steady_clock::now() - begin < std::chrono::duration<double>(seconds)) {
        for (int p = 0; p < parties; ++p)
            aumix_source_put(sources[p], frames[p].data() + 240 * (round % 8), 240);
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
