// Who called the method in progress on this thread: the caller's SID, account ID and roles,
// and whether the caller may touch data owned by an account.
//
// The caller is the client of the call the thread is serving (its peer token, see
// ThreadToken.h), for a call from another process the peer the channel authenticated; a
// call from inside the process, with no caller of its own, is the process itself. A context is
// made inside one method call, on its thread, and loads on first need: the SID and the
// roles are taken together, once, so the answers stay the same for the whole call.
#pragma once
#include "Platform/Com/Bstr.h"
#include "Platform/Security/Sid.h"

#include <cstdint>
#include <optional>
#include <string_view>

namespace KELvo::Security {

class CCallerContext {
public:
    CCallerContext() = default;
    CCallerContext(const CCallerContext&) = delete;
    CCallerContext& operator=(const CCallerContext&) = delete;

    // Roles 1 to 4; any other number is false without loading.
    bool IsInRole(std::uint32_t role);
    // The caller's SID in text form; *out is null first.
    void GetUserSid(Platform::Bstr* out);
    // The account ID listed for the caller's SID under Identities, else the SID text.
    void GetAccountID(Platform::Bstr* out);
    // Data without an owner: administrators only. Data with one: administrators when they
    // are allowed, else users whose account ID is the owner (without regard to case).
    bool CanAccessOwned(std::u16string_view owner, bool administratorsAllowed);

private:
    void Load();

    std::optional<Platform::Security::Sid> m_sid;
    std::uint32_t m_roles = 0;
};

} // namespace KELvo::Security
