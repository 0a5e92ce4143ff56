// The forward-cycling check: whether forwarding a user's calls to an address would bring
// them back to the user, following the forwarding settings of the users who own the
// addresses on the way. A new object serves each request and keeps nothing between calls.
#pragma once
#include "Components/ProfileStoreDataLayers/PersonalRulesData/KELvoPersonalRulesData.h"
#include "Components/Common/Module/ModuleLock.h"
#include "Platform/Com/DispatchTable.h"
#include "Platform/Com/Object.h"

namespace KELvo::PersonalRules {

class CDataService final
    : public Platform::ComObject<CDataService, Platform::DispatchImpl<IDataService>,
                                 Platform::Via<Platform::IDispatch, IDataService>> {
public:
    static constexpr bool aggregatable = false;

    Platform::HRESULT CheckForwardCycling(const Platform::Bstr& bstrUser, const Platform::Bstr& bstrAddress,
                                FORWARD_CHECK* eResult) override;

private:
    CModuleLock m_moduleLock;
};

} // namespace KELvo::PersonalRules
