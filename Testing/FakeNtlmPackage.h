// A stand-in for the NTLM security package, whose exchange the tests can read and steer:
//
//   challenge token   "challenge <n>", n counting the exchanges acquired from 1
//   answer token      "user DOMAIN\name" finishes the exchange as that user; "again" asks
//                     for another round; anything else is refused (utils::win32_error)
//   signature         the sequence number in four bytes, most significant first, then the
//                     signed data itself, so a test can write the expected rspauth by hand
//
// Acquiring and signing can be made to fail. The package counts the exchanges alive, so a
// test sees contexts released.
#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Components/MediaServer/sipstack/ntlm_package.h"
#include "Components/MediaServer/utils/win32_error.h"

namespace Testing {

class FakeNtlmPackage final : public sip::ntlm_package {
public:
    static constexpr std::uint32_t kLogonDenied = 0x8009030C;      // SEC_E_LOGON_DENIED
    static constexpr std::uint32_t kNoCredentials = 0x8009030E;    // SEC_E_NO_CREDENTIALS
    static constexpr std::uint32_t kUnsupported = 0x80090302;      // SEC_E_UNSUPPORTED_FUNCTION

    std::unique_ptr<sip::ntlm_security_context> acquire() override
    {
        if (failAcquire)
            throw utils::win32_error(kNoCredentials, "no credentials");
        return std::make_unique<Exchange>(*this, ++acquired);
    }

    // The answer token that finishes an exchange as `user` (DOMAIN\name).
    static std::string AnswerAs(std::string_view user) { return "user " + std::string(user); }

    // The rspauth value of a signature over `text`.
    static std::vector<std::uint8_t> SignatureOf(std::string_view text, std::uint32_t sequence)
    {
        std::vector<std::uint8_t> bytes{static_cast<std::uint8_t>(sequence >> 24),
            static_cast<std::uint8_t>(sequence >> 16), static_cast<std::uint8_t>(sequence >> 8),
            static_cast<std::uint8_t>(sequence)};
        bytes.insert(bytes.end(), text.begin(), text.end());
        return bytes;
    }

    std::atomic<bool> failAcquire{false};
    std::atomic<bool> failSigning{false};
    std::atomic<int> acquired{0};
    std::atomic<int> alive{0};

private:
    class Exchange final : public sip::ntlm_security_context {
    public:
        Exchange(FakeNtlmPackage& package, int number) : package_(package), number_(number) { ++package_.alive; }
        ~Exchange() override { --package_.alive; }

        std::vector<std::uint8_t> challenge_token() override
        {
            const std::string token = "challenge " + std::to_string(number_);
            return {token.begin(), token.end()};
        }

        std::optional<std::string> accept(const std::vector<std::uint8_t>& answer) override
        {
            const std::string text(answer.begin(), answer.end());
            if (text == "again")
                return std::nullopt;
            if (text.rfind("user ", 0) != 0)
                throw utils::win32_error(kLogonDenied, "logon denied");
            finished_ = true;
            return text.substr(5);
        }

        std::vector<std::uint8_t> sign(std::string_view data, std::uint32_t sequence) override
        {
            if (!finished_ || package_.failSigning)
                throw utils::win32_error(kUnsupported, "cannot sign");
            return SignatureOf(data, sequence);
        }

    private:
        FakeNtlmPackage& package_;
        int number_;
        bool finished_ = false;
    };
};

} // namespace Testing
