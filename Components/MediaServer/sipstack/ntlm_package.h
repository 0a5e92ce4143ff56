#pragma once
// The security package behind the NTLM scheme: it makes the server's challenge token,
// takes the client's answer token and names the user it authenticated, and signs texts
// with the session that exchange set up.
//
// No Linux library does this exchange in the connectionless form the scheme uses, so the
// server has no package unless one is installed: NTLM is then off, clients that prefer
// it are challenged with Digest, and NTLM credentials count as none.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sip {

// One exchange with one client. Every failure is raised as utils::win32_error with the
// package's code.
class ntlm_security_context {
public:
    virtual ~ntlm_security_context() = default;

    // The challenge token, made without input; the first call of the exchange.
    virtual std::vector<std::uint8_t> challenge_token() = 0;
    // Takes the client's answer token. The authenticated user as DOMAIN\user when the
    // exchange is finished; none when the package wants another round.
    virtual std::optional<std::string> accept(const std::vector<std::uint8_t>& answer) = 0;
    // The signature of the data under the session the finished exchange set up, with the
    // given message sequence number.
    virtual std::vector<std::uint8_t> sign(std::string_view data, std::uint32_t sequence) = 0;
};

class ntlm_package {
public:
    virtual ~ntlm_package() = default;
    // A new exchange holding the package's inbound credentials.
    virtual std::unique_ptr<ntlm_security_context> acquire() = 0;
};

// The package the NTLM scheme uses; null (the default) turns the scheme off. Set and read on
// the main clause queue only.
void set_ntlm_package(std::shared_ptr<ntlm_package> package) noexcept;
const std::shared_ptr<ntlm_package>& current_ntlm_package() noexcept;

} // namespace sip
