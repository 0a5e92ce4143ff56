// The outbound request handler: one for every outbound request (a restorable customer
// session of type "Outbound") that the distributor has loaded. It follows the request
// through the distributor's notifications: it offers the request to the pacer when the
// distributor offers it and takes it back when the request is scheduled, deleted or
// unloaded; when the distributor pairs the request with an agent it shows the request to
// the agent first (preview campaigns) or starts the outbound call at once; and it carries
// out the agent's preview decision.
//
// Locks: the handler's lock covers its subscriptions, availability changes and finishing;
// the pacer's operations take the pacer's own lock inside it (handler first, pacer second).
// The start of an outbound call runs outside both.
#pragma once
#include "Components/Acd/Outbound/OutDialer/PredictivePacer.h"
#include "Components/Acd/Outbound/OutDialer/PreviewCall.h"
#include "Platform/Com/Object.h"

#include <cstdint>
#include <mutex>
#include <string>

namespace KELvo::Outbound {

// The session handler's private operation that starts the outbound call of a request by
// running the configured service block; it returns once the run has begun on a thread of
// its own (a run that fails later makes the request unloadable again). Declared in no type
// library.
struct IOutboundCallConnect : Platform::IUnknown {
    static constexpr Platform::GUID iid = Platform::MakeGuid("{383D1C9C-DCA1-49B8-B562-FC144A28D1D6}");
    virtual Platform::HRESULT ConnectOutboundCall(Acd::IACDDistribution* distribution,
                                                  Acd::IACDSessionHandlerNotification* callMonitor,
                                                  ZEZOutboundCampaignRequest* request) = 0;

protected:
    ~IOutboundCallConnect() = default;
};

class COutboundRequestHandler final
    : public Platform::ComObject<COutboundRequestHandler, Acd::IACDSessionHandlerNotification, Acd::IACDRequestNotification,
                                 Acd::IACDSessionNotification, IPacedRequest>,
      public IPreviewOwner {
public:
    COutboundRequestHandler() = default;
    ~COutboundRequestHandler() override;

    // Binds the handler to the request (the session handler calls it when the distributor
    // reports a new outbound session): reads the session's figures, applies the campaign's
    // initial priority and subscribes. A session already unloaded is left alone. Raises.
    // `sessionHandler` gives IOutboundCallConnect; the pacer outlives the handler.
    void Initialize(Acd::IACDCustomerSession* session, Platform::IUnknown* sessionHandler, IRequestPacer* pacer,
                    Acd::IACDConnection* connection);
    bool Subscribed();

    // IACDSessionHandlerNotification
    Platform::HRESULT OnAction(std::int32_t cookie, const Platform::Bstr& name, const Platform::Variant& param) override;
    Platform::HRESULT OnStartConnection(Acd::IACDDistribution* distribution) override;
    Platform::HRESULT OnSessionEnded() override;
    // IACDRequestNotification
    Platform::HRESULT OnPending(Platform::DATE date, Acd::IACDQueue* queue) override;
    Platform::HRESULT OnWaiting(Platform::DATE, Acd::IACDQueue*) override { return Platform::S_OK; }
    Platform::HRESULT OnDistributed(Platform::DATE, Acd::IACDAgentSession*) override { return Platform::S_OK; }
    Platform::HRESULT OnDistributionFinished(Acd::IACDAgentSession*) override { return Platform::S_OK; }
    Platform::HRESULT OnPriorityChanged(double) override { return Platform::S_OK; }
    Platform::HRESULT OnDeleted() override;
    Platform::HRESULT OnUnloaded() override;
    Platform::HRESULT OnScheduled(Platform::DATE date) override;
    // IACDSessionNotification: what a dialling attempt tells the handler of its request at
    // its end ("SetAvailableForDistribution" with 0 while its redial is worked out) reaches
    // it as an action result, and is taken as the same action would be.
    Platform::HRESULT OnActionResult(std::int32_t cookie, const Platform::Bstr& name, const Platform::Variant& value) override
    {
        return OnAction(cookie, name, value);
    }
    Platform::HRESULT OnStateChanged(std::int32_t) override { return Platform::S_OK; }
    Platform::HRESULT OnInitializationFinished() override { return Platform::S_OK; }

    // IPreviewOwner
    void Dial(Acd::IACDDistribution* distribution) override;
    void DialLater(Platform::DATE when, Acd::IACDDistribution* distribution) override;
    void DoNotDial(Acd::IACDDistribution* distribution) override;
    void PreviewTimeout(Acd::IACDDistribution* distribution) override;
    void PreviewIgnored(Acd::IACDDistribution* distribution) override;

    // IPacedRequest
    bool Hold() noexcept override { return TryAddRef(); }
    void Unhold() noexcept override { Release(); }
    Acd::IACDCustomerSession* CustomerSession() override { return session_.Get(); }
    Platform::Bstr RequestId() override;
    Platform::Bstr CampaignId() override;
    std::int32_t RelativePriority() override;
    std::int32_t SessionNumber() override;
    // Fails with what the start failed with (Unloadable is then true again).
    Platform::HRESULT StartOutboundCall(Acd::IACDDistribution* distribution) override;

private:
    Platform::ComPtr<ZEZOutboundCampaignProperties> Settings();
    bool Predictive();
    // Reads the queue, its identifier and the relative priority (while withdrawn).
    void ReadPlace();
    void SetAvailable(bool available);
    void Finish();
    void Change(Acd::IACDDistribution* distribution, std::int32_t state);
    // Starts the outbound call of the request over the distribution; raises what fails.
    void StartCall(Acd::IACDDistribution* distribution);

    std::recursive_mutex lock_;
    Platform::ComPtr<Acd::IACDCustomerSession> session_;
    Platform::ComPtr<Platform::IUnknown> sessionHandler_;
    Platform::ComPtr<ZEZOutboundCampaignRequest> request_;
    IRequestPacer* pacer_ = nullptr;
    bool queued_ = false;
    Platform::DWORD handlerCookie_ = 0, requestCookie_ = 0;
    bool scheduled_ = true;
    // The pacer's key and the request's place, read while the request is not filed.
    mutable std::mutex placeLock_;
    std::int32_t sessionNumber_ = 0;
    std::int32_t priority_ = 0;
    std::u16string sessionId_;
    Platform::ComPtr<Acd::IACDQueue> queue_;
    std::u16string queueId_;
};

} // namespace KELvo::Outbound
