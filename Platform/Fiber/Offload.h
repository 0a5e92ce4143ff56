// Work off the scheduler thread. A call that may block the whole thread (a write to a slow
// disk, a device request) is handed to the runtime's one offload thread; only the calling
// fiber waits for it, and the other fibers run on meanwhile.
#pragma once
#include "Platform/Base/Hresult.h"

#include <cstddef>
#include <cstdint>
#include <functional>

namespace Platform::Fiber {

// Runs `work` on the offload thread and hands its result back; the calling fiber is
// suspended until it returned. Work runs one item at a time, in the order handed over, so
// two writes to one file from one fiber land in that order. `work` may use what the calling
// fiber holds on its stack: the fiber stays until the work is done, even when the runtime
// stops. An exception escaping `work` comes back as E_UNEXPECTED (E_OUTOFMEMORY for
// std::bad_alloc). Off a fiber the work runs on the calling thread, which holds up no
// fiber, as a wait off a fiber blocks only its thread.
HRESULT Offload(std::function<HRESULT()> work);

// Writes all `length` bytes at `offset` of the open file `fd`, on the offload thread, with
// the file position left alone. A failure comes back as 0x8007xxxx of the file codes
// (ERROR_DISK_FULL for a full disk); part of the bytes may then have been written.
HRESULT WriteFileAt(int fd, std::uint64_t offset, const void* data, std::size_t length);

} // namespace Platform::Fiber
