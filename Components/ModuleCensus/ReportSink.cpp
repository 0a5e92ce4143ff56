/*
 * Formats report text and passes it on to a stdio stream. print renders into a buffer and hands it
 * to write, which hides the progress line, puts the text, brings the line back if the text ends a
 * line, and hashes the text last.
 */
#include "Components/ModuleCensus/ReportSink.h"

#include "Components/ModuleCensus/CensusError.h"
#include "Components/ModuleCensus/ProgressLine.h"

#include <cstdarg>
#include <string>

namespace KELvo::Census {

void ReportSink::print(const char* format, ...)
{
    std::string buffer(1024, '\0');
    for (;;) {
        va_list args;
        // vsnprintf uses up the argument list, so each round starts it afresh.
        va_start(args, format);
        const int n = std::vsnprintf(buffer.data(), buffer.size(), format, args);
        va_end(args);
        if (n < 0)
            throw CensusError("Error while writing log file");
        // n leaves out the closing NUL, so n equal to the size means a cut text: 1024 characters
        // need a second round with 2048.
        if (static_cast<std::size_t>(n) < buffer.size()) {
            buffer.resize(static_cast<std::size_t>(n));
            break;
        }
        buffer.resize(buffer.size() * 2);
    }
    write(buffer);
}

void ReportSink::write(std::string_view text)
{
    if (text.empty())
        return;
    if (m_progress)
        m_progress->hide();
    put(text);
    if (m_progress && text.back() == '\n')
        m_progress->show();
    m_hash.feed(text);
}

void ReportSink::writeRaw(std::string_view text) { put(text); }

void ReportSink::put(std::string_view text)
{
    const std::size_t written = std::fwrite(text.data(), 1, text.size(), m_stream);
    if (m_flushEach)
        std::fflush(m_stream);
    if (written != text.size() || std::ferror(m_stream))
        ThrowSystemError("Error while writing log file");
}

void ReportSink::flush()
{
    if (std::fflush(m_stream) != 0)
        ThrowSystemError("Error while writing log file");
}

} // namespace KELvo::Census
