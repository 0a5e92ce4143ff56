#include "Components/Common/Module/ThreadToken.h"

#include "Platform/Ipc/CallContext.h"

namespace KELvo::Security {

namespace {
thread_local const Token* t_peer = nullptr;
thread_local const Token* t_impersonation = nullptr;
// The peer of a CServerScope: no caller, not even the cross-process one. Only compared,
// never read.
alignas(Token) const unsigned char kNoCallerMark[sizeof(Token)] = {};
const Token* const kNoCaller = reinterpret_cast<const Token*>(kNoCallerMark);
} // namespace

// Every module carries its own copy of this library, so each has its own t_peer. The
// caller from outside the process lives in the platform's shared library, one per process,
// so every module sees the same one. It is read here rather than mirrored through the
// channels' scope hook: a hook is one per process and would name one module's copy only,
// and be left pointing into it once that module is unloaded.
//
// A scope set here always lies inside the outside call, if any: the channels run every call
// on a thread of their own pool, which carries no scope of ours between calls.
const Token* CurrentPeerToken() noexcept
{
    if (t_peer == kNoCaller) return nullptr;
    return t_peer ? t_peer : Platform::Ipc::CallerToken();
}

CServerScope::CServerScope() noexcept : m_outside(), m_peer(t_peer), m_impersonation(t_impersonation)
{
    t_peer = kNoCaller;
    t_impersonation = nullptr;
}

CServerScope::~CServerScope()
{
    t_peer = m_peer;
    t_impersonation = m_impersonation;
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
