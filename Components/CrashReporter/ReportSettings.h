// The crash reporter's settings: the values of HKLM ...\CurrentVersion\Report, only ever
// read. A missing key reads as every number 0 and no text; a missing or mistyped number
// as 0.
#pragma once
#include "Platform/Base/Hresult.h"

#include <cstdint>
#include <optional>
#include <string>

namespace KELvo::Report {

using Platform::HRESULT;

struct ReportSettings {
    std::uint32_t dumpEnabled = 0;
    std::uint32_t dumpOptions = 0;
    std::uint32_t restartKelvo = 0;
    std::uint32_t restartSystem = 0;
    std::optional<std::string> smtpAddress; // no mail without it
    std::optional<std::string> smtpServer;  // "host[:port]"
    std::optional<std::string> smtpFrom;
};

ReportSettings ReadReportSettings();

// DumpPath, without a trailing "/": S_OK, or the failure of opening the key or reading the
// text (it must be there, a string).
HRESULT ReadDumpPath(std::string& path);

} // namespace KELvo::Report
