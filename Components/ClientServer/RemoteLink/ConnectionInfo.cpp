#include "Components/ClientServer/RemoteLink/ConnectionInfo.h"

#include "Components/Common/Module/RegistryHelpers.h"
#include "Platform/Com/DateTime.h"
#include "Platform/Com/Enum.h"
#include "Platform/Com/ErrorInfo.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

namespace KELvo::RemoteLink {

using namespace Platform;

namespace {

std::atomic<std::int32_t> g_connectionNumber{0};

HRESULT Fail(HRESULT hr, std::string_view text, const IID& iid)
{
    ComError e(hr, text, iid);
    SetErrorInfo(0, e.Info().Get());
    return hr;
}

// A fixed list of held items with the collection members of both collection interfaces.
template <class Itf, class ItemItf>
class CCollection final : public ComObject<CCollection<Itf, ItemItf>, DispatchImpl<Itf>, Via<IDispatch, Itf>,
                                           ISupportErrorInfo> {
public:
    explicit CCollection(std::vector<ComPtr<ItemItf>> items) : items_(std::move(items)) {}

    HRESULT Item(std::int32_t index, ItemItf** item) override
    {
        if (!item) return Fail(E_POINTER, "null out pointer", Itf::iid);
        *item = nullptr;
        if (index < 0 || static_cast<std::size_t>(index) >= items_.size())
            return Fail(E_INVALIDARG, "index out of range", Itf::iid);
        *item = ComPtr<ItemItf>(items_[static_cast<std::size_t>(index)]).Detach();
        return S_OK;
    }
    HRESULT get__NewEnum(IUnknown** out) override
    {
        if (!out) return Fail(E_POINTER, "null out pointer", Itf::iid);
        std::vector<Variant> all;
        for (auto& i : items_) {
            ComPtr<IDispatch> d;
            if (FAILED(i->QueryInterface(IID_IDispatch, d.PutVoid()))) break;
            all.emplace_back(d.Get());
        }
        *out = MakeEnumVariant(std::move(all)).Detach();
        return S_OK;
    }
    HRESULT get_Count(std::int32_t* count) override
    {
        if (!count) return Fail(E_POINTER, "null out pointer", Itf::iid);
        *count = static_cast<std::int32_t>(items_.size());
        return S_OK;
    }
    HRESULT InterfaceSupportsErrorInfo(REFIID riid) override { return riid == Itf::iid ? S_OK : S_FALSE; }

private:
    std::vector<ComPtr<ItemItf>> items_;
};

} // namespace

ComPtr<IKelvoConnectionInfoCollection> MakeConnectionInfoCollection(std::vector<ComPtr<IKelvoConnectionInfo>> items)
{
    return CCollection<IKelvoConnectionInfoCollection, IKelvoConnectionInfo>::Make(std::move(items));
}

ComPtr<IKelvoObjectCollection> MakeObjectCollection(std::vector<ComPtr<IUnknown>> items)
{
    return CCollection<IKelvoObjectCollection, IUnknown>::Make(std::move(items));
}

CConnectionInfo::CConnectionInfo(const std::string& addressText, std::uint32_t ipv4, IConnectionEnumerator* enumerator)
    : number_(++g_connectionNumber), connectTime_(CurrentLocalDate()), address_(addressText.substr(0, addressText.find(':'))),
      ipv4_(ipv4), enumerator_(enumerator)
{
}

void CConnectionInfo::SetSignOn(const std::string& loginName, const std::string& package, std::uint16_t version)
{
    std::lock_guard g(lock_);
    loginName_ = loginName;
    package_ = package;
    version_ = version;
    state_ = CS_Connected;
}

void CConnectionInfo::Detach()
{
    std::lock_guard g(lock_);
    enumerator_ = nullptr;
}

HRESULT CConnectionInfo::get_ConnectionNumber(std::int32_t* pVal)
{
    if (!pVal) return E_INVALIDARG;
    *pVal = number_;
    return S_OK;
}

HRESULT CConnectionInfo::get_ConnectionState(std::int32_t* pVal)
{
    if (!pVal) return E_INVALIDARG;
    *pVal = state_.load();
    return S_OK;
}

HRESULT CConnectionInfo::get_LoginName(Bstr* pVal)
{
    if (!pVal) return E_INVALIDARG;
    std::lock_guard g(lock_);
    *pVal = Bstr::FromUtf8(loginName_);
    return S_OK;
}

HRESULT CConnectionInfo::get_WorkstationName(Bstr* pVal)
{
    if (!pVal) return E_INVALIDARG;
    Registry::Key key;
    std::uint32_t resolve = 1;
    if (OpenSuiteKey("DeskGate", Registry::KEY_READ, key) == 0 && key.QueryDword("ResolveWorkstationName", resolve) == 0 &&
        resolve == 0) {
        *pVal = Bstr::FromUtf8(address_);
        return S_OK;
    }
    {
        std::lock_guard g(lock_);
        if (!workstationName_.empty()) {
            *pVal = Bstr::FromUtf8(workstationName_);
            return S_OK;
        }
    }
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = ipv4_;
    char host[NI_MAXHOST] = {};
    int rc = ::getnameinfo(reinterpret_cast<sockaddr*>(&a), sizeof a, host, sizeof host, nullptr, 0, NI_NAMEREQD);
    if (rc != 0) {
        // The resolver's failures in the system's own numbering of name-service errors.
        long code = rc == EAI_NONAME ? 11001 : rc == EAI_AGAIN ? 11002 : 11003;
        return Fail(HRESULT_FROM_WIN32(code), gai_strerror(rc), IKelvoConnectionInfo::iid);
    }
    std::lock_guard g(lock_);
    workstationName_ = host;
    *pVal = Bstr::FromUtf8(workstationName_);
    return S_OK;
}

HRESULT CConnectionInfo::get_WorkstationAddress(Bstr* pVal)
{
    if (!pVal) return E_INVALIDARG;
    *pVal = Bstr::FromUtf8(address_);
    return S_OK;
}

HRESULT CConnectionInfo::get_AuthenticationPackage(Bstr* pVal)
{
    if (!pVal) return E_INVALIDARG;
    std::lock_guard g(lock_);
    *pVal = Bstr::FromUtf8(package_);
    return S_OK;
}

HRESULT CConnectionInfo::get_TransportVersion(std::int16_t* pVal)
{
    if (!pVal) return E_INVALIDARG;
    std::lock_guard g(lock_);
    *pVal = static_cast<std::int16_t>(version_);
    return S_OK;
}

HRESULT CConnectionInfo::get_ConnectTime(DATE* pVal)
{
    if (!pVal) return E_INVALIDARG;
    *pVal = connectTime_;
    return S_OK;
}

HRESULT CConnectionInfo::get_QOS(Bstr* pVal)
{
    if (!pVal) return E_INVALIDARG;
    std::lock_guard g(lock_);
    if (!enumerator_) return Fail(E_FAIL, "Assertion failed - m_pEnumerator", IKelvoConnectionInfo::iid);
    // Linux keeps no quality-of-service templates: the list is always empty.
    *pVal = Bstr(u"<qos></qos>");
    return S_OK;
}

HRESULT CConnectionInfo::get_Objects(IKelvoObjectCollection** pVal)
{
    if (!pVal) return E_INVALIDARG;
    *pVal = nullptr;
    std::vector<ComPtr<IUnknown>> objects;
    {
        std::lock_guard g(lock_);
        if (!enumerator_) return Fail(E_FAIL, "Assertion failed - m_pEnumerator", IKelvoConnectionInfo::iid);
        enumerator_->AppendObjects(objects);
    }
    *pVal = MakeObjectCollection(std::move(objects)).Detach();
    return S_OK;
}

} // namespace KELvo::RemoteLink
