#include "Components/MediaServer/tools/E1Tracer/trace_reader.h"

#include "Platform/Base/Win32Errors.h"

namespace e1tracer {

namespace {

HRESULT from_win32(std::uint32_t e) { return e == 0 ? 0 : Platform::HRESULT_FROM_WIN32(static_cast<std::int64_t>(e)); }

} // namespace

HRESULT TraceReader::OpenFile(const std::filesystem::path& file)
{
    if (open_ != Open::none)
        return Platform::E_FAIL;
    if (const std::uint32_t rc = file_.open(file); rc != 0)
        return from_win32(rc);
    open_ = Open::file;
    return 0;
}

HRESULT TraceReader::OpenRealTime(const std::string& session)
{
    if (open_ != Open::none)
        return Platform::E_FAIL;
    if (const std::uint32_t rc = real_time_.open(session); rc != 0)
        return from_win32(rc);
    open_ = Open::real_time;
    return 0;
}

HRESULT TraceReader::Process(std::ostream& out)
{
    std::uint32_t rc = Platform::ERROR_INVALID_HANDLE;
    if (open_ == Open::file) {
        rc = file_.process([&](const trace::Record& r) {
            out << decode(r, names_);
            return static_cast<bool>(out);
        });
    } else if (open_ == Open::real_time) {
        rc = real_time_.process([&](const trace::Record& r, std::uint32_t lost) {
            if (lost != 0)
                out << "Events Lost: " << lost << "\n";
            out << decode(r, names_) << std::flush;
            return static_cast<bool>(out);
        });
    }
    out.flush();
    return from_win32(rc);
}

void TraceReader::Close()
{
    real_time_.close();
    file_.close();
    open_ = Open::none;
}

} // namespace e1tracer
