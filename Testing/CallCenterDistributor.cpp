#include "Testing/CallCenterDistributor.h"

#include "Components/Acd/QueueEngine/Connection.h"
#include "Testing/AcdRemoteStandIns.h"

namespace Testing {

Platform::HRESULT CreateDistributorConnection(Platform::IUnknown* outer, Platform::REFIID riid, void** ppv)
{
    return KELvo::Acd::CACDConnection::Create(outer, riid, ppv);
}

std::shared_ptr<void> ServeDistributorRemoteLink() { return std::make_shared<CAcdRemoteStandIns>(); }

} // namespace Testing
