// "TAPI Proxy": a user's share of the process's telephony object. Making one takes a use of
// the keeper (and fails with E_FAIL when the keeper then has no object); releasing the last
// reference gives the use back.
#pragma once
#include "Components/Switchboard/CallEventHub/KELvoTAPIContext.h"

namespace KELvo {

// The class's creator (its class object's CreateInstance): not aggregatable.
Platform::HRESULT CreateTapiProxy(Platform::IUnknown* outer, Platform::REFIID riid, void** ppv);

} // namespace KELvo
