/*
 * Shows an agent a request before it is dialled and passes the decision on to an owner.
 * MakePreviewCall creates the object and Start arms a time-out, subscribes to the session and the
 * distribution, registers as the dialling control and sends the request with a cookie. Answers
 * come back through OnAction or the control methods and meet in ControlDecision, while the timer
 * enters through TimedOut. Whichever path comes first, End flips one atomic flag, cancels the
 * timer and has Detach undo the registrations. Subscribers of the control get state events through
 * delivery queues held by a connection point inside the preview.
 */
#include "Components/Acd/Outbound/OutDialer/PreviewCall.h"

#include "Components/Acd/Common/OutboundDialControl.h"
#include "Components/Acd/Outbound/OutDialer/AttemptOutcome.h"
#include "Components/Common/Delivery/DeliveryQueue.h"
#include "Components/Common/Module/ComErrors.h"
#include "Components/Common/Module/ModuleClock.h"
#include "Components/Crew/Crew.h"
#include "Platform/Com/ConnectionPoint.h"
#include "Platform/Com/Object.h"
#include "Platform/Com/SafeArray.h"

#include <atomic>
#include <list>
#include <memory>
#include <mutex>
#include <vector>

namespace KELvo::Outbound {

namespace {

using Platform::Bstr;
using Platform::ComPtr;
using Platform::DWORD;
using Platform::HRESULT;
using Platform::Variant;
using TimerId = Platform::Sync::TimerQueue::TimerId;

// A DATE counts in days, so seconds are divided by this: 43200 s adds 0.5.
constexpr double kSecondsPerDay = 86400.0;

// Seconds. Used when the campaign settings are absent, fail to answer or give a value of zero or
// less.
std::atomic<std::uint32_t> g_defaultTimeout{60};
// The cookies sent with previews: one counter for the process, so that an answer to an
// earlier preview never matches a later one.
std::atomic<std::int32_t> g_actionCookie{0};

// Zero is skipped because it is what cookie_ holds before Start assigns one. Atomic increments
// wrap without undefined behaviour, so after 2147483647 the cookies go negative, and the step
// after -1 gives 0, which the loop turns into 1.
std::int32_t NextActionCookie()
{
    std::int32_t cookie;
    do {
        cookie = ++g_actionCookie;
    } while (cookie == 0);
    return cookie;
}

// Whether the value converts to the 32-bit integer `cookie`.
bool MatchesCookie(const Variant& value, std::int32_t cookie)
{
    Variant number;
    // The conversion is tested first, so number is read as an integer only after it succeeded.
    return Platform::SUCCEEDED(Platform::ChangeType(number, value, Platform::VT_I4)) && number.I4() == cookie;
}

// Runs a job on the pool; false when the pool refused it (the job then never runs).
template <class F>
bool QueueJob(F&& job)
{
    // The job moves to the heap because the pool takes a plain function and one pointer. Exactly
    // one side frees it: run when the item was queued, this function when it was refused.
    auto* context = new std::function<void()>(std::forward<F>(job));
    // Captures nothing, which is what lets it convert to a plain function pointer.
    const auto run = [](void* p) -> std::uint32_t {
        std::unique_ptr<std::function<void()>> owned(static_cast<std::function<void()>*>(p));
        try {
            (*owned)();
        } catch (...) {
            // A job's failure is its own.
        }
        return 0;
    };
    // From a successful return on, context belongs to run and may already be deleted, so it must
    // not be touched here.
    if (Kelvo_QueueWorkItem(run, context)) return true;
    delete context;
    return false;
}

class CPreviewCall;

// One subscriber of the dialling control, with its delivery queue: a busy subscriber is
// called again every 200 ms, at most kPreviewRetryLimit times per event.
struct CPreviewSink {
    // Advise builds the entry with cookie 0 and assigns the real one under the list lock, just
    // before the entry becomes visible.
    CPreviewSink(DWORD cookie, ComPtr<Acd::IOutboundDialEvents> sink, Platform::IUnknown* preview,
                 CDeliveryQueueBase::DisconnectHook onDisconnected)
        : cookie(cookie), queue(std::move(sink), preview, Policy(), std::move(onDisconnected))
    {
    }
    static DeliveryPolicy Policy()
    {
        DeliveryPolicy policy;
        policy.busyRetries = kPreviewRetryLimit;
        return policy;
    }

