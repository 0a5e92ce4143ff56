// The one way report text reaches its stream: it keeps the progress line off the report's
// lines when both go to the console, flushes when debugging, ends the run on a failed
// write, and feeds the checksum.
#pragma once
#include "Components/ModuleCensus/ReportHash.h"

#include <cstdio>
#include <string_view>

namespace KELvo::Census {

class ProgressLine;

class ReportSink {
public:
    // progress: only when the report goes to the console the progress line is on.
    ReportSink(std::FILE* stream, ProgressLine* progress, bool flushEach)
        : m_stream(stream), m_progress(progress), m_flushEach(flushEach)
    {
    }

    void print(const char* format, ...) __attribute__((format(printf, 2, 3)));
    void write(std::string_view text);
    // Neither hashed nor kept off the progress line: the checksum line.
    void writeRaw(std::string_view text);
    void flush();

    ReportHash& hash() { return m_hash; }

private:
    void put(std::string_view text);

    std::FILE* m_stream;
    ProgressLine* m_progress;
    bool m_flushEach;
    ReportHash m_hash;
};

} // namespace KELvo::Census
