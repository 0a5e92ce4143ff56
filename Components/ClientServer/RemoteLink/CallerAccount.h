// Who a channel call acts for, as the client signed on: its token and its account name
// ("DOMAIN\user", as the sign-on package named it). The token alone does not say the name a
// network account signed on with, and facades are made for that name.
#pragma once
#include "Components/Common/Module/ThreadToken.h"
#include "Platform/Ipc/CallContext.h"

#include <exception>
#include <string>

namespace KELvo {
struct IKelvoConnectionInfo;
}

namespace KELvo::RemoteLink {

// The account of the channel call in progress on this thread; null outside such a call. It
// is the process's (Platform::Ipc::CallerAccount), so a module with its own copy of this
// library sees the account the channel set.
const std::string* CurrentCallerAccount() noexcept;

// The information object of the connection whose call is in progress on this thread (who
// is connected, from which workstation); null outside such a call. Not counted: it lives
// as long as the call. The process's too (Platform::Ipc::CallerConnection).
IKelvoConnectionInfo* CurrentCallerConnection() noexcept;

// For the scope's life the calls on this thread are of that connection.
class CCallerConnectionScope {
public:
    explicit CCallerConnectionScope(IKelvoConnectionInfo* info) noexcept;
    ~CCallerConnectionScope();
    CCallerConnectionScope(const CCallerConnectionScope&) = delete;
    CCallerConnectionScope& operator=(const CCallerConnectionScope&) = delete;

private:
    Platform::Ipc::CallerConnectionScope scope_;
};

// Runs body as a call of the client: for the whole of it the client's token is the caller's
// for every module of the process (Platform::Ipc::CallerToken, so a factory in a module with
// its own copy of the thread-token library judges the client, never the process), the
// thread impersonates it, and its account is the caller's account. An exception of body
// comes out after the caller has been restored.
template <class Body>
void RunAsClient(const Platform::Security::Token& token, const std::string& account, Body&& body);

namespace Detail {
// The impersonation and the account of RunAsClient; the token must outlive the scope.
class CClientScope {
public:
    CClientScope(const Platform::Security::Token& token, const std::string& account);
    ~CClientScope();
    CClientScope(const CClientScope&) = delete;
    CClientScope& operator=(const CClientScope&) = delete;

private:
    Security::CImpersonationScope acting_;
    std::string account_;
    Platform::Ipc::CallerAccountScope scope_;
};
} // namespace Detail

template <class Body>
void RunAsClient(const Platform::Security::Token& token, const std::string& account, Body&& body)
{
    struct Frame {
        const Platform::Security::Token& token;
        const std::string& account;
        Body& body;
        std::exception_ptr error;
    } frame{token, account, body, nullptr};
    Platform::Ipc::RunAsCaller(
        token,
        [](void* p) {
            auto& f = *static_cast<Frame*>(p);
            try {
                Detail::CClientScope client(f.token, f.account);
                f.body();
            } catch (...) {
                f.error = std::current_exception();
            }
        },
        &frame);
    if (frame.error) std::rethrow_exception(frame.error);
}

// The account the calling thread acts for in the DOMAIN\user form: the channel client's
// account, else the account of the caller's token (a caller in another process), else the
// process's own account. An account without a name on this machine is named by its SID.
std::string CallingAccountName();

} // namespace KELvo::RemoteLink
