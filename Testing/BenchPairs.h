// Alternated pairs for a benchmark's ratio to its raw reference: the two loops run turn about
// in one run, a short slice each, the first of a round alternating, and the ratio of their
// rates is taken per round. On a busy machine (a shared disk above all) the rates alone swing
// several times over between runs and even between the two loops of one run; the two slices
// of a round see nearly the same conditions, so the median of the rounds' ratios holds where
// a ratio of two separate runs does not.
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

// Operations per second of `step` run for `slice` (at least once).
template <class Step>
double SliceRate(Step& step, std::chrono::milliseconds slice)
{
    const auto start = std::chrono::steady_clock::now();
    const auto end = start + slice;
    long operations = 0;
    auto now = start;
    do {
        step();
        ++operations;
        now = std::chrono::steady_clock::now();
    } while (now < end);
    return static_cast<double>(operations) / std::chrono::duration<double>(now - start).count();
}

// The ratio of measured's rate to reference's over `rounds` alternated pairs of slices (an
// odd count, so the median is one round's), after one unmeasured slice of each.
template <class Measured, class Reference>
PairedRatio AlternatedPairs(Measured&& measured, Reference&& reference, int rounds = 9,
                            std::chrono::milliseconds slice = std::chrono::milliseconds(300))
{
    SliceRate(measured, slice / 2);
    SliceRate(reference, slice / 2);
    std::vector<double> ratios;
    for (int round = 0; round < rounds; ++round) {
        double a = 0, b = 0;
        if (round % 2 == 0) {
            a = SliceRate(measured, slice);
            b = SliceRate(reference, slice);
        } else {
            b = SliceRate(reference, slice);
            a = SliceRate(measured, slice);
        }
        ratios.push_back(a / b);
    }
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
