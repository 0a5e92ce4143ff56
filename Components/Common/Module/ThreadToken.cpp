#include "Components/Common/Module/ThreadToken.h"

#include "Platform/Ipc/CallContext.h"

namespace KELvo::Security {

namespace {
thread_local const Token* t_peer = nullptr;
thread_local const Token* t_impersonation = nullptr;
} // namespace

// Every module carries its own copy of this library, so each has its own t_peer. The
// channel's caller lives in its shared library, one per process, so every module sees the
// same one. It is read here rather than mirrored through the channel's scope hook: a hook
// is one per process and would name one module's copy only, and be left pointing into it
// once that module is unloaded.
//
// A scope set here always lies inside the cross-process call, if any: the channel runs
// every call on a thread of its own pool, which carries no scope of ours between calls.
const Token* CurrentPeerToken() noexcept
{
    return t_peer ? t_peer : Platform::Ipc::CallerToken();
}

CPeerTokenScope::CPeerTokenScope(const Token& token) noexcept : m_previous(t_peer) { t_peer = &token; }

CPeerTokenScope::~CPeerTokenScope() { t_peer = m_previous; }

const Token* ThreadImpersonationToken() noexcept { return t_impersonation; }

CImpersonationScope::CImpersonationScope(const Token& token) : m_token(token), m_previous(t_impersonation)
{
    t_impersonation = &m_token;
}

CImpersonationScope::~CImpersonationScope() { t_impersonation = m_previous; }

} // namespace KELvo::Security
