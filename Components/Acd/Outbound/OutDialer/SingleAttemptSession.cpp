#include "Components/Acd/Outbound/OutDialer/SingleAttemptSession.h"

#include "Components/Acd/Outbound/OutDialer/AttemptOutcome.h"
#include "Components/Acd/Outbound/OutDialer/Multidial.h"
#include "Components/Acd/Outbound/OutDialer/OutboundStates.h"
#include "Components/Common/Module/ComErrors.h"
#include "Platform/Com/Dispatch.h"
#include "Platform/Com/Object.h"

#include <mutex>

namespace KELvo::Outbound {

namespace {

using Platform::ComPtr;
using Platform::HRESULT;

// States after which the attempt is booked.
bool EndsAttempt(std::u16string_view name)
{
    static constexpr std::u16string_view kEnding[] = {
        u"Busy", u"No Answer", u"Address Error", u"Outbound Dialing Failure", u"Unknown Outbound Module Error",
        u"Fax Tone Detected", u"Answering Machine Detected", u"Disconnected", u"Detection Abandoned",
    };
    for (std::u16string_view e : kEnding)
        if (e == name) return true;
    return false;
}

class CSingleAttemptSession final
    : public Platform::ComObject<CSingleAttemptSession, Platform::DispatchImpl<IMultidialSession>,
                                 Platform::ISupportErrorInfo> {
public:
    CSingleAttemptSession(ComPtr<Acd::IACDDistribution> distribution, ComPtr<ZEZOutboundCampaignRequest> request,
                          bool closeOnCancel)
        : distribution_(std::move(distribution)), request_(std::move(request)), closeOnCancel_(closeOnCancel)
    {
    }

    HRESULT ChangeRequestState(std::int32_t state) override
    {
        return Platform::ComBoundary([&] {
            ComPtr<Acd::IACDDistribution> distribution = Held();
            if (!distribution) return;
            CheckComResult(distribution->ChangeState(state));
            const std::u16string_view name = OutboundStateName(state);
            if (EndsAttempt(name)) {
                ComPtr<Acd::IACDCustomerSession> session;
                CheckComResult(distribution->get_CustomerSession(session.Put()));
                LetGo();
                AttemptHistory history;
                history.LoadFromSession(session.Get());
                const Platform::DATE now = LocalNow();
                history.RecordAttempt(AttemptResultOf(state), now);
                AttemptFinished(request_.Get(), session.Get(), nullptr, history, false, now);
            } else if (name == u"Cancelled") {
                Cancel(distribution.Get());
            } else if (name == u"No Free Lines" || name == u"Outbound Dialing Forbidden") {
                LetGo();
            }
        });
    }
    HRESULT AcceptSuccessfullAttempt(Platform::VARIANT_BOOL* accepted) override
    {
        if (!accepted) return Platform::E_POINTER;
        *accepted = Platform::VARIANT_TRUE;
        LetGo();
        return Platform::S_OK;
    }
    HRESULT SetSessionCallBack(IMultidialSessionCallBack* callback) override
    {
        bool gone = false;
        {
            std::lock_guard guard(lock_);
            callback_ = ComPtr<IMultidialSessionCallBack>(callback);
            gone = !distribution_;
        }
        // Told on the caller's thread, outside the lock.
        if (gone && callback) callback->OnSessionCancelled();
        return Platform::S_OK;
    }
    HRESULT RemoveSessionCallBack(IMultidialSessionCallBack* callback) override
    {
        std::lock_guard guard(lock_);
        if (callback_.Get() == callback) callback_ = nullptr;
        return Platform::S_OK;
    }
    HRESULT InterfaceSupportsErrorInfo(Platform::REFIID riid) override
    {
        return riid == IMultidialSession::iid ? Platform::S_OK : Platform::S_FALSE;
    }

private:
    ComPtr<Acd::IACDDistribution> Held()
    {
        std::lock_guard guard(lock_);
        return distribution_;
    }
    void LetGo()
    {
        ComPtr<Acd::IACDDistribution> released;
        std::lock_guard guard(lock_);
        released = std::move(distribution_);
    }
    void Cancel(Acd::IACDDistribution* distribution)
    {
        ComPtr<IMultidialSessionCallBack> callback;
        {
            std::lock_guard guard(lock_);
            if (cancelled_) return;
            cancelled_ = true;
            callback = callback_;
        }
        if (callback) callback->OnSessionCancelled();
        ComPtr<Acd::IACDCustomerSession> session;
        if (closeOnCancel_ && Platform::SUCCEEDED(distribution->get_CustomerSession(session.Put())) && session) {
            ComPtr<Acd::IACDQueue> queue;
            Platform::VARIANT_BOOL personal = Platform::VARIANT_FALSE;
            if (Platform::SUCCEEDED(session->get_Queue(queue.Put())) && queue &&
                Platform::SUCCEEDED(queue->get_Personal(&personal)) && personal)
                CheckComResult(session->Close());
        }
        LetGo();
    }

    std::mutex lock_; // guards the distribution, the callback and the cancelled flag
    ComPtr<Acd::IACDDistribution> distribution_;
    const ComPtr<ZEZOutboundCampaignRequest> request_;
    const bool closeOnCancel_;
    ComPtr<IMultidialSessionCallBack> callback_;
    bool cancelled_ = false;
};

} // namespace

ComPtr<IMultidialSession> CreateSingleAttemptSession(ComPtr<Acd::IACDDistribution> distribution,
                                                     ComPtr<ZEZOutboundCampaignRequest> request, bool closeOnCancel)
{
    auto session = CSingleAttemptSession::Make(std::move(distribution), std::move(request), closeOnCancel);
    return ComPtr<IMultidialSession>(static_cast<IMultidialSession*>(session.Get()));
}

} // namespace KELvo::Outbound
