#include "Components/ClientServer/ConnectionManager/ConnectionManager.h"

#include "Components/Acd/CCPortal/CCPortal.h"
#include "Components/ClientServer/RemoteLink/FacadeEngine.h"
#include "Components/Common/Module/AccountHelpers.h"
#include "Platform/EventLog/Format.h"
#include "Platform/Security/Sid.h"

#include <krb5.h>
#include <unistd.h>

#include <mutex>

namespace KELvo::Connections {

using namespace Platform;
using Acd::Portal::ZEZPortal;

namespace {

// SEC_E_TARGET_UNKNOWN: no ticket can be had for the service principal.
constexpr HRESULT kTargetUnknown = static_cast<HRESULT>(0x80090303);

// Made on first use: the module installs the dialog from its load-time constructor, which
// may run before this file's globals are initialised.
struct ChooserSlot {
    std::mutex lock;
    ServerChooser chooser;
};
ChooserSlot& Chooser()
{
    static ChooserSlot slot;
    return slot;
}

HRESULT Fail(HRESULT hr, const std::string& text)
{
    SetErrorInfo(0, MakeErrorInfo(Bstr::FromUtf8(text)).Get());
    return hr;
}

// A late-bound call by DISPID whose server exception becomes its own code, with the
// exception's text as the thread's error information.
HRESULT Call(IDispatch* target, DISPID id, WORD flags, const Variant* args, std::size_t count, Variant* result)
{
    EXCEPINFO excep;
    HRESULT hr = DispatchCall(target, id, flags, args, count, result, &excep);
    if (hr != DISP_E_EXCEPTION) return hr;
    const HRESULT code = FAILED(excep.scode) ? excep.scode : E_FAIL;
    // A server object that keeps no error information still leaves the code's own text.
    Bstr text = excep.bstrDescription;
    if (text.View().empty()) text = Bstr::FromUtf8(EventLog::SystemMessageText(code));
    SetErrorInfo(0, MakeErrorInfo(text).Get());
    return code;
}

// The facade of another computer: each member calls the server's facade by its DISPID.
class CRemotePortal final : public ComObject<CRemotePortal, ZEZPortal, Via<IDispatch, ZEZPortal>> {
public:
    explicit CRemotePortal(ComPtr<IDispatch> target) : target_(std::move(target)) {}

    HRESULT GetTypeInfoCount(UINT* count) override { return target_->GetTypeInfoCount(count); }
    HRESULT GetTypeInfo(UINT i, LCID lcid, ITypeInfo** info) override { return target_->GetTypeInfo(i, lcid, info); }
    HRESULT GetIDsOfNames(REFIID riid, const char16_t* const* names, UINT n, LCID lcid, DISPID* ids) override
    {
        return target_->GetIDsOfNames(riid, names, n, lcid, ids);
    }
    HRESULT Invoke(DISPID id, REFIID riid, LCID lcid, WORD flags, DISPPARAMS* params, Variant* result, EXCEPINFO* excep,
                   UINT* argErr) override
    {
        return target_->Invoke(id, riid, lcid, flags, params, result, excep, argErr);
    }

    HRESULT Read(Bstr* out) override { return Text(1, nullptr, out); }
    HRESULT Change(const Bstr& configuration, Bstr* errors) override
    {
        Variant arg(configuration);
        return Text(2, &arg, errors);
    }
    HRESULT ReadKelvoUsers(Bstr* out) override { return Text(3, nullptr, out); }
    HRESULT ReadCounters(Bstr* out) override { return Text(4, nullptr, out); }
    HRESULT get_AgentControl(IDispatch** out) override { return Object(5, out); }
    HRESULT get_CountersControl(IDispatch** out) override { return Object(6, out); }
    HRESULT get_AlertControl(IDispatch** out) override { return Object(7, out); }

private:
    HRESULT Text(DISPID id, const Variant* arg, Bstr* out)
    {
        if (!out) return E_POINTER;
        Variant result;
        HRESULT hr = Call(target_.Get(), id, DISPATCH_METHOD, arg, arg ? 1 : 0, &result);
        if (FAILED(hr)) return hr;
        if (result.Type() != VT_BSTR) return Fail(DISP_E_TYPEMISMATCH, "the server's answer is not text");
        *out = result.Str();
        return S_OK;
    }
    HRESULT Object(DISPID id, IDispatch** out)
    {
        if (!out) return E_POINTER;
        *out = nullptr;
        Variant result;
        HRESULT hr = Call(target_.Get(), id, DISPATCH_PROPERTYGET, nullptr, 0, &result);
        if (FAILED(hr)) return hr;
        if (result.Type() == VT_DISPATCH && result.Dispatch()) *out = ComPtr<IDispatch>(result.Dispatch()).Detach();
        return S_OK;
    }

