// The watcher of one offer of a distributed call to an agent: the connector's call to her
// line and the customer's call, followed through their call hubs, and the distribution,
// through the distributor's break of the connection. It tells its connector when she
// answered and when the offer ended, drops the offer when the customer hangs up or the
// distributor breaks the connection, and drops it when she does not answer in time, the
// agent then marked "No Answer" where the queue asks for it. The no-answer rules work out
// the timeout, that flag and the caller's display name before the offer is placed.
#pragma once
#include "Components/Acd/AgentWatch/SessionReports.h"
#include "Components/Common/Module/ComErrors.h"
#include "Components/Acd/QueueEngine/QueueEngine.h"
#include "Components/Switchboard/Model/KELvoSwitchboard.h"
#include "Platform/Com/Object.h"

#include <atomic>
#include <mutex>
#include <optional>

namespace KELvo::Acd {

class CCallConnector;

// The warning written when a phone agent's answer cannot take the customer over.
inline constexpr Platform::HRESULT kCannotCompleteTransferWarning = static_cast<Platform::HRESULT>(0x80040554);

struct CNoAnswerSettings {
    std::int32_t timeout = 0; // seconds; 0: no timer
    bool changeStatus = false;
    std::optional<Platform::Bstr> displayName;
};

// The rules for the distribution's offer; a distribution whose customer session or queue
// cannot be read gets the agent-level timeout. A failing read of the queue's timeout raises.
CNoAnswerSettings NoAnswerRules(IACDDistribution* distribution, const CHandlerSettings& settings);

struct COfferRecord {
    Platform::ComPtr<CCallConnector> connector;
    Platform::ComPtr<ISwitchboardCall> offerCall;
    Platform::ComPtr<IACDDistribution> distribution;
    Platform::ComPtr<ISwitchboardCall> customerCall;
    std::int32_t timeout = 0;
    bool changeStatus = false;
};

class COfferWatcher final
    : public Platform::ComObject<COfferWatcher, IACDDistributionNotification, ISwitchboardCallHubEventNotification> {
public:
    using HRESULT = Platform::HRESULT;

    // Headset: the garniture connector's reactions to the answer and the end of the offer.
    explicit COfferWatcher(bool headset);
    ~COfferWatcher() override;

    // Raises when a read fails, a call has no hub or the timer cannot be set; a failing
    // advise leaves the watcher deaf to this offer.
    void Start(COfferRecord record);

    // IACDDistributionNotification
    HRESULT OnBreakConnection() override;
    // ISwitchboardCallHubEventNotification
    HRESULT OnCallAdded(ISwitchboardCallHub* hub, ISwitchboardCall* call, const SwitchboardCallInfo* info) override;
    HRESULT OnCallStateChanged(ISwitchboardCallHub* hub, ISwitchboardCall* call, CCR_STATE state) override;
    HRESULT OnCallRemoved(ISwitchboardCallHub* hub, ISwitchboardCall* call) override;
    HRESULT OnIdle(ISwitchboardCallHub* hub) override;
    HRESULT OnDataChanged(ISwitchboardCallHub*, const Platform::Bstr&) override { return Platform::S_OK; }

    // The no-answer timer fired.
    void NoAnswer() noexcept;
    // The finishing work: the "No Answer" changes or the timer cancelled, then the sinks.
    void FinishWork() noexcept;

private:
    struct Sink {
        Platform::ComPtr<Platform::IUnknown> source;
        Platform::IID iid{};
        Platform::DWORD cookie = 0;
    };
    void Ended(ISwitchboardCall* call);
    void DropEndedOffer() noexcept;
    void Answered(ISwitchboardCall* call);
    void AnsweredByPhone();
    void TakeOver();
    void TakeOverFailed(const ComError& e);
    bool TakeOverDue();
    void HeldCallRule(ISwitchboardCall* call);
    void Finish();
    void Advise(Sink& sink, Platform::IUnknown* self);
    static void Clear(Sink& sink) noexcept;
    bool IsOffer(ISwitchboardCall* call) const;
    bool IsCustomer(ISwitchboardCall* call) const;

    const bool headset_;
    bool timedOut_ = false;
    bool changeStatus_ = false;
    std::atomic<bool> finished_{false};
    std::atomic<bool> started_{false};
    std::atomic<bool> answered_{false};
    std::uint32_t timer_ = 0;
    Platform::ComPtr<CCallConnector> connector_;
    Sink offerHub_, customerHub_, distributionSink_;
    Platform::ComPtr<ISwitchboardCall> offerCall_;
    Platform::ComPtr<IACDDistribution> distribution_;
    Platform::ComPtr<IACDSessionManager> customerManager_;
    Platform::Bstr customerSessionId_;
    Platform::ComPtr<ISwitchboardCall> customerCall_;
    bool customerTaken_ = false;
    bool takeOverPending_ = false;
    std::recursive_mutex lock_;
};

} // namespace KELvo::Acd
