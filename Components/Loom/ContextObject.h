// ContextObject: the property bag that a service session hands to its service blocks (the
// service context, the session context and the parameters of a run). Members are created by
// naming them, read and written with property get and put, deleted and enumerated in
// creation order (ContextSlots). DISPID 0 reads the text form of the whole bag and
// GetTypeInfo describes the current members.
//
// IAccessLock gives a cooperative lock over the whole bag, held until the returned token's
// last Release: it serialises only the callers that ask for it, never member calls, and it is
// not re-entrant (a holder that asks again waits for its own token).
//
// Free-threaded. Every member operation runs under the object's mutex; the access lock is a
// separate semaphore that no member call takes.
#pragma once
#include "Components/Loom/Loom.h"

namespace KELvo::Loom {

// The class factory's body: aggregation is refused.
Platform::HRESULT CreateContextObject(Platform::IUnknown* outer, Platform::REFIID riid, void** ppv);

} // namespace KELvo::Loom
