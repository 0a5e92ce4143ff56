// Alternated pairs for a benchmark's ratio to its raw reference: the two loops run turn about
// in one run, one operation each, and the ratio of their rates is taken per round of many
// such pairs. On a busy machine (a shared disk above all) the rates alone swing several times
// over between runs and even between two slices of one run a second apart; operations side by
// side see nearly the same conditions, so the median of the rounds' ratios holds where a
// ratio of two separate runs does not.
#pragma once
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace Testing {

struct PairedRatio {
    double median = 0;
    double low = 0;
    double high = 0;
    int rounds = 0;
};

// The ratio of measured's rate to reference's over `rounds` rounds (an odd count, so the
// median is one round's) of `slice` each, after a quarter round unmeasured. Within a round the
// two run one operation each in turn, the first of a turn alternating, each operation timed
// on its own: the ratio of a round is reference's time over measured's for the same number
// of operations, both spread over the same stretch of the machine's weather.
template <class Measured, class Reference>
PairedRatio AlternatedPairs(Measured&& measured, Reference&& reference, int rounds = 9,
                            std::chrono::milliseconds slice = std::chrono::milliseconds(600))
{
    using Clock = std::chrono::steady_clock;
    const auto timed = [](auto& step) {
        const auto start = Clock::now();
        step();
        return Clock::now() - start;
    };
    const auto round = [&](std::chrono::milliseconds length) {
        Clock::duration a{}, b{};
        const auto end = Clock::now() + length;
        for (bool measuredFirst = true; Clock::now() < end; measuredFirst = !measuredFirst) {
            if (measuredFirst) {
                a += timed(measured);
                b += timed(reference);
            } else {
                b += timed(reference);
                a += timed(measured);
            }
        }
        return std::chrono::duration<double>(b).count() / std::chrono::duration<double>(a).count();
    };
    round(slice / 4);
    std::vector<double> ratios;
    for (int i = 0; i < rounds; ++i)
        ratios.push_back(round(slice));
    std::sort(ratios.begin(), ratios.end());
    PairedRatio r;
    r.rounds = rounds;
    r.median = ratios[ratios.size() / 2];
    r.low = ratios.front();
    r.high = ratios.back();
    return r;
}

// The paired ratios of a run by name, for its result line.
inline std::map<std::string, PairedRatio>& BenchPairs()
{
    static std::map<std::string, PairedRatio> pairs;
    return pairs;
}

// " name=median name_low=… name_high=…" for each ratio of the run.
inline std::string PairedRatioFields()
{
    std::string fields;
    char text[160];
    for (const auto& [name, r] : BenchPairs()) {
        std::snprintf(text, sizeof text, " %s=%.2f %s_low=%.2f %s_high=%.2f", name.c_str(), r.median, name.c_str(),
                      r.low, name.c_str(), r.high);
        fields += text;
    }
    return fields;
}

} // namespace Testing
