// The distributor's connection class as the call-center blocks' engine cases serve it. Made
// in a file of its own: the connection's header and the blocks' headers each bring a
// declaration of the suite's component category.
#pragma once
#include "Platform/Com/Unknown.h"

#include <memory>

namespace KELvo::Acd::Tests {

Platform::HRESULT CreateEngineConnection(Platform::IUnknown* outer, Platform::REFIID riid, void** ppv);
// The remote-access link's stand-ins the engine's start needs, served while the result lives.
std::shared_ptr<void> ServeRemoteLinkStandIns();

} // namespace KELvo::Acd::Tests
