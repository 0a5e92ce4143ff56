/*
 * Keeps, per thread, the token, account and connection of the call being served, and restores the
 * former value when a scope or call ends, so nested calls unwind in order. RunAsCaller passes
 * through the process-wide hook when one is installed, and Inner sets the token inside it.
 */
#include "Platform/Ipc/CallContext.h"

#include <atomic>
#include <utility>

namespace Platform::Ipc {

namespace {
thread_local const Security::Token* t_caller = nullptr;
thread_local const std::string* t_account = nullptr;
thread_local void* t_connection = nullptr;
std::atomic<CallScopeHook> g_hook{nullptr};

struct Frame {
    const Security::Token* caller;
    void (*body)(void*);
    void* context;
};

void Inner(void* p)
{
    auto* f = static_cast<Frame*>(p);
    // If a call from B is served within one from A, the token is B's during the body and A's again
    // afterwards.
    const Security::Token* previous = t_caller;
    t_caller = f->caller;
    f->body(f->context);
    t_caller = previous;
}
} // namespace

const Security::Token* CallerToken() noexcept { return t_caller; }

void SetCallScopeHook(CallScopeHook hook) noexcept { g_hook.store(hook); }

void RunAsCaller(const Security::Token& caller, void (*body)(void*), void* context)
{
    // Lives on this stack, so the hook must run the body before it returns.
    Frame f{&caller, body, context};
    // Loaded once, so removing the hook on another thread cannot turn it null between test and
    // call.
    if (CallScopeHook hook = g_hook.load())
        hook(caller, &Inner, &f);
    else
        Inner(&f);
}

const std::string* CallerAccount() noexcept { return t_account; }

void* CallerConnection() noexcept { return t_connection; }

CallerAccountScope::CallerAccountScope(const std::string* account) noexcept : previous_(std::exchange(t_account, account)) {}

CallerAccountScope::~CallerAccountScope() { t_account = previous_; }

CallerConnectionScope::CallerConnectionScope(void* connection) noexcept
    : previous_(std::exchange(t_connection, connection))
{
}

CallerConnectionScope::~CallerConnectionScope() { t_connection = previous_; }

HiddenCallerScope::HiddenCallerScope() noexcept : previous_(std::exchange(t_caller, nullptr)) {}

HiddenCallerScope::~HiddenCallerScope() { t_caller = previous_; }

} // namespace Platform::Ipc
