#include "Components/Common/Module/ThreadToken.h"

namespace KELvo::Security {

namespace {
thread_local const Token* t_peer = nullptr;
thread_local const Token* t_impersonation = nullptr;
} // namespace

const Token* CurrentPeerToken() noexcept { return t_peer; }

CPeerTokenScope::CPeerTokenScope(const Token& token) noexcept : m_previous(t_peer) { t_peer = &token; }

CPeerTokenScope::~CPeerTokenScope() { t_peer = m_previous; }

const Token* ThreadImpersonationToken() noexcept { return t_impersonation; }

CImpersonationScope::CImpersonationScope(const Token& token) : m_token(token), m_previous(t_impersonation)
{
    t_impersonation = &m_token;
}

CImpersonationScope::~CImpersonationScope() { t_impersonation = m_previous; }

} // namespace KELvo::Security
