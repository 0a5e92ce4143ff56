// The assertion failures of the distributor's shared machinery, raised with the texts its
// callers and clients know them by.
#include "Components/Acd/QueueEngine/ObjectRegistry.h"
#include "Components/Acd/QueueEngine/SharedInstance.h"

namespace KELvo::Acd {

void RaiseNullRegistryKey()
{
    ThrowComErrorDescription(Platform::E_FAIL, std::string_view("Assertion failed - id"));
}

void RaiseNullRegistryOut()
{
    ThrowComErrorDescription(Platform::E_FAIL, std::string_view("Assertion failed - _ppI"));
}

void RaiseSharedInstanceMissing()
{
    ThrowComErrorDescription(Platform::E_FAIL, std::string_view("Assertion failed - m_ptr != NULL"));
}

} // namespace KELvo::Acd
