/*
 * Carries one IVR session through its calls, driven by COM notifications once Start has run.
 * ConnectDistribution claims a call and Attach records the call, its hub and its request; hub
 * events lead to Finish, which lets hub and request go, while a change of the request's state
 * reaches Detach alone. Each subscription has a cookie, and zero means there is none, so the
 * ending steps can be repeated without harm. The lock must be recursive, because Attach, Finish
 * and OnSessionEnded call other locking methods while they hold it.
 */
#include "Components/Acd/Outbound/Announcer/AnnouncerCallConnector.h"

#include "Components/Acd/Common/AcdStateNames.h"
#include "Components/Common/Module/ComErrors.h"
#include "Components/Common/Module/ConnectionPoints.h"
#include "Components/Crew/SerialTaskQueue.h"
#include "Platform/Com/ConnectionPoint.h"

#include <utility>

namespace KELvo::Announcer {

using Platform::Bstr;
using Platform::ComPtr;
using Platform::Variant;

namespace {

constexpr std::int32_t kDisconnectedGroup = 0x100;
constexpr char16_t kCallConnectorProperty[] = u"CallConnector";

// Raises on a null object as well as on an unsupported interface, so callers can use the result
// without a check.
template <class I>
ComPtr<I> Query(Platform::IUnknown* object)
{
    if (!object) ThrowComError(Platform::E_POINTER);
    ComPtr<I> out;
    CheckComResult(object->QueryInterface(Platform::IidOf<I>(), out.PutVoid()));
    return out;
}

Platform::DWORD Advise(Platform::IUnknown* source, Platform::REFIID iid, Platform::IUnknown* sink)
{
    auto container = Query<Platform::IConnectionPointContainer>(source);
    return AdviseConnectionPoint(container.Get(), iid, sink);
}

void Unadvise(Platform::IUnknown* source, Platform::REFIID iid, Platform::DWORD& cookie) noexcept
{
    // Zeroed before the call to the source, so a repeated or nested call finds 0 and returns.
    const Platform::DWORD held = std::exchange(cookie, 0);
    if (!source || !held) return;
    try {
        auto container = Query<Platform::IConnectionPointContainer>(source);
        // A COM failure here is dropped: the callers are ending the connection and have no use for
        // the subscription any more.
        UnadviseConnectionPoint(container.Get(), iid, held);
    } catch (const ComError&) {
    }
}

std::int32_t SessionState(std::u16string_view name) { return Acd::StateDisplayNames().AgentSession(name); }
std::int32_t RequestState(std::u16string_view name) { return Acd::StateDisplayNames().CustomerSession(name); }

// The finish after the hub went idle, away from the hub's notification.
class CFinishLater final : public CTask {
public:
    explicit CFinishLater(ComPtr<CAnnouncerCallConnector> connector) : connector_(std::move(connector)) {}
    void Run() override { connector_->Finish(); }

private:
    // Keeps the connector alive until the queued job is done, even if the session lets go of it
    // meanwhile.
    ComPtr<CAnnouncerCallConnector> connector_;
};

} // namespace

CAnnouncerCallConnector::CAnnouncerCallConnector(ComPtr<Acd::IACDAgentSession> session,
                                                 ComPtr<Acd::IACDConnection> connection)
    : connection_(std::move(connection)), session_(std::move(session))
{
}

CAnnouncerCallConnector::~CAnnouncerCallConnector() = default;

void CAnnouncerCallConnector::Start()
{
    std::lock_guard g(lock_);
    stopping_ = false;
    manager_ = Query<Acd::IACDSessionManager>(session_.Get());
    handlerCookie_ = Advise(session_.Get(), Platform::IidOf<Acd::IACDSessionHandlerNotification>(),
                            static_cast<Acd::IACDSessionHandlerNotification*>(this));
    // The cast goes through one named interface because the class inherits IUnknown along several
    // paths, and a direct cast would be ambiguous.
    const Variant self(static_cast<Platform::IUnknown*>(static_cast<Acd::IACDSessionHandlerNotification*>(this)));
    CheckComResult(manager_->SetPropertyValue(Bstr(kCallConnectorProperty), self, Platform::VARIANT_FALSE));
    manager_->SetSessionState(SessionState(u"Idle"));
    // Comes last, so the session is not offered for calls before its handler is subscribed and the
    // property that leads to this connector is set.
    manager_->SetAvailableForDistribution(Platform::VARIANT_TRUE);
}

HRESULT CAnnouncerCallConnector::ConnectDistribution(Platform::IDispatch* call, Platform::IDispatch* distribution,
                                                     const Bstr&, Acd::ConnectionResult* result)
{
    // Held across the call: ending a subscription may drop a reference the source held.
    ComPtr<Platform::IUnknown> keep(static_cast<Acd::IACDSessionHandlerNotification*>(this));
    return Platform::ComBoundary([&] {
        if (!call || !distribution) ThrowComError(Platform::E_INVALIDARG);
        auto sbCall = Query<ISwitchboardCall>(call);
        auto claimed = Query<Acd::IACDDistribution>(distribution);
        ComPtr<Acd::IACDCustomerSession> request;
        CheckComResult(claimed->get_CustomerSession(request.Put()));
        auto requestManager = Query<Acd::IACDSessionManager>(request.Get());
        // The request leaves distribution before either state changes, so it is not offered again
        // while it is being claimed.
        CheckComResult(requestManager->SetAvailableForDistribution(Platform::VARIANT_FALSE));
        CheckComResult(claimed->ChangeState(SessionState(u"Busy")));
        CheckComResult(claimed->ChangeState(RequestState(u"Processed by Outbound IVR")));
        try {
            Attach(sbCall.Get(), claimed.Get());
        } catch (const ComError&) {
            // Attach may have made the session unavailable before it raised, so the session is
            // offered again here, and set "Idle" unless it is ending. The rethrow lets ComBoundary
            // turn the failure into the returned code.
            std::lock_guard g(lock_);
            if (manager_) {
                if (!stopping_) manager_->SetSessionState(SessionState(u"Idle"));
                manager_->SetAvailableForDistribution(Platform::VARIANT_TRUE);
            }
            throw;
        }
        if (result) *result = Acd::ConnectionResult_Connected;
        return Platform::S_OK;
    });
}

void CAnnouncerCallConnector::Attach(ISwitchboardCall* call, Acd::IACDDistribution* distribution)
{
    std::lock_guard g(lock_);
    call_ = ComPtr<ISwitchboardCall>(call);
    // Lets go of a hub still followed from an earlier call, or from an Attach that raised after
    // subscribing. This must come before hub_ is reset, since the subscription is ended through
    // that pointer.
    EndHubSubscription();
    hub_.Reset();
    CheckComResult(call->get_CallHub(hub_.Put()));
    if (!hub_) ThrowComErrorDescription(Platform::E_FAIL, "Assertion failed - m_pHub");
    hubCookie_ = Advise(hub_.Get(), Platform::IidOf<ISwitchboardCallHubEventNotification>(),
                        static_cast<ISwitchboardCallHubEventNotification*>(this));
    if (manager_) manager_->SetAvailableForDistribution(Platform::VARIANT_FALSE);
    // An earlier request is let go before the new one is stored: Detach resets distribution_ and
    // customer_, and would wipe the new values if it ran later.
    if (customer_) Detach();
    distribution_ = ComPtr<Acd::IACDDistribution>(distribution);
    CheckComResult(distribution->get_CustomerSession(customer_.Put()));
    customerCookie_ = Advise(customer_.Get(), Platform::IidOf<Acd::IACDSessionNotification>(),
                             static_cast<Acd::IACDSessionNotification*>(this));
}

void CAnnouncerCallConnector::Detach() noexcept
{
    std::lock_guard g(lock_);
    // The subscription is ended while customer_ still points to its source; after the reset there
    // would be nothing to end it on.
    Unadvise(customer_.Get(), Platform::IidOf<Acd::IACDSessionNotification>(), customerCookie_);
    distribution_.Reset();
    customer_.Reset();
}

void CAnnouncerCallConnector::EndHubSubscription() noexcept
{
    Unadvise(hub_.Get(), Platform::IidOf<ISwitchboardCallHubEventNotification>(), hubCookie_);
}

void CAnnouncerCallConnector::Finish()
{
    ComPtr<Platform::IUnknown> keep(static_cast<Acd::IACDSessionHandlerNotification*>(this));
    std::lock_guard g(lock_);
    // The cookie tells whether a hub is still followed. When a call is first reported disconnected
    // and then removed, the second Finish finds 0 here and does not set "Idle" again; it merely
    // repeats the availability.
    if (hubCookie_) {
        EndHubSubscription();
        if (!stopping_ && manager_) manager_->SetSessionState(SessionState(u"Idle"));
    }
    Detach();
    if (manager_) manager_->SetAvailableForDistribution(Platform::VARIANT_TRUE);
}

// Compares object identity, since the same call can arrive through a different interface pointer.
// Finish leaves call_ set, so later events of a finished call still match until the next Attach
// replaces it.
bool CAnnouncerCallConnector::IsOwnCall(ISwitchboardCall* call)
{
    std::lock_guard g(lock_);
    return call && call_ && Platform::IsSameObject(call, call_.Get());
}

HRESULT CAnnouncerCallConnector::OnCallStateChanged(ISwitchboardCallHub*, ISwitchboardCall* call, CCR_STATE state)
{
    // The group is tested as a bit: a state of 0x102 matches, 0x002 does not. Events of other
    // calls in the same hub are ignored.
    if ((static_cast<std::int32_t>(state) & kDisconnectedGroup) && IsOwnCall(call)) Finish();
    return Platform::S_OK;
}

HRESULT CAnnouncerCallConnector::OnCallRemoved(ISwitchboardCallHub*, ISwitchboardCall* call)
{
    if (IsOwnCall(call)) Finish();
    return Platform::S_OK;
}

HRESULT CAnnouncerCallConnector::OnIdle(ISwitchboardCallHub*)
{
    {
        std::lock_guard g(lock_);
        // The hub has already been let go, so there is nothing left to finish and no job is
        // queued.
        if (!hubCookie_) return Platform::S_OK;
    }
    return Platform::ComBoundary([&] {
        QueueJob(new CFinishLater(ComPtr<CAnnouncerCallConnector>(this)));
        return Platform::S_OK;
    });
}

HRESULT CAnnouncerCallConnector::OnStateChanged(std::int32_t state)
{
    const std::int32_t entered = RequestState(u"Entered in Queue"), left = RequestState(u"Left Queue");
    // A name that resolves to 0 is left out of the comparison, so a state of 0 cannot match by
    // accident. Just the request is let go here: the hub is still followed, and the session stays
    // as it is until Finish.
    if ((entered && state == entered) || (left && state == left)) Detach();
    return Platform::S_OK;
}

HRESULT CAnnouncerCallConnector::OnSessionEnded()
{
    // Declared before the guard, so it is released after the unlock; otherwise the mutex could be
    // destroyed while it is still held.
    ComPtr<Platform::IUnknown> keep(static_cast<Acd::IACDSessionHandlerNotification*>(this));
    std::lock_guard g(lock_);
    Unadvise(session_.Get(), Platform::IidOf<Acd::IACDSessionHandlerNotification>(), handlerCookie_);
    // Set before Finish, which would otherwise put the ending session back to "Idle".
    stopping_ = true;
    Finish();
    // The empty value replaces the pointer to this connector that Start stored in the session.
    if (manager_) manager_->SetPropertyValue(Bstr(kCallConnectorProperty), Variant(), Platform::VARIANT_FALSE);
    return Platform::S_OK;
}

} // namespace KELvo::Announcer
