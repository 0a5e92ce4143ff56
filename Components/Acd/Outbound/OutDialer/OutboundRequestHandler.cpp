/*
 * Carries one outbound request from its subscription to the start of its call. Initialize reads
 * the session and subscribes; after that, notifications drive the handler. OnScheduled and
 * OnPending move the request out of and into the pacer through SetAvailable, OnStartConnection
 * reaches StartCall directly or by way of the preview decisions, and Finish ends the
 * subscriptions. The notification bodies run inside ComBoundary, so the helpers below may raise.
 * The request's key and place have a lock of their own, placeLock_, so reading them does not need
 * lock_.
 */
#include "Components/Acd/Outbound/OutDialer/OutboundRequestHandler.h"

#include "Components/Acd/CallStats/CallStats.h"
#include "Components/Acd/Common/AcdStateNames.h"
#include "Components/Acd/Outbound/CampaignPlanner/CampaignObjects.h"
#include "Components/Common/Module/ComErrors.h"
#include "Platform/Com/ConnectionPoint.h"

namespace KELvo::Outbound {

namespace {

using Platform::Bstr;
using Platform::ComPtr;
using Platform::HRESULT;
using Platform::Variant;

// The priority the distributor gives a session made without one.
constexpr std::int32_t kDefaultRelativePriority = 50;

std::int32_t CustomerState(std::u16string_view name) { return Acd::StateDisplayNames().CustomerSession(name); }

// Raises on failure, so a cookie that comes back belongs to a live subscription. The handler's
// cookie fields use 0 for "not subscribed".
Platform::DWORD Advise(Platform::IUnknown* object, const Platform::IID& iid, Platform::IUnknown* sink)
{
    ComPtr<Platform::IConnectionPointContainer> container;
    CheckComResult(object->QueryInterface(Platform::IID_IConnectionPointContainer, container.PutVoid()));
    ComPtr<Platform::IConnectionPoint> point;
    CheckComResult(container->FindConnectionPoint(iid, point.Put()));
    Platform::DWORD cookie = 0;
    CheckComResult(point->Advise(sink, &cookie));
    return cookie;
}

// Answers an HRESULT instead of raising: Finish must go on to its second subscription after a
// failure, and Initialize must rethrow the error it already has.
HRESULT Unadvise(Platform::IUnknown* object, const Platform::IID& iid, Platform::DWORD cookie)
{
    ComPtr<Platform::IConnectionPointContainer> container;
    HRESULT hr = object->QueryInterface(Platform::IID_IConnectionPointContainer, container.PutVoid());
    ComPtr<Platform::IConnectionPoint> point;
    if (Platform::SUCCEEDED(hr)) hr = container->FindConnectionPoint(iid, point.Put());
    if (Platform::SUCCEEDED(hr)) hr = point->Unadvise(cookie);
    return hr;
}

// A flag of an action's parameter: the low 16 bits of its integer value.
bool FlagOf(const Variant& value)
{
    // A value that cannot be converted counts as false. VARIANT_TRUE becomes -1, whose low half is
    // 0xFFFF, so it is true; 0x10000 is false because its low half is 0.
    Variant number;
    if (Platform::FAILED(Platform::ChangeType(number, value, Platform::VT_I4))) return false;
    return (static_cast<std::uint32_t>(number.I4()) & 0xFFFFu) != 0;
}

} // namespace

// The pacer files a request again by itself after an attempt of it failed: the handler's
// own mark does not tell whether the pacer still holds it, so it is always withdrawn here
// and in Finish (the pacer keeps no reference, and must not keep a request that has gone).
COutboundRequestHandler::~COutboundRequestHandler()
{
    if (pacer_) pacer_->WithdrawRequest(this);
}

void COutboundRequestHandler::Initialize(Acd::IACDCustomerSession* session, Platform::IUnknown* sessionHandler,
                                         IRequestPacer* pacer, Acd::IACDConnection* connection)
{
    if (!session) ThrowComError(Platform::E_INVALIDARG);
    session_ = ComPtr<Acd::IACDCustomerSession>(session);
    sessionHandler_ = ComPtr<Platform::IUnknown>(sessionHandler);
    pacer_ = pacer;
    Platform::VARIANT_BOOL unloaded = Platform::VARIANT_FALSE;
    CheckComResult(session->get_Unloaded(&unloaded));
    // The handler is then bound but not subscribed: request_ stays null, so Settings raises
    // E_UNEXPECTED, and SetAvailable(true) returns at once.
    if (unloaded != Platform::VARIANT_FALSE) return;
    request_ = ComPtr<ZEZOutboundCampaignRequest>(
        Planner::COutboundCampaignRequest::Make(session_, nullptr, ComPtr<Acd::IACDConnection>(connection), false).Get());

    ComPtr<CallStats::ICallStatsSessionInfo> info;
    CheckComResult(session->QueryInterface(CallStats::ICallStatsSessionInfo::iid, info.PutVoid()));
    std::int32_t number = 0;
    CheckComResult(info->get_SessionNumber(&number));
    {
        std::lock_guard guard(placeLock_);
        sessionNumber_ = number;
    }
    ReadPlace();

    std::int32_t initial = kDefaultRelativePriority;
    CheckComResult(Settings()->get_InitialPriority(&initial));
    // The campaign's value replaces only the default. With an initial priority of 70, a session at
    // 50 goes to 70, while one at 65 keeps its 65.
    if (RelativePriority() == kDefaultRelativePriority && initial != kDefaultRelativePriority) {
        CheckComResult(session->put_RelativePriority(initial));
        std::lock_guard guard(placeLock_);
        priority_ = initial;
    }

    // Held over both subscriptions: a notification arriving on another thread between them waits
    // for lock_ and then finds both cookies set.
    std::lock_guard guard(lock_);
    handlerCookie_ = Advise(session, Acd::IACDSessionHandlerNotification::iid,
                            static_cast<Acd::IACDSessionHandlerNotification*>(this));
    try {
        requestCookie_ =
            Advise(session, Acd::IACDRequestNotification::iid, static_cast<Acd::IACDRequestNotification*>(this));
    } catch (...) {
        // Both subscriptions exist or neither does. The exchange clears the cookie, so a later
        // Finish does not drop the same subscription twice.
        Unadvise(session, Acd::IACDSessionHandlerNotification::iid, std::exchange(handlerCookie_, 0));
        throw;
    }
}

bool COutboundRequestHandler::Subscribed()
{
    std::lock_guard guard(lock_);
    return handlerCookie_ != 0 && requestCookie_ != 0;
}

// Never answers null, which lets callers use the result unchecked. The properties are asked from
// the request on each call, not kept here.
Platform::ComPtr<ZEZOutboundCampaignProperties> COutboundRequestHandler::Settings()
{
    if (!request_) ThrowComError(Platform::E_UNEXPECTED);
    ComPtr<ZEZOutboundCampaignProperties> settings;
    CheckComResult(request_->get_Properties(settings.Put()));
    if (!settings) ThrowComError(Platform::E_POINTER);
    return settings;
}

bool COutboundRequestHandler::Predictive()
{
    OCM_DialingMode mode = OCM_DM_PROGRESSIVE;
    CheckComResult(Settings()->get_DialingMode(&mode));
    return mode == OCM_DM_PREDICTIVE;
}

// Gathers all values first and stores them together under placeLock_, so the getters never wait
// for these calls and a failed read leaves the earlier place whole. A session without a queue gets
// an empty campaign identifier.
void COutboundRequestHandler::ReadPlace()
{
    Bstr id;
    CheckComResult(session_->get_SessionID(&id));
    ComPtr<Acd::IACDQueue> queue;
    CheckComResult(session_->get_Queue(queue.Put()));
    Bstr queueId;
    if (queue) CheckComResult(queue->get_QueueID(&queueId));
    std::int32_t priority = 0;
    CheckComResult(session_->get_RelativePriority(&priority));
    std::lock_guard guard(placeLock_);
    sessionId_ = std::u16string(id.View());
    queue_ = std::move(queue);
    queueId_ = std::u16string(queueId.View());
    priority_ = priority;
}

Bstr COutboundRequestHandler::RequestId()
{
    std::lock_guard guard(placeLock_);
    return Bstr(sessionId_);
}

Bstr COutboundRequestHandler::CampaignId()
{
    std::lock_guard guard(placeLock_);
    return Bstr(queueId_);
}

std::int32_t COutboundRequestHandler::RelativePriority()
{
    std::lock_guard guard(placeLock_);
    return priority_;
}

std::int32_t COutboundRequestHandler::SessionNumber()
{
    std::lock_guard guard(placeLock_);
    return sessionNumber_;
}

// Offers the request to the pacer or takes it back, and tells the distributor unless the
// campaign is predictive (then the pacer alone decides when the request is dialled).
void COutboundRequestHandler::SetAvailable(bool available)
{
    // The mutex is recursive because OnPending and OnScheduled call this with lock_ already held.
    std::lock_guard guard(lock_);
    if (available) {
        // An offer before the subscription or after Finish is ignored, so a late action cannot
        // file a finished request again. Taking a request back has no such condition.
        if (handlerCookie_ == 0 || requestCookie_ == 0) return;
        // Withdrawn before the priority is read again, because the pacer's key must not change
        // while the request is filed. Only the priority is refreshed here; the queue is read again
        // in OnPending.
        if (queued_ && pacer_) pacer_->WithdrawRequest(this);
        queued_ = false;
        std::int32_t priority = 0;
        CheckComResult(session_->get_RelativePriority(&priority));
        {
            std::lock_guard place(placeLock_);
            priority_ = priority;
        }
        if (pacer_) {
            pacer_->EnqueueRequest(this);
            // Set only once the pacer has accepted the request; if EnqueueRequest raises, the mark
            // stays false.
            queued_ = true;
        }
    } else {
        if (queued_ && pacer_) pacer_->WithdrawRequest(this);
        queued_ = false;
    }
    // The pacer's part is finished by now, so an error raised from here on leaves the request
    // filed or withdrawn as asked.
    if (Predictive()) return;
    ComPtr<Acd::IACDSessionManager> manager;
    CheckComResult(session_->QueryInterface(Acd::IACDSessionManager::iid, manager.PutVoid()));
    CheckComResult(manager->SetAvailableForDistribution(available ? Platform::VARIANT_TRUE : Platform::VARIANT_FALSE));
}

// May run more than once, since deletion, unloading, the session's end and the "FinishOutbound"
// action all lead here. Cookies are cleared as they are used, so a repeat only withdraws the
// request again. Both subscriptions are tried even if the first fails, and the earliest failure is
// raised at the end.
void COutboundRequestHandler::Finish()
{
    std::lock_guard guard(lock_);
    if (pacer_) pacer_->WithdrawRequest(this);
    queued_ = false;
    HRESULT first = Platform::S_OK;
    if (handlerCookie_ != 0) {
        const HRESULT hr =
            Unadvise(session_.Get(), Acd::IACDSessionHandlerNotification::iid, std::exchange(handlerCookie_, 0));
        if (Platform::FAILED(hr)) first = hr;
    }
    if (requestCookie_ != 0) {
        const HRESULT hr = Unadvise(session_.Get(), Acd::IACDRequestNotification::iid, std::exchange(requestCookie_, 0));
        if (Platform::FAILED(hr) && Platform::SUCCEEDED(first)) first = hr;
    }
    CheckComResult(first);
}

HRESULT COutboundRequestHandler::OnPending(Platform::DATE, Acd::IACDQueue*)
{
    return Platform::ComBoundary([&] {
        std::lock_guard guard(lock_);
        // Only the first pending report after a scheduling counts. The flag starts as true, so a
        // new request passes; with OnScheduled, OnPending, OnPending, the second OnPending does
        // nothing.
        if (!scheduled_) return;
        scheduled_ = false;
        // The key changes only while the request is not filed with the pacer.
        if (queued_ && pacer_) pacer_->WithdrawRequest(this);
        queued_ = false;
        ReadPlace();
        // The state is set before the offer, so whoever takes the request up finds it already
        // initialized.
        CheckComResult(session_->put_State(CustomerState(u"Initialized")));
        SetAvailable(true);
    });
}

HRESULT COutboundRequestHandler::OnScheduled(Platform::DATE)
{
    return Platform::ComBoundary([&] {
        std::lock_guard guard(lock_);
        // Arms the next OnPending, which reads the place again and offers the request anew.
        scheduled_ = true;
        SetAvailable(false);
    });
}

HRESULT COutboundRequestHandler::OnDeleted()
{
    return Platform::ComBoundary([&] { Finish(); });
}

HRESULT COutboundRequestHandler::OnUnloaded()
{
    return Platform::ComBoundary([&] { Finish(); });
}

HRESULT COutboundRequestHandler::OnSessionEnded()
{
    return Platform::ComBoundary([&] { Finish(); });
}

HRESULT COutboundRequestHandler::OnAction(std::int32_t, const Bstr& name, const Variant& param)
{
    return Platform::ComBoundary([&] {
        // A null name and names other than the two below are accepted without effect.
        if (name.IsNull()) return;
        if (name.View() == u"FinishOutbound")
            Finish();
        else if (name.View() == u"SetAvailableForDistribution")
            SetAvailable(FlagOf(param));
    });
}

HRESULT COutboundRequestHandler::OnStartConnection(Acd::IACDDistribution* distribution)
{
    return Platform::ComBoundary([&] {
        if (!distribution) ThrowComError(Platform::E_INVALIDARG);
        ComPtr<ZEZOutboundCampaignProperties> settings = Settings();
        Platform::VARIANT_BOOL preview = Platform::VARIANT_FALSE;
        CheckComResult(settings->get_PreviewModeEnabled(&preview));
        if (preview == Platform::VARIANT_FALSE) {
            StartCall(distribution);
            return;
        }
        // The state changes before the preview is made. The handler is passed twice, as the
        // notification sink and as the owner whose Dial, DialLater, DoNotDial, PreviewTimeout and
        // PreviewIgnored receive the outcome.
        Change(distribution, CustomerState(u"Preview"));
        MakePreviewCall(distribution, static_cast<Acd::IACDSessionHandlerNotification*>(this), this, settings.Get());
    });
}

// Unlike OnStartConnection, this goes straight to the call and does not look at the preview
// setting.
HRESULT COutboundRequestHandler::StartOutboundCall(Acd::IACDDistribution* distribution)
{
    return Platform::ComBoundary([&] { StartCall(distribution); });
}

void COutboundRequestHandler::StartCall(Acd::IACDDistribution* distribution)
{
    // The distributor must not unload the request while its call runs.
    CheckComResult(session_->put_Unloadable(Platform::VARIANT_FALSE));
    ComPtr<IOutboundCallConnect> connect;
    // A missing session handler is treated as a missing interface, so it takes the same failure
    // path as a refused start.
    HRESULT hr = sessionHandler_ ? sessionHandler_->QueryInterface(IOutboundCallConnect::iid, connect.PutVoid())
                                 : Platform::E_NOINTERFACE;
    if (Platform::SUCCEEDED(hr))
        hr = connect->ConnectOutboundCall(distribution, static_cast<Acd::IACDSessionHandlerNotification*>(this),
                                          request_.Get());
    if (Platform::FAILED(hr)) {
        // Fetched before Unloadable is restored, because that call could replace the thread's
        // error information. Its own result is ignored so that the caller sees why the start
        // failed.
        ComPtr<IErrorInfo> info;
        Platform::GetErrorInfo(0, info.Put());
        session_->put_Unloadable(Platform::VARIANT_TRUE);
        RaiseComError(hr, std::move(info));
    }
}

void COutboundRequestHandler::Change(Acd::IACDDistribution* distribution, std::int32_t state)
{
    if (!distribution) ThrowComError(Platform::E_POINTER);
    CheckComResult(distribution->ChangeState(state));
}

void COutboundRequestHandler::Dial(Acd::IACDDistribution* distribution) { StartCall(distribution); }

void COutboundRequestHandler::DialLater(Platform::DATE when, Acd::IACDDistribution* distribution)
{
    Change(distribution, CustomerState(u"Preview Delayed"));
    // Taken back before the activation time moves, so the request is not on offer while it is
    // being rescheduled.
    SetAvailable(false);
    ComPtr<Acd::IActivationTime> activation;
    if (Platform::FAILED(session_->get_ActivationTime(activation.Put())) || !activation) return;
    CheckComResult(activation->put_NextActivationTime(when));
    CheckComResult(activation->Change());
}

void COutboundRequestHandler::DoNotDial(Acd::IACDDistribution* distribution)
{
    // Recorded while the session is still open; Close comes last.
    Change(distribution, CustomerState(u"Preview Cancel Dial"));
    CheckComResult(session_->Close());
}

void COutboundRequestHandler::PreviewTimeout(Acd::IACDDistribution* distribution)
{
    // Two changes go through the same distribution, first the customer session's state, then the
    // agent's, each looked up in its own name table. The request is neither withdrawn nor closed
    // here.
    Change(distribution, CustomerState(u"Preview Timeout"));
    Change(distribution, Acd::StateDisplayNames().Agent(u"Preview Missed"));
}

void COutboundRequestHandler::PreviewIgnored(Acd::IACDDistribution* distribution)
{
    Change(distribution, CustomerState(u"Preview Ignored"));
    Change(distribution, Acd::StateDisplayNames().Agent(u"Preview Missed"));
}

} // namespace KELvo::Outbound
