// The process's configuration event proxy until the object manager serves the machine's
// one: every provider of the process forwards its commits' notifications to it and hands
// its connection-point calls on to it, so a subscriber advised on any provider hears of
// every commit made in this process.
//
// BeforeCommit asks the subscribers in the order they were advised, each with its approval
// preset to VARIANT_FALSE; a subscriber that fails or leaves it unset refuses the commit,
// E_FAIL is returned and the subscribers after it are not asked. AfterCommit tells the
// outcome to exactly the subscribers that were asked, the refusing one included.
#pragma once
#include "Components/Configuration/SettingsStore/ConfigEventProxy.h"
#include "Platform/Com/ComPtr.h"

namespace KELvo::SettingsStore {

// The proxy a provider uses: the registered ConfigEventProxy class when there is one
// (its creation's failure is the provider's), else the stand-in of this process.
Platform::HRESULT CreateConfigEventProxy(Platform::ComPtr<IConfigEventProxy>* out);

} // namespace KELvo::SettingsStore
