// Whether a server process is ending. A process that ends once its last server reference
// goes (CoReleaseServerProcess reaching zero) says so first: from the release that takes the
// count to zero on, the process is ending, and activations from other processes are refused
// with CO_E_SERVER_STOPPING, so that their clients start a new server instead of getting an
// object of one about to go.
#pragma once
#include "Platform/Base/Hresult.h"

namespace Platform {

constexpr HRESULT CO_E_SERVER_STOPPING = static_cast<HRESULT>(0x80004008);

void EndWithLastServerReference() noexcept;
bool ServerProcessEnding() noexcept;

} // namespace Platform
