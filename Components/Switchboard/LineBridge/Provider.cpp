#include "Components/Switchboard/LineBridge/Provider.h"
#include "Components/Common/Module/ModuleClock.h"
#include "Components/Orb/Orb.h"
#include "Components/Orb/WorkingObjectPool.h"
#include "Components/Switchboard/LineBridge/DeviceObject.h"
#include "Components/Switchboard/LineBridge/DialString.h"
#include "Components/Switchboard/LineBridge/TspCounters.h"
#include "Platform/Com/ClassRegistry.h"
#include "Platform/Telephony/Address.h"
#include "Platform/Sync/KernelObjects.h"

namespace KELvo {

namespace T = Platform::Telephony;
using Platform::ComPtr;
using Platform::DWORD;
using Platform::LONG;

namespace {

constexpr Platform::CLSID kManagerClsid = Platform::MakeGuid("{40E4E710-0222-11D3-9601-00000101371B}");
constexpr std::string_view kServerUpEvent = "Global\\{B9217780-ED06-46ba-8EA3-FEB68F32F57F}";
constexpr DWORD kCheckPeriodMs = 5000;

// The engine through the manager: the pool at "Switchboard", looked up without loading
// (an object that is not running answers no object, which ends the attempt), asked for
// the engine.
ComPtr<IVirtualPBX> ConnectThroughManager()
{
    ComPtr<IActiveObjectManager> manager;
    if (Platform::FAILED(Platform::CoCreateInstance(kManagerClsid, nullptr, 0x17, IID_IActiveObjectManager,
                                                    manager.PutVoid())))
        return nullptr;
    ComPtr<Platform::IUnknown> object;
    if (manager->GetActiveObjectByPath(Platform::Bstr(u"Switchboard"), Platform::VARIANT_FALSE, object.Put()) != Platform::S_OK ||
        !object)
        return nullptr;
    ComPtr<IWorkingObjectPool> pool;
    if (Platform::FAILED(object->QueryInterface(IID_IWorkingObjectPool, pool.PutVoid())))
        return nullptr;
    ComPtr<IVirtualPBX> pbx;
    if (Platform::FAILED(Orb::WorkingObjectPoolGet2(pool.Get(), IID_IVirtualPBX, pbx.PutVoid())))
        return nullptr;
    return pbx;
}

} // namespace

namespace {
// Into the module's shared block.
struct TspObjectCounter final : T::ObjectCounter {
    void Count(T::ObjectKind kind, int delta) override { ChangeTspCounter(CounterOf(kind), delta); }
};
} // namespace

CKelvoTSPServiceProvider& TheProvider()
{
    // Made on first use; ends when the module is unloaded.
    static CKelvoTSPServiceProvider provider;
    return provider;
}

CKelvoTSPServiceProvider::CKelvoTSPServiceProvider()
    : CServiceProvider(u"LineBridge.tsp", u"Kelvo Brennet TSP 1.0", 0x00030000)
{
    SetRuntimeObjects("CKelvoTSPDevice", "CKelvoTSPLine", "CKelvoTSPAddress", "CKelvoTSPCall",
                      "CKelvoTSPConferenceCall", "CKelvoTSPPhone");
    SetCounter(std::make_shared<TspObjectCounter>());
}

CKelvoTSPServiceProvider::~CKelvoTSPServiceProvider()
{
    StopConnectionThread();
    ComPtr<IVirtualPBX> released;
    std::lock_guard g(Lock());
    released = std::move(switchboard_);
}

void CKelvoTSPServiceProvider::SetConnector(Connector connector)
{
    std::lock_guard g(Lock());
    connector_ = std::move(connector);
}


Platform::Sync::Clock& CKelvoTSPServiceProvider::GetClock()
{
    return ModuleClock();
}

DWORD CKelvoTSPServiceProvider::GetTickCount()
{
    return ModuleTickCount();
}

LONG CKelvoTSPServiceProvider::CheckDialString(T::CTSPILineConnection* line, T::CTSPIAddressInfo* address,
                                               const char16_t* digits, std::vector<T::DialInfo>& entries, DWORD,
                                               const char16_t*)
{
    DWORD lineFlags = line ? line->DevCaps().dwDevCapFlags : 0;
    DWORD addrFlags = address ? address->AddressCaps().dwAddrCapFlags : 0;
    return ParseDialString(line ? &lineFlags : nullptr, address ? &addrFlags : nullptr, digits, entries);
}

std::u16string CKelvoTSPServiceProvider::ConvertDialableNumber(const char16_t* number)
{
    return number ? std::u16string(number) : std::u16string();
}

bool CKelvoTSPServiceProvider::IsServerUp()
{
    // Only its existence counts: whether it is signalled is not looked at.
    Platform::Sync::Event event;
    return Platform::SUCCEEDED(Platform::Sync::Event::Open(kServerUpEvent, event));
}

ComPtr<IVirtualPBX> CKelvoTSPServiceProvider::Switchboard()
{
    std::lock_guard g(Lock());
    return switchboard_;
}

void CKelvoTSPServiceProvider::ConnectSwitchboard()
{
    std::lock_guard g(Lock());
    if (switchboard_)
        return;
    if (connector_) {
        switchboard_ = connector_();
        return;
    }
    if (!IsServerUp())
        return;
    switchboard_ = ConnectThroughManager();
}

bool CKelvoTSPServiceProvider::IsSwitchboardAlive()
{
    std::lock_guard g(Lock());
    return switchboard_ && Platform::SUCCEEDED(switchboard_->_Ping());
}

void CKelvoTSPServiceProvider::DisconnectSwitchboard(bool notified)
{
    ComPtr<IVirtualPBX> holder;
    {
        std::lock_guard g(Lock());
        holder = std::move(switchboard_);
        for (auto& device : Devices())
            if (auto* d = dynamic_cast<CKelvoTSPDevice*>(device.Get()))
                d->DetachFromSwitchboard(notified);
    }
    // The last release of the remote reference happens outside the lock.
    holder = nullptr;
}

void CKelvoTSPServiceProvider::ReattachDevices()
{
    std::lock_guard g(Lock());
    for (auto& device : Devices())
        if (auto* d = dynamic_cast<CKelvoTSPDevice*>(device.Get()))
            d->AttachToSwitchboard();
}

LONG CKelvoTSPServiceProvider::EnumDevices(DWORD providerId, DWORD& numLines, DWORD& numPhones)
{
    if (LONG r = CServiceProvider::EnumDevices(providerId, numLines, numPhones))
        return r;
    numLines = numPhones = 0;
    // The first attempt is made here, on the caller's thread: a caller inside the manager's
    // restart is the only one the manager lets through then. The thread's loop begins
    // with its wait.
    ConnectSwitchboard();
    {
        std::lock_guard g(stopLock_);
        if (!started_) {
            started_ = true;
            stop_ = false;
            thread_ = std::thread([this] { ConnectionThread(); });
        }
    }
    auto pbx = Switchboard();
    if (!pbx)
        return 0;
    ComPtr<ISwitchboardLines> lines;
    std::int32_t count = 0;
    if (Platform::FAILED(pbx->get_Lines(lines.Put())) || Platform::FAILED(lines->get_Count(&count))) {
        ComPtr<IVirtualPBX> dropped;
        std::lock_guard g(Lock());
        dropped = std::move(switchboard_);
        return T::LINEERR_OPERATIONFAILED;
    }
    numLines = static_cast<DWORD>(count);
    return 0;
}

void CKelvoTSPServiceProvider::ConnectionThread()
{
    auto& clock = ModuleClock();
    clock.attach(stopLock_, stopChanged_);
    for (;;) {
        {
            std::unique_lock g(stopLock_);
            auto deadline = clock.deadlineAfter(kCheckPeriodMs);
            while (!stop_ && clock.now() < deadline)
                clock.waitUntil(g, stopChanged_, deadline);
            if (stop_)
                break;
        }
        std::lock_guard provider(Lock());
        {
            std::lock_guard g(stopLock_);
            if (stop_)
                break;
        }
        if (!Switchboard()) {
            ConnectSwitchboard();
            if (Switchboard())
                ReattachDevices();
        } else if (!IsSwitchboardAlive()) {
            DisconnectSwitchboard(false);
        }
    }
    clock.detach(stopLock_, stopChanged_);
}

void CKelvoTSPServiceProvider::StopConnectionThread()
{
    std::thread thread;
    {
        std::lock_guard g(stopLock_);
        stop_ = true;
        thread.swap(thread_);
        started_ = false;
    }
    stopChanged_.notify_all();
    if (thread.joinable())
        thread.join();
}

LONG CKelvoTSPServiceProvider::ProviderShutdown(DWORD tspiVersion, T::CTSPIDevice* device)
{
    LONG result = CServiceProvider::ProviderShutdown(tspiVersion, device);
    {
        std::lock_guard g(Lock());
        if (DeviceCount() > 0)
            return result;
    }
    // The connection thread goes first: a pass of it between the two steps would find no
    // engine and connect again, and the provider, which lives as long as its module, would
    // keep the engine until the process ends.
    StopConnectionThread();
    ComPtr<IVirtualPBX> released;
    {
        std::lock_guard g(Lock());
        released = std::move(switchboard_);
    }
    released = nullptr;
    return result;
}

} // namespace KELvo