    DWORD cookie;
    CDeliveryQueue<Acd::IOutboundDialEvents> queue;
};

// The control's connection point; it lives inside the preview and shares its count. Every
// pending event holds the preview.
class CPreviewEventPoint final : public Platform::IConnectionPoint {
public:
    explicit CPreviewEventPoint(CPreviewCall& owner) : owner_(owner) {}

    // The point answers IUnknown with its own pointer, so it is a COM object distinct from the
    // preview even though both share one reference count.
    HRESULT QueryInterface(Platform::REFIID riid, void** ppv) override
    {
        if (!ppv) return Platform::E_POINTER;
        *ppv = nullptr;
        if (riid != Platform::IID_IUnknown && riid != Platform::IID_IConnectionPoint) return Platform::E_NOINTERFACE;
        *ppv = static_cast<Platform::IConnectionPoint*>(this);
        AddRef();
        return Platform::S_OK;
    }
    Platform::ULONG AddRef() override;
    Platform::ULONG Release() override;
    HRESULT GetConnectionInterface(Platform::IID* piid) override
    {
        if (!piid) return Platform::E_POINTER;
        *piid = Acd::IOutboundDialEvents::iid;
        return Platform::S_OK;
    }
    HRESULT GetConnectionPointContainer(Platform::IConnectionPointContainer** out) override;
    HRESULT Advise(Platform::IUnknown* sink, DWORD* cookie) override;
    HRESULT Unadvise(DWORD cookie) override
    {
        // Declared outside the locked block so that the entry outlives it: closing the queue, and
        // perhaps destroying it, then happens with the lock free. RemoveIdentity, which the
        // queue's disconnect hook calls, takes the same non-recursive mutex.
        std::shared_ptr<CPreviewSink> gone;
        {
            std::lock_guard guard(lock_);
            for (auto it = sinks_.begin(); it != sinks_.end(); ++it)
                if ((*it)->cookie == cookie) {
                    gone = std::move(*it);
                    sinks_.erase(it);
                    // The erase has invalidated the iterator, so the loop must stop here.
                    break;
                }
        }
        if (!gone) return Platform::CONNECT_E_NOCONNECTION;
        // Reached by one caller per entry, since whoever took it off the list under the lock is
        // the one that closes it.
        gone->queue.Close();
        return Platform::S_OK;
    }
    HRESULT EnumConnections(Platform::IEnumConnections** out) override
    {
        if (!out) return Platform::E_POINTER;
        *out = nullptr;
        return Platform::ComBoundary([&] {
            // Held until the enumerator is built, so no subscription can leave the list while its
            // sink is being collected.
            std::lock_guard guard(lock_);
            std::vector<Platform::CONNECTDATA> items;
            for (const auto& s : sinks_) items.push_back({s->queue.Sink(), s->cookie});
            *out = Platform::NewConnectionsEnum(items).Detach();
        });
    }

