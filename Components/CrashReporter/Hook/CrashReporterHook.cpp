/*
 * Offers the core and text writers as one object, made and destroyed through two exported C
 * functions. WriteDump runs Write inside an exception boundary; Write checks the name, attaches to
 * the process and picks the writer by kind.
 */
#include "Components/CrashReporter/Hook/CrashReporterHook.h"

#include "Components/Common/Module/ComErrors.h"
#include "Components/CrashReporter/DumpWriter/CoreFile.h"
#include "Components/CrashReporter/DumpWriter/TextReport.h"
#include "Platform/Base/Win32Errors.h"

#include <cstring>
#include <new>
#include <string>

namespace KELvo {

namespace {

// Base name and extension together stay within the classic path limit.
constexpr std::size_t kMaxPath = 259;

class CDumpWriter final : public ICrashReporterHook {
public:
    Platform::HRESULT WriteDump(std::uint32_t pid, const char* baseName, int kind) override
    {
        return Platform::ComBoundary([&]() -> Platform::HRESULT {
            // A failed result is thrown, so it leaves through ComBoundary in the same way as an
            // exception raised deeper down.
            if (Platform::HRESULT hr = Write(pid, baseName, kind); Platform::FAILED(hr)) ThrowComError(hr);
            return Platform::S_OK;
        });
    }

private:
    static Platform::HRESULT Write(std::uint32_t pid, const char* baseName, int kind)
    {
        if (!baseName) return Platform::E_INVALIDARG;
        const std::string base(baseName);
        // An unknown kind also gets ".dmp", but there the ending only counts for the length check.
        const char* ending = kind == CRASH_REPORT_TEXT ? ".txt" : kind == CRASH_REPORT_SMALL ? ".small.dmp" : ".dmp";
        // Checked before attaching, so a name that is too long does not stop the process.
        // ".small.dmp" has 10 characters, which leaves 249 for the base name.
        if (base.size() + std::strlen(ending) > kMaxPath)
            return Platform::HRESULT_FROM_WIN32(Platform::ERROR_FILENAME_EXCED_RANGE);
        // This local owns the attachment, so it lasts until the chosen writer has returned.
        std::unique_ptr<CrashReport::CAttachedProcess> process;
        if (Platform::HRESULT hr = CrashReport::CAttachedProcess::Attach(static_cast<pid_t>(pid), process);
            Platform::FAILED(hr))
            return hr;
        switch (kind) {
        case CRASH_REPORT_TEXT:
            return CrashReport::WriteTextReport(*process, base + ending, {"~*k100", 100});
        case CRASH_REPORT_SMALL:
            return CrashReport::WriteCore(*process, base + ending, CrashReport::CoreKind::Small);
        case CRASH_REPORT_FULL:
            return CrashReport::WriteCore(*process, base + ending, CrashReport::CoreKind::Full);
        default:
            return Platform::S_OK; // attached and let go, nothing written
        }
    }
};

} // namespace

} // namespace KELvo

extern "C" __attribute__((visibility("default"))) KELvo::ICrashReporterHook* CreateCrashReporterHook()
{
    // Plain new would throw out of a C function; this form returns null instead.
    return new (std::nothrow) KELvo::CDumpWriter();
}

extern "C" __attribute__((visibility("default"))) void DestroyCrashReporterHook(KELvo::ICrashReporterHook* writer)
{
    // Deleted in the library that allocated it, so both sides use the same allocator.
    delete writer;
}
