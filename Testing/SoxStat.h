// What sox says of an audio file a case recorded: the "stat" effect's figures, after the
// effects the case puts before it (a band-pass filter, the silence cut at both ends …).
#pragma once
#include "Testing/RunProgram.h"

#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace Testing {

struct SoxStatRun {
    // The figures by sox's own names ("RMS     amplitude", "Rough   frequency" …); empty
    // when sox failed.
    std::map<std::string, double> values;
    // What sox wrote: its figures, or why it failed.
    std::string said;
    bool ok = false;

    double operator[](const std::string& name) const
    {
        const auto it = values.find(name);
        return it == values.end() ? 0 : it->second;
    }
};

// The input is what sox reads: a file, or a raw stream with its format options before it
// ("-t", "al", "-r", "8000", "-c", "1", path).
inline SoxStatRun SoxStat(std::vector<std::string> input, const std::vector<std::string>& effects = {})
{
    std::vector<std::string> args = std::move(input);
    args.push_back("-n");
    args.insert(args.end(), effects.begin(), effects.end());
    args.push_back("stat");
    const ProgramRun sox = RunProgram("sox", args);
    SoxStatRun run;
    run.said = sox.err;
    run.ok = sox.exitCode == 0;
    if (!run.ok) return run;
    std::istringstream lines(sox.err);
    for (std::string line; std::getline(lines, line);) {
        const std::size_t colon = line.find(':');
        if (colon == std::string::npos) continue;
        std::string name = line.substr(0, colon);
        name.erase(name.find_last_not_of(' ') + 1);
        char* end = nullptr;
        const std::string value = line.substr(colon + 1);
        const double number = std::strtod(value.c_str(), &end);
        if (end != value.c_str()) run.values[name] = number;
    }
    return run;
}

inline SoxStatRun SoxStat(const std::filesystem::path& file, const std::vector<std::string>& effects = {})
{
    return SoxStat(std::vector<std::string>{file.string()}, effects);
}

// The file's length in seconds as its header gives it; a negative value when sox cannot
// read it.
inline double SoxSeconds(const std::filesystem::path& file)
{
    const ProgramRun sox = RunProgram("sox", {"--i", "-D", file.string()});
    return sox.exitCode == 0 ? std::atof(sox.out.c_str()) : -1;
}

} // namespace Testing
