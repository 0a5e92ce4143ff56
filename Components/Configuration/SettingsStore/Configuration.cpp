/*
 * Implements the provider, which makes connections, answers questions about the store and stands
 * between the connections and the event proxy. Construction takes one opening of the shared event
 * source and then the proxy; destruction gives the opening back. Commit notifications go out
 * through the proxy, and subscribers reach its connection points through the two container
 * methods.
 */
#include "Components/Configuration/SettingsStore/Configuration.h"

#include "Components/Common/Module/ComErrors.h"
#include "Components/Configuration/SettingsStore/ConfigConnection.h"
#include "Components/Configuration/SettingsStore/ConfigEventProxyStandIn.h"
#include "Components/Configuration/SettingsStore/EventSourceRegistration.h"
#include "Components/Configuration/SettingsStore/SettingsStoreModule.h"
#include "Components/Configuration/SettingsStore/SettingsStoreMessages.h"

namespace KELvo::SettingsStore {

namespace {

// What MaxNameLength reports; no operation holds names to it.
constexpr std::int32_t kMaxNameLength = 255;

} // namespace

CConfiguration::CConfiguration() : serverLock_(Module())
{
    OpenEventSource();
    HRESULT hr = CreateConfigEventProxy(&proxy_);
    if (Platform::FAILED(hr)) {
        // The destructor does not run for an object whose constructor throws, so the opening taken
        // above is given back here; otherwise the count would never return to zero and the source
        // would stay open.
        CloseEventSource();
        ThrowComErrorInfo(hr);
    }
}

CConfiguration::~CConfiguration()
{
    CloseEventSource();
}

HRESULT CConfiguration::get_Connection(std::int32_t mode, const Platform::Bstr& appName,
                                       IConfigConnection** connection)
{
    return Platform::ComBoundary([&] {
        if (!connection) ThrowComError(Platform::E_INVALIDARG);
        *connection = nullptr;
        std::lock_guard lock(mutex_);
        *connection = CConfigConnection::Make(Platform::ComPtr<CConfiguration>(this), mode, appName).Detach();
    });
}

HRESULT CConfiguration::get_ProviderType(Platform::Bstr* type)
{
    if (!type) return SetErrorInfoMessage(Platform::E_INVALIDARG);
    // A text that comes back empty is no error: the caller gets S_OK and an empty type.
    std::string text = Module().LoadResourceString(IDS_PROVIDER_TYPE);
    *type = text.empty() ? Platform::Bstr() : Platform::Bstr::FromUtf8(text);
    return Platform::S_OK;
}

HRESULT CConfiguration::get_MaxNameLength(std::int32_t* length)
{
    if (!length) return SetErrorInfoMessage(Platform::E_INVALIDARG);
    *length = kMaxNameLength;
    return Platform::S_OK;
}

// Throws when the proxy does not give out its connection point container, so it has to be called
// inside a ComBoundary, as both callers below do.
Platform::ComPtr<Platform::IConnectionPointContainer> CConfiguration::ProxyPoints() const
{
    Platform::ComPtr<Platform::IConnectionPointContainer> points;
    if (HRESULT hr = proxy_.As(&points); Platform::FAILED(hr)) ThrowComErrorInfo(hr);
    return points;
}

HRESULT CConfiguration::EnumConnectionPoints(Platform::IEnumConnectionPoints** points)
{
    return Platform::ComBoundary([&] {
        HRESULT hr = ProxyPoints()->EnumConnectionPoints(points);
        if (Platform::FAILED(hr)) ThrowComErrorInfo(hr);
    });
}

HRESULT CConfiguration::FindConnectionPoint(Platform::REFIID iid, Platform::IConnectionPoint** point)
{
    return Platform::ComBoundary([&] {
        HRESULT hr = ProxyPoints()->FindConnectionPoint(iid, point);
        if (Platform::FAILED(hr)) ThrowComErrorInfo(hr);
    });
}

HRESULT CConfiguration::InterfaceSupportsErrorInfo(Platform::REFIID iid)
{
    return iid == IID_IConfiguration || iid == Platform::IID_IDispatch ? Platform::S_OK : Platform::S_FALSE;
}

HRESULT CConfiguration::FireBeforeCommit(IConfigIdentities* created, IConfigIdentities* changed,
                                         IConfigIdentities* deleted, IConfigConnection* view)
{
    return proxy_->BeforeCommit(created, changed, deleted, view);
}

// Unlike FireBeforeCommit, this drops what the proxy returns, so the caller does not learn of a
// failed notification.
void CConfiguration::FireAfterCommit(bool success)
{
    proxy_->AfterCommit(success ? Platform::VARIANT_TRUE : Platform::VARIANT_FALSE);
}

void CConfiguration::ReportEvent(std::uint32_t id, const std::vector<std::u16string>& inserts) noexcept
{
    // The conversion belongs inside the try as well: it allocates, and an exception leaving a
    // noexcept function would end the process.
    try {
        std::vector<std::string> texts;
        // The order must be kept, as message texts refer to inserts by position: a database error
        // has the operation's name first and the error text second.
        for (const std::u16string& insert : inserts)
            texts.push_back(Platform::Utf16ToUtf8(insert));
        WriteErrorEvent(id, texts);
    } catch (...) {
        // An event that cannot be written is lost; the operation's own result still stands.
    }
}

} // namespace KELvo::SettingsStore
