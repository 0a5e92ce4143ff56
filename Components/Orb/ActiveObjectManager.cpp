// The manager object's start-up, Shutdown and informational members.
#include "Components/Orb/ActiveObjectManager.h"

#include "Components/Common/Module/ComErrors.h"
#include "Components/Common/Module/ModuleVersion.h"
#include "Components/Orb/OrbHost.h"
#include "Components/Orb/OrbMessages.h"
#include "Components/Orb/OrbModule.h"
#include "Platform/Com/ClassRegistry.h"
#include "Platform/Com/ServerProcessEnding.h"
#include "Platform/EventLog/EventLog.h"
#include "Platform/EventLog/MessageTable.h"
#include "Platform/Registry/Key.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <unistd.h>
#include <vector>

namespace KELvo::Orb {

using Platform::HRESULT;
namespace Log = Platform::EventLog;

namespace {

constexpr const char* kManagerKeyPath = "Software\\VORQUEN\\Kelvo Communications Suite\\CurrentVersion\\ORB";
constexpr const char16_t* kApplicationName = u"ORB";

// The version of this build, in the four numbers a version resource holds.
constexpr std::int32_t kVersion[4] = {KELVO_VERSION_MAJOR, KELVO_VERSION_MINOR, KELVO_VERSION_BUILD,
                                      KELVO_VERSION_REVISION};
#ifdef NDEBUG
constexpr bool kDebugBuild = false;
#else
constexpr bool kDebugBuild = true;
#endif
constexpr const char* kLegalCopyright = KELVO_LEGAL_COPYRIGHT;

// The information text: string 101 filled with the version, the debug mark and the
// copyright, cut to 511 characters; nothing when the string cannot be loaded.
std::optional<std::string> InformationText()
{
    std::optional<std::string> format = Log::LoadString(Log::ThisModule(), IDS_ORB_INFO);
    if (!format || format->empty()) return std::nullopt;
    // The format's conversions are the module's own and fixed: four numbers, two texts.
    std::string text(512, '\0');
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Wformat-nonliteral"
    int n = std::snprintf(text.data(), text.size(), format->c_str(), kVersion[0], kVersion[1], kVersion[2],
                          kVersion[3], kDebugBuild ? " DEBUG" : "", kLegalCopyright);
#pragma clang diagnostic pop
    if (n < 0) return std::nullopt;
    text.resize(std::min<std::size_t>(static_cast<std::size_t>(n), 511));
    return text;
}

// Writes UseHosts as 0 when it is missing or not a DWORD; nothing reads it.
void EnsureUseHostsSetting()
{
    namespace Reg = Platform::Registry;
    Reg::Key key;
    if (Reg::Key::Root(Reg::RootKey::LocalMachine).Create(kManagerKeyPath, key) != 0) return;
    std::uint32_t value = 0;
    key.QueryOrCreateDword("UseHosts", 0, value);
}

std::string Hex8(HRESULT hr)
{
    char text[9];
    std::snprintf(text, sizeof text, "%08x", static_cast<unsigned>(hr));
    return text;
}

} // namespace

CActiveObjectManager::CActiveObjectManager() = default;

// A count crossing 1 and its server lock move together. Not a member: the last release
// destroys the manager while the lock is held.
static std::mutex g_managerCountMutex;
// Set by the first Shutdown of a manager of the process.
static std::atomic<bool> g_managerShutDown{false};

ULONG CActiveObjectManager::AddRef()
{
    std::lock_guard lock(g_managerCountMutex);
    const ULONG n = ComObject::AddRef();
    if (n == 2) Module().Lock();
    return n;
}

ULONG CActiveObjectManager::Release()
{
    std::lock_guard lock(g_managerCountMutex);
    const ULONG n = ComObject::Release();
    if (n == 1) Module().Unlock();
    return n;
}

CActiveObjectManager::~CActiveObjectManager()
{
    Unsubscribe();
    events_.Clear();
}

HRESULT CActiveObjectManager::Create(IUnknown* outer, Platform::REFIID riid, void** ppv)
{
    if (!ppv) return Platform::E_POINTER;
    *ppv = nullptr;
    if (outer) return Platform::CLASS_E_NOAGGREGATION;
    return Platform::ComBoundary([&] {
        ComPtr<CActiveObjectManager> manager = Make();
        manager->Start();
        return manager->QueryInterface(riid, ppv);
    });
}

HRESULT CActiveObjectManager::CreateUnlessStopping(IUnknown* outer, Platform::REFIID riid, void** ppv)
{
    if (!ppv) return Platform::E_POINTER;
    *ppv = nullptr;
    if (g_managerShutDown.load()) return Platform::CO_E_SERVER_STOPPING;
    return Create(outer, riid, ppv);
}

void CActiveObjectManager::Start()
{
    {
        ComPtr<_IORBHost> host = CreateLocalHost();
        std::lock_guard lock(stateMutex_);
        host_ = std::move(host);
    }
    const auto started = std::chrono::steady_clock::now();
    ComPtr<IConfiguration> provider;
    ComPtr<IConfigConnection> connection;
    HRESULT hr = Platform::CoCreateInstance(CLSID_Configuration, nullptr, Platform::CLSCTX_ALL, IID_IConfiguration,
                                            provider.PutVoid());
    if (Platform::SUCCEEDED(hr)) hr = provider->get_Connection(CFG_MODE_READONLY, Bstr(kApplicationName), connection.Put());
    if (Platform::FAILED(hr)) {
        ComPtr<Platform::IErrorInfo> info;
        Platform::GetErrorInfo(0, info.Put());
        Bstr description;
        if (info) info->GetDescription(&description);
        ReportOrbEvent(Log::CategoryGeneral, MSG_ORB_NO_CONFIGURATION, {Hex8(hr), description.Utf8()});
        ThrowComError(Platform::E_FAIL);
    }
    {
        std::lock_guard lock(stateMutex_);
        provider_ = provider;
        connection_ = connection;
    }
    try {
        ComPtr<Platform::IConnectionPointContainer> points;
        if (HRESULT q = provider.As(&points); Platform::FAILED(q)) ThrowComError(q);
        if (HRESULT f = points->FindConnectionPoint(IID_IConfigEventNotification, commitPoint_.Put());
            Platform::FAILED(f))
            ThrowComErrorInfo(f);
        if (HRESULT a = commitPoint_->Advise(static_cast<IConfigEventNotification*>(this), &commitCookie_);
            Platform::FAILED(a)) {
            commitPoint_ = nullptr;
            ThrowComErrorInfo(a);
        }
        serverUp_.emplace();
        self_ = static_cast<IActiveObjectManager*>(this);
        EnsureUseHostsSetting();
        std::optional<std::string> info = InformationText();
        if (!info) ThrowComError(Platform::E_FAIL);
        Bstr providerType;
        if (HRESULT p = provider->get_ProviderType(&providerType); Platform::FAILED(p)) ThrowComErrorInfo(p);
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        char secondsText[32];
        std::snprintf(secondsText, sizeof secondsText, "%.2f", seconds);
        ReportOrbEvent(Log::CategoryStartup, MSG_ORB_STARTED, {*info, secondsText, providerType.Utf8()});
    } catch (...) {
        // The store's proxy must not keep a manager that never started.
        Unsubscribe();
        self_ = nullptr;
        throw;
    }
}

void CActiveObjectManager::Unsubscribe() noexcept
{
    if (commitPoint_) commitPoint_->Unadvise(commitCookie_);
    commitPoint_ = nullptr;
    commitCookie_ = 0;
}

ComPtr<IConfigConnection> CActiveObjectManager::Connection() const
{
    std::lock_guard lock(stateMutex_);
    return connection_;
}

ComPtr<IConfiguration> CActiveObjectManager::Provider() const
{
    std::lock_guard lock(stateMutex_);
    return provider_;
}

HRESULT CActiveObjectManager::Shutdown()
{
    // Released after the hold is given back: the caller may hold no reference of its own.
    ComPtr<IUnknown> self;
    g_managerShutDown = true;
    lock_.LockExclusive();
    HRESULT hr = Platform::ComBoundary([&] {
        CManagerLock::WorkScope work(lock_); // unloads may look their peers up
        Unsubscribe();
        self.Swap(self_);
        ComPtr<_IORBHost> host; // the in-process host keeps the process's server: it goes too
        {
            std::lock_guard lock(stateMutex_);
            provider_ = nullptr;
            connection_ = nullptr;
            host.Swap(host_);
        }
        events_.FireToAll(&IORBEventNotification::OnShutdown);
        CObjectTable unloaded;
        {
            std::lock_guard lock(tableMutex_);
            unloaded.swap(objects_);
        }
        for (auto& [id, entry] : unloaded) {
            entry.proxy->UpdateRef(nullptr, nullptr);
            for (auto& further : entry.further) further->UpdateRef(nullptr, nullptr);
        }
        unloaded.clear();
        ReportOrbEvent(Log::CategoryShutdown, MSG_ORB_STOPPED);
        Platform::CoFreeUnusedLibraries();
    });
    lock_.UnlockExclusive();
    // Everything loaded has been let go: what would linger on a delay after its last use
    // (the telephony object's shutdown) must not keep the process after the stop.
    Platform::EndLingeringAtOrderedStop();
    return hr;
}

HRESULT CActiveObjectManager::_Ping()
{
    // After Shutdown the manager's own process still answers.
    ComPtr<_IORBHost> host = Host();
    return host ? host->Ping() : Platform::S_OK;
}

ComPtr<_IORBHost> CActiveObjectManager::Host() const
{
    std::lock_guard lock(stateMutex_);
    return host_;
}

HRESULT CActiveObjectManager::get_Info(Bstr* pVal)
{
    if (!pVal) return Platform::E_POINTER;
    *pVal = Bstr();
    std::optional<std::string> text = InformationText();
    if (!text) return Platform::E_FAIL;
    *pVal = Bstr::FromUtf8(*text);
    return Platform::S_OK;
}

HRESULT CActiveObjectManager::get_VersionMajor(std::int32_t* pVal)
{
    if (!pVal) return Platform::E_POINTER;
    *pVal = kVersion[0];
    return Platform::S_OK;
}

HRESULT CActiveObjectManager::get_VersionMinor(std::int32_t* pVal)
{
    if (!pVal) return Platform::E_POINTER;
    *pVal = kVersion[1];
    return Platform::S_OK;
}

HRESULT CActiveObjectManager::get_BuildMajor(std::int32_t* pVal)
{
    if (!pVal) return Platform::E_POINTER;
    *pVal = kVersion[2];
    return Platform::S_OK;
}

HRESULT CActiveObjectManager::get_BuildMinor(std::int32_t* pVal)
{
    if (!pVal) return Platform::E_POINTER;
    *pVal = kVersion[3];
    return Platform::S_OK;
}

HRESULT CActiveObjectManager::get_IsDebugBuild(VARIANT_BOOL* pVal)
{
    if (!pVal) return Platform::E_POINTER;
    *pVal = kDebugBuild ? Platform::VARIANT_TRUE : Platform::VARIANT_FALSE;
    return Platform::S_OK;
}

HRESULT CActiveObjectManager::get__ProcessId(std::int32_t* pVal)
{
    if (!pVal) return Platform::E_POINTER;
    *pVal = static_cast<std::int32_t>(getpid());
    return Platform::S_OK;
}

HRESULT CActiveObjectManager::EnumConnectionPoints(Platform::IEnumConnectionPoints** ppEnum)
{
    return events_.EnumPoints(ppEnum);
}

HRESULT CActiveObjectManager::FindConnectionPoint(Platform::REFIID riid, Platform::IConnectionPoint** ppCP)
{
    return events_.Find(riid, ppCP);
}

HRESULT CActiveObjectManager::InterfaceSupportsErrorInfo(Platform::REFIID riid)
{
    return riid == IID_IActiveObjectManager || riid == Platform::IID_IDispatch ? Platform::S_OK : Platform::S_FALSE;
}

std::optional<CObjectEntry> CActiveObjectManager::FindRunning(const GUID& id)
{
    std::lock_guard lock(tableMutex_);
    auto it = objects_.find(id);
    if (it == objects_.end()) return std::nullopt;
    return it->second;
}

} // namespace KELvo::Orb
