// A handled line's configuration: the active object each entry of the handler's "Lines"
// names (which telephony line, which service, which block, which filter), the typed
// property readers the handler and this class read their configuration with, and the
// machine setting that decides how long ended calls are kept.
#pragma once
#include "Components/Switchboard/CallEventHub/KELvoTAPIContext.h"

#include <cstdint>

namespace KELvo {

// The readers: the property in its type, or an error raised with the reader's own error
// information. Optional: a missing property leaves a null string, the caller's number, or
// a null pointer. Follow: a referenced configuration object is loaded as an active object.
void ReadConfigString(IConfigObjectReader* reader, const char16_t* name, Platform::Bstr& out, bool optional = false);
void ReadConfigLong(IConfigObjectReader* reader, const char16_t* name, std::int32_t& out, bool optional = false);
void ReadConfigValue(IConfigObjectReader* reader, const char16_t* name, Platform::ComPtr<IValue>& out,
                     bool follow = false, bool optional = false);
void ReadConfigPool(IConfigObjectReader* reader, const char16_t* name, Platform::ComPtr<IWorkingObjectPool>& out,
                    bool follow = false, bool optional = false);

// The class's creator (its class object's CreateInstance): not aggregatable.
Platform::HRESULT CreateHandledLine(Platform::IUnknown* outer, Platform::REFIID riid, void** ppv);

// "CallReleaseDelay" under the handler's settings key, in milliseconds: 10000 when unset
// (then written back where the key may be written), limited to 10000...3600000.
std::uint32_t ReadCallReleaseDelay();

} // namespace KELvo
