#include "Components/CrashReporter/HardErrorHandler.h"

#include "Components/CrashReporter/CrashReporterObject.h"
#include "Components/CrashReporter/HookLibrary.h"
#include "Components/CrashReporter/NoticeMail.h"
#include "Components/CrashReporter/ReportSettings.h"
#include "Components/CrashReporter/ServerRestart.h"

namespace KELvo::Report {

namespace {

// The folder of the report written, or empty when none could be.
std::string WriteReport(std::int32_t pid, std::uint32_t kind)
{
    Platform::ComPtr<ICrashReporter> reporter;
    if (Platform::FAILED(CCrashReporter::CreateInstance(nullptr, Platform::IidOf<ICrashReporter>(), reporter.PutVoid())))
        return {};
    if (Platform::FAILED(reporter->WriteDump(pid, static_cast<CR_DUMPTYPE>(kind)))) return {};
    Platform::Bstr path;
    if (Platform::FAILED(reporter->get_DumpPath(&path))) return {};
    return path.Utf8();
}

} // namespace

HRESULT CHardErrorHandler::HardErrorAction(std::int32_t pid, const Platform::Bstr& bstrShortDescription,
                                           const Platform::Bstr& bstrMessage)
{
    try {
        const ReportSettings settings = ReadReportSettings();
        const std::string reportPath = settings.dumpEnabled ? WriteReport(pid, settings.dumpOptions) : std::string();
        try {
            SendNotice(settings, bstrShortDescription.Utf8(), bstrMessage.Utf8(), reportPath);
        } catch (...) {
            // The notice is a courtesy: the restart must happen all the same.
        }
        IServerRestart& restart = ServerRestart();
        if (settings.restartSystem) {
            restart.RebootMachine();
        } else if (settings.restartKelvo) {
            if (restart.RunAndWait(ProgramFolder() + "/" + kStarterProgram, {"/Kill"}, kStarterPatienceMs))
                restart.StartService(kServerService);
        }
    } catch (...) {
        // Nothing of the reaction may fail the failing process's call.
    }
    Platform::SetErrorInfo(0, nullptr);
    return Platform::S_OK;
}

} // namespace KELvo::Report