    // Queues the event to the subscription of the cookie, if it is still there; an event the
    // pool refuses is dropped.
    void Post(DWORD cookie, CDeliveryQueue<Acd::IOutboundDialEvents>::Event event)
    {
        std::lock_guard guard(lock_);
        for (const auto& s : sinks_)
            if (s->cookie == cookie) {
                try {
                    s->queue.Post(std::move(event));
                } catch (const Platform::ComError&) {
                }
                // The event has been moved from, so the search must not go on to another entry.
                return;
            }
    }
    // Removes every subscription of the object (by identity).
    void RemoveIdentity(Platform::IUnknown* identity)
    {
        std::list<std::shared_ptr<CPreviewSink>> gone;
        {
            std::lock_guard guard(lock_);
            // One object may have subscribed several times, so the walk covers the whole list.
            // With entries A, B, A and identity A, the list keeps B and gone receives both A
            // entries in their order.
            for (auto it = sinks_.begin(); it != sinks_.end();) {
                // Taken before the splice: afterwards the iterator belongs to gone, and advancing
                // it would walk the wrong list.
                auto next = std::next(it);
                if ((*it)->queue.Identity() == identity) gone.splice(gone.end(), sinks_, it);
                it = next;
            }
        }
        // Closed after the lock is released, as in Unadvise.
        for (const auto& s : gone) s->queue.Close();
    }

private:
    // A plain reference is enough because the point is a member of its owner and cannot outlive
    // it.
    CPreviewCall& owner_;
    std::mutex lock_; // guards the list; never held while a sink runs
    std::list<std::shared_ptr<CPreviewSink>> sinks_; // newest first
    // Last cookie given out; guarded by lock_.
    DWORD nextCookie_ = 0;
};

// Two atomic flags settle the races between the agent, the timer and the notifications: ended_
// lets one caller tear down, decided_ lets one decision reach the owner. The mutex lock_ covers
// what Detach releases. Calls to the owner are made without holding it.
class CPreviewCall final
    : public Platform::ComObject<CPreviewCall, Acd::IACDSessionHandlerNotification, Acd::IACDDistributionNotification,
                                 Acd::IOutboundDialControl, Platform::IConnectionPointContainer> {
public:
    // Only a reference to the unfinished object is stored here; nothing is called through it yet.
    CPreviewCall() : events_(*this) {}

    // Algorithm of making: read the distribution, arm the time-out, subscribe, test the
    // number against the lists, register as the control and show the request to the agent.
    void Start(Acd::IACDDistribution* distribution, Acd::IACDSessionHandlerNotification* handler, IPreviewOwner* owner,
               ZEZOutboundCampaignProperties* settings)
    {
        // The distribution and the owner are required. The settings may be null, which means the
        // default time-out and no list test.
        if (!distribution || !owner) ThrowComError(Platform::E_INVALIDARG);
        distribution_ = ComPtr<Acd::IACDDistribution>(distribution);
        CheckComResult(distribution->get_CustomerSession(session_.Put()));
        CheckComResult(distribution->get_AgentSession(agentSession_.Put()));
        if (!session_ || !agentSession_) ThrowComError(Platform::E_POINTER);
        handler_ = ComPtr<Acd::IACDSessionHandlerNotification>(handler);
        owner_ = owner;
        settings_ = ComPtr<ZEZOutboundCampaignProperties>(settings);
        // Origin of the elapsed seconds that Report sends to subscribers.
        start_ = ModuleTickCount();

        std::int32_t seconds = 0;
        if (!settings_ || Platform::FAILED(settings_->get_PreviewTimeout(&seconds)) || seconds <= 0)
            seconds = static_cast<std::int32_t>(DefaultPreviewTimeout());
        // Widened before multiplying: 60 s gives 60000 ms, but 5000000 s gives 5000000000 ms, more
        // than 32 bits hold. The clamp below then limits the timer to 0xFFFFFFFE ms.
        const std::uint64_t ms = static_cast<std::uint64_t>(seconds) * 1000;
        try {
            {
                // Held until the timer and both subscriptions are recorded. A notification or
                // time-out arriving meanwhile can set ended_, but Distribution and Detach wait
                // here, so a Detach on another thread finds both cookies and can undo them.
                std::lock_guard guard(lock_);
                // The timer's callback keeps a counted reference, so the preview exists whenever
                // it fires. This needs an object that is already counted, which MakePreviewCall
                // ensures by holding one before Start.
                ComPtr<CPreviewCall> self(this);
                // Keeps CancelTimer from reading timer_ before CreateTimer has filled it in. The
                // order is lock_ first, then timerLock_; no method here takes them the other way
                // round.
                std::lock_guard timerGuard(timerLock_);
                if (Platform::FAILED(ModuleTimerQueue().CreateTimer([self] { self->TimedOut(); },
                                                                    static_cast<DWORD>(std::min<std::uint64_t>(ms, 0xFFFFFFFEu)),
                                                                    0, timer_)))
                    ThrowComErrorDescription(Platform::E_OUTOFMEMORY, std::string_view("Assertion failed - pClause"));
                sessionCookie_ = Advise(session_.Get(), Acd::IACDSessionHandlerNotification::iid,
                                        static_cast<Acd::IACDSessionHandlerNotification*>(this));
                distributionCookie_ = Advise(distribution, Acd::IACDDistributionNotification::iid,
                                             static_cast<Acd::IACDDistributionNotification*>(this));
            }
            // Runs without lock_, since it calls out to each list object. It must come before
            // SetControl: once the control is registered a subscriber can arrive, and Report reads
            // this flag.
            doNotCall_ = OnDoNotCallList();
            {
                // The registration and its flag change under one lock, so Detach sees either both
                // or neither.
                std::lock_guard guard(lock_);
                CheckComResult(distribution->SetControl(Identity()));
                controlSet_ = true;
            }
            // Set before the request goes out, because the answer may come back before
            // ReturnActionResult returns and OnAction compares against this value.
            cookie_ = NextActionCookie();
            Bstr id;
            CheckComResult(session_->get_SessionID(&id));
            ComPtr<Acd::IACDSessionManager> manager;
            CheckComResult(agentSession_->QueryInterface(Acd::IACDSessionManager::iid, manager.PutVoid()));
            // The agent side gets the session's id together with the cookie, and has to return
            // that cookie with its action for OnAction to accept it.
            CheckComResult(manager->ReturnActionResult(Bstr(u"PreviewCall"), Variant(id), cookie_));
        } catch (...) {
            // Nothing of a preview that could not be shown stays behind.
            ended_ = true;
            // With ended_ already set, a time-out that is just firing finds End false and does not
            // call the owner. Detach runs here directly instead of on the pool, so the clean-up is
            // over before the caller sees the exception.
            CancelTimer();
            Detach();
            throw;
        }
    }

    // IACDSessionHandlerNotification: the agent's decision arrives as an action on the request.
    HRESULT OnAction(std::int32_t, const Bstr& name, const Variant& param) override
    {
        // An action name not handled below, or a cookie of another preview, is ignored without an
        // error. If this preview's cookie is 8, a late "Dial" carrying 7 changes nothing.
        return Platform::ComBoundary([&] {
            if (name.IsNull()) return;
            const std::u16string_view action = name.View();
            if (action == u"Dial") {
                if (MatchesCookie(param, cookie_)) ControlDecision(Decision::Dial, 0);
            } else if (action == u"DoNotDial") {
                if (MatchesCookie(param, cookie_)) ControlDecision(Decision::DoNotDial, 0);
            } else if (action == u"PreviewIgnored") {
                // Does not go through ControlDecision, so decided_ stays as it was and the allowed
                // operations are not cleared.
                if (!MatchesCookie(param, cookie_)) return;
                // Nothing to tell once the preview has let go of the distribution.
                ComPtr<Acd::IACDDistribution> distribution = Distribution();
                if (!distribution) return;
                End();
                owner_->PreviewIgnored(distribution.Get());
            } else if (action == u"DialLater") {
                // The parameter is an array of cookie and delay in seconds: {8, 1800} postpones
                // the preview with cookie 8 by half an hour. It may come by value or by reference;
                // another type, or fewer than two elements, raises an error.
                const Platform::SafeArray* array = nullptr;
                if (param.Type() == (Platform::VT_ARRAY | Platform::VT_VARIANT))
                    array = param.Array();
                else if (param.Type() == (Platform::VT_ARRAY | Platform::VT_VARIANT | Platform::VT_BYREF))
                    array = static_cast<const Platform::SafeArray*>(param.ByRefPointer());
                else
                    ThrowComErrorDescription(Platform::E_FAIL,
                                             std::string_view("Assertion failed - (vtParam.vt==(VT_ARRAY|VT_VARIANT)) || "
                                                              "(vtParam.vt==(VT_ARRAY|VT_VARIANT|VT_BYREF))"));
                if (!array || array->Count() < 2)
                    ThrowComErrorDescription(Platform::E_FAIL, std::string_view("Assertion failed - sa.GetSize()>=2"));
                const auto items = array->Elements();
                // Checked before the delay is converted, so an answer to another preview cannot
                // fail on its second element.
                if (!MatchesCookie(items[0], cookie_)) return;
                Variant delay;
                CheckComResult(Platform::ChangeType(delay, items[1], Platform::VT_I4));
                ControlDecision(Decision::DialLater, delay.I4());
            }
        });
    }
    // This and the next two notifications end the preview without calling the owner.
    HRESULT OnStartConnection(Acd::IACDDistribution*) override { return End(), Platform::S_OK; }
    HRESULT OnSessionEnded() override { return End(), Platform::S_OK; }
    // IACDDistributionNotification
    HRESULT OnBreakConnection() override { return End(), Platform::S_OK; }

    // IOutboundDialControl
    HRESULT GetCallInfo(std::int32_t* state, Bstr* numbers, Bstr* names, std::int32_t* parties,
                        std::int32_t* operations) override
    {
        // Each output is optional, so a caller may pass null for what it does not need. The state
        // is constant; after a decision it is the operations value that changes, to 0.
        if (state) *state = kPreviewShowingState;
        if (numbers) *numbers = Bstr(u"");
        if (names) *names = Bstr(u"");
        if (parties) *parties = 1;
        if (operations) *operations = option_.load();
        return Platform::S_OK;
    }
    HRESULT StartDial() override
    {
        // The control methods need no cookie: the caller already holds this very preview. They
        // share ControlDecision with OnAction, so a decision by either route blocks the other.
        return Platform::ComBoundary([&] { ControlDecision(Decision::Dial, 0); });
    }
    HRESULT CancelDial() override
    {
        return Platform::ComBoundary([&] { ControlDecision(Decision::DoNotDial, 0); });
    }
    HRESULT PostponeDial(std::int32_t seconds) override
    {
        return Platform::ComBoundary([&] { ControlDecision(Decision::DialLater, seconds); });
    }

    // IConnectionPointContainer
    HRESULT EnumConnectionPoints(Platform::IEnumConnectionPoints** out) override
    {
        if (!out) return Platform::E_POINTER;
        *out = nullptr;
        return Platform::ComBoundary([&] { *out = Platform::NewConnectionPointsEnum({&events_}).Detach(); });
    }
    HRESULT FindConnectionPoint(Platform::REFIID riid, Platform::IConnectionPoint** out) override
    {
        if (!out) return Platform::E_POINTER;
        *out = nullptr;
        if (riid != Acd::IOutboundDialEvents::iid) return Platform::CONNECT_E_NOCONNECTION;
        // The count taken belongs to the whole preview, so a client holding just the connection
        // point keeps all of it alive.
        events_.AddRef();
        *out = &events_;
        return Platform::S_OK;
    }

    // A new subscriber learns where the preview stands.
    void Report(DWORD cookie)
    {
        // Whole seconds, rounded down: 2500 ms after the start are reported as 2.
        const auto seconds = static_cast<std::int32_t>((ModuleTickCount() - start_) / 1000);
        // The listed number is acted on here and not in Start, so that a subscriber exists to be
        // told why the request closes. The event is queued before the session is closed and the
        // preview ended.
        if (doNotCall_) {
            Send(cookie, kPreviewDoNotCallState, seconds, 0);
            // The request is not to be called.
            session_->Close();
            // Closing the session may already have ended the preview through OnSessionEnded; the
            // second call then does nothing.
            End();
            return;
        }
        // A nonzero session cookie means Detach has not run yet. The lock is released before Send,
        // which takes the connection point's own lock.
        bool showing;
        {
            std::lock_guard guard(lock_);
            showing = sessionCookie_ != 0;
        }
        if (showing) Send(cookie, kPreviewShowingState, seconds, option_.load());
    }

private:
    friend class CPreviewEventPoint;
    enum class Decision { Dial, DoNotDial, DialLater };

    // The class has several interface bases that each lead to IUnknown, so one is fixed here.
    // SetControl and RemoveControl must be given the same pointer.
    Platform::IUnknown* Identity() { return static_cast<Acd::IACDSessionHandlerNotification*>(this); }

    // Throws on any failure, so Start's handler undoes what was already set up.
    static DWORD Advise(Platform::IUnknown* object, const Platform::IID& iid, Platform::IUnknown* sink)
    {
        ComPtr<Platform::IConnectionPointContainer> container;
        CheckComResult(object->QueryInterface(Platform::IID_IConnectionPointContainer, container.PutVoid()));
        ComPtr<Platform::IConnectionPoint> point;
        CheckComResult(container->FindConnectionPoint(iid, point.Put()));
        DWORD cookie = 0;
        CheckComResult(point->Advise(sink, &cookie));
        return cookie;
    }
    // Ignores failures, unlike Advise: during teardown nothing could be done about them, and the
    // remaining steps of Detach still have to run.
    static void Unadvise(Platform::IUnknown* object, const Platform::IID& iid, DWORD cookie)
    {
        ComPtr<Platform::IConnectionPointContainer> container;
        ComPtr<Platform::IConnectionPoint> point;
        if (Platform::SUCCEEDED(object->QueryInterface(Platform::IID_IConnectionPointContainer, container.PutVoid())) &&
            Platform::SUCCEEDED(container->FindConnectionPoint(iid, point.Put())))
            point->Unadvise(cookie);
    }

    // Whether the request's phone string is on one of its do-not-call lists.
    bool OnDoNotCallList()
    {
        Variant phone;
        if (Platform::FAILED(session_->get_Property(Bstr(u"PhoneNumber"), &phone)) || phone.Type() != Platform::VT_BSTR ||
            phone.Str().View().empty() || !settings_)
            return false;
        Variant lists;
        if (Platform::FAILED(settings_->get_dncLists(&lists)) || !lists.IsArray() || !lists.Array()) return false;
        for (const Variant& item : lists.Array()->Elements()) {
            // Elements that are not objects, or do not offer the list interface, are passed over.
            // A list whose Test fails counts as not containing the number, and the first hit ends
            // the search.
            if (item.Type() != Platform::VT_DISPATCH && item.Type() != Platform::VT_UNKNOWN) continue;
            Platform::IUnknown* object = item.Unknown();
            ComPtr<ZEZOutboundDNCList> list;
            if (!object || Platform::FAILED(object->QueryInterface(ZEZOutboundDNCList::iid, list.PutVoid()))) continue;
            Platform::VARIANT_BOOL listed = Platform::VARIANT_FALSE;
            if (Platform::SUCCEEDED(list->Test(phone.Str(), &listed)) && listed != Platform::VARIANT_FALSE) return true;
        }
        return false;
    }

    // Returns a counted copy, so the caller can go on using the distribution after Detach has
    // reset the member. Null once that has happened.
    ComPtr<Acd::IACDDistribution> Distribution()
    {
        std::lock_guard guard(lock_);
        return distribution_;
    }

    // A decision of the agent: the allowed operations go, the preview ends and the first of
    // the decisions reaches the owner.
    void ControlDecision(Decision decision, std::int32_t seconds)
    {
        // From here on GetCallInfo reports no operations, even while the owner is still being
        // called.
        option_ = 0;
        // Taken at the moment of the decision: a delay of 21600 s is 0.25 day from now. Only
        // DialLater uses it.
        const Platform::DATE when = LocalNow() + seconds / kSecondsPerDay;
        // Must be fetched before End, whose pool job may reset the member at any moment
        // afterwards.
        ComPtr<Acd::IACDDistribution> distribution = Distribution();
        End();
        // Separate from ended_, because End only tells who tore the preview down. Two quick
        // decisions, say Dial and then DoNotDial, both get this far, and the second stops here.
        if (decided_.exchange(true)) return;
        switch (decision) {
        case Decision::Dial: owner_->Dial(distribution.Get()); break;
        case Decision::DoNotDial: owner_->DoNotDial(distribution.Get()); break;
        case Decision::DialLater: owner_->DialLater(when, distribution.Get()); break;
        }
    }

    void TimedOut()
    {
        // Read before End for the same reason as in ControlDecision.
        ComPtr<Acd::IACDDistribution> distribution = Distribution();
        if (!End()) return; // a decision came first
        // Once the agent's time is up, a late decision is dropped.
        decided_ = true;
        try {
            owner_->PreviewTimeout(distribution.Get());
        } catch (const Platform::ComError&) {
            // Nobody waits for the time-out's outcome.
        }
    }

    // Ends the preview: the time-out goes at once, the subscriptions and the control on a
    // pool job. True for the call that ended it.
    bool End()
    {
        // The exchange makes one caller the winner, even when the timer and an answer arrive
        // together.
        if (ended_.exchange(true)) return false;
        CancelTimer();
        // End is often called from inside a notification of the session or distribution, so
        // unsubscribing is left to a job, and this reference keeps the preview alive until the job
        // has run. If the pool refuses, Detach runs on the calling thread.
        ComPtr<CPreviewCall> self(this);
        if (!QueueJob([self] { self->Detach(); })) Detach();
        return true;
    }

    void CancelTimer()
    {
        std::lock_guard guard(timerLock_);
        // Zero means no timer. Swapping it in under the lock means a second call deletes nothing.
        if (timer_ != 0) ModuleTimerQueue().DeleteTimer(std::exchange(timer_, 0), false);
    }

    // Lets go of the request, the distribution and the control registration, once.
    void Detach()
    {
        std::lock_guard guard(lock_);
        // Each cookie is zeroed as it is used, so running Detach again does not unsubscribe twice.
        // The session itself is kept, since Report may still close it.
        if (sessionCookie_ != 0) Unadvise(session_.Get(), Acd::IACDSessionHandlerNotification::iid, std::exchange(sessionCookie_, 0));
        if (distributionCookie_ != 0 && distribution_)
            Unadvise(distribution_.Get(), Acd::IACDDistributionNotification::iid, std::exchange(distributionCookie_, 0));
        // Must precede the reset below, which drops the pointer needed for the call.
        if (controlSet_ && distribution_) distribution_->RemoveControl(Identity());
        controlSet_ = false;
        // A distribution every client let go of ends.
        distribution_.Reset();
    }

    void Send(DWORD cookie, std::int32_t state, std::int32_t seconds, std::int32_t value)
    {
        // The values are captured by copy because the queue calls the function later, when the
        // caller's variables are gone.
        events_.Post(cookie, [state, seconds, value](Acd::IOutboundDialEvents* sink) {
            return sink->OnStateChanged(state, seconds, value);
        });
    }

    std::mutex lock_; // subscriptions, the control registration and the distribution
    ComPtr<Acd::IACDDistribution> distribution_;
    // Not reset by Detach, so it stays usable for as long as the preview exists.
    ComPtr<Acd::IACDCustomerSession> session_;
    ComPtr<Acd::IACDAgentSession> agentSession_;
    ComPtr<Acd::IACDSessionHandlerNotification> handler_; // keeps the owner
    IPreviewOwner* owner_ = nullptr;
    ComPtr<ZEZOutboundCampaignProperties> settings_;
    std::mutex timerLock_;
    TimerId timer_ = 0;
    // Zero means not subscribed; sessionCookie_ also tells Report whether the preview is still
    // showing.
    DWORD sessionCookie_ = 0, distributionCookie_ = 0;
    bool controlSet_ = false;
    std::int32_t cookie_ = 0;
    // Operations offered to the control's clients; atomic because GetCallInfo reads it without a
    // lock.
    std::atomic<std::int32_t> option_{kPreviewOperations};
    std::uint32_t start_ = 0;
    bool doNotCall_ = false;
    // Set by the first decision or by the time-out; blocks later decisions.
    std::atomic<bool> decided_{false};
    // Set once by End or by a failed Start and never cleared, so a preview cannot be restarted.
    std::atomic<bool> ended_{false};
    CPreviewEventPoint events_;
};

// Defined down here because they need the complete CPreviewCall, which is only declared when the
// connection point's class is written.
Platform::ULONG CPreviewEventPoint::AddRef() { return owner_.AddRef(); }
Platform::ULONG CPreviewEventPoint::Release() { return owner_.Release(); }

HRESULT CPreviewEventPoint::GetConnectionPointContainer(Platform::IConnectionPointContainer** out)
{
    if (!out) return Platform::E_POINTER;
    owner_.AddRef();
    *out = &owner_;
    return Platform::S_OK;
}

HRESULT CPreviewEventPoint::Advise(Platform::IUnknown* sink, DWORD* cookie)
{
    if (!cookie) return Platform::E_POINTER;
    *cookie = 0;
    if (!sink) return Platform::E_POINTER;
    ComPtr<Acd::IOutboundDialEvents> events;
    if (Platform::FAILED(sink->QueryInterface(Acd::IOutboundDialEvents::iid, events.PutVoid())) || !events)
        return Platform::CONNECT_E_CANNOTCONNECT;
    std::shared_ptr<CPreviewSink> made;
    try {
        // On the delivering thread, which holds the preview while it delivers.
        made = std::make_shared<CPreviewSink>(0, std::move(events), static_cast<Platform::IConnectionPointContainer*>(&owner_),
                                              [this](Platform::IUnknown* identity) { RemoveIdentity(identity); });
    } catch (const Platform::ComError&) {
        return Platform::CONNECT_E_CANNOTCONNECT; // it has no identity
    }
    return Platform::ComBoundary([&] {
        {
            std::lock_guard guard(lock_);
            // Zero is skipped when the counter wraps, so 0xFFFFFFFF is followed by 1 and a cookie
            // of 0 can stand for no subscription.
            do {
                made->cookie = ++nextCookie_;
            } while (made->cookie == 0);
            sinks_.push_front(made);
        }
        *cookie = made->cookie;
        // Called after the list lock is released, since Report posts through Post, which takes
        // that lock again. The entry is already listed, so the first event finds it.
        owner_.Report(made->cookie);
    });
}

} // namespace

std::uint32_t DefaultPreviewTimeout() { return g_defaultTimeout.load(); }
// Zero restores 60 seconds. Previews already started keep the time-out they were armed with.
void SetDefaultPreviewTimeout(std::uint32_t seconds) { g_defaultTimeout = seconds == 0 ? 60 : seconds; }

// Throws when the preview cannot be shown; Start has then already undone its registrations. The
// settings are read during the call, so the time-out is fixed when it returns.
ComPtr<Acd::IACDSessionHandlerNotification> MakePreviewCall(Acd::IACDDistribution* distribution,
                                                            Acd::IACDSessionHandlerNotification* handler,
                                                            IPreviewOwner* owner, ZEZOutboundCampaignProperties* settings)
{
    ComPtr<CPreviewCall> preview = CPreviewCall::Make();
    preview->Start(distribution, handler, owner, settings);
    return ComPtr<Acd::IACDSessionHandlerNotification>(static_cast<Acd::IACDSessionHandlerNotification*>(preview.Get()));
}

} // namespace KELvo::Outbound
