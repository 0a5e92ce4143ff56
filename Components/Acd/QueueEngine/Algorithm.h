// Agent-selection algorithms: the built-in default one, and how a queue gets its algorithm
// from the class identifier and settings text it keeps.
#pragma once
#include "Components/Acd/QueueEngine/QueueEngine.h"
#include "Components/Common/Module/ModuleLock.h"
#include "Platform/Com/Dispatch.h"
#include "Platform/Com/Object.h"

namespace KELvo::Acd {

class CACDAgentSession;
class CACDCustomerSession;

inline constexpr char16_t kDefaultAlgorithmId[] = u"{8A88FEA7-B8EC-4525-8280-08E996438C79}";
inline constexpr Platform::HRESULT kAlgorithmFallback = static_cast<Platform::HRESULT>(0x80040269);

// The default algorithm's priority: the request part (relative priority × 365 + base time −
// the request's start) and a bonus below 0.1 second's worth that grows with the seconds the
// agent session has spent in its state: the longest in its state wins between sessions for
// one request; 0 and 1 second tie at 0.
double DefaultPriority(std::int32_t secondsInState, std::int32_t relativePriority, double requestStart, double baseTime);

class CACDDefaultAlgorithm final
    : public Platform::ComObject<CACDDefaultAlgorithm, Platform::DispatchImpl<IACDAlgorithm>,
                                 Platform::Via<Platform::IDispatch, Platform::DispatchImpl<IACDAlgorithm>>,
                                 Platform::ISupportErrorInfo> {
public:
    static constexpr bool aggregatable = false;

    CACDDefaultAlgorithm();
    // The module's creator: no aggregation.
    static Platform::HRESULT Create(Platform::IUnknown* outer, Platform::REFIID riid, void** ppv);

    Platform::HRESULT get_AlgorithmID(Platform::Bstr* id) override;
    Platform::HRESULT get_DisplayName(Platform::Bstr* name) override;
    // The session's LastStateDuration, the request's RelativePriority and StartTime are read
    // through their dispatch side, by name.
    Platform::HRESULT GetPriority(IACDAgentSession* session, IACDCustomerSession* request, double* priority) override;
    Platform::HRESULT Initialize(const Platform::Bstr& settings) override;
    Platform::HRESULT InterfaceSupportsErrorInfo(Platform::REFIID riid) override;

    // GetPriority for the engine's own sessions, as a queue's decision asks it: the request's
    // part is read once (TermsOf) for all the decision's candidates.
    struct RequestTerms {
        std::int32_t relativePriority = 0;
        Platform::DATE startTime = 0;
    };
    static RequestTerms TermsOf(CACDCustomerSession& request);
    double PriorityFor(CACDAgentSession& session, const RequestTerms& terms) const;

    double BaseTime() const { return baseTime_; }

private:
    CModuleLock moduleLock_;
    double baseTime_;
};

// Creates and initialises the algorithm of a class identifier text. Only classes registered
// in the category "Kelvo ACD Routers" are created, in process: the text comes from
// administrators, and any other class would run inside the distributor. A malformed text
// gives the parse error, a class outside the category REGDB_E_CLASSNOTREG, else the
// creation's or Initialize's HRESULT.
Platform::HRESULT CreateAlgorithm(const Platform::Bstr& classId, const Platform::Bstr& settings,
                                  Platform::ComPtr<IACDAlgorithm>* algorithm);

// A queue's algorithm at its load: the configured one, or, when it cannot be created or
// refuses its settings, the default algorithm (not initialised) with warning 0x80040269
// naming the class identifier and the queue. The stored identifier and settings are kept, so
// one load at which a plug-in is missing does not lose the queue's configuration. A
// malformed identifier fails the load (raised).
Platform::ComPtr<IACDAlgorithm> LoadQueueAlgorithm(const Platform::Bstr& classId, const Platform::Bstr& settings,
                                                   const Platform::Bstr& queueName);

} // namespace KELvo::Acd
