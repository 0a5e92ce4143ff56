/*
 * Runs several dialling attempts for one request side by side and turns them into one outcome for
 * the distribution. The factory binds a control to a distribution, and the control makes sessions.
 * Each session keeps the best state of its attempt and reports back either by asking to be
 * accepted or, if still active, through its last release. The first acceptance cancels the other
 * sessions; without one, the batch closes once the last session is announced and as many have
 * ended as were made. A held distribution_ marks the batch as open.
 */
#include "Components/Acd/Outbound/OutDialer/Multidial.h"

#include "Components/Acd/Common/OutboundDialControl.h"
#include "Components/Acd/Outbound/OutDialer/AttemptOutcome.h"
#include "Components/Acd/Outbound/OutDialer/DialCode.h"
#include "Components/Acd/Outbound/OutDialer/OutboundSettings.h"
#include "Components/Acd/Outbound/OutDialer/OutboundStates.h"
#include "Components/Acd/QueueEngine/NotifyConnectionPoint.h"
#include "Components/Common/Module/ComErrors.h"
#include "Components/Crew/Crew.h"
#include "Platform/Com/Dispatch.h"
#include "Platform/Com/Object.h"

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

namespace KELvo::Outbound {

namespace {

using Platform::Bstr;
using Platform::ComPtr;
using Platform::HRESULT;
using Platform::Variant;

constexpr HRESULT kReservedSlot = static_cast<HRESULT>(0x80041001);
constexpr std::int32_t kNoState = -1000; // nothing recorded

struct Ranked {
    std::u16string_view name;
    int rank;
};
// Matched by name in ResultRank. Equal ranks are allowed: a failure and a fax tone both have 8,
// and Best then decides by index.
constexpr Ranked kRanks[] = {
    {u"Disconnected", 1},   {u"Outbound Dialing Forbidden", 2}, {u"Cancelled", 3},
    {u"No Free Lines", 4},  {u"Address Error", 6},              {u"Unknown Outbound Module Error", 7},
    {u"Outbound Dialing Failure", 8}, {u"Fax Tone Detected", 8}, {u"No Answer", 9},
    {u"Answering Machine Detected", 9}, {u"Busy", 10},          {u"Detection Abandoned", 11},
    {u"Human Detected", 12},
};

std::int32_t State(std::u16string_view name) { return OutboundStates().Id(name); }

// Runs the callback's OnSessionCancelled on a pool thread.
std::uint32_t RunCancelled(void* context)
{
    ComPtr<IMultidialSessionCallBack> callback =
        ComPtr<IMultidialSessionCallBack>::Attach(static_cast<IMultidialSessionCallBack*>(context));
    callback->OnSessionCancelled();
    return 0;
}

// The work item needs a reference of its own. Once queued, Detach leaves it to RunCancelled, which
// attaches and releases it; if queuing fails, held releases it here. The pool thread also keeps
// the callback from running under the locks the caller holds.
void QueueCancelled(IMultidialSessionCallBack* callback)
{
    ComPtr<IMultidialSessionCallBack> held(callback);
    if (!Kelvo_QueueWorkItem(&RunCancelled, held.Get())) ThrowComError(Platform::E_OUTOFMEMORY);
    static_cast<void>(held.Detach());
}

class CMultidialControl;

class CMultidialSession final
    : public Platform::ComObject<CMultidialSession, Platform::DispatchImpl<IMultidialSession>, Platform::ISupportErrorInfo> {
public:
    CMultidialSession(ComPtr<CMultidialControl> control, std::int32_t index) : control_(std::move(control)), index_(index) {}
    ~CMultidialSession() override;

    // With Busy (10) recorded, No Answer (9) changes nothing and Human Detected (12) replaces it.
    // An empty record counts as -2, so even a state without a rank (-1) is stored first. A failed
    // exchange reloads old, and the ranks are compared again, so concurrent reports cannot lower
    // the result.
    HRESULT ChangeRequestState(std::int32_t state) override
    {
        // Only a better result replaces the one recorded.
        std::int32_t old = state_.load();
        while (ResultRank(state) > (old == kNoState ? -2 : ResultRank(old)) && !state_.compare_exchange_weak(old, state)) {
        }
        return Platform::S_OK;
    }
    HRESULT AcceptSuccessfullAttempt(Platform::VARIANT_BOOL* accepted) override;
    // A callback set after the cancellation is notified at once. Cancel changes phase_ under the
    // same lock, so either Cancel finds the callback or this method finds phase 1, and the notice
    // is not lost between them.
    HRESULT SetSessionCallBack(IMultidialSessionCallBack* callback) override
    {
        return Platform::ComBoundary([&] {
            std::lock_guard guard(lock_);
            callback_ = ComPtr<IMultidialSessionCallBack>(callback);
            if (phase_ == 1 && callback) QueueCancelled(callback);
        });
    }
    HRESULT RemoveSessionCallBack(IMultidialSessionCallBack* callback) override
    {
        std::lock_guard guard(lock_);
        // Only the callback that is still current is removed; a late call for a replaced one
        // leaves its successor in place.
        if (callback_.Get() == callback) callback_ = nullptr;
        return Platform::S_OK;
    }
    HRESULT InterfaceSupportsErrorInfo(Platform::REFIID riid) override
    {
        return riid == IMultidialSession::iid ? Platform::S_OK : Platform::S_FALSE;
    }

    // Under the control's lock.
    void Cancel()
    {
        std::lock_guard guard(lock_);
        phase_ = 1;
        if (callback_) QueueCancelled(callback_.Get());
    }
    // Keeps the winner's destructor from reporting it to SessionEnded as a failed attempt.
    void MarkAccepted() { phase_ = 2; }
    std::int32_t Index() const { return index_; }
    std::int32_t Recorded() const { return state_.load(); }

private:
    // Keeps the control alive as long as any of its sessions, so the destructor can still call it.
    ComPtr<CMultidialControl> control_;
    const std::int32_t index_;
    std::atomic<std::int32_t> state_{kNoState};
    std::mutex lock_;
    ComPtr<IMultidialSessionCallBack> callback_;
    std::atomic<int> phase_{0}; // 0 active, 1 cancelled, 2 accepted
    friend class CMultidialControl;
};

class CMultidialControl final
    : public Platform::ComObject<CMultidialControl, Platform::DispatchImpl<IMultidialControl>, Acd::IOutboundDialControl,
                                 IMultidialBatchControl, Platform::IConnectionPointContainer, Platform::ISupportErrorInfo> {
public:
    CMultidialControl() : events_(this, Acd::IOutboundDialEvents::iid, Acd::NotifyPolicy(), &lock_) {}
    // A batch dropped while still open is closed here. The ComError is swallowed because an
    // exception must not leave a destructor.
    ~CMultidialControl() override
    {
        std::lock_guard guard(lock_);
        try {
            Finish();
        } catch (const Platform::ComError&) {
        }
    }

    // The distribution is stored only after every call that can raise ComError on the session and
    // queue. If one of them fails, distribution_ is still null and the destructor's Finish touches
    // nothing.
    void Initialize(ComPtr<Acd::IACDDistribution> distribution, ComPtr<ZEZOutboundCampaignRequest> request,
                    ComPtr<Acd::IACDSessionHandlerNotification> handler, bool closeOnCancel)
    {
        if (!distribution) ThrowComError(Platform::E_INVALIDARG);
        CheckComResult(distribution->get_CustomerSession(session_.Put()));
        if (!session_) ThrowComError(Platform::E_POINTER);
        ComPtr<Acd::IACDQueue> queue;
        CheckComResult(session_->get_Queue(queue.Put()));
        Platform::VARIANT_BOOL personal = Platform::VARIANT_FALSE;
        // A session without a queue counts as not personal, which matters to CancelDial.
        if (queue) CheckComResult(queue->get_Personal(&personal));
        personal_ = personal != Platform::VARIANT_FALSE;
        history_.LoadFromSession(session_.Get());
        distribution_ = std::move(distribution);
        request_ = std::move(request);
        handler_ = std::move(handler);
        closeOnCancel_ = closeOnCancel;
    }

    HRESULT CreateMultidialSession(std::int32_t index, IMultidialSession** out) override
    {
        if (!out) return Platform::E_POINTER;
        *out = nullptr;
        return Platform::ComBoundary([&]() -> HRESULT {
            std::lock_guard guard(lock_);
            if (!distribution_) return OUTBOUND_E_MULTIDIAL_FINISHED;
            ComPtr<CMultidialSession> session = CMultidialSession::Make(ComPtr<CMultidialControl>(this), index);
            // From here on a failure below is undone by the session's own destructor: it calls
            // SessionEnded on this thread, which removes the pointer and counts the session as
            // finished, so created_ and finished_ still agree.
            live_.push_back(session.Get());
            ++created_;
            // True for the first session, and again when SessionEnded has emptied live_, published
            // a result code and removed the control; the control is then registered anew.
            if (dialCode_.Code() != CDialCode::kDialing) {
                SetCode(5);
                CheckComResult(distribution_->SetControl(Identity()));
                CheckComResult(distribution_->ChangeState(State(u"Multidial Started")));
                CheckComResult(distribution_->ChangeState(State(u"Dialing")));
            }
            *out = ComPtr<IMultidialSession>(session.Get()).Detach();
            return Platform::S_OK;
        });
    }
    // Until this call, equal counts do not end the batch. If the first of three sessions fails
    // before the second is made, finished_ and created_ are both 1, yet phase_ is 0 and the batch
    // goes on. When all have already ended, or none was made (0 and 0), the batch closes here. A
    // repeated call gives S_FALSE.
    HRESULT OnLastSessionCreated() override
    {
        return Platform::ComBoundary([&]() -> HRESULT {
            std::lock_guard guard(lock_);
            if (phase_ != 0) return Platform::S_FALSE;
            phase_ = 1;
            if (finished_ == created_) Finish();
            return Platform::S_OK;
        });
    }

    // The dialling control: the state code, the numbers being dialled, no names, one party
    // and, while dialling, the cancel operation. Starting and postponing are not the batch's.
    HRESULT GetCallInfo(std::int32_t* code, Bstr* numbers, Bstr* names, std::int32_t* parties,
                        std::int32_t* flags) override
    {
        std::lock_guard guard(lock_);
        if (code) *code = dialCode_.Code();
        if (numbers) *numbers = PhoneNumbers();
        if (names) *names = Bstr();
        if (parties) *parties = 1;
        if (flags) *flags = dialCode_.Flags();
        return Platform::S_OK;
    }
    HRESULT StartDial() override { return kReservedSlot; }
    // Ends the batch without recording attempts or rescheduling the request: once the distribution
    // is released, a later Finish only sets its phase. The customer session is closed for a
    // personal queue if the setting says so, and otherwise marked unloadable. S_FALSE means the
    // batch was already over.
    HRESULT CancelDial() override
    {
        return Platform::ComBoundary([&]() -> HRESULT {
            std::lock_guard guard(lock_);
            if (!distribution_) return Platform::S_FALSE;
            CheckComResult(distribution_->ChangeState(State(u"Cancelled")));
            CancelLive(nullptr);
            if (personal_ && closeOnCancel_) CheckComResult(session_->Close());
            else CheckComResult(session_->put_Unloadable(Platform::VARIANT_TRUE));
            SetCode(3);
            ReleaseDistribution(true);
            return Platform::S_OK;
        });
    }
    HRESULT PostponeDial(std::int32_t) override { return kReservedSlot; }

    // What the outbound module asks of the batch.
    HRESULT GetPhoneNumbers(Bstr* out) override
    {
        if (!out) return Platform::E_POINTER;
        std::lock_guard guard(lock_);
        *out = PhoneNumbers();
        return Platform::S_OK;
    }
    // The distribution stays held. Cancelled sessions do not pass through SessionEnded and so are
    // not counted in finished_; after this, Destroy or the control's destructor brings the batch
    // to Finish.
    HRESULT CancelAllSessions() override
    {
        return Platform::ComBoundary([&] {
            std::lock_guard guard(lock_);
            CancelLive(nullptr);
        });
    }
    HRESULT Destroy() override
    {
        return Platform::ComBoundary([&] {
            std::lock_guard guard(lock_);
            Finish();
        });
    }

    HRESULT EnumConnectionPoints(Platform::IEnumConnectionPoints**) override { return Platform::E_NOTIMPL; }
    HRESULT FindConnectionPoint(Platform::REFIID riid, Platform::IConnectionPoint** out) override
    {
        if (!out) return Platform::E_POINTER;
        *out = nullptr;
        if (riid != Acd::IOutboundDialEvents::iid) return Platform::CONNECT_E_NOCONNECTION;
        events_.AddRef();
        *out = &events_;
        return Platform::S_OK;
    }
    HRESULT InterfaceSupportsErrorInfo(Platform::REFIID riid) override
    {
        return riid == IMultidialControl::iid ? Platform::S_OK : Platform::S_FALSE;
    }

    // A session's acceptance.
    bool Accept(CMultidialSession* session)
    {
        std::lock_guard guard(lock_);
        if (!distribution_) return false;
        // Comes before any change to the batch, so if it fails the other sessions go on and nobody
        // has won.
        CheckComResult(distribution_->ChangeState(State(u"Multidial Succeeded")));
        const std::int32_t index = session->Index();
        winner_ = index >= 0 && static_cast<std::size_t>(index) < history_.phones.size()
                      ? history_.phones[static_cast<std::size_t>(index)]
                      : Bstr(u"");
        // The winner must leave live_ before CancelLive, which would otherwise cancel it too.
        std::erase(live_, session);
        CancelLive(nullptr);
        SetCode(5);
        session->MarkAccepted();
        ReleaseDistribution(true);
        return true;
    }

    // A session's last release while it was neither accepted nor cancelled.
    void SessionEnded(CMultidialSession* session)
    {
        std::lock_guard guard(lock_);
        std::erase(live_, session);
        // The batch is already decided, so a late session has only its pointer removed.
        if (!distribution_) return;
        ++finished_;
        const std::int32_t index = session->Index();
        const std::int32_t state = session->Recorded();
        results_[index] = state;
        // An index without a phone number still enters results_ and can be the best result, but no
        // attempt is recorded in the history.
        if (index >= 0 && static_cast<std::size_t>(index) < history_.phones.size()) {
            history_.current = index;
            history_.RecordAttempt(AttemptResultOf(state), LocalNow());
        }
        // No attempt is running now, so subscribers get the code of the best result so far. With
        // No Answer (9) and Busy (10), Best gives Busy and the code is 7.
        if (live_.empty()) {
            SetCode(HandlerCodeOf(Best()));
            CheckComResult(distribution_->RemoveControl(Identity()));
        }
        // Finished only after the last session was announced, since more may be created before
        // that.
        if (phase_ == 1 && finished_ == created_) Finish();
    }

private:
    Platform::IUnknown* Identity() { return static_cast<Acd::IOutboundDialControl*>(this); }

    void SetCode(std::int32_t code) { dialCode_.Set(code); }

    // The highest ranked stored state; the first in index order among equals.
    std::int32_t Best() const
    {
        std::int32_t best = kNoState;
        int bestRank = -3;
        for (const auto& [index, state] : results_) {
            const int rank = state == kNoState ? -2 : ResultRank(state);
            if (rank > bestRank) bestRank = rank, best = state;
        }
        return best;
    }

    // The list is emptied first, so it holds no cancelled session even if queuing a notice raises
    // an error midway. Each Cancel takes the session's lock inside the control's, as the lock
    // order demands.
    void CancelLive(CMultidialSession* except)
    {
        std::vector<CMultidialSession*> cancelled;
        cancelled.swap(live_);
        for (CMultidialSession* s : cancelled)
            if (s != except) s->Cancel();
    }

    // The member is emptied before RemoveControl, so the batch counts as closed even if that call
    // fails.
    void ReleaseDistribution(bool unregister)
    {
        ComPtr<Acd::IACDDistribution> released = std::move(distribution_);
        if (unregister && released) CheckComResult(released->RemoveControl(Identity()));
    }

    void Finish()
    {
        if (phase_ == 2) return;
        // Set before any outside call, so a repeated or nested Finish returns at once and the
        // outcome is reported once.
        phase_ = 2;
        if (!distribution_) return;
        ComPtr<Acd::IACDDistribution> distribution = distribution_;
        if (!results_.empty()) {
            // The best single state is reported before the batch's failure; it is left out when no
            // session recorded one.
            if (const std::int32_t best = Best(); best != kNoState) CheckComResult(distribution->ChangeState(best));
            CheckComResult(distribution->ChangeState(State(u"Multidial Failed")));
            ComPtr<Acd::IACDSessionNotification> sink;
            if (handler_) handler_->QueryInterface(Acd::IACDSessionNotification::iid, sink.PutVoid());
            // The collected history goes to the attempt bookkeeping in one call for the whole
            // batch, not per number.
            if (request_) AttemptFinished(request_.Get(), session_.Get(), sink.Get(), history_, false, LocalNow());
        } else if (request_) {
            // No attempt ended, so there is nothing to count against the request and it is only
            // put off.
            RescheduleAfterMinimalDelay(request_.Get(), LocalNow());
        }
        // When the last ended session leads here, SessionEnded has already removed the control, so
        // it is not removed again.
        ReleaseDistribution(false);
    }

    // After a win only the winner's number is given. Before that the live numbers are joined in
    // creation order: with indexes 0 and 2 live, the first and third phones with a semicolon
    // between. The flag, not the text's length, decides on the separator, so an empty number still
    // gets one.
    Bstr PhoneNumbers() const
    {
        if (!winner_.IsNull()) return winner_;
        std::u16string text;
        bool first = true;
        for (CMultidialSession* s : live_) {
            const std::int32_t index = s->Index();
            if (index < 0 || static_cast<std::size_t>(index) >= history_.phones.size()) continue;
            if (!first) text += u';';
            text += history_.phones[static_cast<std::size_t>(index)].View();
            first = false;
        }
        return Bstr(text);
    }

    // Recursive because a session released while CreateMultidialSession holds the lock enters
    // SessionEnded on the same thread.
    std::recursive_mutex lock_;
    CDeliveryConnectionPoint events_;
    ComPtr<Acd::IACDDistribution> distribution_; // held while the batch is open
    ComPtr<ZEZOutboundCampaignRequest> request_;
    ComPtr<Acd::IACDSessionHandlerNotification> handler_;
    ComPtr<Acd::IACDCustomerSession> session_;
    bool personal_ = false;
    bool closeOnCancel_ = true;
    AttemptHistory history_;
    // Plain pointers, because a counted reference would keep a session from reaching its last
    // release, which is how it reports its end.
    std::vector<CMultidialSession*> live_;
    std::map<std::int32_t, std::int32_t> results_;
    // Sessions that were accepted or cancelled do not count as finished.
    std::uint32_t created_ = 0, finished_ = 0;
    // 0 while sessions may still be added, 1 after the last was announced, 2 once Finish has run.
    int phase_ = 0;
    Bstr winner_;
    // Built from events_, which in turn takes the address of lock_, so the three must stay
    // declared in this order.
    CDialCode dialCode_{events_};
};

CMultidialSession::~CMultidialSession()
{
    if (phase_ == 0) {
        try {
            control_->SessionEnded(this);
        } catch (const Platform::ComError&) {
        }
    } else {
        // A cancelled session leaves the live set all the same.
    }
}

// The test of phase_ turns away a cancelled session, and also a winner that asks twice; Accept
// then decides under the control's lock.
HRESULT CMultidialSession::AcceptSuccessfullAttempt(Platform::VARIANT_BOOL* accepted)
{
    if (!accepted) return Platform::E_POINTER;
    return Platform::ComBoundary([&] {
        *accepted = phase_ == 0 && control_->Accept(this) ? Platform::VARIANT_TRUE : Platform::VARIANT_FALSE;
    });
}

class CMultidialControlFactory final
    : public Platform::ComObject<CMultidialControlFactory, Platform::DispatchImpl<IMultidialControlFactory>,
                                 Platform::ISupportErrorInfo> {
public:
    HRESULT CreateMultiDialControl(Acd::IACDDistribution* distribution, ZEZOutboundCampaignRequest* request,
                                   Acd::IACDSessionHandlerNotification* handler, IMultidialControl** out) override
    {
        if (!out) return Platform::E_POINTER;
        *out = nullptr;
        return Platform::ComBoundary([&] {
            ComPtr<CMultidialControl> control = CMultidialControl::Make();
            // If this fails, the local pointer releases the control and the caller's pointer stays
            // null.
            control->Initialize(ComPtr<Acd::IACDDistribution>(distribution), ComPtr<ZEZOutboundCampaignRequest>(request),
                                ComPtr<Acd::IACDSessionHandlerNotification>(handler),
                                setting_.ClosePersonalRequestOnCancel() != 0);
            *out = ComPtr<IMultidialControl>(control.Get()).Detach();
        });
    }
    HRESULT InterfaceSupportsErrorInfo(Platform::REFIID riid) override
    {
        return riid == IMultidialControlFactory::iid ? Platform::S_OK : Platform::S_FALSE;
    }

private:
    CCancelSetting setting_;
};

} // namespace

int ResultRank(std::int32_t stateId)
{
    const std::u16string_view name = OutboundStateName(stateId);
    if (name.empty()) return -1;
    for (const Ranked& r : kRanks)
        if (r.name == name) return r.rank;
    return -1;
}

// States not named here, Cancelled and No Free Lines among them, are recorded as errors.
DialingAttemptResult AttemptResultOf(std::int32_t stateId)
{
    const std::u16string_view n = OutboundStateName(stateId);
    if (n == u"Busy") return OCM_ATTEMPT_RESULT_BUSY;
    if (n == u"No Answer") return OCM_ATTEMPT_RESULT_NOANSWER;
    if (n == u"Fax Tone Detected") return OCM_ATTEMPT_RESULT_FAX_DETECTED;
    if (n == u"Answering Machine Detected") return OCM_ATTEMPT_RESULT_ANSWERING_MACHINE_DETECTED;
    if (n == u"Disconnected" || n == u"Detection Abandoned") return OCM_ATTEMPT_RESULT_DETECTION_ABANDONED;
    return OCM_ATTEMPT_RESULT_ERROR;
}

// The prefix test accepts exactly one character after "Dialing next ", so "Dialing next 2" gives
// 5. States not named here give 3, the code CancelDial also sets.
std::int32_t HandlerCodeOf(std::int32_t stateId)
{
    const std::u16string_view n = OutboundStateName(stateId);
    if (n == u"No Answer") return 6;
    if (n == u"Busy") return 7;
    if (n == u"Address Error") return 9;
    if (n == u"Outbound Dialing Failure" || n == u"Unknown Outbound Module Error" || n == u"Outbound Dialing Forbidden")
        return 10;
    if (n == u"Answering Machine Detected") return 12;
    if (n == u"Fax Tone Detected") return 13;
    if (n == u"Detection Abandoned") return 14;
    if (n == u"Cancelled") return 15;
    if (n == u"Dialing" || (n.size() == 14 && n.substr(0, 13) == u"Dialing next ")) return 5;
    return 3;
}

HRESULT CreateMultidialControlFactory(Platform::IUnknown* outer, Platform::REFIID riid, void** ppv)
{
    return CMultidialControlFactory::CreateInstance(outer, riid, ppv);
}

} // namespace KELvo::Outbound
