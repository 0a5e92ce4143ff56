// Whether a server process is ending. A process that ends once its last server reference
// goes (CoReleaseServerProcess reaching zero) says so first: from the release that takes the
// count to zero on, the process is ending, and activations from other processes are refused
// with CO_E_SERVER_STOPPING, so that their clients start a new server instead of getting an
// object of one about to go.
#pragma once
#include "Platform/Base/Hresult.h"

#include <cstdint>

namespace Platform {

constexpr HRESULT CO_E_SERVER_STOPPING = static_cast<HRESULT>(0x80004008);

void EndWithLastServerReference() noexcept;
bool ServerProcessEnding() noexcept;

// An ordered stop of the server: once the process's manager has let go of everything it
// loaded, what only lingers on a delay after its last use (keeping the process's last server
// reference) ends at once instead of keeping the process for the delay. A lingerer registers
// a hook for the time it lingers; EndLingeringAtOrderedStop marks the stop (it stays marked)
// and runs the hooks. A hook only hands its end to another thread: it runs under the hooks'
// lock, which RemoveOrderedStopHook also takes, so that a hook's code stays loaded while it
// runs.
std::uint64_t AddOrderedStopHook(void (*hook)(void*), void* argument);
void RemoveOrderedStopHook(std::uint64_t id) noexcept;
void EndLingeringAtOrderedStop() noexcept;
bool OrderedStopUnderWay() noexcept;

} // namespace Platform
