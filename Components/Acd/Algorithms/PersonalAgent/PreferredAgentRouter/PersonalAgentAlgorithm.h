// The personal-agent algorithm as the distributor creates it: the request's address and
// customer identifier, the candidate's agent number and login name, its seconds in the state,
// over the module's shared database connection and conversation table.
#pragma once
#include "Components/Acd/Algorithms/PersonalAgent/PreferredAgentRouter/PersonalAgent.h"
#include "Components/Acd/CallStats/InfoObjects.h"
#include "Components/Acd/QueueEngine/QueueEngine.h"
#include "Components/Common/Module/ModuleLock.h"
#include "Platform/Com/Dispatch.h"
#include "Platform/Com/Object.h"

namespace KELvo::Acd {

// The module's conversation table, whose history writes go through the module's connection.
std::shared_ptr<LiveConversationTable> AcquireConversationTable();

class CPersonalAgent final
    : public Platform::ComObject<CPersonalAgent, Platform::DispatchImpl<IACDAlgorithm>,
                                 Platform::Via<Platform::IDispatch, Platform::DispatchImpl<IACDAlgorithm>>,
                                 Platform::ISupportErrorInfo> {
public:
    static constexpr bool aggregatable = false;

    CPersonalAgent();
    static Platform::HRESULT Create(Platform::IUnknown* outer, Platform::REFIID riid, void** ppv);

    Platform::HRESULT get_AlgorithmID(Platform::Bstr* id) override;
    Platform::HRESULT get_DisplayName(Platform::Bstr* name) override;
    Platform::HRESULT GetPriority(IACDAgentSession* session, IACDCustomerSession* request, double* priority) override;
    Platform::HRESULT Initialize(const Platform::Bstr& settings) override;
    Platform::HRESULT InterfaceSupportsErrorInfo(Platform::REFIID riid) override;

    const PersonalAgentSettings& Settings() const { return settings_; }

private:
    CModuleLock moduleLock_;
    PersonalAgentSettings settings_;
    std::shared_ptr<CallStats::CSharedConnection> connection_;
    std::shared_ptr<LiveConversationTable> table_;
    // Emptied by Initialize, so a request's data never outlives the settings it was made with.
    RequestDataCache requests_;
    HistoryLoader loader_;
};

} // namespace KELvo::Acd
