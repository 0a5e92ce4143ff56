// Who a channel call acts for, as the client signed on: its token and its account name
// ("DOMAIN\user", as the sign-on package named it). The token alone does not say the name a
// network account signed on with, and facades are made for that name.
#pragma once
#include "Components/Common/Module/ThreadToken.h"

#include <string>

namespace KELvo::RemoteLink {

// The account of the channel call in progress on this thread; null outside such a call.
const std::string* CurrentCallerAccount() noexcept;

// For the scope's life the thread serves the client: the client's token is the caller's and
// the impersonated one, and its account the caller's account. The token must outlive the
// scope; the account is copied.
class CClientScope {
public:
    CClientScope(const Platform::Security::Token& token, const std::string& account);
    ~CClientScope();
    CClientScope(const CClientScope&) = delete;
    CClientScope& operator=(const CClientScope&) = delete;

private:
    Security::CPeerTokenScope caller_;
    Security::CImpersonationScope acting_;
    std::string account_;
    const std::string* previous_;
};

// The account the calling thread acts for in the DOMAIN\user form: the channel client's
// account, else the account of the caller's token (a caller in another process), else the
// process's own account. An account without a name on this machine is named by its SID.
std::string CallingAccountName();

} // namespace KELvo::RemoteLink
