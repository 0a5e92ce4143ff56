#include "Components/Acd/tests/QueueBlocksConnection.h"

#include "Components/Acd/QueueEngine/Connection.h"
#include "Testing/AcdRemoteStandIns.h"

namespace KELvo::Acd::Tests {

Platform::HRESULT CreateEngineConnection(Platform::IUnknown* outer, Platform::REFIID riid, void** ppv)
{
    return CACDConnection::Create(outer, riid, ppv);
}

// The shared_ptr remembers the real type's deleter despite the void.
std::shared_ptr<void> ServeRemoteLinkStandIns() { return std::make_shared<Testing::CAcdRemoteStandIns>(); }

} // namespace KELvo::Acd::Tests
