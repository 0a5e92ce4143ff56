/*
 * Runs one dial attempt as a pair of COM objects: a thin session forwards its calls to a handler
 * that does the work. CreateSingleAttemptSession starts the handler before it wraps it. Reported
 * states then go through Report to the distribution and, when they end the attempt, into the
 * attempt history. distribution_ is the shared mark of a running attempt: Start sets it, LetGo
 * empties it, and the other methods test it to tell a live attempt from a finished one. Cancelling
 * comes from either side, through Report or through the dialling control, and ends in the same
 * Cancel.
 */
#include "Components/Acd/Outbound/OutDialer/SingleAttemptSession.h"

#include "Components/Acd/Common/OutboundDialControl.h"
#include "Components/Acd/Outbound/OutDialer/AttemptOutcome.h"
#include "Components/Acd/Outbound/OutDialer/DialCode.h"
#include "Components/Acd/Outbound/OutDialer/Multidial.h"
#include "Components/Acd/Outbound/OutDialer/OutboundStates.h"
#include "Components/Acd/QueueEngine/NotifyConnectionPoint.h"
#include "Components/Common/Module/ComErrors.h"
#include "Platform/Com/Dispatch.h"
#include "Platform/Com/Object.h"

#include <chrono>
#include <mutex>

namespace KELvo::Outbound {

namespace {

using Platform::Bstr;
using Platform::ComPtr;
using Platform::HRESULT;

// The answer of StartDial and PostponeDial. Its top bit is set, so callers testing for failure see
// one.
constexpr HRESULT kReservedSlot = static_cast<HRESULT>(0x80041001);

std::int32_t State(std::u16string_view name) { return OutboundStates().Id(name); }

// States after which the attempt is booked.
bool EndsAttempt(std::u16string_view name)
{
    // "Cancelled", "No Free Lines" and "Outbound Dialing Forbidden" also let the distribution go
    // but are left out here: Report handles them on their own paths, which write nothing to the
    // attempt history.
    static constexpr std::u16string_view kEnding[] = {
        u"Busy", u"No Answer", u"Address Error", u"Outbound Dialing Failure", u"Unknown Outbound Module Error",
        u"Fax Tone Detected", u"Answering Machine Detected", u"Disconnected", u"Detection Abandoned",
    };
    for (std::u16string_view e : kEnding)
        if (e == name) return true;
    return false;
}

// Reached from two sides, by the session's forwarded calls and by the control calls that
// registration with the distribution makes possible, so the entry points that touch shared state
// take lock_.
class CSingleAttemptHandler final
    : public Platform::ComObject<CSingleAttemptHandler, Acd::IOutboundDialControl, IMultidialBatchControl,
                                 Platform::IConnectionPointContainer, Platform::ISupportErrorInfo> {
public:
    CSingleAttemptHandler() : events_(this, Acd::IOutboundDialEvents::iid, Acd::NotifyPolicy(), &lock_) {}

    void Start(ComPtr<Acd::IACDDistribution> distribution, ComPtr<ZEZOutboundCampaignRequest> request,
               ComPtr<Acd::IACDSessionHandlerNotification> monitor, bool closeOnCancel)
    {
        // Everything that can fail while the session and its queue are read comes before
        // distribution_ is set. A failure up to there leaves a handler that counts as not running,
        // on which SessionEnded does nothing.
        if (!distribution) ThrowComError(Platform::E_INVALIDARG);
        std::lock_guard guard(lock_);
        CheckComResult(distribution->get_CustomerSession(session_.Put()));
        if (!session_) ThrowComError(Platform::E_POINTER);
        ComPtr<Acd::IACDQueue> queue;
        CheckComResult(session_->get_Queue(queue.Put()));
        Platform::VARIANT_BOOL personal = Platform::VARIANT_FALSE;
        if (queue) CheckComResult(queue->get_Personal(&personal));
        personal_ = personal != Platform::VARIANT_FALSE;
        AttemptHistory history;
        history.LoadFromSession(session_.Get());
        // With two phones, a current index of 0 or 1 gives the number; -1 or 2 leaves number_
        // empty, and the attempt still starts.
        if (history.current >= 0 && static_cast<std::size_t>(history.current) < history.phones.size())
            number_ = history.phones[static_cast<std::size_t>(history.current)];
        // The result is not checked: a monitor without this interface leaves sink_ null, and
        // AttemptFinished is later passed that null.
        if (monitor) monitor->QueryInterface(Acd::IACDSessionNotification::iid, sink_.PutVoid());
        request_ = std::move(request);
        closeOnCancel_ = closeOnCancel;
        distribution_ = std::move(distribution);
        // Set before registration, so the control already reports code 5 when the distribution
        // first learns of it.
        SetCode(5);
        const HRESULT registered = distribution_->SetControl(Identity());
        if (registered != Platform::E_NOTIMPL) CheckComResult(registered);
        // LetGo calls RemoveControl only when this is true, so a distribution that took no control
        // is not asked to remove one.
        registered_ = Platform::SUCCEEDED(registered);
    }

    // What the session is told.
    HRESULT Report(std::int32_t state)
    {
        // Must stay ahead of the lock: Cancel runs the session's callback, and because lock_ is
        // recursive, calling it from inside would silently keep the lock held during that
        // callback.
        if (State(u"Cancelled") == state && state != 0) return Cancel();
        return Platform::ComBoundary([&] {
            std::lock_guard guard(lock_);
            if (!distribution_) {
                // The attempt is over; the request still learns its state.
                CheckComResult(session_->put_State(state));
                return;
            }
            // If the distribution refuses the state, the error leaves here: nothing is booked and
            // the attempt goes on holding the distribution.
            CheckComResult(distribution_->ChangeState(state));
            const std::u16string_view name = OutboundStateName(state);
            if (EndsAttempt(name)) {
                // A guard object, so the distribution is let go even when the booking below
                // raises. Declared after the lock guard, it is destroyed first and so still runs
                // under the lock; it uses the quiet variant because a destructor must not throw
                // during unwinding.
                struct LetGoAtEnd {
                    CSingleAttemptHandler* self;
                    ~LetGoAtEnd() { self->LetGoQuietly(); }
                } atEnd{this};
                AttemptHistory history;
                history.LoadFromSession(session_.Get());
                // One reading of the clock serves both the history entry and the attempt-finished
                // step, so their times cannot differ.
                const Platform::DATE now = LocalNow();
                history.RecordAttempt(AttemptResultOf(state), now);
                SetCode(HandlerCodeOf(state));
                if (request_) AttemptFinished(request_.Get(), session_.Get(), sink_.Get(), history, true, now);
            } else if (name == u"No Free Lines") {
                SetCode(11);
                // Unlike at the end of a booked attempt, a failure to unregister is returned to
                // the caller here.
                LetGo();
            } else if (name == u"Outbound Dialing Forbidden") {
                SetCode(10);
                LetGo();
            }
        });
    }
    HRESULT Accept(Platform::VARIANT_BOOL* accepted)
    {
        if (!accepted) return Platform::E_POINTER;
        return Platform::ComBoundary([&] {
            std::lock_guard guard(lock_);
            // A cancelled attempt is not handed on.
            if (sessionCancelled_ || cancelling_) {
                *accepted = Platform::VARIANT_FALSE;
                return;
            }
            *accepted = Platform::VARIANT_TRUE;
            // Keeps PhoneNumbers() giving number_ after LetGo has emptied distribution_; after any
            // other ending it gives an empty text.
            accepted_ = true;
            SetCode(5);
            LetGo();
        });
    }
    HRESULT SetCallback(IMultidialSessionCallBack* callback)
    {
        bool tell = false;
        {
            std::lock_guard guard(lock_);
            callback_ = ComPtr<IMultidialSessionCallBack>(callback);
            // A callback that arrives too late, after the attempt has ended or its session was
            // cancelled, is told at once instead of waiting for an event that has passed. A null
            // callback only clears the old one.
            tell = callback && (!distribution_ || sessionCancelled_);
        }
        if (tell) return callback->OnSessionCancelled();
        return Platform::S_OK;
    }
    HRESULT RemoveCallback(IMultidialSessionCallBack* callback)
    {
        // Declared before the guard and so destroyed after it: the callback's release, which may
        // run foreign code, happens with the lock free. A callback other than the registered one
        // changes nothing and still gets S_OK.
        ComPtr<IMultidialSessionCallBack> dropped;
        std::lock_guard guard(lock_);
        if (callback_.Get() == callback) dropped = std::move(callback_);
        return Platform::S_OK;
    }
    // The session's last reference went: an attempt still running ends without a result.
    void SessionEnded() noexcept
    {
        // Reached from the session's destructor and from Destroy, in either order; the second call
        // finds distribution_ empty and returns.
        std::lock_guard guard(lock_);
        if (!distribution_) return;
        try {
            // An error from setting the code is dropped so that the distribution is still let go.
            SetCode(3);
        } catch (const Platform::ComError&) {
        }
        LetGoQuietly();
    }

    // The dialling control: the code, the number being dialled, no names, one party and,
    // while dialling, the cancel operation. Starting and postponing are not the attempt's.
    HRESULT GetCallInfo(std::int32_t* code, Bstr* numbers, Bstr* names, std::int32_t* parties,
                        std::int32_t* flags) override
    {
        std::lock_guard guard(lock_);
        // Each out pointer may be null; the caller asks only for what it needs.
        if (code) *code = dialCode_.Code();
        if (numbers) *numbers = PhoneNumbers();
        if (names) *names = Bstr();
        if (parties) *parties = 1;
        if (flags) *flags = dialCode_.Flags();
        return Platform::S_OK;
    }
    HRESULT StartDial() override { return kReservedSlot; }
    HRESULT CancelDial() override { return Cancel(); }
    HRESULT PostponeDial(std::int32_t) override { return kReservedSlot; }

    HRESULT GetPhoneNumbers(Bstr* out) override
    {
        if (!out) return Platform::E_POINTER;
        std::lock_guard guard(lock_);
        *out = PhoneNumbers();
        return Platform::S_OK;
    }
    HRESULT CancelAllSessions() override
    {
        ComPtr<IMultidialSessionCallBack> tell;
        {
            std::lock_guard guard(lock_);
            // Only the callback is told; the distribution stays held until a report, a cancel or
            // the session's release ends the attempt. From here on Accept answers false, and a
            // later Cancel does not tell the callback again.
            tell = ClaimCallback();
        }
        if (tell) return tell->OnSessionCancelled();
        return Platform::S_OK;
    }
    HRESULT Destroy() override
    {
        SessionEnded();
        return Platform::S_OK;
    }

    HRESULT EnumConnectionPoints(Platform::IEnumConnectionPoints**) override { return Platform::E_NOTIMPL; }
    HRESULT FindConnectionPoint(Platform::REFIID riid, Platform::IConnectionPoint** out) override
    {
        if (!out) return Platform::E_POINTER;
        *out = nullptr;
        if (riid != Acd::IOutboundDialEvents::iid) return Platform::CONNECT_E_NOCONNECTION;
        // The pointer handed out must carry a reference for the caller, by COM's rule, even though
        // events_ is a member and not an object of its own.
        events_.AddRef();
        *out = &events_;
        return Platform::S_OK;
    }
    HRESULT InterfaceSupportsErrorInfo(Platform::REFIID riid) override
    {
        return riid == IMultidialSession::iid || riid == Acd::IOutboundDialControl::iid ? Platform::S_OK
                                                                                         : Platform::S_FALSE;
    }

private:
    // The handler has several interface bases, each with its own IUnknown. Fixing one of them
    // gives SetControl and RemoveControl the same pointer.
    Platform::IUnknown* Identity() { return static_cast<Acd::IOutboundDialControl*>(this); }

    // Cancels the attempt: the session's callback first (once), then "Cancelled" to the
    // distribution, the request closed (personal, when the setting says so) or left
    // unloadable, and the distribution let go. S_FALSE once the attempt is over.
    HRESULT Cancel()
    {
        ComPtr<IMultidialSessionCallBack> tell;
        {
            std::lock_guard guard(lock_);
            // cancelling_ is set in the same locked section as this test, so of two simultaneous
            // cancels one proceeds and the other gets S_FALSE.
            if (!distribution_ || cancelling_) return Platform::S_FALSE;
            cancelling_ = true;
            tell = ClaimCallback();
        }
        if (tell) tell->OnSessionCancelled();
        return Platform::ComBoundary([&] {
            std::lock_guard guard(lock_);
            // The lock was free during the callback, so a report or the session's release may have
            // finished the attempt; there is then nothing left to cancel.
            if (!distribution_) return; // ended meanwhile
            struct LetGoAtEnd {
                CSingleAttemptHandler* self;
                ~LetGoAtEnd() { self->LetGoQuietly(); }
            } atEnd{this};
            CheckComResult(distribution_->ChangeState(State(u"Cancelled")));
            // Both conditions are needed to close: a personal request with closeOnCancel_ false is
            // made unloadable, just like one that is not personal.
            if (personal_ && closeOnCancel_) CheckComResult(session_->Close());
            else CheckComResult(session_->put_Unloadable(Platform::VARIANT_TRUE));
            SetCode(3);
        });
    }

    // The callback to tell of the session's cancellation, the first time only.
    ComPtr<IMultidialSessionCallBack> ClaimCallback()
    {
        // The flag is set even when callback_ is empty. A callback registered afterwards is then
        // told by SetCallback, so the cancellation is not lost.
        if (sessionCancelled_) return nullptr;
        sessionCancelled_ = true;
        return callback_;
    }

    void SetCode(std::int32_t code) { dialCode_.Set(code); }

    // Unregisters from the distribution and lets it go (under the lock).
    void LetGo()
    {
        // Emptied before RemoveControl is called: a call coming back on this thread already sees
        // the attempt as over, and a failing removal is not tried a second time. The local
        // reference keeps the distribution alive until the call returns.
        ComPtr<Acd::IACDDistribution> released = std::move(distribution_);
        if (released && registered_) {
            registered_ = false;
            CheckComResult(released->RemoveControl(Identity()));
        }
    }
    void LetGoQuietly() noexcept
    {
        try {
            LetGo();
        } catch (const Platform::ComError&) {
        }
    }

    Bstr PhoneNumbers() const { return distribution_ || accepted_ ? number_ : Bstr(u""); }

    // Recursive, so that a call coming back on the same thread while the distribution is called
    // under the lock does not deadlock. Declared ahead of events_, which takes its address, as
    // events_ is ahead of dialCode_, which is built on it; keep this order.
    std::recursive_mutex lock_;
    CDeliveryConnectionPoint events_;
    ComPtr<Acd::IACDDistribution> distribution_; // held while the attempt runs
    bool registered_ = false;                    // the distribution's control meanwhile
    ComPtr<ZEZOutboundCampaignRequest> request_;
    ComPtr<Acd::IACDSessionNotification> sink_;
    // Kept after the distribution is let go, because Report still writes late states to it.
    ComPtr<Acd::IACDCustomerSession> session_;
    bool personal_ = false;
    bool closeOnCancel_ = true;
    Bstr number_;
    ComPtr<IMultidialSessionCallBack> callback_;
    bool sessionCancelled_ = false; // the callback was told (or is being told)
    bool cancelling_ = false;       // the handler was cancelled
    bool accepted_ = false;
    CDialCode dialCode_{events_};
};

class CSingleAttemptSession final
    : public Platform::ComObject<CSingleAttemptSession, Platform::DispatchImpl<IMultidialSession>,
                                 Platform::ISupportErrorInfo> {
public:
    // The handler must not be null: neither the forwarding methods nor the destructor test it.
    explicit CSingleAttemptSession(ComPtr<CSingleAttemptHandler> handler) : handler_(std::move(handler)) {}
    // Dropping handler_ alone might not end the attempt, since the distribution was given the
    // handler as its control; the end is therefore announced explicitly.
    ~CSingleAttemptSession() override { handler_->SessionEnded(); }

    HRESULT ChangeRequestState(std::int32_t state) override { return handler_->Report(state); }
    HRESULT AcceptSuccessfullAttempt(Platform::VARIANT_BOOL* accepted) override { return handler_->Accept(accepted); }
    HRESULT SetSessionCallBack(IMultidialSessionCallBack* callback) override { return handler_->SetCallback(callback); }
    HRESULT RemoveSessionCallBack(IMultidialSessionCallBack* callback) override
    {
        return handler_->RemoveCallback(callback);
    }
    HRESULT InterfaceSupportsErrorInfo(Platform::REFIID riid) override
    {
        return riid == IMultidialSession::iid ? Platform::S_OK : Platform::S_FALSE;
    }

private:
    const ComPtr<CSingleAttemptHandler> handler_;
};

} // namespace

ComPtr<IMultidialSession> CreateSingleAttemptSession(ComPtr<Acd::IACDDistribution> distribution,
                                                     ComPtr<ZEZOutboundCampaignRequest> request,
                                                     ComPtr<Acd::IACDSessionHandlerNotification> monitor,
                                                     bool closeOnCancel)
{
    ComPtr<CSingleAttemptHandler> handler = CSingleAttemptHandler::Make();
    // If starting raises, no session has been made yet, and the handler goes with its last
    // reference.
    handler->Start(std::move(distribution), std::move(request), std::move(monitor), closeOnCancel);
    auto session = CSingleAttemptSession::Make(std::move(handler));
    return ComPtr<IMultidialSession>(static_cast<IMultidialSession*>(session.Get()));
}

} // namespace KELvo::Outbound
