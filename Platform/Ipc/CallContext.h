// Who made the cross-process call that the current thread is serving. The channel sets it
// for the whole of every incoming call, from the credentials of the caller's socket.
//
// Code above the platform that keeps its own per-thread idea of the caller installs a
// scope hook: the channel runs every incoming call inside it, so both agree.
#pragma once
#include "Platform/Security/Token.h"

namespace Platform::Ipc {

// The caller of the call in progress on this thread; null outside one.
const Security::Token* CallerToken() noexcept;

// Runs body(context) with `caller` made the thread's caller in the hook's own terms; must
// run the body exactly once and not throw.
using CallScopeHook = void (*)(const Security::Token& caller, void (*body)(void*), void* context);
// Installs the hook (null removes it). Process-wide.
void SetCallScopeHook(CallScopeHook hook) noexcept;

// Runs body with `caller` as the caller (CallerToken and the hook). For the channel.
void RunAsCaller(const Security::Token& caller, void (*body)(void*), void* context);

} // namespace Platform::Ipc
