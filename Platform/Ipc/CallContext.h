// Who made the call from outside the process that the current thread is serving. The
// channels set it for the whole of every incoming call: this one from the credentials of the
// caller's socket, the desktop clients' channel from its client's sign-on. It lives here,
// once per process, so every module loaded sees the same caller.
//
// Code above the platform that keeps its own per-thread idea of the caller installs a
// scope hook: the channel runs every incoming call inside it, so both agree.
#pragma once
#include "Platform/Security/Token.h"

#include <string>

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

// What the caller's channel knows of it beyond its token, for the same reason kept here once
// per process: the account it signed on as ("DOMAIN\user") and the channel's own object for
// its connection (not counted; it lives as long as the call). A module with its own copy of
// the channel's library reads them as the channel set them. Null outside such a call, and
// where the channel knows none.
const std::string* CallerAccount() noexcept;
void* CallerConnection() noexcept;

// For the scope's life the call on this thread is of that account (the string must outlive
// the scope); the one before comes back after.
class CallerAccountScope {
public:
    explicit CallerAccountScope(const std::string* account) noexcept;
    ~CallerAccountScope();
    CallerAccountScope(const CallerAccountScope&) = delete;
    CallerAccountScope& operator=(const CallerAccountScope&) = delete;

private:
    const std::string* previous_;
};

// For the scope's life the call on this thread is of that connection.
class CallerConnectionScope {
public:
    explicit CallerConnectionScope(void* connection) noexcept;
    ~CallerConnectionScope();
    CallerConnectionScope(const CallerConnectionScope&) = delete;
    CallerConnectionScope& operator=(const CallerConnectionScope&) = delete;

private:
    void* previous_;
};

// For the scope's life the thread serves no caller (CallerToken is null): for a server that
// has admitted its caller and goes on to act on its own behalf. The caller comes back after.
class HiddenCallerScope {
public:
    HiddenCallerScope() noexcept;
    ~HiddenCallerScope();
    HiddenCallerScope(const HiddenCallerScope&) = delete;
    HiddenCallerScope& operator=(const HiddenCallerScope&) = delete;

private:
    const Security::Token* previous_;
};

} // namespace Platform::Ipc
