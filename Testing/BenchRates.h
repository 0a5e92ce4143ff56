// Rates a benchmark run measures for its closing result line: the operations per second of a
// Google Benchmark function's last run, kept by name.
#pragma once
#include <benchmark/benchmark.h>

#include <chrono>
#include <map>
#include <string>

namespace Testing {

// Operations per second by name; a benchmark function run again overwrites its rate, so the
// last (longest) run counts.
inline std::map<std::string, double>& BenchRates()
{
    static std::map<std::string, double> rates;
    return rates;
}

// Times the loop of a benchmark function for as long as it lives and keeps its rate.
class BenchRateRecorder {
public:
    BenchRateRecorder(benchmark::State& state, std::string name)
        : state_(state), name_(std::move(name)), start_(std::chrono::steady_clock::now())
    {
    }
    ~BenchRateRecorder()
    {
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
        if (seconds > 0 && state_.iterations() > 0)
            BenchRates()[name_] = static_cast<double>(state_.iterations()) / seconds;
    }
    BenchRateRecorder(const BenchRateRecorder&) = delete;
    BenchRateRecorder& operator=(const BenchRateRecorder&) = delete;

private:
    benchmark::State& state_;
    std::string name_;
    std::chrono::steady_clock::time_point start_;
};

} // namespace Testing
