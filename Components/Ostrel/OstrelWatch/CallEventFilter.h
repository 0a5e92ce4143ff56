// The filter of a recorder's session: once only the recorder's call and the call that owns
// it are left in the hub for two seconds, the session's stop event is fired. The active
// object hands out one filter per session.
#pragma once
#include "Platform/Com/Unknown.h"

namespace KELvo::Ostrel {

// The key under which the owner's call keeps the recorder's call to end it on idle.
inline constexpr char16_t kRecorderOwnerKey[] = u"{71F72374-C470-4C20-8029-8C7E7CC00FDE}";
inline constexpr unsigned kRecorderAloneDelayMs = 2000;

// The active object's creator (aggregation refused).
Platform::HRESULT CreateCallEventFilter(Platform::IUnknown* outer, Platform::REFIID riid, void** ppv);

} // namespace KELvo::Ostrel
