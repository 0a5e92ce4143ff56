// The call distributor's engine as the call center fixture serves it, in a file of its own:
// the engine's connection header and the remote-access link's each bring a declaration of the
// suite's component category.
#pragma once
#include "Platform/Com/Unknown.h"

#include <memory>

namespace Testing {

// The engine's connection, made in the process.
Platform::HRESULT CreateDistributorConnection(Platform::IUnknown* outer, Platform::REFIID riid, void** ppv);
// The remote-access link's stand-ins the engine's start needs, served while the result lives.
std::shared_ptr<void> ServeDistributorRemoteLink();

} // namespace Testing
