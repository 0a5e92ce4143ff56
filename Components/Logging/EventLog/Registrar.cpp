#include "Components/Logging/EventLog/Registrar.h"

#include "Components/Logging/EventLog/EventRegistrarMessages.h"
#include "Platform/Base/Win32Errors.h"
#include "Platform/Com/Bstr.h"
#include "Platform/Com/ErrorInfo.h"
#include "Platform/EventLog/EventLog.h"
#include "Platform/EventLog/MessageTable.h"
#include "Platform/Registry/Key.h"
#include "Platform/Sync/KernelObjects.h"

#include <cstdio>
#include <new>
#include <vector>

namespace KELvo::EventRegistrar {

namespace {

namespace Reg = Platform::Registry;
namespace Sync = Platform::Sync;
using Platform::HRESULT;
using Platform::S_OK;

constexpr Platform::LONG kErrorTimeout = 1460;
constexpr std::uint32_t kTypesSupported = 7;
constexpr std::uint32_t kOwnCategoryCount = 7;
constexpr std::uint32_t kReportingCategoryCount = 8;
constexpr std::uint32_t kLogMaxSize = 0x9D0000;
constexpr std::uint32_t kLogRetention = 0;
constexpr std::uint16_t kRegistrationCategory = 4;

// A failure of a settings-store call, as the exports give it.
class Failure {
public:
    explicit Failure(HRESULT hr) : hr_(hr) {}
    HRESULT Result() const { return hr_; }

private:
    HRESULT hr_;
};

void Check(Platform::LONG rc)
{
    if (rc != Platform::ERROR_SUCCESS) throw Failure(Platform::HRESULT_FROM_WIN32(rc));
}

Reg::Key Machine() { return Reg::Key::Root(Reg::RootKey::LocalMachine); }

std::string Text(const char16_t* s) { return Platform::Utf16ToUtf8(s); }

// The event under "KELvo Event Log" that tells of a failure. The registrar's failures carry
// no error object of their own, so the thread's is cleared and the description stays empty.
// The report goes through this module's own texts, registered for the source only while the
// event is written: the library is unloaded right after the call.
void ReportFailure(std::uint32_t id, HRESULT hr, const std::string* source)
{
    try {
        Platform::SetErrorInfo(0, nullptr);
        char code[11];
        std::snprintf(code, sizeof code, "0x%08X", static_cast<unsigned>(hr));
        std::vector<std::string> inserts{code};
        if (source) inserts.push_back(*source);
        inserts.emplace_back();
        const bool registered =
            Platform::SUCCEEDED(Platform::EventLog::RegisterSource(kReportingSource, Platform::EventLog::ThisModule()));
        Platform::EventLog::ReportEvent(kReportingSource, Platform::EventLog::EventType::Error, kRegistrationCategory,
                                        id, inserts);
        if (registered) Platform::EventLog::UnregisterSource(kReportingSource);
    } catch (const std::bad_alloc&) {
        // The event log's failures are not the caller's.
    }
}

// Writes the values of one source registration into its key under `log`, after removing
// whatever an earlier registration left there.
void WriteSource(const Reg::Key& log, const std::string& name, const std::string& eventMessageFile,
                 const char16_t* displayNameFile, const char16_t* categoryMessageFile,
                 const char16_t* parameterMessageFile, std::uint32_t displayNameId, std::uint32_t typesSupported,
                 std::uint32_t categoryCount)
{
    log.DeleteTree(name); // a source not registered before is no error
    Reg::Key source;
    Check(log.Create(name, source));
    Check(source.SetString("EventMessageFile", eventMessageFile));
    Check(source.SetDword("TypesSupported", typesSupported));
    if (displayNameId != 0) {
        Check(source.SetString("DisplayNameFile", displayNameFile ? Text(displayNameFile) : std::string()));
        Check(source.SetDword("DisplayNameID", displayNameId));
    }
    if (categoryMessageFile) {
        Check(source.SetDword("CategoryCount", categoryCount));
        Check(source.SetString("CategoryMessageFile", Text(categoryMessageFile)));
    }
    if (parameterMessageFile) Check(source.SetString("ParameterMessageFile", Text(parameterMessageFile)));
}

// An empty source name would name the log's own key: removing "its" earlier registration
// would wipe every source of the log.
void CheckSourceName(const char16_t* source)
{
    if (!source) throw Failure(Platform::E_POINTER);
    if (!*source) throw Failure(Platform::E_INVALIDARG);
}

// Holds the named mutex for one section of self-registration, with a bounded wait.
class MutexSection {
public:
    MutexSection(Sync::Mutex& mutex, Sync::Clock& clock) : mutex_(mutex)
    {
        const auto waited = Sync::Wait(mutex_, kMutexWaitMs, clock);
        if (waited == Sync::WAIT_TIMEOUT) throw Failure(Platform::HRESULT_FROM_WIN32(kErrorTimeout));
        if (waited != Sync::WAIT_OBJECT_0 && waited != Sync::WAIT_ABANDONED_0)
            throw Failure(Platform::HRESULT_FROM_WIN32(Platform::ERROR_INVALID_HANDLE));
    }
    ~MutexSection() { mutex_.Release(); }
    MutexSection(const MutexSection&) = delete;
    MutexSection& operator=(const MutexSection&) = delete;

private:
    Sync::Mutex& mutex_;
};

std::string CheckedOwnPath()
{
    std::string path = OwnPath();
    if (path.empty()) throw Failure(Platform::HRESULT_FROM_WIN32(Platform::ERROR_MOD_NOT_FOUND));
    return path;
}

} // namespace

std::string OwnPath() { return Platform::EventLog::ModulePath(Platform::EventLog::ThisModule()); }

std::string LogFilePath()
{
    Reg::Key settings;
    std::string file;
    if (Machine().Open(kSettingsKey, settings, Reg::KEY_QUERY_VALUE) == Platform::ERROR_SUCCESS &&
        settings.QueryString("FileName", file) == Platform::ERROR_SUCCESS)
        return file;
    // The registrar's own folder is the program folder, which nothing of the server may write
    // on Linux: the log is the event log's own file under the state root.
    return Platform::EventLog::EventLogPath();
}

HRESULT RegisterSource(const char16_t* source, const char16_t* eventMessageFile, const char16_t* displayNameFile,
                       const char16_t* categoryMessageFile, const char16_t* parameterMessageFile,
                       std::uint32_t displayNameId, std::uint32_t typesSupported, std::uint32_t categoryCount)
{
    std::string name;
    try {
        CheckSourceName(source);
        name = Text(source);
        {
            Reg::Key log;
            Check(Machine().Open(kSuiteLogKey, log, Reg::KEY_READ | Reg::KEY_SET_VALUE | Reg::KEY_CREATE_SUB_KEY));
            WriteSource(log, name, eventMessageFile ? Text(eventMessageFile) : std::string(), displayNameFile,
                        categoryMessageFile, parameterMessageFile, displayNameId, typesSupported, categoryCount);
        }
        // A source that lived in the Application log before moves to the suite's log.
        Reg::Key application;
        if (Machine().Open(kApplicationLogKey, application) == Platform::ERROR_SUCCESS) application.DeleteSubKey(name);
        return S_OK;
    } catch (const Failure& failure) {
        ReportFailure(MSG_SOURCE_REGISTRATION_FAILED, failure.Result(), &name);
        return failure.Result();
    } catch (const std::bad_alloc&) {
        return Platform::E_OUTOFMEMORY;
    }
}

HRESULT UnregisterSource(const char16_t* source)
{
    std::string name;
    try {
        CheckSourceName(source);
        name = Text(source);
        Reg::Key log;
        Check(Machine().Open(kSuiteLogKey, log));
        Check(log.DeleteTree(name));
        return S_OK;
    } catch (const Failure& failure) {
        ReportFailure(MSG_SOURCE_UNREGISTRATION_FAILED, failure.Result(), &name);
        return failure.Result();
    } catch (const std::bad_alloc&) {
        return Platform::E_OUTOFMEMORY;
    }
}

HRESULT RegisterLog(Sync::Clock& clock)
{
    try {
        std::string own;
        try {
            own = CheckedOwnPath();
        } catch (const Failure& failure) {
            return failure.Result();
        }
        {
            // Modules find the registrar by this setting; one that cannot be written leaves
            // them to the registrar's plain name, which is no reason to fail here.
            Reg::Key settings;
            if (Machine().Create(kSettingsKey, settings, Reg::KEY_READ | Reg::KEY_WRITE) == Platform::ERROR_SUCCESS)
                settings.SetString("DllFileName", own);
        }
        Sync::Mutex mutex;
        if (const HRESULT hr = Sync::Mutex::Create(false, kMutexName, mutex); Platform::FAILED(hr)) return hr;

        // The reporting source comes first and silently: events would be reported through it.
        try {
            MutexSection locked(mutex, clock);
            Reg::Key reporting;
            Check(Machine().Create(std::string(kApplicationLogKey) + "\\" + std::string(kReportingSource), reporting));
            Check(reporting.SetString("DisplayNameFile", own));
            Check(reporting.SetDword("DisplayNameID", MSG_LOG_DISPLAY_NAME));
            Check(reporting.SetDword("CategoryCount", kReportingCategoryCount));
            Check(reporting.SetString("CategoryMessageFile", own));
            Check(reporting.SetString("EventMessageFile", own));
            Check(reporting.SetDword("TypesSupported", kTypesSupported));
        } catch (const Failure& failure) {
            // A stuck holder of the mutex is worth an event all the same: the set-up's
            // administrator has to find it.
            if (failure.Result() == Platform::HRESULT_FROM_WIN32(kErrorTimeout))
                ReportFailure(MSG_LOG_REGISTRATION_FAILED, failure.Result(), nullptr);
            return failure.Result();
        }

        try {
            MutexSection locked(mutex, clock);
            Reg::Key eventLog;
            Check(Machine().Create(kEventLogKey, eventLog));
            Reg::Key log;
            Check(eventLog.Create(kSuiteLogName, log));
            Check(log.SetString("File", LogFilePath()));
            Check(log.SetDword("MaxSize", kLogMaxSize));
            Check(log.SetString("PrimaryModule", kComponentSource));
            Check(log.SetDword("Retention", kLogRetention));
            Check(log.SetString("DisplayNameFile", own));
            Check(log.SetDword("DisplayNameID", MSG_LOG_DISPLAY_NAME));
            const std::u16string ownPath = Platform::Utf8ToUtf16(own);
            WriteSource(log, std::string(kComponentSource), own, ownPath.c_str(), ownPath.c_str(), nullptr,
                        MSG_COMPONENT_DISPLAY_NAME, kTypesSupported, kOwnCategoryCount);
            WriteSource(log, std::string(kRegistrarSource), own, ownPath.c_str(), ownPath.c_str(), nullptr,
                        MSG_REGISTRAR_DISPLAY_NAME, kTypesSupported, kOwnCategoryCount);
        } catch (const Failure& failure) {
            ReportFailure(MSG_LOG_REGISTRATION_FAILED, failure.Result(), nullptr);
            return failure.Result();
        }
        return S_OK;
    } catch (const std::bad_alloc&) {
        return Platform::E_OUTOFMEMORY;
    }
}

HRESULT UnregisterLog()
{
    try {
        {
            Reg::Key settings;
            if (Machine().Open(kSettingsKey, settings, Reg::KEY_READ | Reg::KEY_WRITE) == Platform::ERROR_SUCCESS)
                settings.DeleteValue("DllFileName");
        }
        Reg::Key eventLog;
        Check(Machine().Open(kEventLogKey, eventLog));
        Check(eventLog.DeleteTree(kSuiteLogName));
        Reg::Key application;
        Check(Machine().Open(kApplicationLogKey, application));
        Check(application.DeleteSubKey(kReportingSource));
        return S_OK;
    } catch (const Failure& failure) {
        ReportFailure(MSG_LOG_UNREGISTRATION_FAILED, failure.Result(), nullptr);
        return failure.Result();
    } catch (const std::bad_alloc&) {
        return Platform::E_OUTOFMEMORY;
    }
}

} // namespace KELvo::EventRegistrar
