// The do-not-call number set on its own: one million random 10-digit numbers are added, then
// as many lookups as there are numbers, half of them present and half absent, in random
// order, on one thread pinned to a core. The set's memory is what the allocator holds more
// after the additions than before; std::unordered_set<uint64_t> of the same numbers is
// measured the same way beside it. Goals: at most 64 MB and at least 5 million lookups a
// second.
#include "Components/Acd/Outbound/OutDialer/NumberSet.h"

#include <malloc.h>
#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace {

constexpr std::size_t kNumbers = 1000000;
constexpr int kRounds = 5;

std::size_t AllocatedBytes() { return mallinfo2().uordblks; }

void PinToOneCore()
{
    cpu_set_t cpus;
    CPU_ZERO(&cpus);
    if (sched_getaffinity(0, sizeof cpus, &cpus) != 0) return;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
        if (CPU_ISSET(cpu, &cpus)) {
            cpu_set_t one;
            CPU_ZERO(&one);
            CPU_SET(cpu, &one);
            pthread_setaffinity_np(pthread_self(), sizeof one, &one);
            std::printf("pinned to cpu %d\n", cpu);
            return;
        }
}

std::u16string Text(std::uint64_t number)
{
    std::u16string text(10, u'0');
    for (int i = 9; i >= 0; --i, number /= 10) text[static_cast<std::size_t>(i)] = static_cast<char16_t>(u'0' + number % 10);
    return text;
}

// The probes' texts side by side in one buffer, as a list read from a file would be.
struct Probes {
    std::u16string text;
    std::size_t size() const { return text.size() / 10; }
    std::u16string_view operator[](std::size_t i) const { return std::u16string_view(text).substr(i * 10, 10); }
};

template <class Lookup>
double LookupsPerSecond(const Probes& probes, Lookup&& lookup, std::size_t& hits)
{
    double best = 0;
    for (int round = 0; round < kRounds; ++round) {
        hits = 0;
        const auto start = std::chrono::steady_clock::now();
        for (std::size_t i = 0; i < probes.size(); ++i) hits += lookup(probes[i]) ? 1 : 0;
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        best = std::max(best, static_cast<double>(probes.size()) / seconds);
    }
    return best;
}

} // namespace

int main()
{
    PinToOneCore();
    std::mt19937_64 random(90);
    std::uniform_int_distribution<std::uint64_t> tenDigits(1000000000ULL, 9999999999ULL);
    std::unordered_set<std::uint64_t> chosen;
    chosen.reserve(kNumbers * 2);
    std::vector<std::uint64_t> present, absent;
    while (present.size() < kNumbers)
        if (std::uint64_t n = tenDigits(random); chosen.insert(n).second) present.push_back(n);
    while (absent.size() < kNumbers / 2)
        if (std::uint64_t n = tenDigits(random); chosen.insert(n).second) absent.push_back(n);
    std::vector<std::uint64_t> order;
    order.reserve(kNumbers);
    for (std::size_t i = 0; i < kNumbers / 2; ++i) {
        order.push_back(present[(i * 7919) % kNumbers]);
        order.push_back(absent[i]);
    }
    std::shuffle(order.begin(), order.end(), random);
    Probes probes;
    probes.text.reserve(kNumbers * 10);
    for (std::uint64_t n : order) probes.text += Text(n);
    order = {};
    chosen = {};

    const std::size_t before = AllocatedBytes();
    auto* set = new KELvo::Outbound::CNumberSet;
    for (std::uint64_t n : present) set->Add(Text(n));
    const std::size_t setBytes = AllocatedBytes() - before;
    std::size_t hits = 0;
    const double setRate = LookupsPerSecond(probes, [&](std::u16string_view p) { return set->Contains(p); }, hits);
    std::printf("number set: %zu numbers, %zu bytes held (%.1f bytes a number), tables %zu bytes\n", set->Count(),
                setBytes, static_cast<double>(setBytes) / kNumbers, set->Bytes());
    std::printf("number set: %.0f lookups/s, %zu of %zu found\n", setRate, hits, probes.size());

    const std::size_t beforeHash = AllocatedBytes();
    auto* hash = new std::unordered_set<std::uint64_t>(present.begin(), present.end());
    const std::size_t hashBytes = AllocatedBytes() - beforeHash;
    auto parse = [](std::u16string_view p) {
        std::uint64_t v = 0;
        for (char16_t c : p) v = v * 10 + static_cast<std::uint64_t>(c - u'0');
        return v;
    };
    const double hashRate =
        LookupsPerSecond(probes, [&](std::u16string_view p) { return hash->count(parse(p)) != 0; }, hits);
    std::printf("unordered_set<uint64_t>: %zu bytes held (%.1f bytes a number), %.0f lookups/s, %zu found\n", hashBytes,
                static_cast<double>(hashBytes) / kNumbers, hashRate, hits);
    delete hash;
    delete set;

    const double mb = static_cast<double>(setBytes) / (1024.0 * 1024.0);
    std::printf("dnc_number_set result: mb=%.1f lookups_per_s=%.0f\n", mb, setRate);
    return mb <= 64.0 && setRate >= 5000000.0 ? 0 : 1;
}
