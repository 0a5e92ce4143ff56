/*
 * Keeps the telephony device in step with the engine: it subscribes to the engine's events, makes
 * and removes lines as they are reported, and attaches again after the engine was lost. Attaching
 * and detaching swap the engine reference and the subscription under the device lock, and lines
 * that already exist are rebound rather than made anew. The line events hold a shared lock while
 * they run; shutdown takes it alone to set the flag that turns later ones away. Where both locks
 * are needed, the events lock is taken before the device lock.
 */
#include "Components/Switchboard/LineBridge/DeviceObject.h"
#include "Components/Switchboard/LineBridge/LineObject.h"
#include "Components/Switchboard/LineBridge/Provider.h"
#include "Platform/Com/ConnectionPoint.h"

namespace KELvo {

namespace T = Platform::Telephony;
using Platform::ComPtr;
using Platform::HRESULT;

namespace {
T::RuntimeClass<CKelvoTSPDevice> g_deviceClass("CKelvoTSPDevice");

// Gives null when there is no engine or it offers no connection point container, so callers test
// the result before they use it.
ComPtr<Platform::IConnectionPoint> PointOf(IVirtualPBX* pbx)
{
    ComPtr<Platform::IConnectionPointContainer> container;
    ComPtr<Platform::IConnectionPoint> point;
    if (pbx && Platform::SUCCEEDED(pbx->QueryInterface(Platform::IID_IConnectionPointContainer, container.PutVoid())))
        container->FindConnectionPoint(IID_ISwitchboardEventNotification2, point.Put());
    return point;
}
} // namespace

CKelvoTSPDevice::CKelvoTSPDevice() : pending_(new CPendingCallManager), pool_(std::make_unique<CCrewMgr>(0)) {}

// Events are stopped first, then threads waiting for a pending call are released, and the pool
// goes last, while the other members it may use still exist.
CKelvoTSPDevice::~CKelvoTSPDevice()
{
    Unsubscribe();
    pending_->SignalAll();
    pool_.reset();
}

HRESULT CKelvoTSPDevice::QueryInterface(Platform::REFIID riid, void** ppv)
{
    if (!ppv)
        return Platform::E_POINTER;
    // Both ids give the same pointer, as COM identity requires of IUnknown. The explicit cast
    // picks the event interface among the device's several bases.
    if (riid == IID_ISwitchboardEventNotification2 || riid == Platform::IID_IUnknown) {
        *ppv = static_cast<ISwitchboardEventNotification2*>(this);
        AddRef();
        return Platform::S_OK;
    }
    *ppv = nullptr;
    return Platform::E_NOINTERFACE;
}

CKelvoTSPServiceProvider* CKelvoTSPDevice::KelvoProvider() const
{
    return static_cast<CKelvoTSPServiceProvider*>(Provider());
}

ComPtr<IVirtualPBX> CKelvoTSPDevice::Switchboard()
{
    // The copy is made under the lock, so the caller's reference outlives a detach that empties
    // the member.
    std::lock_guard g(Lock());
    return switchboard_;
}

CKelvoTSPLine* CKelvoTSPDevice::GetLine(std::size_t index)
{
    return dynamic_cast<CKelvoTSPLine*>(GetLineConnection(index).Get());
}

bool CKelvoTSPDevice::InitDevice(T::CServiceProvider* provider, Platform::DWORD providerId, Platform::DWORD lineBase,
                                 Platform::DWORD phoneBase, Platform::DWORD numLines, Platform::DWORD numPhones)
{
    SetIntervalTimer(6000);
    // Subscribe takes this lock again on the same thread, so the device's lock has to be
    // recursive.
    std::lock_guard g(Lock());
    SetSwitchName(u"Kelvo Switchboard");
    switchboard_ = static_cast<CKelvoTSPServiceProvider*>(provider)->Switchboard();
    // Without an engine the device still initialises under its default name; AttachToSwitchboard
    // fills in the rest later.
    if (switchboard_) {
        Platform::Bstr info;
        if (Platform::SUCCEEDED(switchboard_->get_Info(&info)))
            SetSwitchName(std::u16string(info.View()));
    }
    if (!CTSPIDevice::InitDevice(provider, providerId, lineBase, phoneBase, numLines, numPhones))
        return false;
    // No phones are reported, so no line has a phone to pair with.
    Subscribe();
    return true;
}

// Both locks are released before the lines are shut down, since that step waits for running line
// events which may need the device.
void CKelvoTSPDevice::ShutdownDevice()
{
    {
        // Waits for the device's events running now (a line being made or removed).
        std::unique_lock events(eventsLock_);
        std::lock_guard g(Lock());
        shutDown_ = true;
    }
    // A line's event that waits for a call being placed must not hold up the line's
    // removal, which waits for its running events.
    pending_->SignalAll();
    CTSPIDevice::ShutdownDevice();
    Unsubscribe();
    // Releases whatever began to wait while the lines were shutting down.
    pending_->SignalAll();
    // The lines' work ends while the provider still holds this device.
    pool_->Stop();
}

// Returns whether the device is subscribed, so a repeated call is harmless and advises no second
// time. The members are set only after Advise succeeds.
bool CKelvoTSPDevice::Subscribe()
{
    std::lock_guard g(Lock());
    if (!switchboard_ || subscribed_)
        return subscribed_;
    auto point = PointOf(switchboard_.Get());
    Platform::DWORD cookie = 0;
    if (!point || Platform::FAILED(point->Advise(static_cast<ISwitchboardEventNotification2*>(this), &cookie)))
        return false;
    point_ = point;
    cookie_ = cookie;
    subscribed_ = true;
    return true;
}

// If the engine refuses, the cookie and flag stay as they are, so a later call can try again.
bool CKelvoTSPDevice::Unsubscribe()
{
    std::lock_guard g(Lock());
    if (!switchboard_ || !subscribed_)
        return false;
    auto point = PointOf(switchboard_.Get());
    if (!point || Platform::FAILED(point->Unadvise(cookie_)))
        return false;
    point_ = nullptr;
    cookie_ = 0;
    subscribed_ = false;
    return true;
}

void CKelvoTSPDevice::CreateLineFor(ISwitchboardLine* line)
{
    CreateLine(line);
}

void CKelvoTSPDevice::AttachToSwitchboard()
{
    try {
        std::lock_guard g(Lock());
        switchboard_ = KelvoProvider()->Switchboard();
        if (!switchboard_)
            return;
        Platform::Bstr info;
        if (Platform::SUCCEEDED(switchboard_->get_Info(&info)))
            SetSwitchName(std::u16string(info.View()));
        // An engine that was restarted knows no such cookie: its refusal changes nothing.
        if (auto stale = std::move(stalePoint_))
            stale->Unadvise(std::exchange(staleCookie_, 0));
        // Comes after the stale subscription is withdrawn, so an engine that lived on does not
        // report to this device twice.
        Subscribe();
        // Existing lines are rebound before the engine's lines are listed, which keeps their
        // objects; the loop below adds only those that are missing.
        for (auto& l : Lines())
            if (auto* line = dynamic_cast<CKelvoTSPLine*>(l.Get()))
                line->Rebind();
        ComPtr<IEnumSwitchboardLine> lines;
        if (Platform::FAILED(switchboard_->EnumerateLines(lines.Put())))
            return;
        for (;;) {
            ComPtr<ISwitchboardLine> next;
            std::uint32_t fetched = 0;
            if (lines->Next(1, next.Put(), &fetched) != Platform::S_OK || fetched == 0)
                break;
            Platform::Bstr name;
            if (Platform::FAILED(next->get_Name(&name)))
                break;
            // Lines are matched by name, and removed ones do not count. If the device has a live
            // line A and the engine lists A and B, only B is made.
            bool known = false;
            for (auto& l : Lines())
                if (!l->IsRemoved() && l->Name() == name.View())
                    known = true;
            if (!known)
                CreateLineFor(next.Get());
        }
    } catch (...) {
        // The next reconnection attaches again.
    }
}

// With notified set, the engine is still there to withdraw the subscription. Otherwise it vanished
// silently: the point and cookie are kept as stale for the next attach, and the lines are unbound
// here.
void CKelvoTSPDevice::DetachFromSwitchboard(bool notified)
{
    // Both are declared outside the locked block so that the last references are released after
    // it, because releasing a COM reference can call into the engine.
    ComPtr<IVirtualPBX> released;
    ComPtr<Platform::IConnectionPoint> point;
    {
        std::lock_guard g(Lock());
        if (notified)
            Unsubscribe();
        if (!notified && subscribed_ && point_) {
            // The exchange hands back an older stale point, if there was one, for release below.
            point = std::exchange(stalePoint_, std::move(point_));
            staleCookie_ = cookie_;
        }
        // Cleared even when the engine refused to unsubscribe, since its reference is given up
        // next.
        point_ = nullptr;
        cookie_ = 0;
        subscribed_ = false;
        released = std::move(switchboard_);
    }
    released = nullptr;
    point = nullptr;
    pending_->SignalAll();
    if (!notified)
        for (auto& l : Lines())
            if (auto* line = dynamic_cast<CKelvoTSPLine*>(l.Get()))
                line->Unbind(false);
}

// The caller must test owns_lock and keep the returned lock until its event is finished; dropping
// it early would let shutdown proceed in the middle of the work.
std::shared_lock<std::shared_mutex> CKelvoTSPDevice::EnterEvent()
{
    std::shared_lock events(eventsLock_);
    std::lock_guard g(Lock());
    if (shutDown_)
        events.unlock();
    return events;
}

HRESULT CKelvoTSPDevice::OnShutdown2()
{
    {
        std::lock_guard g(Lock());
        // The flag is read under the lock, which is free again before the provider is called.
        if (shutDown_)
            return Platform::S_OK;
    }
    KelvoProvider()->DisconnectSwitchboard(true);
    return Platform::S_OK;
}

HRESULT CKelvoTSPDevice::OnLinesCreated(std::uint32_t count, ISwitchboardLine** lines)
{
    const auto entered = EnterEvent();
    if (!entered.owns_lock())
        return Platform::S_OK;
    if (!lines)
        return Platform::S_OK;
    for (std::uint32_t i = 0; i < count; ++i)
        if (lines[i])
            CreateLineFor(lines[i]);
    return Platform::S_OK;
}

HRESULT CKelvoTSPDevice::OnLinesDeleted(std::uint32_t count, ISwitchboardLine** lines)
{
    const auto entered = EnterEvent();
    if (!entered.owns_lock())
        return Platform::S_OK;
    if (!lines)
        return Platform::S_OK;
    for (std::uint32_t i = 0; i < count; ++i) {
        Platform::Bstr name;
        if (!lines[i] || Platform::FAILED(lines[i]->get_Name(&name)))
            continue;
        // A counted reference, so the line still exists for Close after RemoveLine has taken it
        // out of the device.
        T::TspPtr<T::CTSPILineConnection> found;
        {
            std::lock_guard g(Lock());
            for (auto& l : Lines())
                if (!l->IsRemoved() && l->Name() == name.View()) {
                    found = l;
                    break;
                }
        }
        if (!found)
            continue;
        // Clients hear that the line closed while it still belongs to the device. The device lock
        // is held only for the search, not for these three steps.
        found->Send(0, T::LINE_CLOSE, 0, 0, 0);
        RemoveLine(found.Get());
        found->Close();
    }
    return Platform::S_OK;
}

// A null excluded leaves no line out. The search ends at the first match.
T::TspPtr<T::CTSPICallAppearance> CKelvoTSPDevice::FindCallOnOtherLines(CKelvoTSPLine* excluded, ISwitchboardCall* call)
{
    for (auto& l : Lines()) {
        auto* line = dynamic_cast<CKelvoTSPLine*>(l.Get());
        if (!line || line == excluded)
            continue;
        if (auto found = line->FindCall(call))
            return found;
    }
    return nullptr;
}

} // namespace KELvo
