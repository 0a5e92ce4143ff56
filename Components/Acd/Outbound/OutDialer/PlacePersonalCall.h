// The block with which an agent calls a customer through the outbound dialling: it makes
// sure a personal request exists, follows its states while the agent hears ring-back, and
// ends with a branch for how the attempt ended; an attempt that did not connect leaves the
// scenario an autodialer control that hands the number to automatic redialling.
#pragma once
#include "Components/Acd/Common/AcdStateNames.h"
#include "Components/Acd/Outbound/OutDialer/OutDialer.h"
#include "Components/Acd/Outbound/OutDialer/OutboundSettings.h"
#include "Components/Acd/QueueEngine/QueueEngine.h"
#include "Components/ServiceBlocks/ServiceBlock.h"
#include "Components/Switchboard/Model/KELvoSwitchboard.h"
#include "Platform/Sync/KernelObjects.h"

#include <mutex>

namespace KELvo::Outbound {

using namespace KELvo::ServiceBlocks;

// The distributor's own request states that the block follows, registered by name.
Acd::CCustomStateTable& RequestStates();

// The request's "CampaignProperties" for a progressive single-number attempt: the queue's
// set (else the connection's), without prefix or multidial, with the progress tone as given.
Bstr PersonalCampaignProperties(Acd::IACDQueue* queue, Acd::IACDConnection* connection, bool playProgressTone);

// The other call of the call's hub; null when there is none.
ComPtr<ISwitchboardCall> PartyCall(ISwitchboardCall* call);

// The control handed to the scenario; it closes the request it still holds when it goes.
ComPtr<IAutodialerControl> CreateAutodialerControl(ComPtr<Acd::IACDCustomerSession> request,
                                                   ComPtr<Acd::IACDConnection> connection);

class CPlacePersonalCall;
class CPlacePersonalCallRun final
    : public CWorkingObject<CPlacePersonalCallRun, CPlacePersonalCall, Acd::IACDSessionNotification> {
public:
    explicit CPlacePersonalCallRun(CPlacePersonalCall* block);
    std::int32_t Execute(IDispatchEx* service, IDispatchEx* session, IDispatchEx* params, IEventObject* stop);

    HRESULT OnEvent(Platform::VARIANT_BOOL) override;
    HRESULT OnActionResult(std::int32_t, const Bstr&, const Variant&) override { return Platform::S_OK; }
    HRESULT OnStateChanged(std::int32_t state) override;
    HRESULT OnInitializationFinished() override { return Platform::S_OK; }

private:
    void StopRingBack();

    std::mutex lock_; // the fields below and the tone
    Platform::Sync::Event finished_, progressed_;
    ComPtr<ISwitchboardCall> agentCall_;
    bool connected_ = false;
    std::int32_t result_ = 8;
    bool direct_ = false;
};

class CPlacePersonalCall final : public CBlock<CPlacePersonalCall, CPlacePersonalCallRun> {
public:
    // The register flags stay as the manager gave them.
    HRESULT Load(IConfigObjectReader* reader, std::int32_t* flags) override;
    std::int32_t LoadConfig(IConfigObjectReader*) { return 0; }

    CCancelSetting settings;
    ComPtr<Acd::IACDConnection> connection;
};

} // namespace KELvo::Outbound
