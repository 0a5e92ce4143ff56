#include "Platform/Ipc/CallContext.h"

#include <atomic>
#include <utility>

namespace Platform::Ipc {

namespace {
thread_local const Security::Token* t_caller = nullptr;
std::atomic<CallScopeHook> g_hook{nullptr};

struct Frame {
    const Security::Token* caller;
    void (*body)(void*);
    void* context;
};

void Inner(void* p)
{
    auto* f = static_cast<Frame*>(p);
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
    Frame f{&caller, body, context};
    if (CallScopeHook hook = g_hook.load())
        hook(caller, &Inner, &f);
    else
        Inner(&f);
}

HiddenCallerScope::HiddenCallerScope() noexcept : previous_(std::exchange(t_caller, nullptr)) {}

HiddenCallerScope::~HiddenCallerScope() { t_caller = previous_; }

} // namespace Platform::Ipc