    ComPtr<IDispatch> target_;
};

// The principal of the user's default Kerberos ticket, split into user and realm.
void TicketPrincipal(std::string* user, std::string* realm)
{
    krb5_context context = nullptr;
    if (krb5_init_context(&context) != 0) return;
    krb5_ccache cache = nullptr;
    krb5_principal principal = nullptr;
    char* name = nullptr;
    if (krb5_cc_default(context, &cache) == 0 && krb5_cc_get_principal(context, cache, &principal) == 0 &&
        krb5_unparse_name(context, principal, &name) == 0) {
        std::string text(name);
        const auto at = text.rfind('@');
        *user = text.substr(0, at);
        if (at != std::string::npos) *realm = text.substr(at + 1);
    }
    if (name) krb5_free_unparsed_name(context, name);
    if (principal) krb5_free_principal(context, principal);
    if (cache) krb5_cc_close(context, cache);
    krb5_free_context(context);
}

class CConnectionSettings final
    : public ComObject<CConnectionSettings, DispatchImpl<IClientConnectionSettings>,
                       Via<IDispatch, IClientConnectionSettings>> {
public:
    explicit CConnectionSettings(const std::optional<ServerSettings>& settings)
    {
        if (settings) {
            computer_ = settings->computer;
            port_ = settings->port;
        }
        if (!settings || IsThisComputer(computer_)) {
            // This computer: the console's own account.
            Bstr account;
            if (AccountNameFromSid(Platform::Security::Sid::UnixUser(::getuid()), &account)) {
                const std::string text = account.Utf8();
                const auto slash = text.find('\\');
                if (slash == std::string::npos) user_ = text;
                else {
                    domain_ = text.substr(0, slash);
                    user_ = text.substr(slash + 1);
                }
            }
        } else {
            TicketPrincipal(&user_, &domain_);
        }
    }
    HRESULT GetComputer(Bstr* out) override { return Put(computer_, out); }
    HRESULT GetDomain(Bstr* out) override { return Put(domain_, out); }
    HRESULT GetUser(Bstr* out) override { return Put(user_, out); }
    HRESULT GetPort(std::int32_t* out) override
    {
        if (!out) return E_POINTER;
        *out = port_;
        return S_OK;
    }

private:
    static HRESULT Put(const std::string& text, Bstr* out)
    {
        if (!out) return E_POINTER;
        *out = Bstr::FromUtf8(text);
        return S_OK;
    }
    std::string computer_, domain_, user_;
    std::int32_t port_ = kDefaultEnginePort;
};

HRESULT SignOnWithTicket(RemoteLink::CRemoteClient& client, const std::string& principal)
{
    try {
        return client.SignOnKerberos(principal, /*negotiate*/ true);
    } catch (const std::exception& e) {
        return Fail(kTargetUnknown, e.what());
    }
}

} // namespace

void SetServerChooser(ServerChooser chooser)
{
    auto& slot = Chooser();
    std::lock_guard g(slot.lock);
    slot.chooser = std::move(chooser);
}

HRESULT CheckServerSettings(const ServerSettings& settings, std::string* error)
{
    if (settings.port == 0) {
        if (error) *error = "The port must be a number from 1 to 65535.";
        return E_INVALIDARG;
    }
    if (IsThisComputer(settings.computer)) return S_OK;
    return ResolveComputer(settings.computer, nullptr, error);
}

HRESULT CClientConnection::Open()
{
    if (broker_) return S_OK;
    std::string address, error;
    if (FAILED(ResolveComputer(settings_.computer, &address, &error))) return Fail(kHostNotFound, error);
    std::unique_ptr<RemoteLink::CRemoteClient> client;
    try {
        client = std::make_unique<RemoteLink::CRemoteClient>(address, settings_.port);
    } catch (const std::exception&) {
        return Fail(RPC_S_SERVER_UNAVAILABLE, "The call-center server " + settings_.computer + " does not answer on port " +
                                                  std::to_string(settings_.port) + ".");
    }
    const HRESULT signedOn = (signOn_ ? signOn_ : SignOnWithTicket)(*client, settings_.Principal());
    if (signedOn != S_OK) {
        return Fail(FAILED(signedOn) ? signedOn : E_ACCESSDENIED,
                    "The call-center server " + settings_.computer + " refused the sign-on for " + settings_.Principal() + ".");
    }
    auto session = std::make_shared<RemoteLink::CRemoteSession>(std::move(client));
    ComPtr<IDispatch> broker;
    HRESULT hr = session->GetDispatch(RemoteLink::kFacadeBrokerName, broker.Put());
    if (FAILED(hr)) return hr;
    session_ = std::move(session);
    broker_ = std::move(broker);
    return S_OK;
}

HRESULT CClientConnection::CreateObject(const Bstr& classId, std::int32_t, IUnknown** object)
{
    if (!object) return E_POINTER;
    *object = nullptr;
    HRESULT hr = Open();
    if (FAILED(hr)) return hr;
    // GetFacade(version high, version low, factory id): positional arguments last first.
    Variant args[3] = {Variant(std::int32_t(RemoteLink::kServerVersionHigh)),
                       Variant(std::int32_t(RemoteLink::kServerVersionLow)), Variant(classId)};
    Variant facade;
    hr = Call(broker_.Get(), 1, DISPATCH_METHOD, args, 3, &facade);
    if (FAILED(hr)) return hr;
    IDispatch* made = facade.Type() == VT_DISPATCH ? facade.Dispatch() : nullptr;
    if (!made) return Fail(E_FAIL, "The call-center server sent no facade.");
    auto portal = CRemotePortal::Make(ComPtr<IDispatch>(made));
    *object = ComPtr<IUnknown>(static_cast<IUnknown*>(static_cast<ZEZPortal*>(portal.Get()))).Detach();
    return S_OK;
}

HRESULT CClientConnectionManager::SetServer(std::int32_t index, const Bstr& computer, std::int32_t port,
                                            const Bstr& servicePrincipal)
{
    if (index != 0) return E_INVALIDARG;
    if (port < 0 || port > 65535) return Fail(E_INVALIDARG, "The port must be a number from 1 to 65535.");
    ServerSettings s;
    s.computer = computer.Utf8();
    s.port = port == 0 ? kDefaultEnginePort : static_cast<std::uint16_t>(port);
    s.servicePrincipal = servicePrincipal.Utf8();
    std::string error;
    HRESULT hr = CheckServerSettings(s, &error);
    if (FAILED(hr)) return Fail(hr, error);
    if (StoreServerSettings(s) != 0) return Fail(E_FAIL, "The connection settings cannot be stored.");
    return S_OK;
}

HRESULT CClientConnectionManager::GetConnection(std::int32_t index, IClientConnection** connection)
{
    if (!connection) return E_POINTER;
    *connection = nullptr;
    if (index != 0) return E_INVALIDARG;
    auto settings = LoadServerSettings();
    if (!settings || IsThisComputer(settings->computer)) return c_hrThisComputer;
    auto made = CClientConnection::Make(*settings, signOn_);
    *connection = ComPtr<IClientConnection>(made.Get()).Detach();
    return S_OK;
}

HRESULT CClientConnectionManager::SelectServer(std::int32_t, std::int32_t defaultPort, VARIANT_BOOL* confirmed)
{
    if (!confirmed) return E_POINTER;
    *confirmed = VARIANT_FALSE;
    ServerChooser chooser;
    {
        auto& slot = Chooser();
        std::lock_guard g(slot.lock);
        chooser = slot.chooser;
    }
    if (!chooser) return Fail(E_NOTIMPL, "No dialog for choosing the server is installed.");
    const std::uint16_t port =
        defaultPort > 0 && defaultPort <= 65535 ? static_cast<std::uint16_t>(defaultPort) : kDefaultEnginePort;
    auto chosen = chooser(LoadServerSettings(), port);
    if (!chosen) return S_OK;
    if (StoreServerSettings(*chosen) != 0) return Fail(E_FAIL, "The connection settings cannot be stored.");
    *confirmed = VARIANT_TRUE;
    return S_OK;
}

HRESULT CClientConnectionManager::IsConfigured(std::int32_t index, VARIANT_BOOL* configured)
{
    if (!configured) return E_POINTER;
    *configured = index == 0 && LoadServerSettings() ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
}

HRESULT CClientConnectionManager::GetConnectionSettings(std::int32_t index, IClientConnectionSettings** settings)
{
    if (!settings) return E_POINTER;
    *settings = nullptr;
    if (index != 0) return E_INVALIDARG;
    auto made = CConnectionSettings::Make(LoadServerSettings());
    *settings = ComPtr<IClientConnectionSettings>(made.Get()).Detach();
    return S_OK;
}

} // namespace KELvo::Connections
