// The threads that run the calls other processes make into this one, and read the
// connections. A call runs on an idle thread, or on a new one, so a call may wait on a call
// back into its caller without stalling the channel. Calls beyond the limit are refused at
// once (RPC_E_SERVERCALL_RETRYLATER) rather than queued behind calls that may be waiting on
// them. An idle thread stays ready for a moment before it sleeps, so work handed to it
// starts without a wake-up; idle threads end after a while.
#pragma once
#include <cstddef>
#include <functional>

namespace Platform::Ipc {

// Calls that may run at once in this process; 64 unless set.
void SetMaxConcurrentCalls(std::size_t limit);
std::size_t MaxConcurrentCalls();

// A call takes a slot before it runs and gives it back before its reply is sent, so the
// caller's next call finds it free. False when every slot is taken.
bool TakeCallSlot();
void ReturnCallSlot();

// Runs work on a pool thread; never refused.
void RunOnCallPool(std::function<void()> work);

// One step of a short busy wait (a wait for something another core is about to do).
inline void SpinPause()
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}

} // namespace Platform::Ipc
