// The block an outbound scenario runs on the placed call once dialling is over: the
// dialling result as a branch, the detection of what answered, the reports to the multidial
// session, and the hand-over of the answered call to a call monitor and the agent.
#pragma once
#include "Components/Acd/Outbound/OutDialer/AnswerDetection.h"
#include "Components/Acd/Outbound/OutDialer/OutDialer.h"
#include "Components/Acd/QueueEngine/QueueEngine.h"
#include "Components/Locus/KELvoLocus.h"
#include "Components/ServiceBlocks/ServiceBlock.h"
#include "Components/Switchboard/CallEventHub/KELvoTAPIContext.h"

#include <optional>

namespace KELvo::Outbound {

using namespace KELvo::ServiceBlocks;

// The branch of a dialling result that is not "Online": 1 no answer, 2 busy, 3 address
// error or dialling failure, -1 any other.
std::int32_t DiallingResultBranch(std::int32_t state);

class COutboundConnectionAction;
class COutboundConnectionActionRun final
    : public CWorkingObject<COutboundConnectionActionRun, COutboundConnectionAction, ITAPIDigitSink,
                            Platform::Telephony::ITTAPIEventNotification,
                            Platform::DispatchImpl<IMultidialSessionCallBack>> {
public:
    using CWorkingObject::CWorkingObject;
    std::int32_t Execute(IDispatchEx* service, IDispatchEx* session, IDispatchEx* params, IEventObject* stop);

    HRESULT OnEvent(Platform::VARIANT_BOOL) override;
    HRESULT OnDigit(std::uint8_t digit, Platform::VARIANT_BOOL* more) override;
    HRESULT Event(Platform::Telephony::TAPI_EVENT type, Platform::IDispatch* event) override;
    HRESULT OnSessionCancelled() override;

private:
    CDetectionSignals signals_;
};

class COutboundConnectionAction final : public CBlock<COutboundConnectionAction, COutboundConnectionActionRun> {
public:
    COutboundConnectionAction();
    // The register flags stay as the manager gave them.
    HRESULT Load(IConfigObjectReader* reader, std::int32_t* flags) override;
    std::int32_t LoadConfig(IConfigObjectReader*) { return 0; }

    Platform::Registry::Key outbound; // for reading; closed when the key is missing
    ComPtr<ILocationManager> locator;
    ComPtr<IWorkingObjectPool> beforeConnection, initVoxcore;
};

} // namespace KELvo::Outbound
