#include "Components/CrashReporter/ReportSettings.h"

#include "Components/Common/Module/RegistryHelpers.h"
#include "Platform/Registry/Key.h"

namespace KELvo::Report {

namespace {

namespace Reg = Platform::Registry;

Platform::LONG OpenReportKey(Reg::Key& key)
{
    return Reg::Key::Root(Reg::RootKey::LocalMachine).Open(SuiteKeyPath("Report"), key, Reg::KEY_READ);
}

std::uint32_t Number(const Reg::Key& key, std::string_view name)
{
    std::uint32_t value = 0;
    return key.QueryDword(name, value) == 0 ? value : 0;
}

std::optional<std::string> Text(const Reg::Key& key, std::string_view name)
{
    std::string value;
    if (key.QueryString(name, value) != 0) return std::nullopt;
    return value;
}

} // namespace

ReportSettings ReadReportSettings()
{
    ReportSettings settings;
    Reg::Key key;
    if (OpenReportKey(key) != 0) return settings;
    settings.dumpEnabled = Number(key, "DumpEnabled");
    settings.dumpOptions = Number(key, "DumpOptions");
    settings.restartKelvo = Number(key, "RestartKelvo");
    settings.restartSystem = Number(key, "RestartSystem");
    settings.smtpAddress = Text(key, "SMTPAddress");
    settings.smtpServer = Text(key, "SMTPServer");
    settings.smtpFrom = Text(key, "SMTPFrom");
    return settings;
}

HRESULT ReadDumpPath(std::string& path)
{
    path.clear();
    Reg::Key key;
    if (Platform::LONG rc = OpenReportKey(key); rc != 0) return Platform::HRESULT_FROM_WIN32(rc);
    if (Platform::LONG rc = key.QueryString("DumpPath", path); rc != 0) return Platform::HRESULT_FROM_WIN32(rc);
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return Platform::S_OK;
}

} // namespace KELvo::Report
