// The machine's configuration event proxy (class ConfigEventProxy), served by the manager
// process: every configuration provider passes its commits' BeforeCommit and AfterCommit
// and its connection-point calls to it, so a subscriber advised on any provider hears of
// every commit.
//
// BeforeCommit asks the subscribers slot by slot, each with its approval preset to
// VARIANT_FALSE and with no lock held: a subscriber that fails, leaves its approval unset,
// or whose process has gone refuses the commit (E_FAIL) and the later ones are not asked;
// one whose process has gone is also dropped, so it refuses no later commit. AfterCommit
// tells the outcome to exactly the live subscribers that were asked, in the same order. Cookies are slot numbers plus one; a
// freed slot is filled by a later advise.
#pragma once
#include "Components/Configuration/SettingsStore/ConfigEventProxy.h"
#include "Platform/Com/ClassFactory.h"
#include "Platform/Com/ComPtr.h"

namespace KELvo::Orb {

// The name of the mutex the proxy keeps open for its lifetime.
inline constexpr const char* kConfigEventProxyMutex = "Global\\KELvoMutex.SettingsStore_EP";

// The class object: one instance per class object, made by the first CreateInstance and
// kept for the class object's life (a failure of that construction is kept and given to
// every later call); aggregation is refused with CLASS_E_NOAGGREGATION.
Platform::ComPtr<Platform::IClassFactory> MakeConfigEventProxyFactory();

// Registers the class object in this process, so the store's providers created here use
// this proxy instead of their process-local stand-in; Revoke takes it back. Registering
// twice keeps the first.
Platform::HRESULT RegisterConfigEventProxyClass();
void RevokeConfigEventProxyClass();

} // namespace KELvo::Orb
