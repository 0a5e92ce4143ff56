// The distribution of a predictive attempt: a number is dialled before any agent has the
// call, for an agent session pacing expects to be free by the answer. The outbound scenario
// uses it as any distribution; its states and its end become reports to the pacing side.
#pragma once
#include "Components/Acd/QueueEngine/QueueEngine.h"

#include <memory>

namespace KELvo::Outbound {

// The pacing side's record of one predictive attempt.
struct CPredictiveRequest {
    Platform::ComPtr<Acd::IACDCustomerSession> session;
    Platform::Bstr requestId, campaignId;
};

// What the distribution reports to pacing; called on the scenario's threads (and the last
// release of the attempt on whichever thread lets it go).
class IPredictiveAttempts {
public:
    virtual ~IPredictiveAttempts() = default;
    virtual void AttemptDialling(CPredictiveRequest* request, const Platform::Bstr& requestId,
                                 const Platform::Bstr& campaignId) = 0;
    virtual void AttemptConnected(CPredictiveRequest* request, const Platform::Bstr& requestId,
                                  const Platform::Bstr& campaignId) = 0;
    virtual void AttemptFailed(CPredictiveRequest* request, const Platform::Bstr& requestId,
                               const Platform::Bstr& campaignId, bool resultObtained) = 0;
    // `withAgent`: the customer's session had an agent's party when the attempt went. The
    // placed call's context goes with the dialler's leg, which an answered call loses when
    // its agent's leg takes its place: then the customer talks on.
    virtual void AttemptReleased(const Platform::Bstr& requestId, const Platform::Bstr& campaignId, bool withAgent) = 0;
};

// Reports the attempt dialling and hands out the distribution. The attempt token, which
// reports the release when its last holder lets it go, is `token` for those that keep the
// attempt counted beyond the distribution.
Platform::ComPtr<Acd::IACDDistribution> CreatePredictiveDistribution(std::shared_ptr<IPredictiveAttempts> pacing,
                                                                    CPredictiveRequest* request,
                                                                    Platform::ComPtr<Acd::IACDAgentSession> agentSession,
                                                                    Platform::ComPtr<Platform::IUnknown>* token = nullptr);

// The attempt token of a distribution made above; null for any other distribution. The
// placed call's own context keeps it, so that the attempt stays counted (answered and
// waiting for an agent, or talking) until that context goes with the call.
Platform::ComPtr<Platform::IUnknown> PredictiveAttemptToken(Acd::IACDDistribution* distribution);
// The member of the placed call's session context that keeps it.
inline constexpr const char16_t* kPredictiveAttemptMember = u"__PredictiveAttempt";

} // namespace KELvo::Outbound
