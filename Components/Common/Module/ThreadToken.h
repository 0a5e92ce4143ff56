// Who the current thread acts for.
//
// Two per-thread settings stand in for the tokens a thread carries on the original platform:
// - the peer token: the client of the call the thread is serving right now, so code in a
//   method can ask who called it. For a call from outside the process it is the caller the
//   channel recorded process-wide (Platform/Ipc/CallContext.h), which every module sees. Code that serves a caller of its own on
//   the thread (a call passed on in the process for someone else) sets one with
//   CPeerTokenScope, which then wins, being the innermost;
// - the impersonation token: the identity the thread has taken on in place of the
//   process's (CImpersonationScope). Without one the thread acts as the process.
// Both are strictly per thread and restored in the reverse order they were set. Each
// module carries its own copy of this library, so a scope set here is seen by this
// module's code only: a channel serving an outside caller records it process-wide instead.
#pragma once
#include "Platform/Ipc/CallContext.h"
#include "Platform/Security/Token.h"

namespace KELvo::Security {

using Platform::Security::Token;

// The caller of the call in progress on this thread: the one of the innermost
// CPeerTokenScope, else the cross-process caller; null outside any call.
const Token* CurrentPeerToken() noexcept;

// Makes the token the thread's peer token for the scope's life; the previous one (if a call
// is nested in another) comes back afterwards. The token must outlive the scope.
class CPeerTokenScope {
public:
    explicit CPeerTokenScope(const Token& token) noexcept;
    ~CPeerTokenScope();
    CPeerTokenScope(const CPeerTokenScope&) = delete;
    CPeerTokenScope& operator=(const CPeerTokenScope&) = delete;

private:
    const Token* m_previous;
};

// For the scope's life the thread serves no caller and acts as the process: code that
// checks its caller (CurrentPeerToken, ThreadImpersonationToken) sees none, in this module
// and in every other one, since the caller from outside the process is hidden too. For a
// server that has admitted its caller and goes on to act on its own behalf.
class CServerScope {
public:
    CServerScope() noexcept;
    ~CServerScope();
    CServerScope(const CServerScope&) = delete;
    CServerScope& operator=(const CServerScope&) = delete;

private:
    Platform::Ipc::HiddenCallerScope m_outside;
    const Token* m_peer;
    const Token* m_impersonation;
};

// The token the thread impersonates; null when it acts as the process.
const Token* ThreadImpersonationToken() noexcept;

// The thread acts with the token for the scope's life (the token is copied).
class CImpersonationScope {
public:
    explicit CImpersonationScope(const Token& token);
    ~CImpersonationScope();
    CImpersonationScope(const CImpersonationScope&) = delete;
    CImpersonationScope& operator=(const CImpersonationScope&) = delete;

private:
    Token m_token;
    const Token* m_previous;
};

} // namespace KELvo::Security
