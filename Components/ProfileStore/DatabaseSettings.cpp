/*
 * Reads the database's connection string and session limit and writes the event that reports a
 * failed connection. Open obtains the store, a read-only connection and the settings object in
 * turn. SessionLimit reads through that object, so it has to run after Open and before StartGuard,
 * which lets the object and the connection go. StopGuard then closes the guard and drops whatever
 * is still held.
 */
#include "Components/ProfileStore/DatabaseSettings.h"

#include "Components/Common/Module/ComErrors.h"
#include "Components/ProfileStore/ConfigurationGuard.h"
#include "Components/ProfileStore/ProfileStore.h"
#include "Platform/Com/ClassRegistry.h"
#include "Platform/EventLog/EventLog.h"
#include "Platform/EventLog/MessageTable.h"

#include <cstdio>
#include <mutex>

namespace KELvo::ProfileStore {

using Platform::ComPtr;

namespace {

namespace Log = Platform::EventLog;

constexpr std::uint32_t kConnectionEventId = 0xC0040100u;

class CConfigurationSettings final : public IPropertyDatabaseSettings {
public:
    void Open() override
    {
        // The connection string is read first: it is also the configuration store's own, so
        // without it the store would fail first with a text of its own that hides the cause.
        m_connectString = ReadConnectString();
        HRESULT hr = Platform::CoCreateInstance(CLSID_Configuration, nullptr, Platform::CLSCTX_SERVER,
                                                IID_IConfiguration, m_configuration.PutVoid());
        if (Platform::FAILED(hr)) ThrowComError(hr);
        hr = m_configuration->get_Connection(CFG_MODE_READONLY, Bstr(kConfigurationClientName), m_connection.Put());
        if (Platform::FAILED(hr)) ThrowComErrorFromObject(hr, m_configuration.Get(), IID_IConfiguration);
        hr = m_connection->get_Object(Bstr(kSettingsObjectId), m_settings.Put());
        if (Platform::FAILED(hr)) ThrowComErrorFromObject(hr, m_connection.Get(), IID_IConfigConnection);
    }

    std::string ConnectString() override { return m_connectString; }

    std::int32_t SessionLimit() override
    {
        Variant value;
        if (HRESULT hr = m_settings->get_Property(Bstr(u"Connections"), &value); Platform::FAILED(hr))
            ThrowComError(hr);
        // An object stands for its default value.
        if (value.Type() == Platform::VT_UNKNOWN || value.Type() == Platform::VT_DISPATCH) {
            // The converted value goes into a variant of its own and replaces the original only
            // after the change has succeeded.
            Variant dispatch;
            if (HRESULT hr = Platform::ChangeType(dispatch, value, Platform::VT_DISPATCH); Platform::FAILED(hr))
                ThrowComError(hr);
            value = std::move(dispatch);
        }
        Variant limit;
        if (HRESULT hr = Platform::ChangeType(limit, value, Platform::VT_I4); Platform::FAILED(hr)) ThrowComError(hr);
        // Negative limits are raised to 0: -1 gives 0, while 0 and 25 pass unchanged.
        return limit.I4() < 0 ? 0 : limit.I4();
    }

    void StartGuard() override
    {
        // Advise raises its failures, and in that case the two references below stay held until
        // StopGuard or destruction.
        m_guard = CConfigurationGuard::Advise(m_configuration.Get());
        // Only the guard keeps the store object from here on.
        m_settings = nullptr;
        m_connection = nullptr;
    }

    void StopGuard() noexcept override
    {
        // Close comes before the release because the store's connection point holds the guard too,
        // and dropping this pointer alone would leave it advised. A null guard is skipped, so this
        // also cleans up after an Open that failed halfway.
        if (m_guard) m_guard->Close();
        m_guard = nullptr;
        m_settings = nullptr;
        m_connection = nullptr;
        m_configuration = nullptr;
    }

    void ReportConnectionError(HRESULT hr, const Bstr& description) noexcept override
    {
        ReportConnectionEvent(hr, description);
    }

private:
    std::string m_connectString;
    ComPtr<IConfiguration> m_configuration;
    ComPtr<IConfigConnection> m_connection;
    ComPtr<IConfigObject> m_settings;
    ComPtr<CConfigurationGuard> m_guard;
};

std::once_flag g_sourceRegistered;

} // namespace

std::unique_ptr<IPropertyDatabaseSettings> MakeConfigurationSettings()
{
    return std::make_unique<CConfigurationSettings>();
}

void ReportConnectionEvent(HRESULT hr, const Bstr& description) noexcept
{
    // Nothing may leave a noexcept function, so an event that cannot be written is dropped. If
    // registering the source throws, call_once leaves its flag unset and the next report tries
    // again.
    try {
        // The texts of the event are in the table of the module this code is part of.
        std::call_once(g_sourceRegistered, [] { Log::RegisterSource(kEventSourceName, Log::ThisModule()); });
        // The cast to 32 bits keeps the code at eight digits, so the text is ten characters and
        // its terminator: E_FAIL becomes 0x80004005.
        char code[16];
        std::snprintf(code, sizeof code, "0x%08lX", static_cast<unsigned long>(static_cast<std::uint32_t>(hr)));
        const std::vector<std::string> inserts{code, description.Utf8()};
        Log::ReportEvent(kEventSourceName, Log::EventType::Error, Log::CategoryStartup, kConnectionEventId, inserts);
    } catch (...) {
    }
}

} // namespace KELvo::ProfileStore
