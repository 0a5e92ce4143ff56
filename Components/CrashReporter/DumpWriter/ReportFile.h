// A report or dump file written whole or not at all: a new file beside the target, made
// with mode 0600 (a dump holds whatever secrets the process holds) and never through a
// link, renamed over the target once complete. An old file of that name is replaced only
// then; an abandoned file is removed.
#pragma once
#include "Platform/Base/Hresult.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace KELvo::CrashReport {

using Platform::HRESULT;

class CReportFile {
public:
    CReportFile() = default;
    ~CReportFile();
    CReportFile(const CReportFile&) = delete;
    CReportFile& operator=(const CReportFile&) = delete;

    HRESULT Create(const std::string& path);
    HRESULT Write(const void* data, std::size_t length);
    HRESULT Write(const std::string& text) { return Write(text.data(), text.size()); }
    // Writes length zero bytes.
    HRESULT WriteZeros(std::uint64_t length);
    // Flushes, closes and renames the file over the target.
    HRESULT Commit();

private:
    void Abandon();

    int m_fd = -1;
    std::string m_path;
    std::string m_temporary;
};

} // namespace KELvo::CrashReport
