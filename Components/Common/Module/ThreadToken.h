// Who the current thread acts for.
//
// Two per-thread settings stand in for the tokens a thread carries on the original platform:
// - the peer token: the client of the cross-process call the thread is serving right now.
//   The cross-process channel installs it (CPeerTokenScope) around every call it dispatches,
//   so code in a method can ask who called it;
// - the impersonation token: the identity the thread has taken on in place of the
//   process's (CImpersonationScope). Without one the thread acts as the process.
// Both are strictly per thread and restored in the reverse order they were set.
#pragma once
#include "Platform/Security/Token.h"

namespace KELvo::Security {

using Platform::Security::Token;

// The client of the cross-process call in progress on this thread; null outside one.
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
