// The ModuleCensus report: a header, then the suite's installed products with their
// folders' files followed by the suite's modules in the system's library folders, or every
// file of interest under one folder; one line per file with a content checksum, date, size
// and version numbers; the checksum line at the end.
#pragma once
#include "Components/ModuleCensus/InstalledProducts.h"
#include "Components/ModuleCensus/ProgressLine.h"
#include "Components/ModuleCensus/ReportSink.h"

#include <array>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

namespace Platform::Sync {
class Clock;
}

namespace KELvo::Census {

struct CensusOptions {
    bool showHelp = false;
    bool toStdout = false;
    bool debug = false;
    std::string programPath;
    std::string checkFile;
    std::string scanRoot;
};

// What a report takes from the machine; tests give their own.
struct ReportEnvironment {
    std::function<std::time_t()> now;
    std::function<std::string()> computerName;
    std::function<std::vector<ProductEntry>()> products;
    const Platform::Sync::Clock* clock = nullptr;
    std::FILE* console = nullptr;
    // The content checksum of a file (FileDigest).
    std::function<bool(const std::string&, std::array<std::uint8_t, 16>&)> digest;
};

// The machine's: the time, the host name, the package database, the steady clock, stdout.
ReportEnvironment MachineEnvironment();

// The host name's first label upper-cased, at most 15 characters, or "<Unknown>".
std::string ComputerName();

class CensusReport {
public:
    CensusReport(std::FILE* stream, const CensusOptions& options, ReportEnvironment environment);

    // Throws CensusError when a write fails.
    void write();

private:
    void scan(FolderWalker& walker);
    void fileLine(const std::string& folder, const std::string& name);

    CensusOptions m_options;
    ReportEnvironment m_env;
    std::FILE* m_stream;
    ProgressLine m_progress;
    ReportSink m_sink;
};

} // namespace KELvo::Census
