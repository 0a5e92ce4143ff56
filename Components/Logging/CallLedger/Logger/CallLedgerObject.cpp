#include "Components/Logging/CallLedger/Logger/CallLedgerObject.h"

#include "Components/Common/Module/ComErrors.h"
#include "Components/Logging/CallLedger/LedgerSettings.h"
#include "Platform/Com/ClassRegistry.h"
#include "Platform/Com/DateTime.h"
#include "Platform/Registry/Key.h"

namespace KELvo::CallLedger {

namespace Reg = Platform::Registry;

namespace {

// The reader's flags for LoggingOn: optional, and converted to the type asked.
constexpr std::int32_t kLoggingOnFlags = 3;
// The longest configuration-store connection string taken, in bytes.
constexpr std::size_t kMaxConnectString = 2048;
// How long Unload waits for the conversations it ended to be written.
constexpr std::chrono::seconds kUnloadWritesPatience{30};

std::mutex g_clockLock;
std::function<double()> g_clock;

} // namespace

void SetLedgerClock(std::function<double()> clock)
{
    std::lock_guard g(g_clockLock);
    g_clock = std::move(clock);
}

double LedgerNow()
{
    {
        std::lock_guard g(g_clockLock);
        if (g_clock) return g_clock();
    }
    return Platform::CurrentLocalDate();
}

CCallLedger::CCallLedger()
{
    const Reg::Key root = Reg::Key::Root(Reg::RootKey::LocalMachine);
    if (root.Create(kCallLedgerKeyPath, settings_, Reg::KEY_READ | Reg::KEY_WRITE) != Platform::ERROR_SUCCESS)
        root.Open(kCallLedgerKeyPath, settings_, Reg::KEY_READ);
}

CCallLedger::~CCallLedger() = default;

HRESULT CCallLedger::Load(IConfigObjectReader* pReader, std::int32_t* plRegisterFlags)
{
    if (!plRegisterFlags) return Platform::E_INVALIDARG;
    return Platform::ComBoundary([&] {
        if (!pReader) ThrowComError(Platform::E_POINTER);
        bool on = false;
        Platform::Variant value;
        CheckComResult(pReader->GetPropertyValue(Platform::Bstr(u"LoggingOn"), Platform::VT_BOOL, kLoggingOnFlags, &value));
        if (!value.IsEmpty()) {
            Platform::Variant asBool;
            CheckComResult(Platform::ChangeType(asBool, value, Platform::VT_BOOL));
            on = asBool.Bool() != Platform::VARIANT_FALSE;
        }

        std::string connectString;
        Reg::Key configuration;
        if (Reg::Key::Root(Reg::RootKey::LocalMachine).Open(kConfigurationKeyPath, configuration, Reg::KEY_READ) ==
            Platform::ERROR_SUCCESS) {
            if (configuration.QueryString("ConnectString", connectString) != Platform::ERROR_SUCCESS ||
                connectString.size() > kMaxConnectString)
                connectString.clear();
        }

        std::lock_guard g(lock_);
        loggingOn_ = on;
        if (!on) {
            *plRegisterFlags = 1;
            return;
        }
        // The process's own locator, through its local factory: the logger lives in the
        // server's process, where the class of the locator's ProgID is the proxy that every
        // other process uses, and that proxy would hold the locator's active object for the
        // life of the process, so the server could never stop.
        Platform::ComPtr<ILocationManagerLocalFactory> factory;
        CheckComResult(Platform::CoCreateInstance(CLSID_LocationManagerLocalFactory, nullptr, Platform::CLSCTX_ALL,
                                                  IID_ILocationManagerLocalFactory, factory.PutVoid()));
        Platform::ComPtr<ILocationManager> locator;
        CheckComResult(factory->get_Locus(locator.Put()));
        if (!locator) ThrowComError(Platform::E_UNEXPECTED);
        locator_ = std::move(locator);
        writer_ = std::make_unique<CLedgerWriter>(std::move(connectString));
        {
            std::lock_guard w(writer_->Lock());
            writer_->Load();
        }
        EndCallsLeftBehind();
        *plRegisterFlags = 1;
    });
}

HRESULT CCallLedger::Unload()
{
    return Platform::ComBoundary([&] {
        // Released without the lock: the locator, and the calls, whose last release may call back.
        Platform::ComPtr<ILocationManager> locator;
        std::vector<CallEntry> ended;
        {
            std::lock_guard g(lock_);
            locator.Swap(locator_);
            if (unloaded_) return;
            unloaded_ = true;
            // The calls in progress would not be heard of again: the event handler that
            // reports them stops with the server, and the process goes with its stop.
            if (loggingOn_ && writer_) ended = EndEveryCall();
        }
        ended.clear();
        locator = nullptr;
        // A database that does not answer holds up the stop no longer than this; the writes
        // left keep the logger and may still run while the process lives.
        WaitForWrites(kUnloadWritesPatience);
    });
}

HRESULT CCallLedger::Get(Platform::IUnknown** ret)
{
    if (!ret) return Platform::E_POINTER;
    *ret = static_cast<IActiveObject*>(this);
    AddRef();
    return Platform::S_OK;
}

HRESULT CCallLedger::InterfaceSupportsErrorInfo(Platform::REFIID riid)
{
    return riid == IID_ICallLogger || riid == IID_ICallStateLogger || riid == IID_IActiveObject ? Platform::S_OK
                                                                                                 : Platform::S_FALSE;
}

Platform::ComPtr<ILocationManager> CCallLedger::Locator()
{
    std::lock_guard g(lock_);
    return locator_;
}

std::vector<CCallLedger::PairView> CCallLedger::Pairs(std::int32_t callId)
{
    std::lock_guard g(lock_);
    std::vector<PairView> out;
    auto [from, to] = pairs_.equal_range(callId);
    for (auto it = from; it != to; ++it)
        out.push_back({it->second.type, it->second.first, it->second.second, it->second.connectedSeen,
                       it->second.bothConnectedReported});
    return out;
}

std::optional<Platform::GUID> CCallLedger::CallGuid(T::ITCallInfo* call)
{
    std::lock_guard g(lock_);
    auto it = Find(call);
    if (it == calls_.end()) return std::nullopt;
    return it->second.guid;
}

std::size_t CCallLedger::TrackedCalls()
{
    std::lock_guard g(lock_);
    return calls_.size();
}

bool CCallLedger::DatabaseLost()
{
    std::lock_guard g(lock_);
    if (!writer_) return false;
    std::lock_guard w(writer_->Lock());
    return writer_->Lost();
}

} // namespace KELvo::CallLedger
